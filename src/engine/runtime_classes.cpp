// The engine's classes in the class runtime: the operations the runner looks up, captures and
// replaces at start-up. Every method the runner may replace is called through the runtime's current
// implementation, looked up when a graph is built (iterators) or at the call (plug-in loading, which
// is set-up work), never cached before start-up is over.
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <type_traits>

#include "engine/frame_watch.h"
#include "engine/internal.h"

namespace vp::engine {

using foundation::as;

// Every message gets the engine prefix and a trailing newline on stderr.
void logEngine(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::fputs("vesperplay engine: ", stderr);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
  va_end(ap);
}

namespace {

// A placeholder object standing for the shared node manager; `sharedNodeManager` makes one per
// process.
struct NodeManager {
  int unused = 0;
};

rt::SEL sel(const char* name) { return rt::sel_registerName(name); }

// -------- QCIterator

static_assert(std::is_standard_layout_v<IteratorLoopState>,
              "the iterator's instance variables need fixed offsets");

// `self` is the patch's `loop` (see `IteratorPatch::execute`), not the patch itself. Each run goes
// through the `executeSubpatches` implementation resolved at graph build, which may be a
// replacement. `_currentIndex` lives in the loop state so `RepeatSource::index` sees the current
// run. With no count port the loop runs 0 times.
bool iteratorExecute(rt::id self, rt::SEL, void* context, double time, const Dictionary* args) {
  auto* loop = static_cast<IteratorLoopState*>(self);
  IteratorPatch* it = loop->patch;
  if (context) it->currentContext = static_cast<RenderContext*>(context);
  ExecuteSubpatchesIMP sub = it->executeSubpatchesImp;
  if (!sub) return false;
  const uint32_t count = loop->inputCount ? loop->inputCount->indexValue() : 0;
  for (loop->_currentIndex = 0; loop->_currentIndex < count; loop->_currentIndex++) {
    if (!sub(self, executeSubpatchesSelector(), time, args)) return false;
    // A cancelled frame (the watchdog's, at quit) ends between two runs of the subgraph.
    if (frame_watch::cancelled()) return false;
  }
  return true;
}

int32_t iteratorExecuteSubpatches(rt::id self, rt::SEL, double time, const Dictionary*) {
  return static_cast<IteratorLoopState*>(self)->patch->runIteration(time) ? 1 : 0;
}

uint32_t indexPortIndexValue(rt::id port, rt::SEL) { return indexPortValue(port); }

// -------- QCComposition, QCPatch

QCComposition* compositionWithDataImp(rt::id, rt::SEL, const Data* data) {
  try {
    // Exceptions are logged and turned into null so none crosses back through the runtime call.
    return QCComposition::compositionWithData(data).leak();
  } catch (const std::exception& e) {
    logEngine("cannot read a composition: %s", e.what());
    return nullptr;
  }
}

bool callNodeManagerLoad(const std::string& path) {
  rt::Class cls = rt::objc_getClass("GFNodeManager");
  // The implementation is looked up at each call, so a replacement installed by the runner is the
  // one used. It returns false when the class or method does not exist.
  rt::Method m = cls ? rt::class_getInstanceMethod(cls, sel("loadPlugInAtPath:")) : nullptr;
  if (!m) return false;
  auto imp = reinterpret_cast<NodeManagerLoadPlugInAtPathIMP>(rt::method_getImplementation(m));
  auto s = String::with(path);
  return imp(sharedNodeManager(), sel("loadPlugInAtPath:"), s.get());
}

bool callPlugInLoad(const std::string& path) {
  rt::Class cls = rt::objc_getClass("QCPlugIn");
  rt::Method m = cls ? rt::class_getClassMethod(cls, sel("loadPlugInAtPath:")) : nullptr;
  if (!m) return false;
  auto imp = reinterpret_cast<PlugInLoadPlugInAtPathIMP>(rt::method_getImplementation(m));
  auto s = String::with(path);
  return imp(cls, sel("loadPlugInAtPath:"), s.get());
}

// Loads every bundle directly inside `folder` (sorted, so the order does not depend on the file
// system), each through the loader its kind calls for.
void loadPlugInsInFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> entries;
  // Only names ending in ".plugin" with at least one character before the suffix are taken. A
  // listing error stops the scan with the entries found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() > 7 && name.compare(name.size() - 7, 7, ".plugin") == 0)
      entries.push_back(it->path().string());
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& path : entries) {
    // Results are ignored here; the load implementations log their own refusals.
    if (bundleIsNodeManagerPlugIn(path))
      callNodeManagerLoad(path);
    else
      callPlugInLoad(path);
  }
}

void loadPlugInsInFolderImp(rt::id, rt::SEL, const String* folder) {
  if (!folder) return;
  try {
    loadPlugInsInFolder(folder->str());
  } catch (const std::exception& e) {
    logEngine("plug-in folder %s: %s", folder->c_str(), e.what());
  }
}

// -------- QCPlugIn, GFNodeManager

// The standard places: $VESPERPLAY_PLUGIN_PATH (colon-separated), then the user's data folder.
void loadAndRegisterAllPlugInsImp(rt::id cls, rt::SEL) {
  std::vector<std::string> folders;
  // Splits on ':' and skips empty pieces. For example, "a::b:" gives "a" then "b", and the loop
  // ends once `start` passes the end of the string.
  if (const char* env = std::getenv("VESPERPLAY_PLUGIN_PATH")) {
    std::string s = env;
    size_t start = 0;
    while (start <= s.size()) {
      size_t end = s.find(':', start);
      if (end == std::string::npos) end = s.size();
      if (end > start) folders.push_back(s.substr(start, end - start));
      start = end + 1;
    }
  }
  // XDG_DATA_HOME is used when set and non-empty; otherwise HOME is used. Folders from
  // VESPERPLAY_PLUGIN_PATH are loaded before this one.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    folders.push_back(std::string(xdg) + "/vesperplay/plugins");
  else if (const char* home = std::getenv("HOME"); home && *home)
    folders.push_back(std::string(home) + "/.local/share/vesperplay/plugins");
  (void)cls;
  for (const auto& f : folders) {
    try {
      loadPlugInsInFolder(f);
    } catch (const std::exception& e) {
      logEngine("plug-in folder %s: %s", f.c_str(), e.what());
    }
  }
}

bool plugInLoadPlugInAtPathImp(rt::id, rt::SEL, const String* path) {
  if (!path) return false;
  std::string error;
  bool ok = loadPlugInBundle(path->view(), &error);
  if (!ok) logEngine("plug-in %s refused: %s", path->c_str(), error.c_str());
  return ok;
}

// Both loaders end in the same `loadPlugInBundle`, with the same refusal logging.
bool nodeManagerLoadPlugInAtPathImp(rt::id, rt::SEL, const String* path) {
  return plugInLoadPlugInAtPathImp(nullptr, nullptr, path);
}

rt::id sharedManagerImp(rt::id, rt::SEL) { return sharedNodeManager(); }

// Erases the function's type for registration; callers cast the IMP back to the matching signature
// before calling it.
template <class F>
rt::IMP imp(F f) {
  return reinterpret_cast<rt::IMP>(f);
}

}  // namespace

rt::SEL executeSelector() {
  // The selector is registered once, on first use, and cached for later calls.
  static rt::SEL s = sel("execute:time:arguments:");
  return s;
}
rt::SEL executeSubpatchesSelector() {
  static rt::SEL s = sel("executeSubpatches:arguments:");
  return s;
}

// A null port reads as 0.
uint32_t indexPortValue(const void* port) noexcept {
  return port ? static_cast<const InputPort*>(port)->indexValue() : 0;
}

rt::id sharedNodeManager() {
  static NodeManager* m = new NodeManager;  // one for the process
  return m;
}

// Called from `didLoad`, so the implementations in place when the graph is built are the ones the
// iterator keeps.
void resolveIteratorMethods(IteratorPatch* it) {
  rt::Class cls = rt::objc_getClass("QCIterator");
  it->executeImp = reinterpret_cast<ExecuteIMP>(rt::class_getMethodImplementation(cls, executeSelector()));
  it->executeSubpatchesImp = reinterpret_cast<ExecuteSubpatchesIMP>(
      rt::class_getMethodImplementation(cls, executeSubpatchesSelector()));
}

void registerRuntimeClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Built-in patch classes are registered before the runtime classes.
    registerBuiltInPatches();

    rt::Class object = rt::objc_getClass("NSObject");
    // An existing NSObject is reused; it is created only when the runtime does not have one.
    if (!object) object = rt::objc_allocateClassPair(nullptr, "NSObject");

    rt::Class composition = rt::objc_allocateClassPair(object, "QCComposition");
    rt::class_addClassMethod(composition, sel("compositionWithData:"), imp(&compositionWithDataImp), "@@:@");
    rt::objc_allocateClassPair(object, "QCRenderer");

    rt::Class patch = rt::objc_allocateClassPair(object, "QCPatch");
    rt::class_addClassMethod(patch, sel("loadPlugInsInFolder:"), imp(&loadPlugInsInFolderImp), "v@:@");

    rt::Class iterator = rt::objc_allocateClassPair(patch, "QCIterator");
    rt::class_addMethod(iterator, executeSelector(), imp(&iteratorExecute), "c@:^vd@");
    rt::class_addMethod(iterator, executeSubpatchesSelector(), imp(&iteratorExecuteSubpatches), "i@:d@");
    // The ivars are mapped onto `IteratorLoopState`'s fields, so runtime reads of `_currentIndex`
    // or `inputCount` see the loop state directly.
    rt::class_addIvar(iterator, "_currentIndex", offsetof(IteratorLoopState, _currentIndex), sizeof(uint32_t),
                      "I");
    rt::class_addIvar(iterator, "inputCount", offsetof(IteratorLoopState, inputCount), sizeof(void*), "@");
    rt::class_addIvar(iterator, "_executionFlags", offsetof(IteratorLoopState, _executionFlags),
                      sizeof(uint32_t), "I");

    rt::Class port = rt::objc_getClass("QCPort");
    // As with NSObject, an existing QCPort class is reused.
    if (!port) port = rt::objc_allocateClassPair(object, "QCPort");
    rt::Class indexPort = rt::objc_allocateClassPair(port, "QCIndexPort");
    rt::class_addMethod(indexPort, sel("indexValue"), imp(&indexPortIndexValue), "I@:");

    rt::Class plugIn = rt::objc_allocateClassPair(object, "QCPlugIn");
    rt::class_addClassMethod(plugIn, sel("loadAndRegisterAllPlugIns"), imp(&loadAndRegisterAllPlugInsImp),
                             "v@:");
    rt::class_addClassMethod(plugIn, sel("loadPlugInAtPath:"), imp(&plugInLoadPlugInAtPathImp), "c@:@");

    rt::Class nodeManager = rt::objc_allocateClassPair(object, "GFNodeManager");
    rt::class_addMethod(nodeManager, sel("loadPlugInAtPath:"), imp(&nodeManagerLoadPlugInAtPathImp), "c@:@");
    rt::class_addClassMethod(nodeManager, sel("sharedManager"), imp(&sharedManagerImp), "@@:");
  });
}

// -------- The iterator patch

IteratorPatch::IteratorPatch(const PatchDescription& d) : MacroPatch(d) {
  // A new iterator runs its subgraph once until `inputCount` is changed.
  loop.inputCount = addIndexInput("inputCount", 1);
  loop.patch = this;
}

void IteratorPatch::didLoad() { resolveIteratorMethods(this); }

bool IteratorPatch::execute(RenderContext& ctx, double time) {
  if (!executeImp) return false;
  currentContext = &ctx;
  // `&loop` is passed as the receiver, which is why the runtime implementations cast `self` to
  // `IteratorLoopState`.
  bool ok = executeImp(&loop, executeSelector(), &ctx, time, ctx.arguments);
  // Cleared so that `runIteration` outside an `execute` call returns false.
  currentContext = nullptr;
  return ok;
}

bool IteratorPatch::runIteration(double time) {
  if (!currentContext) return false;
  // A cancelled frame (the watchdog's) ends here, whichever loop drives the iterations: a failed
  // run ends every loop that calls this.
  if (frame_watch::cancelled()) return false;
  return executeSubpatches(*currentContext, time);
}

// Walks up the parents and stops at whichever of an iterator or a replicator comes first. With
// neither, `index()` is 0 and `count()` is 1.
RepeatSource enclosingRepeat(const Patch* p) noexcept {
  RepeatSource r;
  for (MacroPatch* m = p ? p->parent() : nullptr; m; m = m->parent()) {
    if (auto* it = dynamic_cast<IteratorPatch*>(m)) {
      r.iterator = it;
      break;
    }
    if (auto* rep = dynamic_cast<ReplicatorPatch*>(m)) {
      r.replicator = rep;
      break;
    }
  }
  return r;
}

uint32_t RepeatSource::index() const noexcept {
  return iterator ? iterator->loop._currentIndex : (replicator ? replicator->currentCopy : 0);
}

uint32_t RepeatSource::count() const noexcept {
  // Without a count port this reports 1, while `iteratorExecute` runs 0 times in that case.
  if (iterator) return iterator->loop.inputCount ? iterator->loop.inputCount->indexValue() : 1;
  return replicator ? replicator->copyCount : 1;
}

// Unlike `enclosingRepeat`, this walks past replicators to the nearest iterator.
IteratorPatch* enclosingIterator(const Patch* p) noexcept {
  for (MacroPatch* m = p ? p->parent() : nullptr; m; m = m->parent())
    if (auto* it = dynamic_cast<IteratorPatch*>(m)) return it;
  return nullptr;
}

}  // namespace vp::engine
