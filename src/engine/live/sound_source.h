// Where captured sound comes from: the desktop's sound server (PipeWire or PulseAudio, through the
// PulseAudio client library), or a stand-in a user or a test names in VESPERPLAY_AUDIO_SOURCE: a
// generated sine, a sound file, or nothing at all.
#pragma once

#include <memory>
#include <string>

namespace vp::engine::live {

class SoundSource {
 public:
  virtual ~SoundSource() = default;
  virtual int sampleRate() const noexcept = 0;
  // Fills `frames` interleaved stereo frames, taking as long as a device takes to record them. False
  // when the source has ended or failed; `error` then says why.
  virtual bool read(float* stereo, int frames, std::string& error) = 0;
  // A live device that failed may come back (a sound server restarted); a tone or a file does not.
  virtual bool live() const noexcept { return false; }
  // For the log: "the default capture device", "sine 440 Hz", "/path/file.wav".
  virtual std::string description() const = 0;
};

// What VESPERPLAY_AUDIO_SOURCE asks for: unset or empty, the capture device; "sine:FREQ[:AMPLITUDE]";
// "none"; anything else is the path of a sound file.
struct SoundSourceRequest {
  enum class Kind { Device, Sine, File, None, Invalid };
  Kind kind = Kind::Device;
  double frequency = 0;
  double amplitude = 0.5;
  std::string path;
  std::string error;  // why the text is not usable (Invalid)
};
SoundSourceRequest parseSoundSourceRequest(const char* text);
inline constexpr const char* kSoundSourceVariable = "VESPERPLAY_AUDIO_SOURCE";

// A sine on both channels at 48 kHz, delivered in real time.
std::unique_ptr<SoundSource> makeSineSource(double frequency, double amplitude);
// A sound file (WAV, FLAC, Ogg: what libsndfile reads) played once in real time; mono files feed
// both channels, further channels are left out. Null and `error` when it cannot be read.
std::unique_ptr<SoundSource> openSoundFile(const std::string& path, std::string& error);
// The sound server's capture device (`device` names a source; empty for the default one), asked to
// deliver blocks of `blockFrames`. Null and `error` when the server or the device refuses.
std::unique_ptr<SoundSource> openCaptureDevice(const std::string& device, int blockFrames,
                                               std::string& error);

}  // namespace vp::engine::live
