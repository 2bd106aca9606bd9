/*
 * Formats counts done, rates and time left, and writes them at most every quarter second on a
 * terminal or every five seconds elsewhere. update throttles, describe builds the text, and clear
 * wipes a shown terminal line.
 */
#include "tools/shot/progress.h"

#include <cmath>
#include <cstdio>

namespace vp::shot {

std::string formatDuration(double seconds) {
  // Rounded to whole seconds, with negatives shown as 0: 3723.4 becomes "1:02:03" and 75 becomes
  // "1:15".
  const long long s = seconds > 0 ? std::llround(seconds) : 0;
  char text[32];
  if (s >= 3600)
    snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

ProgressLine::ProgressLine(std::ostream& out, bool terminal, int64_t total, const char* noun,
                           double startTime)
    : out_(out), terminal_(terminal), total_(total), noun_(noun), start_(startTime), lastShown_(startTime) {}

std::string ProgressLine::describe(int64_t done, double now) const {
  const double elapsed = now - start_;
  char text[160];
  int n = snprintf(text, sizeof text, "%s %lld of %lld (%d%%)", noun_, static_cast<long long>(done),
                   static_cast<long long>(total_), total_ > 0 ? static_cast<int>(done * 100 / total_) : 0);
  std::string line(text, static_cast<size_t>(n));
  if (done > 0 && elapsed > 0) {
    const double rate = done / elapsed;
    n = snprintf(text, sizeof text, ", %.1f %ss/s, %s left", rate, noun_,
                 formatDuration(static_cast<double>(total_ - done) / rate).c_str());
    line.append(text, static_cast<size_t>(n));
  }
  return line;
}

void ProgressLine::update(int64_t done, double now) {
  if (now - lastShown_ < (terminal_ ? kTerminalInterval : kPlainInterval)) return;
  lastShown_ = now;
  if (terminal_) {
    // Back to the line's start, the new text, and the rest of an older, longer text erased.
    out_ << '\r' << describe(done, now) << "\033[K" << std::flush;
    lineShown_ = true;
  } else {
    out_ << "vesperplay-shot: " << describe(done, now) << '\n' << std::flush;
  }
}

void ProgressLine::clear() {
  if (!lineShown_) return;
  out_ << "\r\033[K" << std::flush;
  lineShown_ = false;
}

}  // namespace vp::shot
