#include "runner/startup/framework_adaptations.h"

#include "runner/startup/plugin_policy.h"

namespace vp::runner {

namespace {

AdaptationState gState;

}  // namespace

const AdaptationState& adaptationState() noexcept { return gState; }

bool installIteratorAdaptation() {
  if (rt::objc_getClass("QCMesh")) return false;
  if (rt::objc_getClass("QCStream")) return false;
  rt::Class iterator = rt::objc_getClass("QCIterator");
  if (!iterator) return false;

  auto executeSubpatches = reinterpret_cast<ExecuteSubpatchesFn>(
      rt::class_getMethodImplementation(iterator, rt::sel_registerName("executeSubpatches:arguments:")));
  rt::Ivar currentIndex = rt::class_getInstanceVariable(iterator, "_currentIndex");
  rt::Ivar inputCount = rt::class_getInstanceVariable(iterator, "inputCount");
  rt::Ivar executionFlags = rt::class_getInstanceVariable(iterator, "_executionFlags");
  rt::Method execute = rt::class_getInstanceMethod(iterator, rt::sel_registerName("execute:time:arguments:"));
  auto indexValue = reinterpret_cast<IndexValueFn>(rt::class_getMethodImplementation(
      rt::objc_getClass(kCountPortClassName), rt::sel_registerName("indexValue")));
  // A framework that lacks any piece the replacement relies on keeps its own iterator: replacing it
  // then would run every iterator zero times or write through a bogus offset.
  if (!executeSubpatches || !currentIndex || !inputCount || !executionFlags || !execute || !indexValue)
    return false;

  gState.frameworkExecuteSubpatches = executeSubpatches;
  gState.currentIndexOffset = rt::ivar_getOffset(currentIndex);
  gState.inputCountOffset = rt::ivar_getOffset(inputCount);
  gState.executionFlagsOffset = rt::ivar_getOffset(executionFlags);
  gState.countPortIndexValue = indexValue;
  // The replaced implementation is not kept: nothing calls it again.
  rt::method_setImplementation(execute, reinterpret_cast<rt::IMP>(&replacementIteratorExecute));
  return true;
}

bool installPlugInPolicy() {
  bool complete = true;
  if (rt::Class plugIn = rt::objc_getClass("QCPlugIn")) {
    rt::Method scan = rt::class_getClassMethod(plugIn, rt::sel_registerName("loadAndRegisterAllPlugIns"));
    if (scan)
      rt::method_setImplementation(scan, reinterpret_cast<rt::IMP>(&replacementLoadAndRegisterAllPlugIns));
    else
      complete = false;
  } else {
    complete = false;
  }
  if (rt::Class nodeManager = rt::objc_getClass("GFNodeManager")) {
    rt::Method load = rt::class_getInstanceMethod(nodeManager, rt::sel_registerName("loadPlugInAtPath:"));
    if (load) {
      // Capture first: the filter calls the framework's own loader for what it admits.
      gState.frameworkLoadPlugInAtPath =
          reinterpret_cast<PlugInPathLoaderFn>(rt::method_getImplementation(load));
      rt::method_setImplementation(load, reinterpret_cast<rt::IMP>(&replacementLoadPlugInAtPath));
    } else {
      complete = false;
    }
  } else {
    complete = false;
  }
  return complete;
}

bool replacementIteratorExecute(rt::id iterator, rt::SEL, void*, double time,
                                const foundation::Dictionary* args) {
  const AdaptationState& s = gState;
  rt::id countPort = rt::ivarAt<rt::id>(iterator, s.inputCountOffset);
  // An iterator without a count port has nothing to count (a message to nil answers 0).
  const uint32_t count = countPort ? s.countPortIndexValue(countPort, nullptr) : 0;
  rt::ivarAt<uint32_t>(iterator, s.executionFlagsOffset) |= kIteratorExternalLoopFlag;

  // The loop counter is the iterator's own variable: each execution sees its iteration's index there,
  // and whatever an execution leaves in it is what the next increment starts from.
  volatile uint32_t& currentIndex = rt::ivarAt<volatile uint32_t>(iterator, s.currentIndexOffset);
  uint32_t stored = 0;
  currentIndex = stored;
  while (stored < count) {
    if (s.frameworkExecuteSubpatches(iterator, nullptr, time, args) == 0) return false;
    stored = currentIndex + 1;
    currentIndex = stored;
  }
  return true;
}

}  // namespace vp::runner
