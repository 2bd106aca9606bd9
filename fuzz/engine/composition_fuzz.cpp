// Feeds arbitrary bytes to the composition loader and evaluates one frame of whatever loads.
// Seeds: any .qtz file, or the XML compositions in examples/.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vp;
  // Sound inputs in the inputs hear nothing rather than whatever server the machine runs.
  static bool registered =
      (setenv("VESPERPLAY_AUDIO_SOURCE", "none", 0), engine::registerRuntimeClasses(), true);
  (void)registered;
  auto bytes = foundation::Data::with(data, size);
  auto composition = engine::QCComposition::compositionWithData(bytes.get());
  if (!composition) return 0;
  auto renderer = engine::QCRenderer::rendererWithContext(nullptr, nullptr, nullptr, composition.get());
  if (!renderer) return 0;
  auto args = foundation::make<foundation::MutableDictionary>();
  args->setObject(foundation::Value::withPoint({0.5f, 0.5f}), engine::QCRuntimeMouseLocationKey);
  renderer->renderAtTime(0.0, args.get());
  renderer->renderAtTime(0.5, args.get());
  (void)renderer->attributes();
  return 0;
}
