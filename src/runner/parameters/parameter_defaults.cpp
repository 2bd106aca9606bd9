#include "runner/parameters/parameter_defaults.h"

namespace vp::runner {

std::unique_ptr<ParameterDefaults> ParameterDefaults::besidePreferences(const std::string& preferencesPath) {
  const size_t slash = preferencesPath.find_last_of('/');
  std::string directory = slash == std::string::npos ? std::string(".") : preferencesPath.substr(0, slash);
  std::string name = preferencesPath.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.size() > 6 && name.compare(name.size() - 6, 6, ".plist") == 0) name.resize(name.size() - 6);
  return std::make_unique<ParameterDefaults>(name + ".parameters", std::move(directory));
}

ParameterDefaults::ParameterDefaults(std::string identifier, std::string directory)
    : defaults_(std::move(identifier), std::move(directory)) {}

bool ParameterDefaults::save(const foundation::Dictionary& values) {
  foundation::Ref<foundation::Dictionary> old = defaults_.dictionaryRepresentation();
  for (const auto& e : *old)
    if (!values.objectForKey(*e.key)) defaults_.removeObjectForKey(e.key->view());
  for (const auto& e : values) defaults_.setObject(e.value, e.key->view());
  return defaults_.synchronize();
}

}  // namespace vp::runner
