// The snapshot the render thread reads while the main thread writes: never torn.
#include "host/seqlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/sim/sim_host.h"

namespace vp::host {
namespace {

TEST(SeqLockTest, ReadersNeverSeeAHalfWrittenValue) {
  SeqLock<Rect> lock(Rect{{0, 0}, {0, 0}});
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  auto reader = [&] {
    while (!done) {
      const Rect r = lock.load();
      if (r.origin.y != r.origin.x || r.size.width != r.origin.x || r.size.height != r.origin.x) ++torn;
    }
  };
  std::thread a(reader), b(reader);
  for (int i = 1; i <= 200000; ++i) {
    const float v = float(i);
    lock.store(Rect{{v, v}, {v, v}});
  }
  done = true;
  a.join();
  b.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(lock.load().origin.x, 200000.0f);
}

TEST(SeqLockTest, WindowFrameIsReadableFromTheRenderThreadWhileItMoves) {
  sim::SimHost host;
  auto w = make<Window>(Rect{{0, 0}, {100, 100}}, kBorderlessWindowMask);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread render([&] {
    while (!done) {
      const Rect f = w->frame();
      if (f.size.width != f.origin.x + 100) ++torn;
    }
  });
  // Frames stay within the simulated screen (1440 wide), which a window frame may not outgrow.
  for (int i = 1; i <= 2000; ++i) {
    const float x = float(i % 1000);
    w->setFrame(Rect{{x, 0}, {x + 100, 100}}, true, false);
  }
  done = true;
  render.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace vp::host
