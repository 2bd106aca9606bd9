// Values posted from the main thread while another thread renders: each arrives, none goes back
// in time, and the latest one is the last delivered.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runner/controller/parameter_inputs.h"

namespace vp::runner {
namespace {

class RecordingRenderer final : public engine::QCRenderer {
 public:
  RecordingRenderer() : QCRenderer(nullptr, nullptr, nullptr, nullptr) {}
  bool setValueForInputKey(foundation::Object* value, std::string_view key) override {
    (key == "inputA" ? a : b).push_back(value ? foundation::integerValue(value) : -1);
    return true;
  }
  std::vector<int64_t> a, b;  // the delivering thread only
};

TEST(ParameterInputsThreads, PostedValuesArriveInOrderWhileTheOtherThreadRenders) {
  SpinLock dictLock;
  ParameterInputs inputs(dictLock);
  auto renderer = foundation::make<RecordingRenderer>();
  constexpr int64_t kLast = 20000;
  std::atomic<bool> posted{false};
  std::thread link([&] {
    for (;;) {
      const bool done = posted.load(std::memory_order_acquire);
      inputs.deliver(*renderer);
      if (done && !renderer->a.empty() && renderer->a.back() == kLast) break;
    }
  });
  for (int64_t i = 1; i <= kLast; ++i) {
    inputs.post("inputA", foundation::Number::withInteger(i));
    if (i % 100 == 0) inputs.post("inputB", i == kLast ? nullptr : foundation::Number::withInteger(i));
  }
  posted.store(true, std::memory_order_release);
  link.join();

  ASSERT_FALSE(renderer->a.empty());
  for (size_t i = 1; i < renderer->a.size(); ++i) ASSERT_LT(renderer->a[i - 1], renderer->a[i]);
  EXPECT_EQ(renderer->a.back(), kLast);
  // The other key's last value: cleared.
  inputs.deliver(*renderer);
  ASSERT_FALSE(renderer->b.empty());
  EXPECT_EQ(renderer->b.back(), -1);
  EXPECT_FALSE(dictLock.isLocked());
}

}  // namespace
}  // namespace vp::runner
