// Sound input figures:
//   onset to peak: a source paced like a device (blocks of 512 frames at 48 kHz) is silent until a
//     sound starts at a random moment; frames at 60 Hz take the newest analysis as the patch does.
//     Each iteration is one onset, timed from the moment the sound starts to the first frame whose
//     peak is above zero: the block that records it, its analysis, and the wait for the next frame.
//   analyse block: the capture thread's work for one block.
//   frame with the sound input: frames at 60 Hz of a composition reading the input's peak, spectrum
//     and waveform (a sine through VESPERPLAY_AUDIO_SOURCE, so every frame has a new analysis),
//     against the same composition without the input: processor time of the frame and heap
//     allocations per frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>

#include "engine/live/sound_capture.h"
#include "fixtures.h"
#include "support/count_allocations.h"

namespace vp::engine {
namespace {

using namespace foundation;
using namespace test;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kBlock = 512;
constexpr auto kFrame = std::chrono::nanoseconds(16666667);

// Silent until `onset`; from then on a loud tone. Each block is delivered when its last frame has
// been "recorded", and the samples in it after the onset are the loud ones, as a device would have them.
struct Gate {
  std::atomic<int64_t> onsetNanos{INT64_MAX};  // steady-clock time the sound starts
};

class GatedSource final : public live::SoundSource {
 public:
  explicit GatedSource(Gate& g) : gate_(g) {}
  int sampleRate() const noexcept override { return kRate; }
  bool read(float* stereo, int frames, std::string&) override {
    if (blocks_ == 0) start_ = Clock::now();
    const Clock::time_point blockStart =
        start_ + std::chrono::nanoseconds(blocks_ * frames * 1000000000LL / kRate);
    ++blocks_;
    std::this_thread::sleep_until(start_ + std::chrono::nanoseconds(blocks_ * frames * 1000000000LL / kRate));
    const int64_t onset = gate_.onsetNanos.load(std::memory_order_acquire);
    for (int i = 0; i < frames; ++i) {
      const int64_t t = (blockStart + std::chrono::nanoseconds(int64_t(i) * 1000000000LL / kRate))
                            .time_since_epoch()
                            .count();
      const float v = t >= onset ? float(0.8 * std::sin(2 * M_PI * 440 * double(n_++) / kRate)) : 0.f;
      stereo[2 * i] = stereo[2 * i + 1] = v;
    }
    return true;
  }
  std::string description() const override { return "the gated source"; }

 private:
  Gate& gate_;
  Clock::time_point start_;
  int64_t blocks_ = 0;
  long n_ = 0;
};

void BM_OnsetToPeak(benchmark::State& state) {
  Gate gate;
  live::SoundCapture::Options options;
  options.name = "bench";
  options.blockFrames = kBlock;
  live::SoundCapture capture(options, [&](std::string&) { return std::make_unique<GatedSource>(gate); });
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> phase(0, 16666);
  Clock::time_point frame = Clock::now();
  double worst = 0, total = 0;
  for (auto _ : state) {
    // Silence until the input reads silent, then a sound at a random point of the frame clock.
    gate.onsetNanos.store(INT64_MAX);
    do {
      frame += kFrame;
      std::this_thread::sleep_until(frame);
    } while (capture.latest().peak > 0 || capture.latest().blocks == 0);
    std::this_thread::sleep_for(std::chrono::microseconds(phase(rng)));
    const Clock::time_point onset = Clock::now();
    gate.onsetNanos.store(onset.time_since_epoch().count(), std::memory_order_release);
    double latency = -1;
    while (latency < 0) {
      frame += kFrame;
      std::this_thread::sleep_until(frame);
      if (capture.latest().peak > 0) latency = std::chrono::duration<double>(Clock::now() - onset).count();
      if (std::chrono::duration<double>(Clock::now() - onset).count() > 1) break;
    }
    if (latency < 0) {
      state.SkipWithError("the onset never reached the peak output");
      return;
    }
    state.SetIterationTime(latency);
    worst = std::max(worst, latency);
    total += latency;
  }
  state.counters["mean_ms"] = total / double(state.iterations()) * 1e3;
  state.counters["worst_ms"] = worst * 1e3;
  state.counters["block_ms"] = kBlock * 1e3 / kRate;
}
BENCHMARK(BM_OnsetToPeak)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

// The capture thread's work per block: 512 new frames into the window, peaks, a 2048-point FFT, 16
// bands and the waveform.
void BM_AnalyseBlock(benchmark::State& state) {
  live::SpectrumAnalyzer analyzer(live::AnalysisSettings{}, kRate);
  std::vector<float> block(size_t(kBlock) * 2);
  for (int i = 0; i < kBlock; ++i) block[2 * size_t(i)] = block[2 * size_t(i) + 1] = float(std::sin(i * 0.1));
  live::SoundAnalysis out;
  for (auto _ : state) {
    analyzer.add(block.data(), kBlock);
    analyzer.analyse(out);
    benchmark::DoNotOptimize(out.bands[0]);
  }
}
BENCHMARK(BM_AnalyseBlock)->Unit(benchmark::kMicrosecond);

// Peak, spectrum and waveform of the input feed a sprite's width, a structure member and a count;
// without the input the same graph is fed by constants.
Loaded frameComposition(bool withSound) {
  std::vector<Obj> nodes{
      node({"QCStructureMember", "Band", nullptr, "index"}),
      node({"QCStructureCount", "Samples", nullptr}),
      node({"QCMath", "Scale",
            dict({{"numberOfOperations", integer(1)},
                  {"customInputPortStates", ports({{"operation_1", integer(2)}, {"operand_1", num(2)}})}})}),
  };
  std::vector<Obj> links{connection("Scale", "outputValue", "Band", "inputIndex")};
  if (withSound) {
    nodes.push_back(node({"QCAudioInput", "AudioInput_1", dict({{"numberOfBands", integer(16)}})}));
    links.push_back(connection("AudioInput_1", "outputPeak", "Scale", "inputValue"));
    links.push_back(connection("AudioInput_1", "outputSpectrum", "Band", "inputStructure"));
    links.push_back(connection("AudioInput_1", "outputWaveform", "Samples", "inputStructure"));
  }
  return load(composition(graphState(nodes, links, {},
                                     {{"band", "Band", "outputMember"},
                                      {"samples", "Samples", "outputCount"},
                                      {"scaled", "Scale", "outputValue"}})));
}

void frames(benchmark::State& state, bool withSound) {
  setenv(live::kSoundSourceVariable, "sine:440:0.5", 1);
  Loaded l = frameComposition(withSound);
  if (!l.renderer) {
    state.SkipWithError("composition did not load");
    return;
  }
  double t = 0;
  // The first frames open the device and fill the pools.
  for (int i = 0; i < 30; ++i) {
    l.renderer->renderAtTime(t += 1.0 / 60, nullptr);
    std::this_thread::sleep_for(kFrame);
  }
  uint64_t allocations = 0;
  Clock::time_point next = Clock::now();
  for (auto _ : state) {
    next += kFrame;
    std::this_thread::sleep_until(next);
    bench::gAllocations.store(0);
    bench::gCounting.store(true);
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    l.renderer->renderAtTime(t += 1.0 / 60, nullptr);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    bench::gCounting.store(false);
    allocations += bench::gAllocations.load();
    state.SetIterationTime(double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9);
  }
  state.counters["allocations_per_frame"] = double(allocations) / double(state.iterations());
  if (withSound && outputNumber(l.renderer.get(), "samples") != 256) state.SkipWithError("no waveform");
  if (withSound && outputNumber(l.renderer.get(), "scaled") < 0.9) state.SkipWithError("no peak");
  unsetenv(live::kSoundSourceVariable);
}

void BM_FrameWithSoundInput(benchmark::State& state) { frames(state, true); }
void BM_FrameWithoutSoundInput(benchmark::State& state) { frames(state, false); }
BENCHMARK(BM_FrameWithSoundInput)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_FrameWithoutSoundInput)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
}  // namespace vp::engine

BENCHMARK_MAIN();
