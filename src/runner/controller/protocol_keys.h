// The application protocol's names: its identifier and four ports, every dictionary key the
// controller reads or writes, and the one table of the notifications the controller answers.
//
// The notification table drives everything a notification needs: the handler's name (which is
// also the protocol key it pulses, and with a trailing colon its selector in the class runtime),
// the input dictionary the key goes into, and how it is handled. Adding a row adds the key, the
// registration and the dispatch; only the delegate override is the host's (see RunnerController.h,
// where the same table writes them).
#pragma once

#include <cstddef>
#include <string_view>

#include "foundation/object.h"

namespace vp::runner {

using foundation::Ref;
using foundation::String;

// The protocol identifier and the renderer's four protocol ports.
inline constexpr std::string_view kApplicationProtocol = "net.morvek.VesperloomApplication";
inline constexpr std::string_view kProtocolInputApplication = "_protocolInput_NSApplication";
inline constexpr std::string_view kProtocolInputWindow = "_protocolInput_NSWindow";
inline constexpr std::string_view kProtocolOutputWindow = "_protocolOutput_NSWindow";
inline constexpr std::string_view kProtocolOutputApplication = "_protocolOutput_NSApplication";

// Which input dictionary a notification's key goes into.
enum class InputDictionary { Application, Window };

// How a notification is answered.
enum class NotificationKind {
  Pulse,          // a one-frame flag
  GeometryPulse,  // the window geometry is stored first, then the flag pulses
  Terminate,      // the last pulse, the defaults flushed, the optional fade
  Close,          // the last window pulse, then termination
};

// handler name, input dictionary, kind
#define VP_RUNNER_NOTIFICATIONS(X)                    \
  X(applicationWillHide, Application, Pulse)          \
  X(applicationDidHide, Application, Pulse)           \
  X(applicationWillUnhide, Application, Pulse)        \
  X(applicationDidUnhide, Application, Pulse)         \
  X(applicationWillBecomeActive, Application, Pulse)  \
  X(applicationDidBecomeActive, Application, Pulse)   \
  X(applicationWillResignActive, Application, Pulse)  \
  X(applicationDidResignActive, Application, Pulse)   \
  X(applicationWillTerminate, Application, Terminate) \
  X(windowWillMove, Window, Pulse)                    \
  X(windowDidMove, Window, GeometryPulse)             \
  X(windowDidResize, Window, GeometryPulse)           \
  X(windowDidChangeScreen, Window, Pulse)             \
  X(windowWillMiniaturize, Window, Pulse)             \
  X(windowDidMiniaturize, Window, Pulse)              \
  X(windowDidExpose, Window, Pulse)                   \
  X(windowDidBecomeKey, Window, Pulse)                \
  X(windowDidResignKey, Window, Pulse)                \
  X(windowDidBecomeMain, Window, Pulse)               \
  X(windowDidResignMain, Window, Pulse)               \
  X(windowWillClose, Window, Close)

enum class NotificationId : int {
#define VP_RUNNER_NOTIFICATION_ID(name, dictionary, kind) name,
  VP_RUNNER_NOTIFICATIONS(VP_RUNNER_NOTIFICATION_ID)
#undef VP_RUNNER_NOTIFICATION_ID
};

struct NotificationRow {
  std::string_view name;
  InputDictionary dictionary;
  NotificationKind kind;
};

inline constexpr NotificationRow kNotifications[] = {
#define VP_RUNNER_NOTIFICATION_ROW(name, dictionary, kind) \
  {#name, InputDictionary::dictionary, NotificationKind::kind},
    VP_RUNNER_NOTIFICATIONS(VP_RUNNER_NOTIFICATION_ROW)
#undef VP_RUNNER_NOTIFICATION_ROW
};
inline constexpr size_t kNotificationCount = sizeof(kNotifications) / sizeof(kNotifications[0]);

constexpr const NotificationRow& notificationRow(NotificationId id) noexcept {
  return kNotifications[static_cast<size_t>(id)];
}

// Every key the controller reads or writes, made once so that no per-frame path builds a string.
struct ProtocolKeys {
  // The notification keys, in table order.
  Ref<String> notification[kNotificationCount];
  const Ref<String>& of(NotificationId id) const noexcept { return notification[static_cast<size_t>(id)]; }

  // application inputs
  Ref<String> applicationPreferences;
  Ref<String> applicationScreenConfiguration;
  Ref<String> applicationDroppedFiles;
  // window inputs
  Ref<String> windowXPosition, windowYPosition, windowWidth, windowHeight;
  // A delegate question rather than a notification (it answers a size), pulsed all the same.
  Ref<String> windowWillResize;
  // application outputs
  Ref<String> applicationShouldTerminate;
  Ref<String> hideMouse;
  // window outputs
  Ref<String> windowLevel, windowFullscreen, windowFrame;
  Ref<String> x, y, w, h, animate;
  Ref<String> windowTitle, windowHasShadow, windowOpaque, windowBackgroundColor, windowIgnoresMouseEvents;
  // renderer arguments and options
  Ref<String> mouseLocation, event, options, compositionURL;

  // Made on first use; lives for the process, like the controller.
  static const ProtocolKeys& shared();

 private:
  ProtocolKeys();
};

}  // namespace vp::runner
