// The values a person saved from the parameter panel as an application's defaults. They live beside
// the application's preferences, in $XDG_CONFIG_HOME/vesperplay/<identifier>.parameters.plist, apart
// from the preferences a composition reads and writes, and are written the same careful way
// (temporary file, flush, rename). A damaged file is set aside and logged; the player then starts
// from the composition's own values.
#pragma once

#include <memory>
#include <string>

#include "foundation/object.h"
#include "foundation/user_defaults.h"

namespace vp::runner {

class ParameterDefaults {
 public:
  // The store beside a preferences file ("…/<identifier>.plist").
  static std::unique_ptr<ParameterDefaults> besidePreferences(const std::string& preferencesPath);
  ParameterDefaults(std::string identifier, std::string directory);

  const std::string& filePath() const noexcept { return defaults_.filePath(); }
  // Port key -> saved property-list value.
  foundation::Ref<foundation::Dictionary> values() const { return defaults_.dictionaryRepresentation(); }
  // Replaces the saved values with `values` and writes them now. False when the file could not be
  // written; the old file then stays as it was.
  bool save(const foundation::Dictionary& values);

 private:
  foundation::UserDefaults defaults_;
};

}  // namespace vp::runner
