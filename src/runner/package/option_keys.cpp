#include "runner/package/option_keys.h"

#include <cmath>

namespace vp::runner {

using foundation::Dictionary;

namespace {

float boundedExtent(float raw, float fallback) noexcept {
  if (std::isnan(raw) || raw < kMinContentExtent) return fallback;
  if (raw > kMaxContentExtent) return kMaxContentExtent;
  return raw;
}

const foundation::Object* entry(const Dictionary* root, std::string_view key) noexcept {
  return root ? root->objectForKey(key) : nullptr;
}

}  // namespace

float contentWidthFromOption(float raw) noexcept { return boundedExtent(raw, kDefaultContentWidth); }
float contentHeightFromOption(float raw) noexcept { return boundedExtent(raw, kDefaultContentHeight); }

int32_t screenOption(const Dictionary* root) noexcept {
  return foundation::intValue(entry(root, kOptionScreen));
}
bool fadeInOutOption(const Dictionary* root) noexcept {
  return foundation::boolValue(entry(root, kOptionFadeInOut));
}
float widthOption(const Dictionary* root) noexcept {
  return contentWidthFromOption(foundation::floatValue(entry(root, kOptionWidth)));
}
float heightOption(const Dictionary* root) noexcept {
  return contentHeightFromOption(foundation::floatValue(entry(root, kOptionHeight)));
}
bool resizableOption(const Dictionary* root) noexcept {
  return foundation::boolValue(entry(root, kOptionResizable));
}
bool closableOption(const Dictionary* root) noexcept {
  return foundation::boolValue(entry(root, kOptionClosable));
}
bool miniaturizableOption(const Dictionary* root) noexcept {
  return foundation::boolValue(entry(root, kOptionMiniaturizable));
}
bool borderlessOption(const Dictionary* root) noexcept {
  return foundation::boolValue(entry(root, kOptionBorderless));
}
bool onTopOption(const Dictionary* root) noexcept { return foundation::boolValue(entry(root, kOptionOnTop)); }

std::string autosaveNameOption(const Dictionary* root) {
  // Only a string can name a frame; any other kind of value counts as no name.
  const auto* s = foundation::as<foundation::String>(entry(root, kOptionAutosaveName));
  return s && s->length() > 0 ? s->str() : std::string();
}

int PresentationOptions::chosenScreenIndex(int screenCount) const noexcept {
  if (!hasChosenScreen() || screenCount <= 0) return -1;
  return screen < screenCount ? screen : screenCount - 1;
}

PresentationOptions PresentationOptions::fromRootDictionary(const Dictionary* root) {
  PresentationOptions o;
  o.screen = screenOption(root);
  o.fadeInOut = fadeInOutOption(root);
  o.width = widthOption(root);
  o.height = heightOption(root);
  o.resizable = resizableOption(root);
  o.closable = closableOption(root);
  o.miniaturizable = miniaturizableOption(root);
  o.borderless = borderlessOption(root);
  o.onTop = onTopOption(root);
  o.autosaveName = autosaveNameOption(root);
  return o;
}

std::string compositionName(const Dictionary* root, std::string_view executablePath) {
  if (const auto* s = foundation::as<foundation::String>(entry(root, kCompositionNameKey))) return s->str();
  const size_t slash = executablePath.find_last_of('/');
  return std::string(slash == std::string_view::npos ? executablePath : executablePath.substr(slash + 1));
}

}  // namespace vp::runner
