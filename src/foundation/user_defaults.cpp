/*
 * Keeps an application's preferences as a dictionary in memory, mirrored to one XML property-list
 * file that is loaded at construction and replaced whole on each save. Every public method takes
 * lock_ before touching values_, dirty_ or the write schedule, and the methods ending in Locked
 * expect it held. A change marks the dictionary dirty; synchronize() writes at once, while a
 * positive autosave delay starts writerMain on a thread of its own, which sleeps on writerWake_
 * until writeDueNs_ passes and then writes. The shared standard instance is made lazily under a
 * separate lock, and window frames are stored as strings of numbers under a derived key.
 */
#include "foundation/user_defaults.h"

#include <dirent.h>
#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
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

// Falls back from HOME (when set and non-empty) to the password-database entry of the real user,
// and to /tmp when neither gives a directory.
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
  // With a four-digit year the stamp is 16 characters, so buf always holds it with its terminator.
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

std::string frameKey(std::string_view name) { return "NSWindow Frame " + std::string(name); }

int64_t monotonicNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Monotonic, so a change of the wall clock never moves a due write; a signed 64-bit count of
  // nanoseconds lasts about 292 years.
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

std::string UserDefaults::defaultDirectory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The base directory rules ignore relative paths.
  std::string base = xdg && xdg[0] == '/' ? std::string(xdg) : homeDirectory() + "/.config";
  // Example: XDG_CONFIG_HOME unset and HOME=/home/u gives /home/u/.config/vesperplay.
  return base + "/vesperplay";
}

namespace {
// standardLock guards the three variables below; each instance's own lock_ is separate.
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
    // An identifier with a slash, or "." or "..", would name a path outside the directory, so the
    // executable's base name is used instead.
    if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..") {
      std::string exe = bundle->executablePath().value_or("vesperplay");
      // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole path is kept;
      // "/usr/bin/player" gives "player".
      id = exe.substr(exe.find_last_of('/') + 1);
    }
    // Never deleted: the pointer also goes into standardInstances.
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
  // Only forgets the pointer; the old object stays alive (and its writer thread, if any, keeps
  // running).
  standardInstance = nullptr;
}

UserDefaults::UserDefaults(std::string identifier, std::string directory)
    : path_(std::move(directory) + "/" + std::move(identifier) + ".plist"),
      values_(make<MutableDictionary>()) {
  // Runs before the load and without the lock, as no other thread can reach the object yet.
  removeLeftoverTemporaryFiles();
  std::lock_guard g(lock_);
  loadLocked();
}

UserDefaults::~UserDefaults() {
  {
    std::lock_guard g(lock_);
    // Set under the lock so the writer cannot test the flag and then start waiting after the
    // notify has passed.
    writerExit_ = true;
  }
  writerWake_.notify_all();
  // Joined before the members go, since the writer uses lock_ and values_.
  if (writer_.joinable()) writer_.join();
}

void UserDefaults::removeLeftoverTemporaryFiles() {
  // A write interrupted between creating its temporary file and renaming it (a kill, a power cut)
  // leaves "<file>.XXXXXX" behind; nobody else would ever remove it.
  const size_t slash = path_.find_last_of('/');
  const std::string dir = path_.substr(0, slash), prefix = path_.substr(slash + 1) + ".";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // Matches only the prefix plus exactly six characters, e.g. "app.plist.Ab3xY9" for
    // "app.plist".
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    bool random = true;
    for (char c : name.substr(prefix.size())) random = random && std::isalnum(uint8_t(c));
    if (!random) continue;
    const std::string path = dir + "/" + std::string(name);
    struct stat st {};
    // lstat, so a symbolic link or a directory with a matching name is left alone.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(path.c_str()) == 0)
      log("Vesperplay: Removed %s, left over from an interrupted save of the preferences", path.c_str());
  }
  ::closedir(d);
}

void UserDefaults::loadLocked() {
  auto bytes = readFile(path_);
  std::string why;
  if (!bytes) {
    // A missing file or directory just means nothing is stored yet; saving stays allowed.
    if (errno == ENOENT || errno == ENOTDIR) {
      values_ = make<MutableDictionary>();
      return;  // nothing stored yet
    }
    // Unreadable (permissions, not a regular file): not damaged. It stays where it is, and nothing
    // is written over it, so that fixing the permissions brings the preferences back.
    if (!writeBlocked_)
      log("Vesperplay: Preferences file %s cannot be read (%s); it is left in place and changes will not "
          "be saved",
          path_.c_str(), readErrorText(errno).c_str());
    writeBlocked_ = true;
    values_ = make<MutableDictionary>();
    return;
  } else if (bytes->empty()) {
    values_ = make<MutableDictionary>();  // an empty file holds nothing to save
    return;
  } else if (auto root = propertyListFromData(bytes->data(), bytes->size(), &why); as<Dictionary>(root)) {
    // A file whose values cannot be written back (text holding NUL characters, which a lenient read
    // lets through) would refuse every later save: treat it as damaged, so it is kept aside and
    // changes are saved again.
    if (!xmlData(*root).empty()) {
      // Values handed out must not be edited behind the defaults' back: keep immutable copies.
      values_ = as<Dictionary>(immutableCopy(root.get()))->mutableCopy();
      return;
    }
    // Falls through to the set-aside step below.
    why = "holds values that cannot be written back";
  } else if (root) {
    why = "its root is not a dictionary";
  }
  // Damaged: keep it for the user to recover, start afresh.
  std::string aside = path_ + ".damaged-" + utcStamp();
  if (::rename(path_.c_str(), aside.c_str()) == 0) {
    log("Vesperplay: Preferences file %s was damaged (it %s); kept as %s", path_.c_str(), why.c_str(),
        aside.c_str());
  } else {
    // Blocking writes stops a later save from replacing a file the user might still recover.
    writeBlocked_ = true;
    log("Vesperplay: Preferences file %s cannot be read or set aside (%s); changes will not be saved",
        path_.c_str(), std::strerror(errno));
  }
  values_ = make<MutableDictionary>();
}

Ref<Dictionary> UserDefaults::dictionaryRepresentation() const {
  std::lock_guard g(lock_);
  // A copy, so later setObject calls do not show in it.
  return values_->copy();
}

Ref<Object> UserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard g(lock_);
  return Ref<Object>(values_->objectForKey(key));
}

bool UserDefaults::setObject(Ref<Object> value, std::string_view key) {
  if (!value) {
    removeObjectForKey(key);
    // True even when the key was absent.
    return true;
  }
  // Rejected before any copy or lock, so nothing stored changes.
  if (!isPropertyList(value.get())) return false;
  value = immutableCopy(value.get());  // a caller's later edits must not change what is stored
  std::lock_guard g(lock_);
  // An equal value neither marks dirty nor schedules a write.
  if (isEqual(values_->objectForKey(key), value.get())) return true;
  values_->setObject(std::move(value), key);
  markDirtyLocked();
  return true;
}

void UserDefaults::removeObjectForKey(std::string_view key) {
  std::lock_guard g(lock_);
  if (!values_->objectForKey(key)) return;
  values_->removeObjectForKey(key);
  markDirtyLocked();
}

void UserDefaults::markDirtyLocked() {
  dirty_ = true;
  // The first change since the last write fixes the due time; later ones join that write.
  if (autosaveDelayNs_ <= 0 || writeDueNs_ != 0) return;  // off, or a write is already due
  writeDueNs_ = monotonicNanoseconds() + autosaveDelayNs_;
  // Wakes a writer that is waiting with no deadline.
  writerWake_.notify_all();
}

void UserDefaults::setAutosaveDelay(double seconds) {
  std::lock_guard g(lock_);
  // Example: 0.5 gives 500000000 ns; zero or negative turns autosave off. The thread is started
  // once and stays until destruction.
  autosaveDelayNs_ = seconds > 0 ? int64_t(seconds * 1e9) : 0;
  if (autosaveDelayNs_ > 0 && !writer_.joinable()) writer_ = std::thread([this] { writerMain(); });
  // Changes made while autosave was off are scheduled now.
  if (dirty_ && autosaveDelayNs_ > 0 && writeDueNs_ == 0)
    writeDueNs_ = monotonicNanoseconds() + autosaveDelayNs_;
  writerWake_.notify_all();
}

void UserDefaults::writerMain() {
  std::unique_lock g(lock_);
  for (;;) {
    if (writerExit_) return;
    if (writeDueNs_ == 0) {
      writerWake_.wait(g);
      continue;
    }
    // Recomputed on every pass, so spurious wake-ups and new deadlines are both handled.
    const int64_t wait = writeDueNs_ - monotonicNanoseconds();
    if (wait > 0) {
      writerWake_.wait_for(g, std::chrono::nanoseconds(wait));
      continue;
    }
    // Changes made while this write runs are due again a delay later; a failed write is retried.
    writeDueNs_ = 0;
    // The file is written with lock_ held, so other callers wait for it; a retry comes at least 5
    // s later (delay 1 s retries after 5 s, 10 s after 10 s).
    if (dirty_ && !writeLocked())
      writeDueNs_ = monotonicNanoseconds() + std::max<int64_t>(autosaveDelayNs_, 5'000'000'000);
  }
}

bool UserDefaults::synchronize() {
  std::lock_guard g(lock_);
  if (!dirty_) {
    // Nothing pending: reloads the file, replacing values_ with what another process saved.
    if (!writeBlocked_) loadLocked();
    return true;
  }
  return writeLocked();
}

bool UserDefaults::writeLocked() {
  if (writeBlocked_) return false;
  std::vector<uint8_t> xml = xmlData(*values_);
  // An empty result means the values cannot be serialised; dirty_ stays set.
  if (xml.empty()) return false;
  std::string error;
  if (!writeFileAtomically(path_, xml.data(), xml.size(), &error)) {
    log("Vesperplay: Cannot save preferences: %s", error.c_str());
    return false;
  }
  dirty_ = false;
  // Clears the schedule as well, so the writer does not write the same state again.
  writeDueNs_ = 0;
  return true;
}

std::string UserDefaults::stringWithSavedFrame(Rect f, Rect s) {
  // Rounds half away from zero: 10.5 gives 11, -10.5 gives -11.
  auto i = [](float v) { return long(std::lround(v)); };
  char buf[160];
  std::snprintf(buf, sizeof buf, "%ld %ld %ld %ld %ld %ld %ld %ld ", i(f.origin.x), i(f.origin.y),
                i(f.size.width), i(f.size.height), i(s.origin.x), i(s.origin.y), i(s.size.width),
                i(s.size.height));
  // Eight longs with spaces fit well within 160 bytes; the trailing space matches the stored
  // format.
  return buf;
}

std::optional<UserDefaults::SavedFrame> UserDefaults::parseSavedFrame(std::string_view text) {
  std::string s(text);
  float v[8] = {};
  int n = 0;
  const char* p = s.c_str();
  // Reads at most eight numbers; text after the eighth is ignored. "0 0 800 600" stops at four
  // with the screen left zero.
  while (n < 8) {
    char* end = nullptr;
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    // A C locale, made once, so the decimal point is '.' whatever the process locale.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    double d = strtod_l(p, &end, c);
    if (end == p || !std::isfinite(d)) return std::nullopt;
    v[n++] = float(d);
    p = end;
  }
  // Only four or eight numbers are accepted; five or seven are refused.
  if (n != 4 && n != 8) return std::nullopt;
  // Only the window's width and height must be positive; the screen rectangle is not checked.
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
  // A stored value that is not a string gives no frame rather than an error.
  auto* s = as<String>(o);
  if (!s) return std::nullopt;
  return parseSavedFrame(s->view());
}

}  // namespace vp::foundation
