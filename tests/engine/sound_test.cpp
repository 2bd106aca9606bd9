// Live sound input: the analysis against signals of known frequency and amplitude, a capture device
// that is missing or goes away, and the patch fed by the test sources a user can name.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "engine/live/number_array_pool.h"
#include "engine/live/sound_capture.h"
#include "fixtures.h"

namespace vp::engine {
namespace {

using namespace foundation;
using namespace test;
using live::AnalysisSettings;
using live::SoundAnalysis;
using live::SoundCapture;
using live::SoundSource;
using live::SpectrumAnalyzer;

constexpr double kPi = 3.14159265358979323846;

// The band a frequency falls in, from the edges lowest * (highest / lowest)^(i / bands).
int expectedBand(double f, int bands, double lowest, double highest) {
  // Each band i spans the half-open range [lo, hi). For example, with 16 bands from 40 to 16000 Hz
  // the ratio is 400, and 440 Hz gives 16·ln(11)/ln(400) ≈ 6.4, so band 6 (about 378 to 550 Hz). A
  // frequency below the lowest edge, or at or above the highest, matches no band and gives -1.
  for (int i = 0; i < bands; ++i) {
    const double lo = lowest * std::pow(highest / lowest, double(i) / bands);
    const double hi = lowest * std::pow(highest / lowest, double(i + 1) / bands);
    if (f >= lo && f < hi) return i;
  }
  return -1;
}

// Index of the largest value. Ties go to the lowest index, because std::max_element returns the
// first maximum.
int strongest(const float* v, int n) { return int(std::max_element(v, v + n) - v); }

// Builds interleaved stereo, with left samples at even indices and right at odd ones. With
// rightToo false the right channel is all zeros. The phase is zero at frame 0, so every call
// starts the wave afresh.
std::vector<float> sine(double frequency, double amplitude, int rate, int frames, bool rightToo = true) {
  // The cast comes before the doubling, so the float count is computed in size_t rather than int.
  std::vector<float> s(size_t(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const float v = float(amplitude * std::sin(2 * kPi * frequency * i / rate));
    s[2 * size_t(i)] = v;
    s[2 * size_t(i) + 1] = rightToo ? v : 0.f;
  }
  return s;
}

TEST(SoundAnalysis, SinePeakAndBand) {
  struct Case {
    double frequency, amplitude;
    int rate, bands;
    double lowest, highest;
  } cases[] = {
      {440, 0.5, 48000, 16, 40, 16000}, {1000, 0.8, 48000, 16, 40, 16000}, {3000, 0.25, 48000, 16, 40, 16000},
      {120, 0.9, 48000, 16, 40, 16000}, {9000, 0.6, 44100, 16, 40, 16000}, {2000, 0.5, 48000, 8, 100, 4000},
      {700, 0.3, 22050, 32, 50, 10000},
  };
  // The cases cover three sample rates and several band layouts, so the band edges are checked for
  // more than one geometry.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frequency << " Hz at " << c.amplitude << ", " << c.bands
                                    << " bands");
    AnalysisSettings settings;
    settings.bands = c.bands;
    settings.minimumFrequency = c.lowest;
    settings.maximumFrequency = c.highest;
    SpectrumAnalyzer analyzer(settings, c.rate);
    // The second argument of add counts frames, not floats. Two windows of frames are kWindow * 4
    // floats in the vector.
    const auto signal = sine(c.frequency, c.amplitude, c.rate, SpectrumAnalyzer::kWindow * 2);
    analyzer.add(signal.data(), SpectrumAnalyzer::kWindow * 2);
    SoundAnalysis a;
    analyzer.analyse(a);
    // The tolerance is 3% of the amplitude, for example ±0.015 at 0.5.
    EXPECT_NEAR(a.peak, c.amplitude, c.amplitude * 0.03);
    EXPECT_NEAR(a.peakLeft, c.amplitude, c.amplitude * 0.03);
    // sine writes the same value to both channels, so the two peaks must match exactly, not merely
    // nearly.
    EXPECT_FLOAT_EQ(a.peakLeft, a.peakRight);
    ASSERT_EQ(a.bandCount, c.bands);
    const int band = strongest(a.bands, a.bandCount);
    EXPECT_EQ(band, expectedBand(c.frequency, c.bands, c.lowest, c.highest));
    // The strongest band reads the sine's amplitude, within the Hann window's loss between two bins.
    EXPECT_GT(a.bands[band], c.amplitude * 0.8);
    EXPECT_LT(a.bands[band], c.amplitude * 1.02);
  }
}

TEST(SoundAnalysis, ChannelsSilenceAndWaveform) {
  AnalysisSettings settings;
  settings.waveformLength = 64;
  SpectrumAnalyzer analyzer(settings, 48000);
  SoundAnalysis a;
  // An analysis taken before any add must report silence rather than stale or undefined values.
  analyzer.analyse(a);  // nothing added yet: silence
  EXPECT_EQ(a.peak, 0.f);
  EXPECT_EQ(*std::max_element(a.bands, a.bands + a.bandCount), 0.f);

  const auto left = sine(1000, 0.7, 48000, 4096, false);
  // A 1000 Hz tone on the left channel only, so each channel's peak is measured apart.
  analyzer.add(left.data(), 4096);
  analyzer.analyse(a);
  EXPECT_NEAR(a.peakLeft, 0.7, 0.02);
  EXPECT_EQ(a.peakRight, 0.f);
  EXPECT_EQ(a.peak, a.peakLeft);  // one side alone still shows in the mono peak
  // The waveform is the newest samples of the mono mix, oldest first.
  ASSERT_EQ(a.waveformLength, 64);
  // The right channel is zero, so a mono mix of half the sum reads 0.5 times the left sample. The
  // last 64 of the 4096 frames start at frame 4032.
  for (int i = 0; i < 64; ++i) EXPECT_FLOAT_EQ(a.waveform[i], 0.5f * left[2 * size_t(4096 - 64 + i)]) << i;

  // Out-of-range settings are brought into range rather than refused.
  settings.bands = 1000;
  settings.maximumFrequency = 1e6;
  settings.minimumFrequency = -5;
  SpectrumAnalyzer clamped(settings, 8000);
  EXPECT_EQ(clamped.settings().bands, AnalysisSettings::kMaxBands);
  EXPECT_EQ(clamped.settings().maximumFrequency, 4000);
  EXPECT_GT(clamped.settings().minimumFrequency, 0);
}

// A device the test can unplug and plug back in: a paced sine while plugged.
struct FakeDevice {
  // The capture thread reads plugged through FakeSource while the test thread flips it, so every
  // access goes through this mutex. The open factory also increments opens under this lock.
  std::mutex lock;
  bool plugged = true;
  int opens = 0;
  bool isPlugged() {
    std::lock_guard<std::mutex> g(lock);
    return plugged;
  }
  void set(bool p) {
    std::lock_guard<std::mutex> g(lock);
    plugged = p;
  }
};

class FakeSource final : public SoundSource {
 public:
  explicit FakeSource(FakeDevice& d) : device_(d) {}
  int sampleRate() const noexcept override { return 48000; }
  bool read(float* stereo, int frames, std::string& error) override {
    // Each read sleeps for the block's real duration, frames·1e6/48000 µs, for example 10000 µs
    // for 480 frames. The 64-bit literal keeps the product from overflowing int. A failing read
    // therefore also takes one block's time.
    std::this_thread::sleep_for(std::chrono::microseconds(frames * 1000000LL / 48000));
    // The plug state is checked after the sleep, so a read that is already under way fails as soon
    // as the device is unplugged.
    if (!device_.isPlugged()) {
      error = "device unplugged";
      return false;
    }
    // n_ carries over from read to read, so the 0.4-amplitude, 1000 Hz tone stays continuous
    // across blocks.
    for (int i = 0; i < frames; ++i, ++n_)
      stereo[2 * i] = stereo[2 * i + 1] = float(0.4 * std::sin(2 * kPi * 1000 * n_ / 48000));
    return true;
  }
  bool live() const noexcept override { return true; }
  std::string description() const override { return "the fake device"; }

 private:
  FakeDevice& device_;
  long n_ = 0;
};

struct Reports {
  std::mutex lock;
  std::vector<std::string> lines;
  // The returned reporter captures this, so the Reports must outlive every capture that holds the
  // reporter.
  SoundCapture::Reporter reporter() {
    return [this](const std::string& s) {
      std::lock_guard<std::mutex> g(lock);
      lines.push_back(s);
    };
  }
  // Returns a copy taken under the lock, so the caller can inspect the lines while the capture
  // thread keeps appending.
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> g(lock);
    return lines;
  }
};

// Waits (bounded) until the capture's newest analysis satisfies `ok`.
template <class F>
bool waitFor(SoundCapture& c, F ok, double seconds = 5) {
  // Polls every 5 ms up to a deadline. On timeout it returns false, so a broken capture fails the
  // ASSERT instead of hanging the test.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (ok(c.latest())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

SoundCapture::Options testOptions() {
  SoundCapture::Options o;
  o.name = "AudioInput_1";
  // A short retry interval lets the 300 ms waits in the tests span several reopen attempts.
  o.retrySeconds = 0.05;
  o.sourceName = "the fake device";
  return o;
}

TEST(SoundCapture, DeviceThatVanishesAndComesBack) {
  FakeDevice device;
  // reports is declared before capture, so capture is destroyed first and its reporter never calls
  // into a destroyed Reports.
  Reports reports;
  SoundCapture capture(
      testOptions(),
      [&](std::string& error) -> std::unique_ptr<SoundSource> {
        std::lock_guard<std::mutex> g(device.lock);
        ++device.opens;
        // The factory reads plugged directly because it already holds the lock. Calling isPlugged
        // here would lock the same mutex twice.
        if (!device.plugged) {
          error = "no such device";
          return nullptr;
        }
        return std::make_unique<FakeSource>(device);
      },
      reports.reporter());
  // More than five blocks at about 0.4 shows that the capture has settled on the tone.
  ASSERT_TRUE(waitFor(
      capture, [](const SoundAnalysis& a) { return a.blocks > 5 && std::fabs(a.peak - 0.4f) < 0.01f; }));
  EXPECT_TRUE(capture.capturing());
  EXPECT_TRUE(reports.get().empty());

  device.set(false);
  // A read failure must reset the analysis, which shows as a block count of zero.
  ASSERT_TRUE(waitFor(capture, [](const SoundAnalysis& a) { return a.blocks == 0; }));
  const SoundAnalysis& gone = capture.latest();
  EXPECT_EQ(gone.peak, 0.f);
  EXPECT_EQ(*std::max_element(gone.bands, gone.bands + gone.bandCount), 0.f);
  // Several failed attempts to reopen later, still one line saying why.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(capture.capturing());
  auto lines = reports.get();
  // Only the first failure is reported. The later "no such device" open failures add no lines,
  // even though several retries happen.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("AudioInput_1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("device unplugged"), std::string::npos) << lines[0];
  // The first open plus at least two retries during the 300 ms wait.
  EXPECT_GT(device.opens, 2);

  device.set(true);
  ASSERT_TRUE(waitFor(capture, [](const SoundAnalysis& a) { return a.blocks > 2 && a.peak > 0.3f; }));
  lines = reports.get();
  ASSERT_EQ(lines.size(), 2u);
  // Recovery adds exactly one more line, which mentions capturing again.
  EXPECT_NE(lines[1].find("again"), std::string::npos) << lines[1];
}

// A factory that never opens anything leaves a zeroed analysis that still has the default 16
// bands. It also yields one report line that names the error and the zeros.
TEST(SoundCapture, MissingDeviceGivesZerosAndOneLine) {
  Reports reports;
  SoundCapture capture(
      testOptions(),
      [](std::string& error) -> std::unique_ptr<SoundSource> {
        error = "Connection refused";
        return nullptr;
      },
      reports.reporter());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const SoundAnalysis& a = capture.latest();
  EXPECT_EQ(a.blocks, 0u);
  EXPECT_EQ(a.peak, 0.f);
  EXPECT_EQ(a.bandCount, 16);
  const auto lines = reports.get();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Connection refused"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("zero"), std::string::npos) << lines[0];
}

TEST(SoundCapture, SourceVariable) {
  struct Case {
    const char* text;
    live::SoundSourceRequest::Kind kind;
    double frequency, amplitude;
  } cases[] = {
      {nullptr, live::SoundSourceRequest::Kind::Device, 0, 0.5},
      {"", live::SoundSourceRequest::Kind::Device, 0, 0.5},
      {"none", live::SoundSourceRequest::Kind::None, 0, 0.5},
      {"sine:440", live::SoundSourceRequest::Kind::Sine, 440, 0.5},
      {"sine:1000:0.25", live::SoundSourceRequest::Kind::Sine, 1000, 0.25},
      {"sine:", live::SoundSourceRequest::Kind::Invalid, 0, 0.5},
      {"sine:abc", live::SoundSourceRequest::Kind::Invalid, 0, 0.5},
      {"sine:440:2", live::SoundSourceRequest::Kind::Invalid, 0, 0.5},
      {"sine:-3", live::SoundSourceRequest::Kind::Invalid, 0, 0.5},
      {"sine:30000", live::SoundSourceRequest::Kind::Invalid, 0, 0.5},
      {"/tmp/x.wav", live::SoundSourceRequest::Kind::File, 0, 0.5},
  };
  // Unset and empty text both mean the device, and the default amplitude is 0.5. Sine text needs a
  // positive numeric frequency below the rejected 30000 Hz and an amplitude no larger than the
  // rejected 2. Any other text is taken as a file path.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    const auto r = live::parseSoundSourceRequest(c.text);
    EXPECT_EQ(r.kind, c.kind);
    // Frequency and amplitude are only checked for Sine requests. Invalid requests must instead
    // carry an error that shows the sine: form.
    if (c.kind == live::SoundSourceRequest::Kind::Sine) {
      EXPECT_EQ(r.frequency, c.frequency);
      EXPECT_EQ(r.amplitude, c.amplitude);
    }
    if (c.kind == live::SoundSourceRequest::Kind::Invalid) {
      EXPECT_NE(r.error.find("sine:"), std::string::npos);
    }
  }
}

// A structure handed downstream is never rewritten while someone holds it or one of its numbers.
TEST(SoundCapture, RecycledStructuresStayIntactWhileHeld) {
  // The pool fills arrays of three numbers. The test expects exactly two arrays to be kept for
  // reuse.
  live::NumberArrayPool pool(3, 2);
  const float a[3] = {1, 2, 3}, b[3] = {4, 5, 6}, c[3] = {7, 8, 9};
  Ref<Array> first = pool.fill(a);
  Ref<Array> second = pool.fill(b);
  // Holding one number of the array counts as holding the array itself.
  Ref<Object> member = second->objectAtIndex(1);  // only a number of the second array stays held
  // The raw pointer is kept only for comparing addresses later, never for reading through.
  Array* secondArray = second.get();
  second = nullptr;
  Ref<Array> third = pool.fill(c);  // both kept arrays are held: a fresh one
  EXPECT_NE(third.get(), first.get());
  EXPECT_NE(third.get(), secondArray);
  EXPECT_EQ(doubleValue(first->objectAtIndex(2)), 3);
  EXPECT_EQ(doubleValue(member.get()), 5);
  EXPECT_EQ(doubleValue(third->objectAtIndex(0)), 7);
  // Once nothing is held any more the kept arrays are rewritten in place.
  Array* thirdArray = third.get();
  first = nullptr;
  third = nullptr;
  member = nullptr;
  // With every reference released, the next two fills must reuse the kept second and third arrays,
  // not the first one. The order is not fixed, hence the comparison as a set.
  Ref<Array> again = pool.fill(c);
  Ref<Array> again2 = pool.fill(a);
  std::set<Array*> reused{again.get(), again2.get()};
  EXPECT_EQ(reused, (std::set<Array*>{thirdArray, secondArray}));
  // A reused array is rewritten in place with the new values.
  EXPECT_EQ(doubleValue(again2->objectAtIndex(2)), 3);
}

// ---- the patch, fed by the test sources --------------------------------------------------------

class ScopedSource {
 public:
  // Overwrites any existing value. The destructor removes the variable rather than restoring an
  // earlier one.
  explicit ScopedSource(const std::string& value) { setenv(live::kSoundSourceVariable, value.c_str(), 1); }
  ~ScopedSource() { unsetenv(live::kSoundSourceVariable); }
};

struct AudioHarness {
  Loaded l;
  // The five outputs of the AudioInput_1 node are published under their own names. The state
  // entries go into the node's dictionary as its settings.
  explicit AudioHarness(std::initializer_list<std::pair<const char*, Obj>> state = {}) {
    std::vector<Published> outputs;
    for (const char* o :
         {"outputPeak", "outputLeftPeak", "outputRightPeak", "outputSpectrum", "outputWaveform"})
      outputs.push_back({o, "AudioInput_1", o});
    l = load(composition(graphState({node({"QCAudioInput", "AudioInput_1", dict(state)})}, {}, {}, outputs)));
    EXPECT_TRUE(l.renderer);
  }
  // Frames at 60 Hz in real time, as the display link runs them.
  void play(double seconds) {
    // The frame count truncates, for example 0.5 s gives 30 frames.
    const int frames = int(seconds * 60);
    for (int i = 0; i < frames; ++i) {
      // Render time advances by 1/60 s from zero. The matching sleep keeps the live source
      // producing audio at the same pace as the frames.
      l.renderer->renderAtTime(t_ += 1 / 60.0, nullptr);
      std::this_thread::sleep_for(std::chrono::microseconds(16667));
    }
  }
  double n(const char* key) { return outputNumber(l.renderer.get(), key); }
  std::vector<double> numbers(const char* key) {
    std::vector<double> v;
    Ref<Object> o = l.renderer->valueForOutputKey(key);
    // An output that is not an array yields an empty vector, so the size asserts fail cleanly.
    if (auto* a = as<Array>(o.get()))
      for (const auto& item : *a) v.push_back(doubleValue(item.get()));
    return v;
  }
  double t_ = 0;
};

TEST(SoundInputPatch, SineThroughTheSourceVariable) {
  // A 1000 Hz tone at 0.5 on both channels, so all three peaks should read 0.5.
  ScopedSource source("sine:1000:0.5");
  AudioHarness h({{"numberOfBands", integer(12)},
                  {"minimumFrequency", num(60)},
                  {"maximumFrequency", num(12000)},
                  {"waveformLength", integer(128)}});
  h.play(0.5);
  EXPECT_NEAR(h.n("outputPeak"), 0.5, 0.015);
  EXPECT_NEAR(h.n("outputLeftPeak"), 0.5, 0.015);
  EXPECT_NEAR(h.n("outputRightPeak"), 0.5, 0.015);
  const auto bands = h.numbers("outputSpectrum");
  ASSERT_EQ(bands.size(), 12u);
  const int loudest = int(std::max_element(bands.begin(), bands.end()) - bands.begin());
  EXPECT_EQ(loudest, expectedBand(1000, 12, 60, 12000));
  EXPECT_GT(bands[size_t(loudest)], 0.4);
  const auto wave = h.numbers("outputWaveform");
  ASSERT_EQ(wave.size(), 128u);
  // 128 samples of the tone, taken as numbers, should reach both crests, +0.5 and -0.5.
  EXPECT_NEAR(*std::max_element(wave.begin(), wave.end()), 0.5, 0.02);
  EXPECT_NEAR(*std::min_element(wave.begin(), wave.end()), -0.5, 0.02);
}

// 16-bit mono PCM, written by hand so that the reader is checked against an independent writer.
void writeWav(const std::string& path, double frequency, double amplitude, int rate, double seconds) {
  // A 44100 Hz, 0.6 s file has 26460 frames, which gives 52920 data bytes and a RIFF size of
  // 52956.
  const uint32_t frames = uint32_t(rate * seconds);
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  // The fmt chunk declares PCM format 1, one channel, the sample rate, a byte rate of rate·2, a
  // block align of 2 and 16 bits. The data chunk follows, with its byte count.
  f.write("RIFF", 4), u32(36 + frames * 2), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(1),
      u32(uint32_t(rate)), u32(uint32_t(rate) * 2), u16(2), u16(16), f.write("data", 4), u32(frames * 2);
  for (uint32_t i = 0; i < frames; ++i)
    u16(uint16_t(int16_t(std::lround(32767 * amplitude * std::sin(2 * kPi * frequency * i / rate)))));
}

TEST(SoundInputPatch, SoundFileThatEnds) {
  const std::string path = testing::TempDir() + "/vesperplay-sound-test.wav";
  writeWav(path, 3000, 0.8, 44100, 0.6);
  ScopedSource source(path);
  // 16 bands from 40 Hz to 16 kHz; levels fall by half a frame.
  AudioHarness h({{"ivarInputPortStates", ports({{"inputDecreasingScale", num(0.5)}})}});
  // 0.3 s lies well inside the 0.6 s file. The 3000 Hz tone falls in band 11 of 16, since
  // 16·ln(75)/ln(400) ≈ 11.5.
  h.play(0.3);
  EXPECT_NEAR(h.n("outputPeak"), 0.8, 0.025);
  auto bands = h.numbers("outputSpectrum");
  ASSERT_EQ(bands.size(), 16u);
  EXPECT_EQ(int(std::max_element(bands.begin(), bands.end()) - bands.begin()),
            expectedBand(3000, 16, 40, 16000));
  // Past its end the file is a device gone: the outputs fall to zero and stay there.
  h.play(1.5);
  EXPECT_EQ(h.n("outputPeak"), 0);
  bands = h.numbers("outputSpectrum");
  EXPECT_EQ(*std::max_element(bands.begin(), bands.end()), 0);
  std::remove(path.c_str());
}

TEST(SoundInputPatch, NoSourceKeepsZerosAndThePlayGoesOn) {
  // No source, a malformed sine, and a file that cannot be opened must each leave every output at
  // zero while frames keep rendering.
  for (const char* value : {"none", "sine:bogus", "/nonexistent/folder/sound.wav"}) {
    SCOPED_TRACE(value);
    ScopedSource source(value);
    AudioHarness h({{"numberOfBands", integer(4)}});
    h.play(0.2);
    EXPECT_EQ(h.n("outputPeak"), 0);
    const auto bands = h.numbers("outputSpectrum");
    EXPECT_EQ(bands, std::vector<double>(4, 0.0));
  }
}

}  // namespace
}  // namespace vp::engine
