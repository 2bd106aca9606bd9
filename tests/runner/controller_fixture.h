// A controller on the simulated host, playing a composition from a temporary application bundle,
// with the scripted renderer in place of the engine's.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "foundation/object.h"
#include "foundation/plist.h"
#include "host/sim/sim_host.h"
#include "runner/controller/RunnerController.h"
#include "runner/controller/platform_services.h"
#include "runner/package/descrambler.h"
#include "runner/views/RunnerView.h"
#include "scripted_renderer.h"

namespace vp::runner::test {

using foundation::Array;
using foundation::make;
using foundation::MutableArray;
using foundation::Number;
using foundation::Point;
using foundation::Rect;
using foundation::Size;
using foundation::String;
using foundation::Value;
using host::sim::SimHost;

inline Ref<Object> num(double v) { return Number::withDouble(v); }
inline Ref<Object> yes() { return Number::withBool(true); }
inline Ref<Object> str(std::string_view s) { return String::with(s); }

// A dictionary from key/value pairs.
inline Ref<MutableDictionary> dict(std::initializer_list<std::pair<std::string_view, Ref<Object>>> entries) {
  auto d = make<MutableDictionary>();
  for (const auto& [k, v] : entries) d->setObject(v, k);
  return d;
}

inline bool has(const Dictionary* d, std::string_view key) { return d && d->objectForKey(key) != nullptr; }

inline std::vector<std::string> keysOf(const Dictionary* d) {
  std::vector<std::string> out;
  if (d)
    for (const auto& e : *d) out.push_back(e.key->str());
  std::sort(out.begin(), out.end());
  return out;
}

class ControllerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::registerRuntimeClasses();
    char tmpl[] = "/tmp/vp-controller-XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    services::resetDefaults();
    bundle_ = dir_ + "/Demo.app";
    services::setMainBundlePath(bundle_);
    root_ = composition(true);
  }

  void TearDown() override {
    controller_.reset();
    host_.reset();
    services::setMainBundlePath("");
    services::resetDefaults();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A composition root dictionary with an empty root patch, with or without the protocol.
  static Ref<MutableDictionary> composition(bool protocol) {
    auto root = dict({{"rootPatch", dict({{"class", str("QCPatch")}, {"state", dict({})}})}});
    if (protocol) {
      auto protocols = make<MutableArray>();
      protocols->addObject(str(kApplicationProtocol));
      root->setObject(protocols, "protocols");
    }
    return root;
  }

  // Writes the bundle: Info.plist, the executable's place, the scrambled package, PlugIns.
  void writeBundle(bool withPackage = true) {
    namespace fs = std::filesystem;
    fs::create_directories(bundle_ + "/Contents/MacOS");
    fs::create_directories(bundle_ + "/Contents/Resources");
    fs::create_directories(bundle_ + "/Contents/PlugIns");
    auto plist = dict({{"CFBundleExecutable", str("Demo")}, {"CFBundleIdentifier", str("net.example.demo")}});
    if (!helpURL_.empty()) plist->setObject(str(helpURL_), "helpURL");
    write(bundle_ + "/Contents/Info.plist", foundation::xmlData(*plist));
    std::ofstream(bundle_ + "/Contents/MacOS/Demo") << "";
    if (withPackage) {
      std::vector<uint8_t> bytes = foundation::xmlData(*root_);
      scramble(bytes);
      write(bundle_ + "/Contents/Resources/.stub.qtz", bytes);
    }
  }

  static void write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  // Creates the host and runs set-up. The renderer factory makes a ScriptedRenderer (unless
  // failRenderer_), remembering it in renderer_.
  void launch(bool withPackage = true) {
    writeBundle(withPackage);
    if (!host_) host_ = std::make_unique<SimHost>(screens_);
    if (beforeSetUp_) beforeSetUp_(*host_);
    if (controller_) {
      // Work queued for the previous controller runs while it still exists.
      host_->runUntilIdle();
      controller_.reset();
    }
    controller_ = std::make_unique<RunnerController>(*host_);
    if (beforeAwake_) beforeAwake_(*controller_);
    controller_->setRendererFactory(
        [this](void*, void*, void*, engine::QCComposition* c) -> Ref<engine::QCRenderer> {
          logSizeAtRenderer_ = host_->log().lines().size();
          if (failRenderer_) return nullptr;
          auto r = make<ScriptedRenderer>(c);
          if (presetOptions_) r->patch()->userInfo()->setObject(presetOptions_, ".options");
          renderer_ = r.get();
          return r;
        });
    controller_->awakeFromNib();
  }

  SimHost& host() { return *host_; }
  RunnerController& controller() { return *controller_; }
  RunnerWindow& window() { return *controller_->appWindow(); }
  host::sim::SimDisplayLink* link() { return host_->lastDisplayLink(); }
  std::vector<std::string> log() { return host_->log().lines(); }

  // Index of the first log line at or after `from` that starts with prefix; -1 when none.
  long find(const std::vector<std::string>& lines, std::string_view prefix, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i].rfind(prefix, 0) == 0) return long(i);
    return -1;
  }
  size_t count(std::string_view prefix) {
    size_t n = 0;
    for (const auto& l : log())
      if (l.rfind(prefix, 0) == 0) ++n;
    return n;
  }

  // One display-link frame followed by the main thread's queued work (applyUpdates).
  void frame() {
    ASSERT_TRUE(link()->tick());
    host_->runUntilIdle();
  }

  // Sets the composition's outputs and renders one frame that applies them.
  void outputs(Ref<Object> window, Ref<Object> application = nullptr) {
    renderer_->setWindowOutput(std::move(window));
    renderer_->setApplicationOutput(std::move(application));
    frame();
  }

  std::string dir_, bundle_, helpURL_;
  Ref<MutableDictionary> root_;
  std::vector<Rect> screens_{Rect{{0, 0}, {1440, 900}}};
  std::function<void(SimHost&)> beforeSetUp_;
  // Runs on the new controller before awakeFromNib (what the interface loader does: outlets).
  std::function<void(RunnerController&)> beforeAwake_;
  bool failRenderer_ = false;
  Ref<MutableDictionary> presetOptions_;
  size_t logSizeAtRenderer_ = 0;
  std::unique_ptr<SimHost> host_;
  std::unique_ptr<RunnerController> controller_;
  ScriptedRenderer* renderer_ = nullptr;
};

}  // namespace vp::runner::test
