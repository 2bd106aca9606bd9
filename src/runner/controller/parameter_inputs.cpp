/*
 * Hands parameter values from the main thread to the renderer through one posted dictionary, which
 * is swapped under the shared lock and filled or drained outside it. A drained dictionary comes
 * back as the spare, so a steady stream of posts reuses it.
 */
#include "runner/controller/parameter_inputs.h"

namespace vp::runner {

using foundation::MutableDictionary;
using foundation::Object;
using foundation::Ref;

namespace {
// Stands for "no value" in the dictionary, which holds no nulls.
Object* clearedValue() {
  // A leaked, shared sentinel that deliverPosted recognises by identity.
  static Object* none = foundation::make<foundation::MutableArray>().leak();
  return none;
}
}  // namespace

void ParameterInputs::post(std::string_view key, Ref<Object> value) {
  lock_.lock();
  Ref<MutableDictionary> waiting = std::move(posted_);
  if (!waiting) waiting = std::move(spare_);
  lock_.unlock();
  if (!waiting) waiting = foundation::make<MutableDictionary>();
  waiting->setObject(value ? std::move(value) : Ref<Object>(clearedValue()), key);
  lock_.lock();
  posted_ = std::move(waiting);
  lock_.unlock();
  pending_.store(true, std::memory_order_release);
}

void ParameterInputs::deliverPosted(engine::QCRenderer& renderer) {
  // Cleared before the take, so a post that lands after the take sets it again and is delivered
  // next frame.
  pending_.store(false, std::memory_order_relaxed);
  lock_.lock();
  Ref<MutableDictionary> taken = std::move(posted_);
  lock_.unlock();
  if (!taken) return;
  for (const auto& e : *taken) {
    Object* v = e.value.get() == clearedValue() ? nullptr : e.value.get();
    renderer.setValueForInputKey(v, e.key->view());
  }
  taken->removeAllObjects();
  lock_.lock();
  spare_ = std::move(taken);
  lock_.unlock();
}

}  // namespace vp::runner
