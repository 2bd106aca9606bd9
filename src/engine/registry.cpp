// The built-in patch families, registered once.
#include <algorithm>
#include <mutex>

#include "engine/internal.h"

namespace vp::engine {

// `call_once` runs the registration a single time per process; concurrent callers wait until it
// has finished.
void registerBuiltInPatches() {
  static std::once_flag once;
  std::call_once(once, [] {
    PatchRegistry& r = PatchRegistry::shared();
    r.registerClass("QCPatch", &makePatch<QCPatch>);
    r.registerClass("QCIterator", &makePatch<IteratorPatch>);
    registerNumberPatches(r);
    registerTimePatches(r);
    registerStructurePatches(r);
    registerColorPatches(r);
    registerInputPatches(r);
    registerCodePatches(r);
    registerControlPatches(r);
    registerStringPatches(r);
    registerNetworkPatches(r);
    registerFilePatches(r);
    registerReplicatorPatches(r);
    registerSoundPatches(r);
    registerDrawingPatches(r);
    registerShapePatches(r);
    registerMeshPatches(r);
    registerMeshDeformerPatches(r);
    registerParticlePatches(r);
    registerEnvironmentPatches(r);
    registerImagePatches(r);
    registerTextPatches(r);
    registerFilterPatches(r);
    registerCompositionPatches(r);
    registerVideoPatches(r);
  });
}

// Worked cases: "/path" is a virtual patch, and "QCPlugInPatch", "QCx" or "MyPatch" are
// third-party. "QCVideoInput" is a live device, "QCOpenCL" is GPU compute, and any other
// "QC"-plus-capital name such as "QCFoo" is stock.
UnknownClassKind classifyUnknownClass(std::string_view name) noexcept {
  if (!name.empty() && name[0] == '/') return UnknownClassKind::VirtualPatch;
  // Framework classes carry its prefix; plug-in wrappers are reported under their own class names.
  if (name == "QCPlugInPatch" || name.size() < 3 || name[0] != 'Q' || name[1] != 'C' ||
      !(name[2] >= 'A' && name[2] <= 'Z'))
    return UnknownClassKind::ThirdParty;
  static constexpr std::string_view kDevices[] = {"QCVideoInput", "QCAudioInput", "QCMidiControllers",
                                                  "QCMidiNotes", "QCHIDInput"};
  static constexpr std::string_view kCompute[] = {"QCOpenCL"};
  if (std::find(std::begin(kDevices), std::end(kDevices), name) != std::end(kDevices))
    return UnknownClassKind::LiveDevice;
  if (std::find(std::begin(kCompute), std::end(kCompute), name) != std::end(kCompute))
    return UnknownClassKind::GPUCompute;
  return UnknownClassKind::Stock;
}

const char* unknownClassKindName(UnknownClassKind kind) noexcept {
  switch (kind) {
    case UnknownClassKind::ThirdParty:
      return "third-party plug-in";
    case UnknownClassKind::Stock:
      return "stock";
    case UnknownClassKind::LiveDevice:
      return "live capture device";
    case UnknownClassKind::GPUCompute:
      return "GPU compute";
    case UnknownClassKind::VirtualPatch:
      return "virtual patch";
  }
  // Reached only for a value outside the enumerators.
  return "stock";
}

}  // namespace vp::engine
