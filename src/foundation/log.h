// Log lines in the platform's shape, on standard error:
//   2026-12-12 15:04:05.123 processname[pid:tid] message
#pragma once

#include <string>
#include <string_view>

namespace vp::foundation {

// printf-style; the line is written with a single write so that lines of different threads never
// interleave. A trailing newline is added when the message has none.
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logMessage(std::string_view message);

// Also appends every line to the file at path (created with its folders as needed), so that a
// program started from a desktop, whose standard error nobody sees, leaves its messages where a user
// can find them. A file above 1 MiB is first moved to path + ".old". False (and no file) when it
// cannot be opened; an empty path stops writing to a file.
bool setLogFile(const std::string& path);

// The line logMessage writes, for the given local time (seconds and milliseconds).
std::string formatLogLine(std::string_view message, long long unixSeconds, int milliseconds);

}  // namespace vp::foundation
