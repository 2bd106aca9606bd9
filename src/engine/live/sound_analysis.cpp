#include "engine/live/sound_analysis.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vp::engine::live {

namespace {
// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& plannerLock() {
  static std::mutex m;
  return m;
}
}  // namespace

std::vector<double> logarithmicBandEdges(int bands, double lowest, double highest) {
  std::vector<double> edges(size_t(bands) + 1);
  const double ratio = std::log(highest / lowest) / bands;
  for (int i = 0; i <= bands; ++i) edges[size_t(i)] = lowest * std::exp(ratio * i);
  edges[size_t(bands)] = highest;
  return edges;
}

SpectrumAnalyzer::SpectrumAnalyzer(const AnalysisSettings& settings, int sampleRate)
    : settings_(settings), sampleRate_(std::max(sampleRate, 1000)) {
  AnalysisSettings& s = settings_;
  s.bands = std::clamp(s.bands, 1, AnalysisSettings::kMaxBands);
  s.waveformLength = std::clamp(s.waveformLength, 0, AnalysisSettings::kMaxWaveform);
  const double nyquist = sampleRate_ / 2.0;
  const double binWidth = double(sampleRate_) / kWindow;
  if (!(s.maximumFrequency > 0) || s.maximumFrequency > nyquist) s.maximumFrequency = nyquist;
  if (!(s.minimumFrequency >= binWidth)) s.minimumFrequency = binWidth;
  if (s.minimumFrequency >= s.maximumFrequency)
    s.minimumFrequency = std::max(binWidth, s.maximumFrequency / 2);
  peakFrames_ = std::clamp(sampleRate_ / 50, 1, kWindow);

  left_.assign(kWindow, 0.f);
  right_.assign(kWindow, 0.f);
  hann_.resize(kWindow);
  for (int i = 0; i < kWindow; ++i) hann_[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * M_PI * i / kWindow));

  // Each band takes the bins whose centre lies inside it; a band narrower than a bin takes the bin
  // nearest its middle, so that neighbouring low bands may repeat a bin but none stays empty.
  const auto edges = logarithmicBandEdges(s.bands, s.minimumFrequency, s.maximumFrequency);
  for (int b = 0; b < s.bands; ++b) {
    const double lo = edges[size_t(b)], hi = edges[size_t(b) + 1];
    int first = int(std::ceil(lo / binWidth));
    int last = int(std::ceil(hi / binWidth)) - 1;
    if (first > last) first = last = int(std::lround(std::sqrt(lo * hi) / binWidth));
    first = std::clamp(first, 1, kWindow / 2);
    last = std::clamp(last, first, kWindow / 2);
    bands_.push_back({first, last});
  }

  std::lock_guard<std::mutex> lock(plannerLock());
  fftIn_ = fftwf_alloc_real(kWindow);
  fftOut_ = fftwf_alloc_complex(kWindow / 2 + 1);
  plan_ = fftwf_plan_dft_r2c_1d(kWindow, fftIn_, static_cast<fftwf_complex*>(fftOut_), FFTW_ESTIMATE);
}

SpectrumAnalyzer::~SpectrumAnalyzer() {
  std::lock_guard<std::mutex> lock(plannerLock());
  if (plan_) fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  fftwf_free(fftIn_);
  fftwf_free(fftOut_);
}

void SpectrumAnalyzer::add(const float* stereo, int frames) noexcept {
  if (frames > kWindow) {  // only the newest kWindow matter
    stereo += size_t(frames - kWindow) * 2;
    frames = kWindow;
  }
  for (int i = 0; i < frames; ++i) {
    left_[size_t(head_)] = stereo[2 * i];
    right_[size_t(head_)] = stereo[2 * i + 1];
    head_ = (head_ + 1) % kWindow;
  }
}

void SpectrumAnalyzer::analyse(SoundAnalysis& out) noexcept {
  float pl = 0, pr = 0;
  for (int i = 1; i <= peakFrames_; ++i) {
    const size_t at = size_t((head_ - i + kWindow) % kWindow);
    pl = std::max(pl, std::fabs(left_[at]));
    pr = std::max(pr, std::fabs(right_[at]));
  }
  out.peakLeft = std::min(pl, 1.f);
  out.peakRight = std::min(pr, 1.f);
  out.peak = std::max(out.peakLeft, out.peakRight);

  for (int i = 0; i < kWindow; ++i) {
    const size_t at = size_t((head_ + i) % kWindow);  // oldest first
    fftIn_[i] = 0.5f * (left_[at] + right_[at]) * hann_[size_t(i)];
  }
  fftwf_execute(static_cast<fftwf_plan>(plan_));
  // A sine of amplitude A on a bin gives |X| = A * N / 4 under the Hann window.
  const auto* bins = static_cast<const fftwf_complex*>(fftOut_);
  const float scale = 4.f / kWindow;
  out.bandCount = int(bands_.size());
  for (size_t b = 0; b < bands_.size(); ++b) {
    float strongest = 0;
    for (int k = bands_[b].firstBin; k <= bands_[b].lastBin; ++k)
      strongest = std::max(strongest, std::hypot(bins[k][0], bins[k][1]));
    out.bands[b] = std::min(strongest * scale, 1.f);
  }

  out.waveformLength = settings_.waveformLength;
  for (int i = 0; i < out.waveformLength; ++i) {
    const size_t at = size_t((head_ - out.waveformLength + i + 2 * kWindow) % kWindow);
    out.waveform[i] = 0.5f * (left_[at] + right_[at]);
  }
}

}  // namespace vp::engine::live
