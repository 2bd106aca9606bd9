// Frame statistics: the histogram's percentiles against known samples, and the counts a running
// controller records against a known refresh rate and frame cost on the simulated host's clock.
#include "runner/controller/frame_statistics.h"

#include <cmath>

#include "controller_fixture.h"
#include "runner/controller/platform_services.h"

namespace vp::runner::test {
namespace {

TEST(DurationHistogram, BucketsHoldEveryDurationWithinThreePercent) {
  // Below 32 µs, 1 µs steps; above, 32 steps per power of two: a bucket's middle is within 1/64 of
  // the durations it holds, plus the half microsecond of the lowest steps.
  for (int64_t ns : {0LL, 999LL, 1'500LL, 31'999LL, 32'000LL, 47'000LL, 1'000'000LL, 16'666'667LL,
                     250'000'000LL, 4'000'000'000LL}) {
    const double middle = DurationHistogram::bucketMiddle(DurationHistogram::bucketFor(ns));
    EXPECT_LE(std::fabs(middle - double(ns)), double(ns) / 32.0 + 1000.0) << ns;
  }
  // Nothing falls outside: negative durations (a clock step) and very long ones are clamped.
  EXPECT_EQ(DurationHistogram::bucketFor(-5), 0);
  EXPECT_EQ(DurationHistogram::bucketFor(int64_t(3600) * 1'000'000'000), DurationHistogram::kBuckets - 1);
  // Buckets grow with the duration.
  int previous = -1;
  for (int64_t us = 1; us < 8'000'000; us = us * 3 / 2 + 1) {
    const int b = DurationHistogram::bucketFor(us * 1000);
    EXPECT_GE(b, previous);
    previous = b;
  }
}

TEST(DurationHistogram, PercentilesOfKnownSamples) {
  struct Case {
    const char* what;
    std::vector<double> ms;  // samples
    double p50, p95, p99, max;
  };
  std::vector<double> oneToHundred;
  for (int i = 1; i <= 100; ++i) oneToHundred.push_back(i);
  std::vector<double> mostlyFast(990, 2.0);
  mostlyFast.insert(mostlyFast.end(), 10, 40.0);  // 1 % slow frames
  const Case cases[] = {
      {"1..100 ms", oneToHundred, 50, 95, 99, 100},
      {"99 % at 2 ms, 1 % at 40 ms", mostlyFast, 2, 2, 2, 40},
      {"one sample", {7.5}, 7.5, 7.5, 7.5, 7.5},
  };
  for (const Case& c : cases) {
    DurationHistogram h;
    DurationHistogram::Counts empty{}, now{};
    for (double ms : c.ms) h.add(int64_t(std::llround(ms * 1e6)));
    h.copyCounts(now);
    const DurationSummary s = summarize(now, empty);
    EXPECT_EQ(s.count, c.ms.size()) << c.what;
    EXPECT_NEAR(s.p50, c.p50, c.p50 * 0.035) << c.what;
    EXPECT_NEAR(s.p95, c.p95, c.p95 * 0.035) << c.what;
    EXPECT_NEAR(s.p99, c.p99, c.p99 * 0.035) << c.what;
    EXPECT_NEAR(s.max, c.max, c.max * 0.035) << c.what;
    // A summary of no change is empty.
    EXPECT_EQ(summarize(now, now).count, 0u) << c.what;
  }
}

class FrameStatisticsTest : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    host_ = std::make_unique<SimHost>(screens_);
    stats_ = std::make_unique<FrameStatistics>(*host_);
    services::setFrameStatistics(stats_.get());
    launch();
    link()->setRefreshRate(60.0);
  }
  void TearDown() override {
    services::setFrameStatistics(nullptr);
    ControllerFixture::TearDown();
  }
  // Each frame costs `ms` on the simulated clock.
  void frameCost(double ms) {
    SimHost* h = host_.get();
    renderer_->setRenderWork([h, ms] { h->advanceClock(ms * 1e-3); });
  }
  std::unique_ptr<FrameStatistics> stats_;
};

TEST_F(FrameStatisticsTest, FramesThatFitTheRefreshAreAllShownAtTheRate) {
  frameCost(4.0);
  stats_->intervalReport();  // set-up's own time is not part of the run
  link()->advance(2.0);
  const FrameStatistics::Report r = stats_->intervalReport();
  EXPECT_NEAR(double(r.frames), 120.0, 1.0);
  EXPECT_NEAR(double(r.frames) / r.seconds, 60.0, 0.6);
  EXPECT_EQ(r.dropped, 0u);
  EXPECT_EQ(r.late, 0u);
  EXPECT_NEAR(r.render.p50, 4.0, 0.15);
  EXPECT_NEAR(r.render.p99, 4.0, 0.15);
  EXPECT_NEAR(r.callback.p50, 4.0, 0.15);
  EXPECT_LT(r.flush.max, 0.01);     // the simulated flush takes no time
  EXPECT_LT(r.lateness.max, 0.01);  // the simulated link calls on time
}

TEST_F(FrameStatisticsTest, FramesLongerThanARefreshDropEveryOtherRefresh) {
  frameCost(20.0);  // more than 16.7 ms: each frame misses its refresh and the link skips the next
  stats_->intervalReport();
  link()->advance(1.0);
  const FrameStatistics::Report r = stats_->intervalReport();
  EXPECT_NEAR(double(r.frames), 30.0, 1.0);
  EXPECT_NEAR(double(r.dropped), double(r.frames), 1.0);
  EXPECT_EQ(r.late, r.frames);
  EXPECT_NEAR(r.render.p50, 20.0, 0.7);
  // The whole run keeps counting across interval reports.
  frameCost(4.0);
  link()->advance(1.0);
  const FrameStatistics::Report all = stats_->totalReport();
  EXPECT_NEAR(double(all.frames), 30.0 + 60.0, 2.0);
  EXPECT_NEAR(double(all.dropped), 30.0, 1.0);
  const std::string line = FrameStatistics::format(all, "in all");
  EXPECT_NE(line.find(std::to_string(all.frames) + " rendered"), std::string::npos) << line;
  EXPECT_NE(line.find(std::to_string(all.dropped) + " dropped"), std::string::npos) << line;
}

TEST_F(FrameStatisticsTest, QuitPrintsTheWholeRunOnce) {
  frameCost(4.0);
  link()->advance(0.5);
  testing::internal::CaptureStderr();
  controller().applicationWillTerminate(
      *make<host::Notification>("NSApplicationWillTerminateNotification", nullptr));
  stats_->finish();  // a second request prints nothing more
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("vesperplay: frames in all"), 0u) << err;
  EXPECT_EQ(err.find("vesperplay: frames", 1), std::string::npos) << err;
}

}  // namespace
}  // namespace vp::runner::test
