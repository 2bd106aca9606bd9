// Whole-file reads and crash-safe whole-file writes.
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vp::foundation {

// errno after readFile on a path that is neither a regular file nor a folder (a FIFO, a device).
inline constexpr int kNotRegularFileError = EINVAL;

// The whole file, or nullopt (errno set) when it cannot be opened or read. Only regular files are
// read: a folder gives EISDIR, a FIFO or device kNotRegularFileError, at once (a FIFO never blocks).
std::optional<std::vector<uint8_t>> readFile(const std::string& path);
// Why readFile failed, for messages ("it is not a regular file", "Permission denied").
std::string readErrorText(int err);

// True when path may be replaced by an output: it does not exist or is a regular file. Folders,
// symbolic links, FIFOs and devices are refused (and `error` says what the path is).
bool mayWriteOver(const std::string& path, std::string* error = nullptr);

// Refuses a path that mayWriteOver refuses. Writes a temporary file in the same folder, flushes it to disk and renames it over path, so
// that readers and a crash only ever see the old file or the new one, never a torn one. The
// folder is created (mode 0700) when missing. On failure returns false, leaves path as it was
// and, when error is given, says why.
bool writeFileAtomically(const std::string& path, const void* bytes, size_t n, std::string* error = nullptr);

// Creates a folder and its missing parents; true when it exists afterwards.
bool makeDirectories(const std::string& path, unsigned mode = 0700);

}  // namespace vp::foundation
