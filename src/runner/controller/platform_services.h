// The few foundation services the controller uses, gathered in one place: the main bundle's
// facts, the standard user defaults and the NSLog-shaped log.
#pragma once

#include <string>
#include <string_view>

#include "foundation/class_runtime.h"
#include "foundation/object.h"

namespace vp::runner {
class FrameStatistics;
}

namespace vp::runner::services {

// The main bundle, as the controller needs it: found from the executable's own path
// (…/Name.app/Contents/MacOS/Name) unless a path was set (tests, tools).
void setMainBundlePath(std::string path);
std::string mainBundlePath();
// The composition package's path (the resource ".stub" of type "qtz"), empty when it is missing.
std::string packagePath();
std::string builtInPlugInsPath();
std::string executablePath();
// Direct play: a plain composition file played in place of the bundle's package (empty: the
// package), and option keys laid over those the composition stores (null: none).
void setDirectCompositionPath(std::string path);
const std::string& directCompositionPath();
void setOptionOverrides(foundation::Ref<foundation::Dictionary> options);
foundation::Ref<foundation::Dictionary> optionOverrides();
// Frame statistics, when asked for on the command line or in the environment (null: off). Set
// before the controller is set up; the controller reads it once.
void setFrameStatistics(FrameStatistics* statistics);
FrameStatistics* frameStatistics();
// The information dictionary's value for a key, or null.
foundation::Ref<foundation::Object> infoDictionaryValue(std::string_view key);

// Standard user defaults.
foundation::Ref<foundation::Dictionary> defaultsDictionaryRepresentation();
void defaultsSetObject(foundation::Object* value, const foundation::String& key);
void defaultsSynchronize();
// The standard defaults' file (…/vesperplay/<identifier>.plist).
std::string defaultsFilePath();
// Forgets the loaded values; the next use reads the file again (tests).
void resetDefaults();

// One log line in the platform's NSLog shape on standard error.
void logLine(std::string_view message);

}  // namespace vp::runner::services
