// The command line of vesperplay-shot, parsed into plain data (no rendering here, so it is tested on
// its own).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vp::shot {

struct InputAssignment {
  std::string key;
  std::string text;  // converted once the port's type is known
};

// What the output's name asks for: PNG pictures (also a name with no extension), or a video.
enum class OutputKind { Png, Mp4, WebM, Gif };

struct ShotOptions {
  std::string source;                // a composition file or an application bundle (Name.app)
  std::string output;                // empty with --report alone: report without rendering
  std::optional<int> width, height;  // --size; unset: the bundle's window size or 640x480
  double scale = 1.0;                // --scale: pixels per point, as a display of that density renders
  std::vector<double> times;         // composition times to render, in the order given
  OutputKind kind = OutputKind::Png;
  double fps = 60;  // a video's frame rate (the times are 1/fps apart)
  std::vector<InputAssignment> inputs;
  bool report = false;
  bool quiet = false;  // no progress and no closing line for a video
  bool help = false;
};

// Parses argv[1…]; on failure returns nothing and sets *error to a one-line message.
std::optional<ShotOptions> parseShotOptions(const std::vector<std::string>& args, std::string* error);

// "OUT.png" for a single picture; "OUT-0001.png", "OUT-0002.png"… for several (the number goes
// before the extension, or at the end when there is none).
std::string numberedOutputPath(const std::string& output, int index, int count);

// The kind of output a file name asks for; nothing (and *error) for an extension no writer takes.
std::optional<OutputKind> outputKindForPath(const std::string& output, std::string* error);

const char* shotUsage();

}  // namespace vp::shot
