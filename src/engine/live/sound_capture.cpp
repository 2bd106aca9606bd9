#include "engine/live/sound_capture.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "foundation/log.h"

namespace vp::engine::live {

namespace {
SoundCapture::Options named(SoundCapture::Options options, std::string source) {
  options.sourceName = std::move(source);
  return options;
}

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

std::unique_ptr<SoundCapture> SoundCapture::start(const Options& options, Reporter reporter) {
  const SoundSourceRequest request = parseSoundSourceRequest(std::getenv(kSoundSourceVariable));
  using Kind = SoundSourceRequest::Kind;
  const std::string prefix = std::string(kSoundSourceVariable) + " ";
  switch (request.kind) {
    case Kind::None:
    case Kind::Invalid: {
      std::unique_ptr<SoundCapture> idle(new SoundCapture(options, std::move(reporter)));
      idle->report(request.kind == Kind::None ? prefix + "is \"none\": no sound is captured"
                                              : prefix + request.error);
      return idle;
    }
    case Kind::Sine:
      return std::make_unique<SoundCapture>(
          options, [request](std::string&) { return makeSineSource(request.frequency, request.amplitude); },
          std::move(reporter));
    case Kind::File:
      return std::make_unique<SoundCapture>(
          named(options, "sound file \"" + request.path + "\""),
          [path = request.path](std::string& error) { return openSoundFile(path, error); },
          std::move(reporter));
    case Kind::Device:
      break;
  }
  const std::string device = options.device;
  const int block = options.blockFrames;
  auto opener = [device, block, warned = false, r = reporter,
                 name = options.name](std::string& error) mutable {
    if (!device.empty()) {
      std::string why;
      if (auto source = openCaptureDevice(device, block, why)) return source;
      if (!warned) {
        warned = true;
        const std::string line = "sound input \"" + name + "\": capture device \"" + device +
                                 "\" is not there (" + why + "); using the default one";
        if (r)
          r(line);
        else
          foundation::logMessage(line);
      }
    }
    return openCaptureDevice({}, block, error);
  };
  return std::make_unique<SoundCapture>(
      named(options, device.empty() ? "the default capture device" : "capture device \"" + device + "\""),
      std::move(opener), std::move(reporter));
}

SoundCapture::SoundCapture(const Options& options, Reporter reporter)
    : options_(options), reporter_(std::move(reporter)) {}

SoundCapture::SoundCapture(const Options& options, Opener opener, Reporter reporter)
    : options_(options), opener_(std::move(opener)), reporter_(std::move(reporter)) {
  if (options_.blockFrames < 16) options_.blockFrames = 16;
  thread_ = std::thread([this] { run(); });
}

SoundCapture::~SoundCapture() {
  {
    std::lock_guard<std::mutex> lock(stopLock_);
    stop_ = true;
  }
  stopped_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SoundCapture::report(const std::string& line) {
  const std::string text = "sound input \"" + options_.name + "\": " + line;
  if (reporter_)
    reporter_(text);
  else
    foundation::logMessage(text);
}

void SoundCapture::publishSilence() {
  SoundAnalysis& a = values_.back();
  a = SoundAnalysis{};
  a.bandCount = options_.analysis.bands;
  a.waveformLength = options_.analysis.waveformLength;
  a.captureTime = steadySeconds();
  values_.publish();
}

void SoundCapture::failed(const std::string& what, const std::string& why) {
  capturing_.store(false, std::memory_order_release);
  publishSilence();
  if (reportedFailure_) return;
  reportedFailure_ = true;
  report("no sound from " + what + " (" + why + "); its outputs stay at zero");
}

bool SoundCapture::waitForRetry() {
  std::unique_lock<std::mutex> lock(stopLock_);
  stopped_.wait_for(lock, std::chrono::duration<double>(options_.retrySeconds), [this] { return stop_; });
  return !stop_;
}

void SoundCapture::run() {
  std::vector<float> block(size_t(options_.blockFrames) * 2);
  auto stopping = [this] {
    std::lock_guard<std::mutex> lock(stopLock_);
    return stop_;
  };
  while (!stopping()) {
    std::string error;
    std::unique_ptr<SoundSource> source = opener_(error);
    if (!source) {
      failed(options_.sourceName, error.empty() ? "no device" : error);
      if (!waitForRetry()) return;
      continue;
    }
    if (reportedFailure_) report("capturing from " + source->description() + " again");
    reportedFailure_ = false;
    SpectrumAnalyzer analyzer(options_.analysis, source->sampleRate());
    capturing_.store(true, std::memory_order_release);
    uint64_t blocks = 0;
    while (!stopping()) {
      if (!source->read(block.data(), options_.blockFrames, error)) {
        failed(source->description(), error);
        break;
      }
      analyzer.add(block.data(), options_.blockFrames);
      SoundAnalysis& a = values_.back();
      analyzer.analyse(a);
      a.blocks = ++blocks;
      a.captureTime = steadySeconds();
      values_.publish();
    }
    if (!source->live()) break;  // a tone or a file that ended does not come back
    source.reset();
    if (!waitForRetry()) return;
  }
}

}  // namespace vp::engine::live
