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

struct ShotOptions {
  std::string source;  // a composition file or an application bundle (Name.app)
  std::string output;  // empty with --report alone: report without rendering
  std::optional<int> width, height;  // --size; unset: the bundle's window size or 640x480
  double scale = 1.0;                // --scale: pixels per point, as a display of that density renders
  std::vector<double> times;         // composition times to render, in the order given
  std::vector<InputAssignment> inputs;
  bool report = false;
  bool help = false;
};

// Parses argv[1…]; on failure returns nothing and sets *error to a one-line message.
std::optional<ShotOptions> parseShotOptions(const std::vector<std::string>& args, std::string* error);

// "OUT.png" for a single picture; "OUT-0001.png", "OUT-0002.png"… for several (the number goes
// before the extension, or at the end when there is none).
std::string numberedOutputPath(const std::string& output, int index, int count);

const char* shotUsage();

}  // namespace vp::shot
