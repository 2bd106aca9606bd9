#include "runner/package/package_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/plist.h"
#include "runner/package/descrambler.h"

namespace vp::runner {

using foundation::Data;
using foundation::Dictionary;
using foundation::Ref;

std::string packagePathInBundle(std::string_view bundlePath) {
  std::string path(bundlePath);
  if (!path.empty() && path.back() != '/') path += '/';
  path += "Contents/Resources/";
  path += kPackageFileName;
  return path;
}

namespace {

// Whole-file read; false on any failure, so a partly read file never passes for a package.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    out.resize(size_t(st.st_size));
    size_t got = 0;
    // Read to end of file rather than trusting the size: a file may grow or shrink while read.
    for (;;) {
      if (got == out.size()) out.resize(out.size() + 65536);
      const ssize_t r = ::read(fd, out.data() + got, out.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        ok = false;
        break;
      }
      if (r == 0) break;
      got += size_t(r);
    }
    out.resize(ok ? got : 0);
  }
  ::close(fd);
  return ok;
}

}  // namespace

Ref<Data> readPackageData(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!readWholeFile(path, bytes)) bytes.clear();
  descramble(bytes);
  return foundation::make<Data>(std::move(bytes));
}

Ref<Dictionary> compositionRootDictionary(const Data& composition) {
  if (composition.length() == 0) return nullptr;
  Ref<foundation::Object> plist = foundation::propertyListFromData(composition.bytes(), composition.length());
  // The parser hands back mutable containers; the root dictionary is kept as an immutable one.
  if (const auto* root = foundation::as<Dictionary>(plist.get())) return root->copy();
  return nullptr;
}

LoadedPackage loadPackage(const std::string& path) {
  LoadedPackage loaded;
  loaded.composition = readPackageData(path);
  loaded.rootDictionary = compositionRootDictionary(*loaded.composition);
  return loaded;
}

LoadedPackage loadPlainComposition(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!readWholeFile(path, bytes)) bytes.clear();
  LoadedPackage loaded;
  loaded.composition = foundation::make<Data>(std::move(bytes));
  loaded.rootDictionary = compositionRootDictionary(*loaded.composition);
  return loaded;
}

}  // namespace vp::runner
