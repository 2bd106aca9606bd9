// Structures of numbers that change every frame (a spectrum, a waveform) handed out without
// allocating: a few arrays of fixed length are kept, and one that nobody else holds any more (neither
// the array nor any of its numbers) is rewritten in place. Only when every kept array is still held
// downstream (a queue keeping old spectra) is a fresh one made, taking the place of the oldest.
// Frame thread only: holders take their references on that thread too.
#pragma once

#include <cstddef>
#include <vector>

#include "foundation/object.h"

namespace vp::engine::live {

class NumberArrayPool {
 public:
  explicit NumberArrayPool(size_t length, size_t arrays = 4);
  size_t length() const noexcept { return length_; }
  // An array holding `values` (length() of them).
  foundation::Ref<foundation::Array> fill(const float* values);

 private:
  struct Slot {
    foundation::Ref<foundation::Array> array;
    std::vector<foundation::Number*> numbers;  // the array's members, owned by it
  };
  static Slot makeSlot(size_t length);
  static bool heldElsewhere(const Slot& s) noexcept;
  size_t length_;
  std::vector<Slot> slots_;
  size_t next_ = 0;
};

}  // namespace vp::engine::live
