// Live sound input: a thread of its own reads blocks from a sound source, analyses each one and
// publishes the result; the frame takes the newest analysis without waiting or allocating. When the
// source is missing, refused or gone, the published analysis is all zeros, the reason is reported
// once, and a live device is tried again every few seconds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/live/latest_value.h"
#include "engine/live/sound_analysis.h"
#include "engine/live/sound_source.h"

namespace vp::engine::live {

class SoundCapture {
 public:
  struct Options {
    AnalysisSettings analysis;
    std::string device;     // capture device asked for; empty for the default one
    std::string name;       // who captures, for the log ("sound input \"AudioInput_1\"")
    int blockFrames = 512;  // 10.7 ms at 48 kHz: the delay a block adds before it is analysed
    double retrySeconds = 2;
    std::string sourceName = "the sound source";  // for the log when it cannot be opened
  };
  // Opens a source; null and the reason when there is none.
  using Opener = std::function<std::unique_ptr<SoundSource>(std::string& error)>;
  // Receives each line for the log (foundation::log unless a test listens).
  using Reporter = std::function<void(const std::string&)>;

  // Captures what VESPERPLAY_AUDIO_SOURCE names, else the capture device of the options.
  static std::unique_ptr<SoundCapture> start(const Options& options, Reporter reporter = {});
  SoundCapture(const Options& options, Opener opener, Reporter reporter = {});
  // Stops the thread and waits for it (at most one block).
  ~SoundCapture();
  SoundCapture(const SoundCapture&) = delete;
  SoundCapture& operator=(const SoundCapture&) = delete;

  // The newest analysis. One consumer thread (the frame's); never waits, never allocates.
  const SoundAnalysis& latest() noexcept { return values_.take(); }
  // True while a source delivers.
  bool capturing() const noexcept { return capturing_.load(std::memory_order_acquire); }

 private:
  SoundCapture(const Options& options, Reporter reporter);  // no source: zeros from the start
  void run();
  void publishSilence();
  void failed(const std::string& what, const std::string& why);
  bool waitForRetry();
  void report(const std::string& line);

  Options options_;
  Opener opener_;
  Reporter reporter_;
  LatestValue<SoundAnalysis> values_;
  std::atomic<bool> capturing_{false};
  bool reportedFailure_ = false;
  std::mutex stopLock_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vp::engine::live
