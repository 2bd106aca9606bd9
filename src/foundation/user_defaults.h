// User defaults: one XML property list per application, named by its bundle identifier, under
// $XDG_CONFIG_HOME/vesperplay/ (default ~/.config/vesperplay/). All calls are thread-safe.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/object.h"

namespace vp::foundation {

class UserDefaults {
 public:
  // The defaults of the main bundle, named by its identifier (the executable's name when it has
  // none), in defaultDirectory(). Created on first use and kept for the process.
  static UserDefaults& standardUserDefaults();
  // For tests: the next standardUserDefaults() starts afresh from the main bundle and the
  // environment. Earlier instances stay valid (they are kept, not freed) but are no longer used.
  static void resetStandardUserDefaults();
  // Names the standard defaults' file in place of the main bundle's identifier (a composition played
  // without a bundle has none of its own). Empty returns to the bundle's; takes effect at the next
  // standardUserDefaults() after a reset or before the first.
  static void setStandardIdentifier(std::string identifier);
  // $XDG_CONFIG_HOME/vesperplay, or ~/.config/vesperplay when XDG_CONFIG_HOME is unset or relative.
  static std::string defaultDirectory();

  // Defaults stored in <directory>/<identifier>.plist, read at once. A file that is not a
  // property-list dictionary (or nests too deep) is renamed to "<file>.damaged-<UTC time>" and
  // logged; the defaults start empty. If it cannot be set aside, nothing is ever written over it.
  // A file that cannot be read at all (permissions, not a regular file) is reported and left in
  // place, and nothing is written over it either. Temporary files left by an interrupted save are
  // removed.
  UserDefaults(std::string identifier, std::string directory);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  const std::string& filePath() const noexcept { return path_; }

  // A snapshot: later changes to the defaults do not show in it.
  Ref<Dictionary> dictionaryRepresentation() const;
  Ref<Object> objectForKey(std::string_view key) const;
  // Only property-list values are kept (false and nothing changed otherwise); a null value
  // removes the key. Setting a value equal to the stored one changes nothing.
  bool setObject(Ref<Object> value, std::string_view key);
  void removeObjectForKey(std::string_view key);

  // Writes pending changes (atomically: temporary file, flush, rename). Without pending changes,
  // picks up what another process wrote to the file since. False when the write failed; the
  // changes then stay pending.
  bool synchronize();

  // With a delay > 0, changes are written by a thread of their own at most `seconds` after the
  // first change since the last write (later changes within that time join the same write).
  void setAutosaveDelay(double seconds);

  // Window frames saved under an autosave name, stored as the platform stores them: the key
  // "NSWindow Frame <name>" holding "x y w h sx sy sw sh " (window frame, then the frame of its
  // screen, whole numbers).
  struct SavedFrame {
    Rect frame;
    Rect screen;  // zero size when the string carried only the window frame
  };
  static std::string stringWithSavedFrame(Rect frame, Rect screen);
  static std::optional<SavedFrame> parseSavedFrame(std::string_view s);
  void saveWindowFrame(std::string_view autosaveName, Rect frame, Rect screen);
  std::optional<SavedFrame> windowFrame(std::string_view autosaveName) const;

 private:
  void loadLocked();
  bool writeLocked();
  void markDirtyLocked();
  void removeLeftoverTemporaryFiles();
  void writerMain();

  mutable std::mutex lock_;
  std::condition_variable writerWake_;
  std::thread writer_;
  int64_t autosaveDelayNs_ = 0;
  int64_t writeDueNs_ = 0;  // monotonic time of the next write; 0 when none is due
  bool writerExit_ = false;
  std::string path_;
  Ref<MutableDictionary> values_;
  bool dirty_ = false;
  bool writeBlocked_ = false;  // a damaged file could not be set aside: never overwrite it
};

}  // namespace vp::foundation
