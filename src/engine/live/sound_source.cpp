/*
 * Builds the three kinds of SoundSource and parses the environment text that picks one. The sine
 * and file sources fill a block themselves and then sleep through a shared pacer until the wall
 * clock reaches the time those frames would take to record, so a caller's read loop runs at device
 * speed. The sound-server source instead blocks inside the library's read. Every source hands back
 * interleaved stereo floats, and each opening function returns null and sets the error text when
 * it cannot open.
 */
#include "engine/live/sound_source.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace vp::engine::live {

namespace {

using Clock = std::chrono::steady_clock;

// Accepts only text that strtod consumes whole and that gives a finite value above zero: "440"
// passes, while "440Hz", "0", "inf" and "" fail. On failure *out is left as it was.
bool parsePositive(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (!end || *end != 0 || !std::isfinite(v) || v <= 0) return false;
  *out = v;
  return true;
}

// Paces a generated or recorded stream to the wall clock, as a device would deliver it.
class RealTimePacer {
 public:
  explicit RealTimePacer(int sampleRate) : rate_(sampleRate) {}
  // The start time is taken on the first call. Each later call sleeps until start plus all frames
  // so far divided by the rate, so a late wake-up is made up on the next block instead of piling
  // up. At 48000 Hz, after three 512-frame blocks the deadline is start + 1536/48000 s = 32 ms.
  void waitFor(int frames) {
    if (frames_ == 0) start_ = Clock::now();
    frames_ += uint64_t(frames);
    std::this_thread::sleep_until(start_ + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(double(frames_) / rate_)));
  }

 private:
  int rate_;
  uint64_t frames_ = 0;
  Clock::time_point start_;
};

class SineSource final : public SoundSource {
 public:
  SineSource(double frequency, double amplitude)
      : frequency_(frequency), amplitude_(amplitude), pacer_(kRate) {}
  int sampleRate() const noexcept override { return kRate; }
  bool read(float* stereo, int frames, std::string&) override {
    // Phase advance per sample in radians: 440 Hz at 48000 Hz gives about 0.0576.
    const double step = 2 * M_PI * frequency_ / kRate;
    for (int i = 0; i < frames; ++i) {
      const float v = float(amplitude_ * std::sin(phase_));
      stereo[2 * i] = stereo[2 * i + 1] = v;
      // Wrapping the phase into [0, 2π) keeps sin's argument small, so precision does not degrade
      // over a long run.
      phase_ = std::fmod(phase_ + step, 2 * M_PI);
    }
    pacer_.waitFor(frames);
    return true;
  }
  std::string description() const override {
    char text[96];
    // snprintf truncates rather than overruns if the formatted text is longer than the buffer.
    std::snprintf(text, sizeof text, "sine %g Hz at amplitude %g", frequency_, amplitude_);
    return text;
  }

 private:
  static constexpr int kRate = 48000;
  double frequency_, amplitude_, phase_ = 0;
  RealTimePacer pacer_;
};

class SoundFileSource final : public SoundSource {
 public:
  SoundFileSource(SNDFILE* file, const SF_INFO& info, std::string path)
      : file_(file), info_(info), path_(std::move(path)), pacer_(info.samplerate) {}
  ~SoundFileSource() override { sf_close(file_); }
  int sampleRate() const noexcept override { return info_.samplerate; }
  bool read(float* stereo, int frames, std::string& error) override {
    const size_t channels = size_t(info_.channels);
    // The scratch buffer holds frames × the file's channels; vector::resize keeps its capacity, so
    // it allocates only when a request grows.
    buffer_.resize(size_t(frames) * channels);
    const sf_count_t got = sf_readf_float(file_, buffer_.data(), frames);
    // End of file and a read error both end the source, since a file is played once.
    if (got <= 0) {
      error = "the file has ended";
      return false;
    }
    for (sf_count_t i = 0; i < got; ++i) {
      const float* f = &buffer_[size_t(i) * channels];
      stereo[2 * i] = f[0];
      // Channel 0 goes left and channel 1 right; a mono file feeds both, and channels beyond two
      // are dropped.
      stereo[2 * i + 1] = channels > 1 ? f[1] : f[0];
    }
    // A short last block is padded with silence, so the caller always gets `frames` frames.
    for (sf_count_t i = got; i < frames; ++i) stereo[2 * i] = stereo[2 * i + 1] = 0;
    pacer_.waitFor(frames);
    return true;
  }
  std::string description() const override { return "sound file \"" + path_ + "\""; }

 private:
  SNDFILE* file_;
  SF_INFO info_;
  std::string path_;
  RealTimePacer pacer_;
  std::vector<float> buffer_;
};

class PulseSource final : public SoundSource {
 public:
  PulseSource(pa_simple* stream, std::string device) : stream_(stream), device_(std::move(device)) {}
  ~PulseSource() override { pa_simple_free(stream_); }
  int sampleRate() const noexcept override { return kRate; }
  bool read(float* stereo, int frames, std::string& error) override {
    int code = 0;
    // The byte count is frames × 2 channels × 4 bytes, which matches the float32 stereo spec that
    // openCaptureDevice asks for: 512 frames is 4096 bytes. The call blocks until that much has
    // been recorded.
    if (pa_simple_read(stream_, stereo, size_t(frames) * 2 * sizeof(float), &code) < 0) {
      error = pa_strerror(code);
      return false;
    }
    return true;
  }
  bool live() const noexcept override { return true; }
  std::string description() const override {
    return device_.empty() ? "the default capture device" : "capture device \"" + device_ + "\"";
  }
  // Public so that openCaptureDevice asks the server for the same rate that sampleRate reports.
  static constexpr int kRate = 48000;

 private:
  pa_simple* stream_;
  std::string device_;
};

}  // namespace

// Null or empty text leaves the default Device kind. "sine:440" gives Sine at 440 Hz with the
// default amplitude 0.5, "sine:440:0.2" sets the amplitude to 0.2, and "sine:30000" or
// "sine:440:2" give Invalid.
SoundSourceRequest parseSoundSourceRequest(const char* text) {
  SoundSourceRequest r;
  const std::string s = text ? text : "";
  if (s.empty()) return r;
  if (s == "none") {
    r.kind = SoundSourceRequest::Kind::None;
    return r;
  }
  if (s.rfind("sine:", 0) == 0) {
    const std::string rest = s.substr(5);
    const size_t colon = rest.find(':');
    // With no colon, substr(0, npos) takes the whole rest as the frequency.
    const std::string freq = rest.substr(0, colon);
    const bool amplitudeGiven = colon != std::string::npos;
    double f = 0, a = r.amplitude;
    // The frequency must be under 24000 Hz, half the 48 kHz rate. An amplitude, when given, must
    // be above 0 and at most 1; otherwise `a` keeps the default from the request.
    if (!parsePositive(freq, &f) || f >= 24000 ||
        (amplitudeGiven && (!parsePositive(rest.substr(colon + 1), &a) || a > 1))) {
      r.kind = SoundSourceRequest::Kind::Invalid;
      r.error = "\"" + s +
                "\" is not sine:FREQUENCY[:AMPLITUDE] with a frequency below 24000 Hz and an amplitude above "
                "0 up to 1";
      return r;
    }
    r.kind = SoundSourceRequest::Kind::Sine;
    r.frequency = f;
    r.amplitude = a;
    return r;
  }
  // Any other text, "Sine:440" or "None" included, is taken as a file path and is checked only
  // when opened.
  r.kind = SoundSourceRequest::Kind::File;
  r.path = s;
  return r;
}

std::unique_ptr<SoundSource> makeSineSource(double frequency, double amplitude) {
  return std::make_unique<SineSource>(frequency, amplitude);
}

std::unique_ptr<SoundSource> openSoundFile(const std::string& path, std::string& error) {
  // Checking readability first makes the reason the system's error text, such as a missing file or
  // a refused permission.
  if (access(path.c_str(), R_OK) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    // Passing null asks libsndfile for the error of the most recent failed open.
    error = sf_strerror(nullptr);
    return nullptr;
  }
  // The handle is closed here because it passes to a SoundFileSource only on success, which then
  // closes it in its destructor.
  if (info.channels < 1 || info.samplerate < 1000 || info.samplerate > 768000) {
    sf_close(file);
    error = "no usable channels or sample rate";
    return nullptr;
  }
  return std::make_unique<SoundFileSource>(file, info, path);
}

std::unique_ptr<SoundSource> openCaptureDevice(const std::string& device, int blockFrames,
                                               std::string& error) {
  // Native-endian float32, 2 channels, at the same rate PulseSource reports.
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, PulseSource::kRate, 2};
  // A small fragment keeps the time from a sound to its analysis short: the server hands over each
  // block as soon as it is recorded.
  pa_buffer_attr attr{};
  // All ones asks the server to pick the largest buffer it allows.
  attr.maxlength = uint32_t(-1);
  // The fragment size is in bytes: 512 frames × 2 × 4 = 4096.
  attr.fragsize = uint32_t(blockFrames) * 2 * sizeof(float);
  int code = 0;
  // A null server name means the default server, and a null device means the default capture
  // source.
  pa_simple* stream =
      pa_simple_new(nullptr, "Vesperplay", PA_STREAM_RECORD, device.empty() ? nullptr : device.c_str(),
                    "sound input", &spec, nullptr, &attr, &code);
  if (!stream) {
    error = pa_strerror(code);
    return nullptr;
  }
  return std::make_unique<PulseSource>(stream, device);
}

}  // namespace vp::engine::live
