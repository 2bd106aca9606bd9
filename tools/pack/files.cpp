#include "files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vp::pack {

namespace fs = std::filesystem;

std::string errnoText(int err) { return std::strerror(err); }

unsigned currentUmask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

std::vector<uint8_t> readWholeFile(const fs::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below as not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw PackError("cannot read " + path.string() + ": " + errnoText(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw PackError("cannot read " + path.string() + ": not a regular file");
  }
  std::vector<uint8_t> bytes(size_t(st.st_size));
  size_t got = 0;
  for (;;) {
    if (got == bytes.size()) bytes.resize(bytes.size() + 65536);
    const ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      const int err = errno;
      ::close(fd);
      throw PackError("cannot read " + path.string() + ": " + errnoText(err));
    }
    if (r == 0) break;
    got += size_t(r);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

namespace {

void writeAll(int fd, const void* bytes, size_t n, const fs::path& shownAs) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (n) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) throw PackError("cannot write " + shownAs.string() + ": " + errnoText(errno));
    p += w;
    n -= size_t(w);
  }
}

}  // namespace

void writeFileAtomically(const fs::path& target, const void* bytes, size_t n, bool replace, unsigned mode) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string tmpl = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) throw PackError("cannot write in " + folder.string() + ": " + errnoText(errno));
  const fs::path tmp = tmpl;
  bool open = true;
  try {
    writeAll(fd, bytes, n, target);
    if (::fchmod(fd, mode & ~currentUmask()) != 0 || ::fsync(fd) != 0)
      throw PackError("cannot write " + target.string() + ": " + errnoText(errno));
    open = false;
    if (::close(fd) != 0) throw PackError("cannot write " + target.string() + ": " + errnoText(errno));
    renameIntoPlace(tmp, target, replace);
  } catch (...) {
    if (open) ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
}

void renameIntoPlace(const fs::path& from, const fs::path& to, bool replace) {
  std::error_code ec;
  const bool exists = fs::symlink_status(to, ec).type() != fs::file_type::not_found && !ec;
  if (!exists) {
    // RENAME_NOREPLACE closes the window between the check and the rename.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno == EEXIST) throw PackError(to.string() + " already exists (use --force to replace it)");
    if (errno != EINVAL && errno != ENOSYS)
      throw PackError("cannot create " + to.string() + ": " + errnoText(errno));
    if (::rename(from.c_str(), to.c_str()) == 0) return;
    throw PackError("cannot create " + to.string() + ": " + errnoText(errno));
  }
  if (!replace) throw PackError(to.string() + " already exists (use --force to replace it)");
  // Swap so that `to` is never missing or half written, then remove what was swapped out.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    fs::remove_all(from, ec);
    return;
  }
  if (fs::is_directory(to)) {
    // No exchange on this file system: move the old one aside first.
    fs::path aside = from;
    aside += ".old";
    if (::rename(to.c_str(), aside.c_str()) != 0)
      throw PackError("cannot replace " + to.string() + ": " + errnoText(errno));
    if (::rename(from.c_str(), to.c_str()) != 0) {
      const int err = errno;
      ::rename(aside.c_str(), to.c_str());
      throw PackError("cannot replace " + to.string() + ": " + errnoText(err));
    }
    fs::remove_all(aside, ec);
    return;
  }
  if (::rename(from.c_str(), to.c_str()) != 0)
    throw PackError("cannot replace " + to.string() + ": " + errnoText(errno));
}

TemporaryFolder::TemporaryFolder(const fs::path& parent, const std::string& stem) {
  std::string tmpl = (parent / ("." + stem + ".XXXXXX")).string();
  if (!::mkdtemp(tmpl.data()))
    throw PackError("cannot create a folder in " + parent.string() + ": " + errnoText(errno));
  path_ = tmpl;
  // mkdtemp makes the folder private; the finished bundle gets the usual permissions.
  ::chmod(path_.c_str(), 0777 & ~currentUmask());
}

TemporaryFolder::~TemporaryFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace vp::pack
