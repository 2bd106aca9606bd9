/*
 * Carries application-level behaviour through a Host: menus and their key equivalents,
 * termination, hiding and activation with will/did delegate calls, calls moved onto the main
 * thread, and action dispatch. A key-down goes first to the main menu, and a matching item's
 * action is sent through sendAction; otherwise the event goes to its window. sendAction tries the
 * given target, then the registered responders in order, then close and miniaturise on the key or
 * main window, then the application's own four actions. Windows and responders are held as plain
 * pointers that callers must add and remove themselves.
 */
#include "host/application.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "host/host.h"
#include "host/window.h"

namespace vp::host {

// ---- menus -------------------------------------------------------------------------------------

Ref<MenuItem> MenuItem::separatorItem() {
  auto item = make<MenuItem>(std::string(), std::string(), std::string());
  item->separator_ = true;
  // Disabled, so findKeyEquivalent skips it.
  item->enabled_ = false;
  return item;
}

void MenuItem::setSubmenu(Ref<Menu> m) { submenu_ = std::move(m); }

void Menu::insertItem(Ref<MenuItem> item, size_t index) {
  // Clamped: with 3 items, index 10 inserts at position 3, appending.
  index = std::min(index, items_.size());
  items_.insert(items_.begin() + ptrdiff_t(index), std::move(item));
}

void Menu::removeItemAtIndex(size_t index) {
  // An index out of range is ignored.
  if (index < items_.size()) items_.erase(items_.begin() + ptrdiff_t(index));
}

// Linear search; the first item with that title wins.
MenuItem* Menu::itemWithTitle(std::string_view title) const noexcept {
  for (auto& i : items_)
    if (i->title() == title) return i.get();
  return nullptr;
}

namespace {

bool isAsciiUpper(const std::string& s) { return s.size() == 1 && s[0] >= 'A' && s[0] <= 'Z'; }
bool isAsciiLetter(const std::string& s) {
  return s.size() == 1 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}
// Only ASCII letters change, so UTF-8 bytes pass through untouched.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// The key-equivalent rule: the item's modifiers (Control on Linux) exactly, among Control, Alt and
// Command; an upper-case letter needs Shift and a lower-case one must not have it; for other
// characters Shift is part of the character itself ("?") and is not compared.
bool matches(const MenuItem& item, const Event& e) {
  const std::string& key = item.keyEquivalent();
  if (key.empty()) return false;
  // Shift is left out here and handled per character below.
  constexpr uint32_t kChord = kControlKeyMask | kAlternateKeyMask | kCommandKeyMask;
  if ((e.modifierFlags() & kChord) != (item.keyEquivalentModifierMask() & kChord)) return false;
  const std::string& chars = e.charactersIgnoringModifiers();
  if (isAsciiLetter(key)) {
    const bool shift = (e.modifierFlags() & kShiftKeyMask) != 0;
    // Key "Q" needs Shift; key "q" is refused when Shift is down.
    if (shift != isAsciiUpper(key)) return false;
    // Compared without case, as the event's characters may come in either case.
    return lower(chars) == lower(key);
  }
  // Other keys must match exactly, e.g. "?".
  return chars == key;
}

MenuItem* findKeyEquivalent(const Menu& menu, const Event& e) {
  for (auto& item : menu.itemArray()) {
    // A disabled item that holds a submenu hides that whole submenu from the search.
    if (item->isSeparatorItem() || !item->isEnabled()) continue;
    if (item->submenu()) {
      // Depth-first, so the first match in menu order wins.
      if (MenuItem* found = findKeyEquivalent(*item->submenu(), e)) return found;
      continue;
    }
    if (matches(*item, e)) return item.get();
  }
  return nullptr;
}

}  // namespace

MenuItem* Menu::itemForKeyEquivalent(const Event& keyDown) const noexcept {
  if (keyDown.type() != kKeyDown) return nullptr;
  return findKeyEquivalent(*this, keyDown);
}

// ---- application -------------------------------------------------------------------------------

Application::Application(Host& host) : host_(host) {}
Application::~Application() = default;

void Application::post(void (ApplicationDelegate::*m)(Notification&), const char* name) {
  // Without a delegate no notification object is made.
  if (!delegate_) return;
  auto n = make<Notification>(name, this);
  (delegate_->*m)(*n);
}

int Application::run() {
  // If termination began before run, the main loop is skipped and the stored status returned.
  if (!isTerminating()) host_.runMainLoop();
  return exitStatus_;
}

void Application::terminate(Object* sender, int status) {
  if (!isMainThread()) {
    // The struct can live on this stack because the call below waits until the main thread has run
    // it.
    struct Call {
      Application* app;
      Object* sender;
      int status;
    } call{this, sender, status};
    performOnMainThread(
        [](void* p) {
          auto* c = static_cast<Call*>(p);
          c->app->terminate(c->sender, c->status);
        },
        &call, true);
    return;
  }
  bool expected = false;
  // Only the first caller goes on; later calls, even with another status, do nothing.
  if (!terminating_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
  exitStatus_ = status;
  if (auto* l = host_.callLog()) l->add("app.terminate " + std::to_string(status));
  // The delegate hears of it before fades are released and the process exits.
  post(&ApplicationDelegate::applicationWillTerminate, "NSApplicationWillTerminateNotification");
  // A fade still reserved would leave the screens dark after we are gone.
  host_.fader().releaseAll();
  host_.exitProcess(status);
}

void Application::hide(Object*) {
  if (auto* l = host_.callLog()) l->add("app.hide");
  // Logged even when already hidden; a repeated hide does nothing else.
  if (hidden_) return;
  // hidden_ flips between the two calls, so the delegate sees the old state in the will call.
  post(&ApplicationDelegate::applicationWillHide, "NSApplicationWillHideNotification");
  hidden_ = true;
  host_.hideApplication();
  post(&ApplicationDelegate::applicationDidHide, "NSApplicationDidHideNotification");
}

void Application::unhide(Object*) {
  if (auto* l = host_.callLog()) l->add("app.unhide");
  if (!hidden_) return;
  post(&ApplicationDelegate::applicationWillUnhide, "NSApplicationWillUnhideNotification");
  hidden_ = false;
  host_.unhideApplication();
  post(&ApplicationDelegate::applicationDidUnhide, "NSApplicationDidUnhideNotification");
}

// The backend has already changed state, so only the flag and the notifications follow.
void Application::backendHiddenChanged(bool hidden) {
  if (hidden == hidden_) return;
  if (hidden) {
    post(&ApplicationDelegate::applicationWillHide, "NSApplicationWillHideNotification");
    hidden_ = true;
    post(&ApplicationDelegate::applicationDidHide, "NSApplicationDidHideNotification");
  } else {
    post(&ApplicationDelegate::applicationWillUnhide, "NSApplicationWillUnhideNotification");
    hidden_ = false;
    post(&ApplicationDelegate::applicationDidUnhide, "NSApplicationDidUnhideNotification");
  }
}

void Application::activateIgnoringOtherApps(bool) {
  if (auto* l = host_.callLog()) l->add("app.activate");
  host_.activateApplication();
}

void Application::backendActivationChanged(bool active) {
  // Repeated reports of the same state send no notifications.
  if (active == active_) return;
  if (active) {
    post(&ApplicationDelegate::applicationWillBecomeActive, "NSApplicationWillBecomeActiveNotification");
    active_ = true;
    post(&ApplicationDelegate::applicationDidBecomeActive, "NSApplicationDidBecomeActiveNotification");
  } else {
    post(&ApplicationDelegate::applicationWillResignActive, "NSApplicationWillResignActiveNotification");
    active_ = false;
    post(&ApplicationDelegate::applicationDidResignActive, "NSApplicationDidResignActiveNotification");
  }
}

void Application::orderFrontStandardAboutPanel(Object*) {
  if (auto* l = host_.callLog()) l->add("app.orderFrontStandardAboutPanel");
  host_.showAboutPanel(name_);
}

bool Application::isMainThread() const noexcept { return host_.isMainThread(); }

void Application::performOnMainThread(void (*fn)(void*), void* ctx, bool waitUntilDone) noexcept {
  if (!fn) return;
  // Not waiting: queued even on the main thread, so fn runs later, never inline.
  if (!waitUntilDone) {
    host_.postToMainThread(fn, ctx);
    return;
  }
  // Waiting on the main thread must run inline, or it would wait for a callback queued behind
  // itself.
  if (isMainThread()) {
    fn(ctx);
    return;
  }
  struct Waiter {
    void (*fn)(void*);
    void* ctx;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  } w{fn, ctx, {}, {}, false};
  host_.postToMainThread(
      [](void* p) {
        auto* w = static_cast<Waiter*>(p);
        w->fn(w->ctx);
        std::lock_guard lock(w->m);
        w->done = true;
        w->cv.notify_all();
      },
      &w);
  std::unique_lock lock(w.m);
  w.cv.wait(lock, [&] { return w.done; });
}

void Application::performOnMainThread(std::function<void()> fn, bool waitUntilDone) {
  if (!fn) return;
  if (waitUntilDone) {
    // &fn stays valid because this call waits until it has run.
    performOnMainThread([](void* p) { (*static_cast<std::function<void()>*>(p))(); }, &fn, true);
    return;
  }
  // The posted callback owns this copy and frees it after running it.
  auto* heap = new std::function<void()>(std::move(fn));
  host_.postToMainThread(
      [](void* p) {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
        (*f)();
      },
      heap);
}

void Application::addActionResponder(ActionTarget* t) {
  // Null and duplicate responders are ignored.
  if (t && std::find(responders_.begin(), responders_.end(), t) == responders_.end())
    responders_.push_back(t);
}

void Application::removeActionResponder(ActionTarget* t) { std::erase(responders_, t); }

bool Application::sendAction(std::string_view action, ActionTarget* target, Object* sender) {
  if (auto* l = host_.callLog()) l->add("app.sendAction " + std::string(action));
  if (action.empty()) return false;
  if (target && target->respondsToAction(action)) {
    target->performAction(action, sender);
    return true;
  }
  // Iterates over a copy so a responder may add or remove responders.
  const auto responders = responders_;  // an action may change the list
  for (ActionTarget* r : responders)
    if (r->respondsToAction(action)) {
      r->performAction(action, sender);
      return true;
    }
  // The key window is preferred; the main window only when there is none.
  Window* w = keyWindow();
  if (!w) w = mainWindow();
  if (w) {
    // The comma expression runs the window call and then returns true.
    if (action == "performClose:") return w->performClose(sender), true;
    if (action == "performMiniaturize:") return w->performMiniaturize(sender), true;
    if (action == "miniaturize:") return w->miniaturize(sender), true;
  }
  // The application's own actions come last, after every window and responder.
  if (respondsToAction(action)) {
    performAction(action, sender);
    return true;
  }
  return false;
}

bool Application::respondsToAction(std::string_view a) const {
  return a == "terminate:" || a == "hide:" || a == "unhide:" || a == "orderFrontStandardAboutPanel:";
}

void Application::performAction(std::string_view a, Object* sender) {
  if (a == "terminate:")
    terminate(sender, 0);
  else if (a == "hide:")
    hide(sender);
  else if (a == "unhide:")
    unhide(sender);
  else if (a == "orderFrontStandardAboutPanel:")
    orderFrontStandardAboutPanel(sender);
}

// Duplicates are not checked; removeWindow erases every copy.
void Application::addWindow(Window* w) { windows_.push_back(w); }
void Application::removeWindow(Window* w) { std::erase(windows_, w); }

Window* Application::keyWindow() const noexcept {
  // Returns the first in the order windows were added.
  for (Window* w : windows_)
    if (w->isKeyWindow()) return w;
  return nullptr;
}

Window* Application::mainWindow() const noexcept {
  for (Window* w : windows_)
    if (w->isMainWindow()) return w;
  return nullptr;
}

void Application::sendEvent(Event& e, Window* window) {
  if (e.type() == kKeyDown && mainMenu_) {
    if (MenuItem* item = mainMenu_->itemForKeyEquivalent(e)) {
      // Keeps the item alive while its action runs.
      Ref<MenuItem> keep(item);  // the action may rebuild the menu
      sendAction(item->action(), item->target(), item);
      return;
    }
  }
  // A key-down that matched no menu item and has no window is dropped.
  if (window) window->sendEvent(e);
}

void Application::backendScreensChanged() {
  host_.notificationCenter().post(kApplicationDidChangeScreenParametersNotification, this);
  // A copy, as a window's handler may add or remove windows.
  const auto windows = windows_;
  for (Window* w : windows) w->backendScreensChanged();
  // A mode change keeps every window on its screen but may change the rate.
  host_.displayLinksFollowScreens();
}

// A quit request from the backend ends with status 0.
void Application::backendQuitRequested() { terminate(nullptr, 0); }

}  // namespace vp::host
