// Hands the newest of a stream of larger values (a sound analysis of a few kilobytes) from one
// producer thread to one consumer thread. Three slots: the producer fills its own and swaps it into
// the middle; the consumer swaps the middle out when it holds something newer. Neither side ever
// waits for the other, copies the value or allocates.
#pragma once

#include <atomic>
#include <cstdint>

namespace vp::engine::live {

template <class T>
class LatestValue {
 public:
  // The slot the producer writes next; publish() hands it over.
  T& back() noexcept { return slots_[back_]; }
  void publish() noexcept {
    const uint8_t old = middle_.exchange(uint8_t(back_ | kFresh), std::memory_order_acq_rel);
    back_ = old & kIndex;
  }
  // The newest published value (the same as last time when nothing new came). Consumer only.
  const T& take() noexcept {
    if (middle_.load(std::memory_order_relaxed) & kFresh) {
      const uint8_t old = middle_.exchange(front_, std::memory_order_acq_rel);
      front_ = old & kIndex;
    }
    return slots_[front_];
  }

 private:
  static constexpr uint8_t kIndex = 3, kFresh = 4;
  T slots_[3]{};
  uint8_t back_ = 0, front_ = 1;
  std::atomic<uint8_t> middle_{2};
};

}  // namespace vp::engine::live
