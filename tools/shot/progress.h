// Progress of a long render on standard error: on a terminal one line rewritten in place, elsewhere
// (a log, a pipe) a plain line every few seconds.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace vp::shot {

class ProgressLine {
 public:
  // `noun` names what is counted ("frame", "picture"); times are in seconds on any steady clock.
  ProgressLine(std::ostream& out, bool terminal, int64_t total, const char* noun, double startTime);

  // Shows `done` of the total when enough time has passed since the last showing.
  void update(int64_t done, double now);
  // Clears the terminal line (if one is shown) so the next message starts on a clean line.
  void clear();

  // "frame 120 of 180 (66%), 45.2 frames/s, 0:02 left" (the time left once a rate is known).
  std::string describe(int64_t done, double now) const;

  static constexpr double kTerminalInterval = 0.25;
  static constexpr double kPlainInterval = 5.0;

 private:
  std::ostream& out_;
  const bool terminal_;
  const int64_t total_;
  const char* noun_;
  const double start_;
  double lastShown_;
  bool lineShown_ = false;
};

// "0:07", "12:34", "1:02:03".
std::string formatDuration(double seconds);

}  // namespace vp::shot
