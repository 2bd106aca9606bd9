// The built-in patch families, registered once.
#include <mutex>

#include "engine/internal.h"

namespace vp::engine {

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
#ifdef VP_ENGINE_HAS_DRAWING
    registerDrawingPatches(r);
#endif
#ifdef VP_ENGINE_HAS_ENVIRONMENTS
    registerEnvironmentPatches(r);
#endif
#ifdef VP_ENGINE_HAS_IMAGES
    registerImagePatches(r);
#endif
#ifdef VP_ENGINE_HAS_FILTERS
    registerFilterPatches(r);
#endif
#ifdef VP_ENGINE_HAS_COMPOSITIONS
    registerCompositionPatches(r);
#endif
  });
}

}  // namespace vp::engine
