#include "runner/controller/apply_outputs.h"

#include "runner/controller/platform_services.h"
#include "runner/controller/protocol_keys.h"
#include "runner/views/RunnerView.h"

namespace vp::runner {

using foundation::as;
using foundation::boolValue;
using foundation::Color;
using foundation::intValue;

namespace {

void terminateEntry(void* app) { static_cast<host::Application*>(app)->terminate(nullptr); }

void writeBackPreferences(const Dictionary& app, const ProtocolKeys& k, AppliedOutputState& state) {
  const Dictionary* p = as<Dictionary>(app.objectForKey(*k.applicationPreferences));
  if (!p || p->count() == 0) return;
  bool wrote = false;
  for (const auto& entry : *p) {
    const Object* current = state.prefs ? state.prefs->objectForKey(*entry.key) : nullptr;
    if (!current || !foundation::isEqual(current, entry.value.get())) {
      services::defaultsSetObject(entry.value.get(), *entry.key);
      wrote = true;
    }
  }
  // Refreshed once, and only when something was written.
  if (wrote) state.prefs = services::defaultsDictionaryRepresentation();
}

}  // namespace

void applyOutputs(const OutputSnapshot& snapshot, host::Host& host, const Presentation& presentation,
                  AppliedOutputState& state) {
  const ProtocolKeys& k = ProtocolKeys::shared();
  const Dictionary* app = snapshot.application.get();
  const Dictionary* win = snapshot.window.get();

  // 2. Preference write-back of changed entries.
  if (app) writeBackPreferences(*app, k, state);

  // 3. Termination, carried out at once (this is the main thread).
  if (app && boolValue(app->objectForKey(*k.applicationShouldTerminate))) {
    host::Application& application = host.application();
    application.performOnMainThread(&terminateEntry, &application, true);
  }

  // 4. Cursor.
  host::Cursor& cursor = host.cursor();
  const bool cursorVisible = cursor.isVisible();
  const bool hideMouse = app && boolValue(app->objectForKey(*k.hideMouse));
  if (hideMouse && cursorVisible)
    cursor.hide(host.mainDisplayID());
  else if (!hideMouse && !cursorVisible)
    cursor.show(host.mainDisplayID());

  RunnerWindow* window = presentation.appWindow.get();
  if (!window) return;
  RunnerView* view = presentation.runnerView.get();
  const int32_t* levels = presentation.levels.level;
  auto get = [&](const Ref<String>& key) -> Object* { return win ? win->objectForKey(*key) : nullptr; };

  // 5. Level through the table. The table has five entries: values above 4 act as 4 and negative
  // values as 0, so no value reads outside it.
  if (Object* level = get(k.windowLevel)) {
    int32_t index = intValue(level);
    if (index > kShieldingLevel) index = kShieldingLevel;
    if (index < kDesktopLevel) index = kDesktopLevel;
    const int32_t wanted = levels[index];
    if (window->level() != wanted) window->setLevel(wanted);
  }

  // 6. Full screen or windowed frame.
  const bool fullScreen = boolValue(get(k.windowFullscreen));
  const Dictionary* frameRequest = as<Dictionary>(get(k.windowFrame));
  if (fullScreen && !state.isFullScreen) {
    Ref<host::Screen> screen = window->screen();
    if (!screen) screen = host.mainScreen();
    if (window->level() == levels[kShieldingLevel]) {
      view->enterFullScreenMode(screen.get(), nullptr);
    } else {
      state.windowedSize = window->frame();
      if (screen) window->setFrame(screen->frame(), true, false);
    }
    state.isFullScreen = true;
  } else if (!fullScreen && state.isFullScreen) {
    if (view->isInFullScreenMode()) {
      view->exitFullScreenMode(nullptr);
    } else {
      const bool animate = frameRequest && boolValue(frameRequest->objectForKey(*k.animate));
      window->setFrame(state.windowedSize, true, animate);
    }
    state.isFullScreen = false;
  } else if (!fullScreen && !state.isFullScreen) {
    if (state.motionLockout > 0) {
      --state.motionLockout;
    } else if (frameRequest) {
      const auto sub = [&](const Ref<String>& key) { return frameRequest->objectForKey(*key); };
      const float x = float(intValue(sub(k.x)));
      const float y = float(intValue(sub(k.y)));
      const float w = float(intValue(sub(k.w)));
      const float h = float(intValue(sub(k.h)));
      // "w" and "h" are the content size, as the window inputs report it. A bordered window adds
      // its decorations: the title bar, and on X11 also the side and bottom borders the window
      // manager draws, known only once the window is managed (so asked now, not at set-up).
      Rect target{{x, y}, {w, h}};
      if (presentation.bordered) target.size = window->frameRectForContentRect(Rect{{0, 0}, {w, h}}).size;
      if (!(window->frame() == target)) {
        window->setFrame(target, true, boolValue(sub(k.animate)));
        state.motionLockout = 7;
      }
    }
  }

  // 7. Title, for a bordered window only.
  if (presentation.bordered) {
    if (Object* title = get(k.windowTitle)) window->setTitle(foundation::stringValue(title));
  }
  // 8., 9. Shadow and opacity on every update.
  window->setHasShadow(boolValue(get(k.windowHasShadow)));
  window->setOpaque(boolValue(get(k.windowOpaque)));
  // 10. Background colour only when a colour is given.
  if (Color* color = as<Color>(get(k.windowBackgroundColor))) window->setBackgroundColor(color);
  // 11. Mouse transparency on every update.
  window->setIgnoresMouseEvents(boolValue(get(k.windowIgnoresMouseEvents)));
}

}  // namespace vp::runner
