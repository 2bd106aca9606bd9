// The two threads together: link frames on the link's thread while the main thread moves and
// resizes the window, queues events, pulses and takes output snapshots. Run under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <thread>

#include "controller_fixture.h"

namespace vp::runner::test {
namespace {

using ThreadsTest = ControllerFixture;

TEST_F(ThreadsTest, LinkFramesAndMainThreadWorkInterleaveSafely) {
  root_->setObject(yes(), "net.morvek.vl.resizable");
  launch();
  renderer_->setNumberedOutputs(true);
  renderer_->clearFrames();
  host().setLogging(false);

  // The ticker goes on until it has rendered a fixed number of link frames, however often the main
  // thread's pulses keep the link stopped; the deadline only guards against a hang.
  constexpr int kFrames = 1000;
  std::atomic<bool> done{false};
  std::atomic<int> linkFrames{0};
  std::thread ticker([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (linkFrames.load(std::memory_order_relaxed) < kFrames &&
           std::chrono::steady_clock::now() < deadline) {
      if (link()->tick())
        linkFrames.fetch_add(1, std::memory_order_relaxed);
      else
        std::this_thread::yield();  // stopped by a pulse for a moment
    }
    done.store(true, std::memory_order_release);
  });

  size_t snapshots = 0, mismatched = 0;
  for (int i = 0; !done.load(std::memory_order_acquire); ++i) {
    switch (i % 4) {
      case 0:
        host().userMove(window(), Point{float(i % 500), float(i % 300)});
        break;
      case 1: {
        // Content width minus content height stays 50 at every size.
        const float w = float(300 + i % 200);
        host().userResize(window(), Size{w, w - 50 + SimHost::kTitleBarHeight});
        break;
      }
      case 2: {
        host::EventRecord r;
        r.type = (i % 8 == 2) ? host::kMouseMoved : host::kKeyDown;
        r.characters = "k";
        host().sendEvent(window(), r);
        break;
      }
      case 3: {
        Ref<Dictionary> w, a;
        controller().takeOutputSnapshots(&w, &a);
        if (w && a) {
          ++snapshots;
          if (foundation::intValue(w->objectForKey("n")) != foundation::intValue(a->objectForKey("n")))
            ++mismatched;
        }
        break;
      }
    }
    host().runUntilIdle();
  }
  ticker.join();
  host().runUntilIdle();

  RecordProperty("link_frames", linkFrames.load());
  EXPECT_EQ(linkFrames.load(), kFrames);
  EXPECT_GT(snapshots, 0u);
  EXPECT_EQ(mismatched, 0u);
  EXPECT_TRUE(controller().isDictLockFree());
  EXPECT_EQ(controller().runnerView()->eventQueueLockWord(), 0);
  EXPECT_TRUE(host().lastGLContext()->violations().empty());
  // Every frame saw a whole geometry store, never half of one.
  size_t torn = 0;
  for (const auto& f : renderer_->frames()) {
    const Dictionary* w = f.winInput.get();
    if (!w) continue;
    const float width = foundation::floatValue(w->objectForKey("windowWidth"));
    const float height = foundation::floatValue(w->objectForKey("windowHeight"));
    if (width != 512 && width - height != 50) ++torn;
  }
  EXPECT_EQ(torn, 0u);
}

}  // namespace
}  // namespace vp::runner::test
