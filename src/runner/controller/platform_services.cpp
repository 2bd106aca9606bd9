/*
 * Thin wrappers hand the controller the main bundle's paths and information values, the standard
 * user defaults and the log line. Each wrapper looks up the bundle or the defaults again on every
 * call. Three process-wide settings live here: the direct composition path, the option overrides
 * and a frame statistics pointer. The first two are kept in heap objects that are never freed, so
 * they outlive every other static.
 */
#include "runner/controller/platform_services.h"

#include "foundation/autorelease.h"
#include "foundation/bundle.h"
#include "foundation/log.h"
#include "foundation/user_defaults.h"

namespace vp::runner::services {

using foundation::Bundle;
using foundation::Dictionary;
using foundation::Object;
using foundation::Ref;
using foundation::UserDefaults;

void setMainBundlePath(std::string path) { Bundle::setMainBundlePath(std::move(path)); }

std::string mainBundlePath() {
  Ref<Bundle> b = Bundle::mainBundle();
  // A process with no main bundle yields an empty path rather than an error.
  return b ? b->bundlePath() : std::string();
}

std::string packagePath() {
  Ref<Bundle> b = Bundle::mainBundle();
  if (!b) return {};
  // No bundle and no such resource both give an empty path, which loadComposition reads as nothing
  // to play.
  return b->pathForResource(".stub", "qtz").value_or(std::string());
}

namespace {
std::string& directComposition() {
  static std::string* path = new std::string;  // lives for the process
  return *path;
}
Ref<Dictionary>& overrides() {
  static Ref<Dictionary>* options = new Ref<Dictionary>;
  return *options;
}
}  // namespace

void setDirectCompositionPath(std::string path) { directComposition() = std::move(path); }
const std::string& directCompositionPath() { return directComposition(); }
void setOptionOverrides(Ref<Dictionary> options) { overrides() = std::move(options); }
Ref<Dictionary> optionOverrides() { return overrides(); }

namespace {
// Held but not owned; nothing in this file deletes it, and null means statistics are off.
FrameStatistics* statistics = nullptr;
}
void setFrameStatistics(FrameStatistics* s) { statistics = s; }
FrameStatistics* frameStatistics() { return statistics; }

std::string builtInPlugInsPath() {
  Ref<Bundle> b = Bundle::mainBundle();
  return b ? b->builtInPlugInsPath() : std::string();
}

std::string executablePath() {
  Ref<Bundle> b = Bundle::mainBundle();
  return b ? b->executablePath().value_or(std::string()) : std::string();
}

Ref<Object> infoDictionaryValue(std::string_view key) {
  Ref<Bundle> b = Bundle::mainBundle();
  // Null when there is no main bundle; otherwise the bundle's value, wrapped in a new reference.
  return b ? Ref<Object>(b->objectForInfoDictionaryKey(key)) : nullptr;
}

Ref<Dictionary> defaultsDictionaryRepresentation() {
  return UserDefaults::standardUserDefaults().dictionaryRepresentation();
}

void defaultsSetObject(Object* value, const foundation::String& key) {
  UserDefaults::standardUserDefaults().setObject(Ref<Object>(value), key.view());
}

void defaultsSynchronize() { UserDefaults::standardUserDefaults().synchronize(); }

// After this, the next call to any defaults wrapper above goes through a fresh standard instance.
void resetDefaults() { UserDefaults::resetStandardUserDefaults(); }

std::string defaultsFilePath() { return UserDefaults::standardUserDefaults().filePath(); }

void logLine(std::string_view message) { foundation::logMessage(message); }

}  // namespace vp::runner::services
