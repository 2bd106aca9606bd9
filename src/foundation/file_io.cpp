#include "foundation/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vp::foundation {

namespace {

std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void setError(std::string* error, const std::string& what, int err) {
  if (error) *error = what + ": " + std::strerror(err);
}

}  // namespace

std::optional<std::vector<uint8_t>> readFile(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer that may never come.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::vector<uint8_t> out;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    errno = folder ? EISDIR : kNotRegularFileError;
    return std::nullopt;
  }
  if (st.st_size > 0) out.reserve(size_t(st.st_size));
  uint8_t buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int err = errno;
      ::close(fd);
      errno = err;
      return std::nullopt;
    }
    if (r == 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  ::close(fd);
  return out;
}

bool makeDirectories(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = parentOf(path);
  if (parent != path && !makeDirectories(parent, mode)) return false;
  if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST)
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return false;
}

std::string readErrorText(int err) {
  if (err == EISDIR) return "it is a folder";
  if (err == kNotRegularFileError) return "it is not a regular file";
  return std::strerror(err);
}

bool mayWriteOver(const std::string& path, std::string* error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    setError(error, "cannot examine " + path, errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) return true;
  const char* what = S_ISDIR(st.st_mode)    ? "a folder"
                     : S_ISLNK(st.st_mode)  ? "a symbolic link"
                     : S_ISFIFO(st.st_mode) ? "a FIFO"
                     : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                                            : "not a regular file";
  if (error) *error = path + " is " + what + ", not a regular file; it is left as it is";
  return false;
}

bool writeFileAtomically(const std::string& path, const void* bytes, size_t n, std::string* error) {
  if (!mayWriteOver(path, error)) return false;
  const std::string dir = parentOf(path);
  if (!makeDirectories(dir)) {
    setError(error, "cannot create folder " + dir, errno);
    return false;
  }
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    setError(error, "cannot create a temporary file in " + dir, errno);
    return false;
  }
  auto fail = [&](const std::string& what) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    setError(error, what, err);
    return false;
  };
  const auto* p = static_cast<const uint8_t*>(bytes);
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return fail("cannot write " + tmp);
    done += size_t(w);
  }
  if (::fsync(fd) != 0) return fail("cannot flush " + tmp);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    setError(error, "cannot close " + tmp, err);
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    setError(error, "cannot replace " + path, err);
    return false;
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace vp::foundation
