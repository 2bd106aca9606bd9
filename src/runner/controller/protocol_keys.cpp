/*
 * Builds the single shared set of key strings: one String for each protocol key and, in table
 * order, one for each notification name. Lookups can then reuse these strings instead of making
 * new ones. The set is made on the first call to shared() and kept in a heap object that is never
 * destroyed.
 */
#include "runner/controller/protocol_keys.h"

#include "engine/engine.h"

namespace vp::runner {

namespace {
// A short helper, so each initializer reads as the key's own text.
Ref<String> s(std::string_view v) { return String::with(v); }
}  // namespace

ProtocolKeys::ProtocolKeys()
    : applicationPreferences(s("applicationPreferences")),
      applicationScreenConfiguration(s("applicationScreenConfiguration")),
      applicationDroppedFiles(s("applicationDroppedFiles")),
      windowXPosition(s("windowXPosition")),
      windowYPosition(s("windowYPosition")),
      windowWidth(s("windowWidth")),
      windowHeight(s("windowHeight")),
      windowWillResize(s("windowWillResize")),
      applicationShouldTerminate(s("applicationShouldTerminate")),
      hideMouse(s("hideMouse")),
      windowLevel(s("windowLevel")),
      windowFullscreen(s("windowFullscreen")),
      windowFrame(s("windowFrame")),
      x(s("x")),
      y(s("y")),
      w(s("w")),
      h(s("h")),
      animate(s("animate")),
      windowTitle(s("windowTitle")),
      windowHasShadow(s("windowHasShadow")),
      windowOpaque(s("windowOpaque")),
      windowBackgroundColor(s("windowBackgroundColor")),
      windowIgnoresMouseEvents(s("windowIgnoresMouseEvents")),
      mouseLocation(s(engine::QCRuntimeMouseLocationKey)),
      event(s(engine::QCRuntimeEventKey)),
      options(s(engine::QCRendererOptionsKey)),
      compositionURL(s("compositionURL")) {
  // notification[i] is built from kNotifications[i], so of(id) finds each key through the enum's
  // position in the table.
  for (size_t i = 0; i < kNotificationCount; ++i) notification[i] = s(kNotifications[i].name);
}

const ProtocolKeys& ProtocolKeys::shared() {
  // Made once, on the first call; never deleted, so the reference stays valid for the whole
  // process.
  static const ProtocolKeys* keys = new ProtocolKeys;
  return *keys;
}

}  // namespace vp::runner
