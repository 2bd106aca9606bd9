#include "engine/live/number_array_pool.h"

namespace vp::engine::live {

using foundation::Array;
using foundation::Number;
using foundation::Object;
using foundation::Ref;

NumberArrayPool::NumberArrayPool(size_t length, size_t arrays) : length_(length) {
  for (size_t i = 0; i < arrays; ++i) slots_.push_back(makeSlot(length));
}

NumberArrayPool::Slot NumberArrayPool::makeSlot(size_t length) {
  Slot s;
  std::vector<Ref<Object>> items;
  items.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    Ref<Number> n = Number::withDouble(0);
    s.numbers.push_back(n.get());
    items.push_back(std::move(n));
  }
  s.array = foundation::make<Array>(std::move(items));
  return s;
}

bool NumberArrayPool::heldElsewhere(const Slot& s) noexcept {
  if (s.array->retainCount() != 1) return true;
  for (const Number* n : s.numbers)
    if (n->retainCount() != 1) return true;
  return false;
}

Ref<Array> NumberArrayPool::fill(const float* values) {
  size_t chosen = slots_.size();
  for (size_t k = 0; k < slots_.size(); ++k) {
    const size_t i = (next_ + k) % slots_.size();
    if (!heldElsewhere(slots_[i])) {
      chosen = i;
      break;
    }
  }
  if (chosen == slots_.size()) {
    chosen = next_;
    slots_[chosen] = makeSlot(length_);
  }
  next_ = (chosen + 1) % slots_.size();
  Slot& s = slots_[chosen];
  for (size_t i = 0; i < length_; ++i) s.numbers[i]->recycleAsDouble(double(values[i]));
  return s.array;
}

}  // namespace vp::engine::live
