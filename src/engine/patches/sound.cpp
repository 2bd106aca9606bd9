// Live sound: the level, spectrum and waveform of what the capture device hears. The capture and its
// analysis run on a thread of their own (engine/live/); the patch only takes the newest analysis,
// smooths it from frame to frame and hands it on.
#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/live/number_array_pool.h"
#include "engine/live/sound_capture.h"
#include "engine/patch.h"

namespace vp::engine {
namespace {

using live::AnalysisSettings;
using live::SoundAnalysis;

// Outputs rise toward a louder value by the share "inputInscreasingScale" and fall toward a quieter
// one by "inputDecreasingScale" each frame: 1 follows at once, 0.1 fades out over a few dozen frames.
// Settings stored in the node: "numberOfBands" (16), "minimumFrequency" and "maximumFrequency" in Hz
// (40 and 16000), "waveformLength" (256 samples), and the device: the default one while "useDefaults"
// is set, else the source named by "inputDeviceIdentifier".
class AudioInput final : public Patch {
 public:
  explicit AudioInput(const PatchDescription& d) : Patch(d) {
    setPatchKind(PatchKind::Provider);
    rising_ = addNumberInput("inputInscreasingScale", 1.0);  // spelled as the files spell it
    falling_ = addNumberInput("inputDecreasingScale", 0.1);
    peak_ = addOutput("outputPeak", PortType::Number);
    leftPeak_ = addOutput("outputLeftPeak", PortType::Number);
    rightPeak_ = addOutput("outputRightPeak", PortType::Number);
    spectrum_ = addOutput("outputSpectrum", PortType::Structure);
    waveform_ = addOutput("outputWaveform", PortType::Structure);

    AnalysisSettings& a = options_.analysis;
    a.bands =
        int(std::clamp<int64_t>(stateInteger(state(), "numberOfBands", 16), 1, AnalysisSettings::kMaxBands));
    a.minimumFrequency = stateNumber(state(), "minimumFrequency", a.minimumFrequency);
    a.maximumFrequency = stateNumber(state(), "maximumFrequency", a.maximumFrequency);
    a.waveformLength = int(
        std::clamp<int64_t>(stateInteger(state(), "waveformLength", 256), 0, AnalysisSettings::kMaxWaveform));
    if (!stateBool(state(), "useDefaults", true))
      options_.device = stateString(state(), "inputDeviceIdentifier");
    options_.name = key();
    bands_.assign(size_t(a.bands), 0.f);
    spectrumPool_ = std::make_unique<live::NumberArrayPool>(size_t(a.bands));
    waveformPool_ = std::make_unique<live::NumberArrayPool>(size_t(a.waveformLength));
  }

  bool execute(RenderContext&, double) override {
    // The device opens with the first frame that needs it, not when a file is only loaded or inspected.
    if (!capture_) capture_ = live::SoundCapture::start(options_);
    const SoundAnalysis& a = capture_->latest();
    const float rise = float(std::clamp(rising_->numberValue(), 0.0, 1.0));
    const float fall = float(std::clamp(falling_->numberValue(), 0.0, 1.0));

    peak_->setNumber(approach(peakShown_, a.peak, rise, fall));
    leftPeak_->setNumber(approach(leftShown_, a.peakLeft, rise, fall));
    rightPeak_->setNumber(approach(rightShown_, a.peakRight, rise, fall));

    bool bandsChanged = !spectrum_->objectValue();
    for (size_t i = 0; i < bands_.size(); ++i) {
      const float target = int(i) < a.bandCount ? a.bands[i] : 0.f;
      const float before = bands_[i];
      approach(bands_[i], target, rise, fall);
      bandsChanged |= bands_[i] != before;
    }
    if (bandsChanged) spectrum_->setObject(spectrumPool_->fill(bands_.data()), PortType::Structure);

    if (a.blocks != waveformBlocks_ || !waveform_->objectValue()) {
      waveformBlocks_ = a.blocks;
      const bool whole = a.waveformLength == int(waveformPool_->length());
      waveform_->setObject(waveformPool_->fill(whole ? a.waveform : silence_), PortType::Structure);
    }
    return true;
  }

  void reset() override {
    peakShown_ = leftShown_ = rightShown_ = 0;
    std::fill(bands_.begin(), bands_.end(), 0.f);
  }

 private:
  static float approach(float& shown, float target, float rise, float fall) noexcept {
    shown += (target - shown) * (target > shown ? rise : fall);
    if (std::fabs(target - shown) < 1e-5f) shown = target;  // settle, so that a still input stops changing
    return shown;
  }

  InputPort *rising_, *falling_;
  OutputPort *peak_, *leftPeak_, *rightPeak_, *spectrum_, *waveform_;
  live::SoundCapture::Options options_;
  std::unique_ptr<live::SoundCapture> capture_;
  float peakShown_ = 0, leftShown_ = 0, rightShown_ = 0;
  std::vector<float> bands_;
  std::unique_ptr<live::NumberArrayPool> spectrumPool_, waveformPool_;
  uint64_t waveformBlocks_ = ~uint64_t(0);
  static inline const float silence_[AnalysisSettings::kMaxWaveform] = {};
};

}  // namespace

void registerSoundPatches(PatchRegistry& r) { r.registerClass("QCAudioInput", &makePatch<AudioInput>); }

}  // namespace vp::engine
