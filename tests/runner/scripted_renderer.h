// A renderer for controller tests: records, per rendered frame, the composition time, the
// arguments and the two protocol input dictionaries exactly as they were handed over, and answers
// the protocol output ports with whatever the test configured.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "foundation/object.h"

namespace vp::runner::test {

using foundation::Dictionary;
using foundation::MutableDictionary;
using foundation::Object;
using foundation::Ref;

class ScriptedRenderer final : public engine::QCRenderer {
 public:
  struct Frame {
    double time = 0;
    Ref<Dictionary> args;      // a copy of the arguments as at the call
    Ref<Dictionary> appInput;  // copies of the inputs as last handed over before this frame
    Ref<Dictionary> winInput;  // (null when never set)
    int inputSets = 0;         // input assignments made since the previous frame
    std::thread::id thread;
  };

  // A value set on an input other than the protocol's: on which thread, and how many frames had
  // been rendered before it.
  struct InputSet {
    std::string key;
    Ref<Object> value;
    size_t framesBefore = 0;
    std::thread::id thread;
  };

  explicit ScriptedRenderer(engine::QCComposition* composition)
      : QCRenderer(nullptr, nullptr, nullptr, composition) {}

  bool renderAtTime(double time, const Dictionary* args) override {
    if (work_) work_();
    std::lock_guard g(m_);
    Frame f;
    f.time = time;
    f.args = args ? args->copy() : nullptr;
    f.appInput = pendingApp_;
    f.winInput = pendingWin_;
    f.inputSets = std::exchange(inputSets_, 0);
    f.thread = std::this_thread::get_id();
    frames_.push_back(std::move(f));
    if (numbered_) {
      // Fresh outputs every frame, both carrying the frame's number, to tell pairs apart.
      auto n = foundation::Number::withInteger(int64_t(frames_.size()));
      auto w = foundation::make<MutableDictionary>();
      w->setObject(n, "n");
      auto a = foundation::make<MutableDictionary>();
      a->setObject(n, "n");
      windowOutput_ = w;
      applicationOutput_ = a;
    }
    return true;
  }

  bool setValueForInputKey(Object* value, std::string_view key) override {
    std::lock_guard g(m_);
    ++inputSets_;
    const auto* d = foundation::as<Dictionary>(value);
    Ref<Dictionary> copy = d ? d->copy() : nullptr;
    if (key == "_protocolInput_NSApplication")
      pendingApp_ = copy;
    else if (key == "_protocolInput_NSWindow")
      pendingWin_ = copy;
    else {
      otherInputs_.push_back(std::string(key));
      inputValues_.push_back(
          InputSet{std::string(key), Ref<Object>(value), frames_.size(), std::this_thread::get_id()});
    }
    return true;
  }

  Ref<Object> valueForOutputKey(std::string_view key) override {
    std::lock_guard g(m_);
    ++outputReads_;
    if (key == "_protocolOutput_NSWindow") return windowOutput_;
    if (key == "_protocolOutput_NSApplication") return applicationOutput_;
    return nullptr;
  }

  void setViewportSize(int width, int height) override {
    std::lock_guard g(m_);
    viewport_[0] = width;
    viewport_[1] = height;
  }

  void setPixelScale(double scale) override {
    std::lock_guard g(m_);
    pixelScale_ = scale;
  }
  double pixelScale() const {
    std::lock_guard g(m_);
    return pixelScale_;
  }

  // ---- script ----
  // Runs at the start of every frame on the rendering thread (set while no frame runs): stands for
  // the frame's cost, e.g. by moving the simulated clock on.
  void setRenderWork(std::function<void()> work) { work_ = std::move(work); }
  void setWindowOutput(Ref<Object> d) {
    std::lock_guard g(m_);
    windowOutput_ = std::move(d);
  }
  void setApplicationOutput(Ref<Object> d) {
    std::lock_guard g(m_);
    applicationOutput_ = std::move(d);
  }

  void setNumberedOutputs(bool on) {
    std::lock_guard g(m_);
    numbered_ = on;
  }

  // ---- observations ----
  std::vector<Frame> frames() const {
    std::lock_guard g(m_);
    return frames_;
  }
  size_t frameCount() const {
    std::lock_guard g(m_);
    return frames_.size();
  }
  Frame lastFrame() const {
    std::lock_guard g(m_);
    return frames_.empty() ? Frame{} : frames_.back();
  }
  void clearFrames() {
    std::lock_guard g(m_);
    frames_.clear();
  }
  int outputReads() const {
    std::lock_guard g(m_);
    return outputReads_;
  }
  std::vector<std::string> otherInputs() const {
    std::lock_guard g(m_);
    return otherInputs_;
  }
  std::vector<InputSet> inputValues() const {
    std::lock_guard g(m_);
    return inputValues_;
  }
  std::pair<int, int> viewportSize() const {
    std::lock_guard g(m_);
    return {viewport_[0], viewport_[1]};
  }

 private:
  mutable std::mutex m_;
  std::vector<Frame> frames_;
  Ref<Dictionary> pendingApp_, pendingWin_;
  int inputSets_ = 0;
  int outputReads_ = 0;
  std::vector<std::string> otherInputs_;
  std::vector<InputSet> inputValues_;
  Ref<Object> windowOutput_, applicationOutput_;
  int viewport_[2] = {0, 0};
  double pixelScale_ = 1.0;
  bool numbered_ = false;
  std::function<void()> work_;
};

}  // namespace vp::runner::test
