// The engine's classes in the class runtime, the iterator adaptation as the runner installs it, and
// plug-in loading.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/engine.h"
#include "engine/patch.h"
#include "fixtures.h"
#include "foundation/plist.h"

namespace vp::engine {
namespace {

using namespace foundation;
using namespace test;
namespace fs = std::filesystem;

// Checks that the engine's classes are registered in the class runtime and work through selectors
// and implementation pointers. It covers idempotent registration, the reference handed over by
// compositionWithData:, an iterator execute loop that writes instance variables by offset, plug-in
// loading and refusal, and routing a folder's bundles by kind. Several tests swap method
// implementations with method_setImplementation, record what the engine calls into the globals
// gAdapt, gNodeManagerLoads and gPlugInLoads, and put the original implementations back at the
// end.
rt::SEL sel(const char* s) { return rt::sel_registerName(s); }

TEST(RuntimeClasses, AreRegisteredWithoutMeshOrStream) {
  // Registering twice must leave the classes in place, as the lookups below confirm.
  registerRuntimeClasses();
  registerRuntimeClasses();  // idempotent
  for (const char* name :
       {"QCComposition", "QCRenderer", "QCPatch", "QCIterator", "QCPlugIn", "GFNodeManager"})
    EXPECT_TRUE(rt::objc_getClass(name)) << name;
  EXPECT_FALSE(rt::objc_getClass("QCMesh"));
  EXPECT_FALSE(rt::objc_getClass("QCStream"));
  EXPECT_TRUE(rt::class_getClassMethod(rt::objc_getClass("QCPatch"), sel("loadPlugInsInFolder:")));
  EXPECT_TRUE(rt::class_getClassMethod(rt::objc_getClass("QCPlugIn"), sel("loadAndRegisterAllPlugIns")));
  EXPECT_TRUE(rt::class_getInstanceMethod(rt::objc_getClass("GFNodeManager"), sel("loadPlugInAtPath:")));

  // compositionWithData: through the runtime hands over one reference.
  auto imp = reinterpret_cast<CompositionWithDataIMP>(rt::method_getImplementation(
      rt::class_getClassMethod(rt::objc_getClass("QCComposition"), sel("compositionWithData:"))));
  auto data = composition(graphState({}, {}));
  // adopt takes the returned reference without retaining again, so a retain count of 1 shows the
  // call handed over exactly one reference.
  auto c = Ref<QCComposition>::adopt(imp(rt::objc_getClass("QCComposition"), nullptr, data.get()));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->retainCount(), 1);
  auto junk = Data::with("junk", 4);
  // Bytes that are not a composition give null rather than an object.
  EXPECT_EQ(imp(rt::objc_getClass("QCComposition"), nullptr, junk.get()), nullptr);
}

// What the runner's start-up installs: a loop over the count calling the captured
// executeSubpatches:arguments: with _currentIndex set, flag bit 29 set first.
struct Adaptation {
  // The captured original executeSubpatches:arguments:, called for each index.
  ExecuteSubpatchesIMP subpatches = nullptr;
  // Byte offsets of the iterator's _currentIndex, inputCount and _executionFlags, looked up by
  // name so the replacement can reach them on any instance.
  ptrdiff_t currentIndex = 0, inputCount = 0, flags = 0;
  // Every index the loop visits, in order, including one that fails.
  std::vector<uint32_t> indices;
  // Index at which the loop fails before running subpatches. −1 never matches.
  int failAt = -1;
} gAdapt;

// Reads the count from the inputCount port and sets bit 29 of the flags before the first
// iteration. It keeps the loop counter in the object's own _currentIndex, where the
// iteration-variables node reads the current index. The index is recorded before the failAt check,
// so failAt = 1 yields indices {0, 1} and returns false.
bool replacementExecute(rt::id it, rt::SEL, void*, double time, const Dictionary* args) {
  uint32_t count = indexPortValue(rt::ivarAt<void*>(it, gAdapt.inputCount));
  rt::ivarAt<uint32_t>(it, gAdapt.flags) |= 0x20000000u;
  for (rt::ivarAt<uint32_t>(it, gAdapt.currentIndex) = 0;
       rt::ivarAt<uint32_t>(it, gAdapt.currentIndex) < count;
       rt::ivarAt<uint32_t>(it, gAdapt.currentIndex)++) {
    uint32_t i = rt::ivarAt<uint32_t>(it, gAdapt.currentIndex);
    gAdapt.indices.push_back(i);
    if (int(i) == gAdapt.failAt) return false;
    if (!gAdapt.subpatches(it, nullptr, time, args)) return false;
  }
  return true;
}

TEST(RuntimeClasses, IteratorReplacementRunsEachIndexOnce) {
  registerRuntimeClasses();
  rt::Class cls = rt::objc_getClass("QCIterator");
  // gAdapt is global, so a clean slate keeps earlier runs' indices and failAt out.
  gAdapt = {};
  gAdapt.subpatches = reinterpret_cast<ExecuteSubpatchesIMP>(
      rt::class_getMethodImplementation(cls, sel("executeSubpatches:arguments:")));
  gAdapt.currentIndex = rt::ivar_getOffset(rt::class_getInstanceVariable(cls, "_currentIndex"));
  gAdapt.inputCount = rt::ivar_getOffset(rt::class_getInstanceVariable(cls, "inputCount"));
  gAdapt.flags = rt::ivar_getOffset(rt::class_getInstanceVariable(cls, "_executionFlags"));
  ASSERT_TRUE(gAdapt.subpatches);
  // The count port answers indexValue through the runtime too.
  auto indexValue = reinterpret_cast<IndexValueIMP>(
      rt::class_getMethodImplementation(rt::objc_getClass("QCIndexPort"), sel("indexValue")));
  ASSERT_TRUE(indexValue);

  rt::Method m = rt::class_getInstanceMethod(cls, sel("execute:time:arguments:"));
  // The original implementation is kept so it can be restored when the test ends.
  rt::IMP original = rt::method_setImplementation(m, reinterpret_cast<rt::IMP>(&replacementExecute));

  // Iterator with count 3 whose subgraph appends the index to a queue published at the root.
  auto it = node(
      {"QCIterator", "Iterator_1",
       graphState({node({"QCIteratorVariables", "Vars", nullptr}),
                   node({"QCQueue", "Q", dict({{"continuous", boolean(true)}})})},
                  {connection("Vars", "outputIndex", "Q", "inputValue")}, {}, {{"queue", "Q", "outputQueue"}},
                  {{"ivarInputPortStates", ports({{"inputCount", integer(3)}})}})});
  // The root republishes the iterator's published "queue" under the same key.
  auto l = load(composition(graphState({it}, {}, {}, {{"queue", "Iterator_1", "queue"}})));
  ASSERT_TRUE(l.renderer);
  // One render runs indices 0, 1 and 2. The continuous queue appends each iteration's index,
  // ending as [0, 1, 2].
  l.renderer->renderAtTime(0, nullptr);
  EXPECT_EQ(gAdapt.indices, (std::vector<uint32_t>{0, 1, 2}));
  auto q = l.renderer->valueForOutputKey("queue");
  ASSERT_TRUE(as<Array>(q.get()));
  ASSERT_EQ(as<Array>(q.get())->count(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(doubleValue(as<Array>(q.get())->objectAtIndex(i)), double(i));

  // A failing iteration stops the run.
  gAdapt.indices.clear();
  gAdapt.failAt = 1;
  // A false iteration makes the whole render report failure.
  EXPECT_FALSE(l.renderer->renderAtTime(1, nullptr));
  EXPECT_EQ(gAdapt.indices, (std::vector<uint32_t>{0, 1}));

  rt::method_setImplementation(m, original);
}

TEST(PlugIns, LoadThroughTheRuntimeAndResolveInCompositions) {
  registerRuntimeClasses();
  rt::Class plugIn = rt::objc_getClass("QCPlugIn");
  auto load = reinterpret_cast<PlugInLoadPlugInAtPathIMP>(
      rt::method_getImplementation(rt::class_getClassMethod(plugIn, sel("loadPlugInAtPath:"))));
  auto path = String::with(VP_TEST_PLUGIN);
  // VP_TEST_PLUGIN is the test plug-in library's path as given to the build. It is loaded through
  // the runtime class method.
  ASSERT_TRUE(load(plugIn, nullptr, path.get()));

  // A generic plug-in node names the class in "identifier"; a private-interface node uses it as class.
  auto pluginNode =
      node({"QCPlugInPatch", "PlugInPatch_1",
            dict({{"customInputPortStates", ports({{"inputValue", num(4)}, {"inputLabel", str("go")}})}}),
            "TestScalePlugIn"});
  auto direct =
      node({"TestScalePlugIn", "Direct",
            dict({{"customInputPortStates", ports({{"inputValue", num(1.5)}, {"inputFactor", num(4)}})}})});
  auto c =
      QCComposition::compositionWithData(composition(graphState({pluginNode, direct}, {}, {},
                                                                {{"scaled", "PlugInPatch_1", "outputValue"},
                                                                 {"text", "PlugInPatch_1", "outputText"},
                                                                 {"direct", "Direct", "outputValue"}}))
                                             .get());
  ASSERT_TRUE(c);
  // Zero unknown class names shows both the generic node's identifier and the direct class name
  // resolved to the loaded plug-in.
  EXPECT_EQ(c->unknownClassNames()->count(), 0u);
  auto r = QCRenderer::rendererWithContext(nullptr, nullptr, nullptr, c.get());
  r->renderAtTime(0, nullptr);
  r->renderAtTime(1, nullptr);
  // The generic node sets no inputFactor, yet expects 4 → 8 and "go:2", while the direct node
  // multiplies 1.5 by 4 to get 6.
  EXPECT_EQ(outputNumber(r.get(), "scaled"), 8);
  EXPECT_EQ(stringValue(r->valueForOutputKey("text").get()), "go:2");
  EXPECT_EQ(outputNumber(r.get(), "direct"), 6);
}

TEST(PlugIns, BadLibrariesAreRefused) {
  // A per-process temporary folder keeps parallel runs apart.
  fs::path dir = fs::temp_directory_path() / ("vp-engine-plugins-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "garbage.so") << "this is not a shared library";
  std::string error;
  // A file that is not a shared library fails and leaves a message.
  EXPECT_FALSE(loadPlugInBundle((dir / "garbage.so").string(), &error));
  EXPECT_FALSE(error.empty());
  // A real library without the entry point: the one holding cos().
  Dl_info info{};
  double (*cosine)(double) = &std::cos;
  ASSERT_TRUE(dladdr(reinterpret_cast<void*>(cosine), &info) && info.dli_fname);
  EXPECT_FALSE(loadPlugInBundle(info.dli_fname, &error));
  EXPECT_NE(error.find("entry point"), std::string::npos);
  // A path that does not exist fails too.
  EXPECT_FALSE(loadPlugInBundle((dir / "missing.plugin").string(), &error));
  fs::remove_all(dir);
}

// A bundle whose library is a symlink out of the bundle loads nothing from elsewhere; one whose
// symlink stays inside loads.
TEST(PlugIns, ALibrarySymlinkedOutOfItsBundleIsRefused) {
  fs::path dir = fs::temp_directory_path() / ("vp-engine-symlinks-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  struct Case {
    const char* name;
    bool inside;
  } cases[] = {{"Out.plugin", false}, {"In.plugin", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path macos = dir / c.name / "Contents" / "MacOS";
    fs::create_directories(macos);
    fs::path target = VP_TEST_PLUGIN;
    // The inside case copies the plug-in into the bundle. The outside case links straight to the
    // file outside it.
    if (c.inside) {
      fs::copy_file(VP_TEST_PLUGIN, macos / "real.so");
      target = macos / "real.so";
    }
    fs::create_symlink(target, macos / "lib.so");
    // Replaces the absolute link with the relative "real.so", so the link resolves within
    // Contents/MacOS.
    if (c.inside) fs::remove(macos / "lib.so"), fs::create_symlink("real.so", macos / "lib.so");
    std::string error;
    // stderr is captured to check that the refusal is also logged, not only returned.
    testing::internal::CaptureStderr();
    const bool loaded = loadPlugInBundle((dir / c.name).string(), &error);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded, c.inside) << error;
    if (!c.inside) {
      EXPECT_NE(error.find("leads outside the bundle"), std::string::npos) << error;
      EXPECT_NE(log.find("refused"), std::string::npos) << log;
    }
  }
  fs::remove_all(dir);
}

// loadPlugInsInFolder: hands node-manager bundles to GFNodeManager and the rest to QCPlugIn, both
// through the runtime, so replacements see every load.
std::vector<std::string> gNodeManagerLoads, gPlugInLoads;
// Stands in for the node manager's loader: it records the bundle's folder name and reports success
// without loading anything.
bool recordNodeManager(rt::id, rt::SEL, const String* p) {
  gNodeManagerLoads.push_back(fs::path(p->str()).filename().string());
  return true;
}
bool recordPlugIn(rt::id, rt::SEL, const String* p) {
  gPlugInLoads.push_back(fs::path(p->str()).filename().string());
  return true;
}

TEST(PlugIns, FolderLoadingRoutesByKind) {
  registerRuntimeClasses();
  fs::path dir = fs::temp_directory_path() / ("vp-engine-folder-" + std::to_string(::getpid()));
  // Writes a bundle with an Info.plist. gf −1 omits GFPlugIn, while 0 and 1 write it as false or
  // true.
  auto bundle = [&](const char* name, int gf) {
    fs::create_directories(dir / name / "Contents" / "MacOS");
    auto info = make<MutableDictionary>();
    info->setObject(String::with("lib"), "CFBundleExecutable");
    if (gf >= 0) info->setObject(Number::withBool(gf == 1), "GFPlugIn");
    auto bytes = xmlData(*info);
    std::ofstream(dir / name / "Contents" / "Info.plist", std::ios::binary)
        .write((const char*)bytes.data(), bytes.size());
  };
  bundle("A.plugin", -1);
  bundle("B.plugin", 1);
  bundle("C.plugin", 0);
  bundle("D.bundle", 1);
  rt::Method nm = rt::class_getInstanceMethod(rt::objc_getClass("GFNodeManager"), sel("loadPlugInAtPath:"));
  rt::Method pm = rt::class_getClassMethod(rt::objc_getClass("QCPlugIn"), sel("loadPlugInAtPath:"));
  // Both loaders are replaced so the folder scan's calls land in the recorders, which only works
  // because the scan calls through the runtime.
  rt::IMP nmOld = rt::method_setImplementation(nm, reinterpret_cast<rt::IMP>(&recordNodeManager));
  rt::IMP pmOld = rt::method_setImplementation(pm, reinterpret_cast<rt::IMP>(&recordPlugIn));
  auto folderImp = reinterpret_cast<LoadPlugInsInFolderIMP>(rt::method_getImplementation(
      rt::class_getClassMethod(rt::objc_getClass("QCPatch"), sel("loadPlugInsInFolder:"))));
  auto folder = String::with(dir.string());
  folderImp(rt::objc_getClass("QCPatch"), nullptr, folder.get());
  // Restored before the checks, so a failing expectation does not leave the recorders installed.
  rt::method_setImplementation(nm, nmOld);
  rt::method_setImplementation(pm, pmOld);
  // Only B (GFPlugIn true) goes to the node manager. A (no key) and C (false) go to QCPlugIn.
  // D.bundle is expected in neither list.
  EXPECT_EQ(gNodeManagerLoads, (std::vector<std::string>{"B.plugin"}));
  EXPECT_EQ(gPlugInLoads, (std::vector<std::string>{"A.plugin", "C.plugin"}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vp::engine
