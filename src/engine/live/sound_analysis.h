// What the sound input reports about the newest captured samples: the peak level of each channel,
// the spectrum grouped into logarithmic bands, and the waveform. Computed on the capture thread;
// the frame reads a finished SoundAnalysis (a plain value of fixed size) and never waits for it.
#pragma once

#include <cstdint>
#include <vector>

namespace vp::engine::live {

struct AnalysisSettings {
  static constexpr int kMaxBands = 128;
  static constexpr int kMaxWaveform = 1024;
  int bands = 16;
  double minimumFrequency = 40;     // Hz, lower edge of the first band
  double maximumFrequency = 16000;  // Hz, upper edge of the last band (at most half the sample rate)
  int waveformLength = 256;         // newest samples reported as the waveform
};

struct SoundAnalysis {
  uint64_t blocks = 0;     // blocks analysed since capture began; 0 until the first arrives
  double captureTime = 0;  // steady-clock seconds when the newest block was read
  float peakLeft = 0, peakRight = 0;
  float peak = 0;  // the greater of the two: a sound on one side still shows
  int bandCount = 0;
  // Each band's strongest partial as an amplitude (1 for a full-scale sine).
  float bands[AnalysisSettings::kMaxBands] = {};
  int waveformLength = 0;
  float waveform[AnalysisSettings::kMaxWaveform] = {};  // mono mix, oldest first, -1..1
};

// The band edges in Hz (bands + 1 of them): equal ratios from the lower to the upper frequency.
std::vector<double> logarithmicBandEdges(int bands, double lowest, double highest);

// Keeps the newest samples of a stereo stream and analyses them. Not thread-safe: one capture thread
// owns it. The FFT (FFTW) is planned once at construction; analyse() allocates nothing.
class SpectrumAnalyzer {
 public:
  static constexpr int kWindow = 2048;  // FFT length: 23 Hz per bin at 48 kHz, 43 ms of sound

  // Settings out of range are brought into range (bands 1..kMaxBands, frequencies inside what the
  // sample rate can tell apart).
  SpectrumAnalyzer(const AnalysisSettings& settings, int sampleRate);
  ~SpectrumAnalyzer();
  SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
  SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

  const AnalysisSettings& settings() const noexcept { return settings_; }
  int sampleRate() const noexcept { return sampleRate_; }
  // Interleaved stereo frames, oldest first.
  void add(const float* stereo, int frames) noexcept;
  // Peaks over the newest 20 ms, the spectrum of the newest kWindow samples, the waveform.
  void analyse(SoundAnalysis& out) noexcept;

 private:
  AnalysisSettings settings_;
  int sampleRate_;
  int peakFrames_;
  // Newest samples of each channel in rings of kWindow.
  std::vector<float> left_, right_;
  int head_ = 0;  // where the next frame goes
  std::vector<float> hann_;
  struct Band {
    int firstBin, lastBin;
  };
  std::vector<Band> bands_;
  float* fftIn_ = nullptr;
  void* fftOut_ = nullptr;  // fftwf_complex[kWindow / 2 + 1]
  void* plan_ = nullptr;
};

}  // namespace vp::engine::live
