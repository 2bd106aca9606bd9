#include "foundation/user_defaults.h"

#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "foundation/bundle.h"
#include "foundation/file_io.h"
#include "foundation/log.h"
#include "foundation/plist.h"

namespace vp::foundation {

namespace {

std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (struct passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir;
  return "/tmp";
}

std::string utcStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

std::string frameKey(std::string_view name) { return "NSWindow Frame " + std::string(name); }

}  // namespace

std::string UserDefaults::defaultDirectory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The base directory rules ignore relative paths.
  std::string base = xdg && xdg[0] == '/' ? std::string(xdg) : homeDirectory() + "/.config";
  return base + "/vesperplay";
}

namespace {
std::mutex standardLock;
UserDefaults* standardInstance = nullptr;
std::string standardIdentifier;
// Every instance ever made stays here, so references handed out before a reset remain valid.
std::vector<UserDefaults*>* standardInstances = new std::vector<UserDefaults*>;
}  // namespace

UserDefaults& UserDefaults::standardUserDefaults() {
  std::lock_guard g(standardLock);
  if (!standardInstance) {
    auto bundle = Bundle::mainBundle();
    std::string id = standardIdentifier.empty() ? bundle->bundleIdentifier() : standardIdentifier;
    if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..") {
      std::string exe = bundle->executablePath().value_or("vesperplay");
      id = exe.substr(exe.find_last_of('/') + 1);
    }
    standardInstance = new UserDefaults(id, defaultDirectory());
    standardInstances->push_back(standardInstance);
  }
  return *standardInstance;
}

void UserDefaults::setStandardIdentifier(std::string identifier) {
  std::lock_guard g(standardLock);
  standardIdentifier = std::move(identifier);
}

void UserDefaults::resetStandardUserDefaults() {
  std::lock_guard g(standardLock);
  standardInstance = nullptr;
}

UserDefaults::UserDefaults(std::string identifier, std::string directory)
    : path_(std::move(directory) + "/" + std::move(identifier) + ".plist"),
      values_(make<MutableDictionary>()) {
  std::lock_guard g(lock_);
  loadLocked();
}

void UserDefaults::loadLocked() {
  auto bytes = readFile(path_);
  if (!bytes) {
    if (errno == ENOENT || errno == ENOTDIR) {
      values_ = make<MutableDictionary>();
      return;  // nothing stored yet
    }
  } else if (auto root = propertyListFromData(*bytes); as<Dictionary>(root)) {
    // Values handed out must not be edited behind the defaults' back: keep immutable copies.
    values_ = as<Dictionary>(immutableCopy(root.get()))->mutableCopy();
    return;
  } else if (bytes->empty()) {
    values_ = make<MutableDictionary>();  // an empty file holds nothing to save
    return;
  }
  // Unreadable or damaged: keep it for the user to recover, start afresh.
  std::string aside = path_ + ".damaged-" + utcStamp();
  if (::rename(path_.c_str(), aside.c_str()) == 0) {
    log("Vesperplay: Preferences file %s was damaged; kept as %s", path_.c_str(), aside.c_str());
  } else {
    writeBlocked_ = true;
    log("Vesperplay: Preferences file %s cannot be read or set aside (%s); changes will not be saved",
        path_.c_str(), std::strerror(errno));
  }
  values_ = make<MutableDictionary>();
}

Ref<Dictionary> UserDefaults::dictionaryRepresentation() const {
  std::lock_guard g(lock_);
  return values_->copy();
}

Ref<Object> UserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard g(lock_);
  return Ref<Object>(values_->objectForKey(key));
}

bool UserDefaults::setObject(Ref<Object> value, std::string_view key) {
  if (!value) {
    removeObjectForKey(key);
    return true;
  }
  if (!isPropertyList(value.get())) return false;
  value = immutableCopy(value.get());  // a caller's later edits must not change what is stored
  std::lock_guard g(lock_);
  if (isEqual(values_->objectForKey(key), value.get())) return true;
  values_->setObject(std::move(value), key);
  dirty_ = true;
  return true;
}

void UserDefaults::removeObjectForKey(std::string_view key) {
  std::lock_guard g(lock_);
  if (!values_->objectForKey(key)) return;
  values_->removeObjectForKey(key);
  dirty_ = true;
}

bool UserDefaults::synchronize() {
  std::lock_guard g(lock_);
  if (!dirty_) {
    if (!writeBlocked_) loadLocked();
    return true;
  }
  if (writeBlocked_) return false;
  std::vector<uint8_t> xml = xmlData(*values_);
  if (xml.empty()) return false;
  std::string error;
  if (!writeFileAtomically(path_, xml.data(), xml.size(), &error)) {
    log("Vesperplay: Cannot save preferences: %s", error.c_str());
    return false;
  }
  dirty_ = false;
  return true;
}

std::string UserDefaults::stringWithSavedFrame(Rect f, Rect s) {
  auto i = [](float v) { return long(std::lround(v)); };
  char buf[160];
  std::snprintf(buf, sizeof buf, "%ld %ld %ld %ld %ld %ld %ld %ld ", i(f.origin.x), i(f.origin.y),
                i(f.size.width), i(f.size.height), i(s.origin.x), i(s.origin.y), i(s.size.width),
                i(s.size.height));
  return buf;
}

std::optional<UserDefaults::SavedFrame> UserDefaults::parseSavedFrame(std::string_view text) {
  std::string s(text);
  float v[8] = {};
  int n = 0;
  const char* p = s.c_str();
  while (n < 8) {
    char* end = nullptr;
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    double d = strtod_l(p, &end, c);
    if (end == p || !std::isfinite(d)) return std::nullopt;
    v[n++] = float(d);
    p = end;
  }
  if (n != 4 && n != 8) return std::nullopt;
  if (v[2] <= 0 || v[3] <= 0) return std::nullopt;
  return SavedFrame{{{v[0], v[1]}, {v[2], v[3]}}, {{v[4], v[5]}, {v[6], v[7]}}};
}

void UserDefaults::saveWindowFrame(std::string_view autosaveName, Rect frame, Rect screen) {
  if (autosaveName.empty()) return;
  setObject(String::with(stringWithSavedFrame(frame, screen)), frameKey(autosaveName));
}

std::optional<UserDefaults::SavedFrame> UserDefaults::windowFrame(std::string_view autosaveName) const {
  if (autosaveName.empty()) return std::nullopt;
  Ref<Object> o = objectForKey(frameKey(autosaveName));
  auto* s = as<String>(o);
  if (!s) return std::nullopt;
  return parseSavedFrame(s->view());
}

}  // namespace vp::foundation
