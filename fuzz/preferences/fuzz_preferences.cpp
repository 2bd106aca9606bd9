// A preferences file with arbitrary bytes, as the application finds it at start: read (or set aside
// as damaged), its saved window frames parsed, a change written back and read again. Nothing may
// crash, the file must never be lost without a copy set aside, and what is written must read back.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/file_io.h"
#include "foundation/user_defaults.h"

namespace {

std::string folder() {
  static std::string dir = [] {
    char name[] = "/tmp/vp-fuzz-preferences-XXXXXX";
    if (!::mkdtemp(name)) std::abort();
    return std::string(name);
  }();
  return dir;
}

void emptyFolder(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") ::unlink((dir + "/" + n).c_str());
  }
  ::closedir(d);
}

int entries(const std::string& dir) {
  int n = 0;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = d ? ::readdir(d) : nullptr) n += e->d_name[0] != '.';
  if (d) ::closedir(d);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vp::foundation;
  const std::string dir = folder();
  emptyFolder(dir);
  if (!writeFileAtomically(dir + "/fuzz.plist", data, size)) std::abort();
  {
    UserDefaults defaults("fuzz", dir);
    // Whatever was there is still there, read or set aside: nothing is lost.
    if (size > 0 && entries(dir) != 1) std::abort();
    Ref<Dictionary> all = defaults.dictionaryRepresentation();
    for (const auto& e : *all)
      if (auto* s = as<String>(e.value.get())) (void)UserDefaults::parseSavedFrame(s->view());
    (void)defaults.windowFrame("Main");
    defaults.setObject(Number::withInteger(7), "fuzzed");
    if (!defaults.synchronize()) std::abort();
  }
  UserDefaults again("fuzz", dir);
  if (intValue(again.objectForKey("fuzzed").get()) != 7) std::abort();
  return 0;
}
