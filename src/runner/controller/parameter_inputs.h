// Values set in the parameter panel on their way to the renderer, by the path of the runner's other
// inputs: the main thread posts them, the render path sets them on the renderer at the start of its
// next frame (a display-link frame or a pulse). dictLock guards the hand-over, which is two pointer
// moves; values are added and set on the renderer outside it. A frame with nothing posted pays one
// atomic load.
#pragma once

#include <atomic>
#include <string_view>

#include "engine/engine.h"
#include "foundation/object.h"
#include "runner/controller/spin_lock.h"

namespace vp::runner {

class ParameterInputs {
 public:
  explicit ParameterInputs(SpinLock& dictLock) : lock_(dictLock) {}
  ParameterInputs(const ParameterInputs&) = delete;
  ParameterInputs& operator=(const ParameterInputs&) = delete;

  // Main thread. A later value for the same key replaces one not yet delivered; null clears the input.
  void post(std::string_view key, foundation::Ref<foundation::Object> value);
  // Whichever thread renders, before it renders.
  void deliver(engine::QCRenderer& renderer) {
    if (pending_.load(std::memory_order_acquire)) [[unlikely]]
      deliverPosted(renderer);
  }

 private:
  void deliverPosted(engine::QCRenderer& renderer);

  SpinLock& lock_;
  std::atomic<bool> pending_{false};
  foundation::Ref<foundation::MutableDictionary> posted_;  // guarded by lock_
  foundation::Ref<foundation::MutableDictionary> spare_;   // guarded by lock_: emptied, for reuse
};

}  // namespace vp::runner
