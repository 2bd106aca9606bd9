#include "foundation/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace vp::foundation {

std::string formatLogLine(std::string_view message, long long unixSeconds, int milliseconds) {
  std::time_t t = std::time_t(unixSeconds);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char head[160];
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::snprintf(head, sizeof head, "%s.%03d %s[%d:%ld] ", stamp, milliseconds, program_invocation_short_name,
                int(::getpid()), long(::syscall(SYS_gettid)));
  std::string line = head;
  line.append(message);
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

namespace {

std::atomic<int> gLogFile{-1};

void writeAll(int fd, const std::string& line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {  // one write in practice; a pipe may take a long line in parts
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    left -= size_t(w);
  }
}

bool makeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

bool setLogFile(const std::string& path) {
  const int saved = errno;
  int fd = -1;
  if (!path.empty() && makeFolders(path)) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_size > (1 << 20))
      ::rename(path.c_str(), (path + ".old").c_str());
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  const int old = gLogFile.exchange(fd);
  if (old >= 0) ::close(old);
  errno = saved;
  return fd >= 0 || path.empty();
}

void logMessage(std::string_view message) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::string line = formatLogLine(message, now.tv_sec, int(now.tv_nsec / 1000000));
  writeAll(STDERR_FILENO, line);
  if (const int fd = gLogFile.load(std::memory_order_acquire); fd >= 0) writeAll(fd, line);
}

void log(const char* format, ...) {
  int saved = errno;  // logging must not disturb the caller's errno
  char small[512];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  if (n < 0) {
    errno = saved;
    return;
  }
  if (size_t(n) < sizeof small) {
    logMessage(std::string_view(small, size_t(n)));
  } else {
    std::string big(size_t(n) + 1, '\0');
    va_start(ap, format);
    std::vsnprintf(big.data(), big.size(), format, ap);
    va_end(ap);
    big.resize(size_t(n));
    logMessage(big);
  }
  errno = saved;
}

}  // namespace vp::foundation
