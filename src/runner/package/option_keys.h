// The presentation options that the packer writes into a composition's root dictionary next to the
// composition's own entries, and the composition name. Read leniently: an absent key, a missing
// dictionary or a value of the wrong kind reads as 0, 0.0, NO or empty, and then takes its default.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/object.h"

namespace vp::runner {

inline constexpr std::string_view kOptionScreen = "net.morvek.vl.screen";
inline constexpr std::string_view kOptionFadeInOut = "net.morvek.vl.fadeInOut";
inline constexpr std::string_view kOptionWidth = "net.morvek.vl.width";
inline constexpr std::string_view kOptionHeight = "net.morvek.vl.height";
inline constexpr std::string_view kOptionResizable = "net.morvek.vl.resizable";
inline constexpr std::string_view kOptionClosable = "net.morvek.vl.closable";
inline constexpr std::string_view kOptionMiniaturizable = "net.morvek.vl.miniaturizable";
inline constexpr std::string_view kOptionBorderless = "net.morvek.vl.borderless";
inline constexpr std::string_view kOptionAutosaveName = "net.morvek.vl.autosaveName";
// This program's own addition: keep the window above others (floating level) when no screen is chosen.
inline constexpr std::string_view kOptionOnTop = "org.vesperplay.onTop";
inline constexpr std::string_view kCompositionNameKey = "name";

// Window content size limits: below the minimum the default is used, above the maximum the maximum.
inline constexpr float kMinContentExtent = 16.0f;
inline constexpr float kMaxContentExtent = 16384.0f;
inline constexpr float kDefaultContentWidth = 512.0f;
inline constexpr float kDefaultContentHeight = 384.0f;

// The limits applied to a raw option value. A value that is not a number (NaN) takes the default
// too: it would otherwise pass both comparisons and reach the window as a size.
float contentWidthFromOption(float raw) noexcept;
float contentHeightFromOption(float raw) noexcept;

// One reader per key, on a possibly null root dictionary.
int32_t screenOption(const foundation::Dictionary* root) noexcept;  // raw value; > 0 chooses a screen
bool fadeInOutOption(const foundation::Dictionary* root) noexcept;
float widthOption(const foundation::Dictionary* root) noexcept;   // bounded: 512 default, 16..16384
float heightOption(const foundation::Dictionary* root) noexcept;  // bounded: 384 default, 16..16384
bool resizableOption(const foundation::Dictionary* root) noexcept;
bool closableOption(const foundation::Dictionary* root) noexcept;
bool miniaturizableOption(const foundation::Dictionary* root) noexcept;
bool borderlessOption(const foundation::Dictionary* root) noexcept;
bool onTopOption(const foundation::Dictionary* root) noexcept;
// The autosave name when the entry is a non-empty string; empty (none) otherwise.
std::string autosaveNameOption(const foundation::Dictionary* root);

struct PresentationOptions {
  int32_t screen = 0;  // as stored; 0 or negative means no chosen screen
  bool fadeInOut = false;
  float width = kDefaultContentWidth;
  float height = kDefaultContentHeight;
  bool resizable = false;
  bool closable = false;
  bool miniaturizable = false;
  bool borderless = false;
  bool onTop = false;
  std::string autosaveName;  // empty: no autosave

  bool hasChosenScreen() const noexcept { return screen > 0; }
  // Index into the screen list, clamped to the last screen; -1 when no screen is chosen or there
  // are no screens.
  int chosenScreenIndex(int screenCount) const noexcept;

  static PresentationOptions fromRootDictionary(const foundation::Dictionary* root);
  friend bool operator==(const PresentationOptions&, const PresentationOptions&) = default;
};

// The composition's "name" entry when it is a string; otherwise (no entry, no dictionary, or an
// entry of another kind) the file name of the executable.
std::string compositionName(const foundation::Dictionary* root, std::string_view executablePath);

}  // namespace vp::runner
