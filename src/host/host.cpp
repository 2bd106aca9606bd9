#include "host/host.h"

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "host/sim/sim_host.h"

extern char** environ;

namespace vp::host {

namespace {

class MemoryDefaults final : public DefaultsStore {
 public:
  std::string stringForKey(std::string_view key) override {
    auto it = values_.find(std::string(key));
    return it == values_.end() ? std::string() : it->second;
  }
  void setStringForKey(std::string_view key, std::string_view value) override {
    values_[std::string(key)] = std::string(value);
  }

 private:
  std::map<std::string, std::string> values_;
};

std::atomic<Host*> gCurrent{nullptr};

}  // namespace

// ---- Host --------------------------------------------------------------------------------------

Host::Host() : app_(std::make_unique<Application>(*this)), ownDefaults_(std::make_unique<MemoryDefaults>()) {
  defaults_ = ownDefaults_.get();
}

Host::~Host() {
  Host* self = this;
  gCurrent.compare_exchange_strong(self, nullptr);
}

void Host::setDefaultsStore(DefaultsStore* s) noexcept { defaults_ = s ? s : ownDefaults_.get(); }

Ref<Screen> Host::mainScreen() {
  if (Window* key = app_->keyWindow())
    if (auto s = key->screen()) return s;
  auto all = screens();
  return all.empty() ? nullptr : all.front();
}

Ref<Screen> Host::screenWithDisplayID(DisplayID id) {
  for (auto& s : screens())
    if (s->displayID() == id) return s;
  return nullptr;
}

Ref<PixelFormat> Host::pixelFormatWithAttributes(const uint32_t* attrs) {
  PixelFormatSpec spec;
  std::string error;
  if (!parsePixelFormatAttributes(attrs, &spec, &error)) {
    std::fprintf(stderr, "vesperplay: %s\n", error.c_str());
    return nullptr;
  }
  return createPixelFormat(spec);
}

void Host::decorationExtents(uint32_t styleMask, float* left, float* right, float* top, float* bottom) {
  if (left) *left = 0;
  if (right) *right = 0;
  if (bottom) *bottom = 0;
  if (top) *top = (styleMask & kTitledWindowMask) ? titleBarHeight(styleMask) : 0.0f;
}

Size Host::measureText(std::string_view text, float fontSize) {
  size_t codePoints = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++codePoints;
  return Size{0.5f * fontSize * float(codePoints), fontSize * 17.0f / 12.0f};
}

Ref<DisplayLink> Host::createDisplayLinkWithActiveDisplays() { return createDisplayLink(mainDisplayID()); }

double Host::refreshRateForDisplayLink(DisplayID display, const GLContext* context) {
  // A link is for the main display, but nothing on Linux ties it to that display's retrace: it is a
  // clock, and frames look smooth only when it runs at the rate of the screen showing them.
  if (context && context->view() && context->view()->window()) {
    if (Ref<Screen> s = context->view()->window()->screen()) return s->refreshRate();
  }
  if (Ref<Screen> s = screenWithDisplayID(display)) return s->refreshRate();
  return 0.0;
}

double Host::now() const noexcept {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

Host* currentHost() noexcept { return gCurrent.load(std::memory_order_acquire); }
void setCurrentHost(Host* h) noexcept { gCurrent.store(h, std::memory_order_release); }

// ---- Cursor ------------------------------------------------------------------------------------

Status Cursor::hide(DisplayID display) {
  if (auto* l = host_.callLog()) l->add("cursor.hide " + std::to_string(display));
  if (++count_ == 1) host_.setCursorVisible(false);
  return Status::Success;
}

Status Cursor::show(DisplayID display) {
  if (auto* l = host_.callLog()) l->add("cursor.show " + std::to_string(display));
  if (count_ == 0) return Status::Success;
  if (--count_ == 0) host_.setCursorVisible(true);
  return Status::Success;
}

// ---- DisplayFader ------------------------------------------------------------------------------

void DisplayFader::expireIfDue() {
  if (current_ != kNoFadeReservation && host_.now() >= expiresAt_) releaseAll();
}

void DisplayFader::releaseAll() {
  if (blend_ != 0.0f) host_.fadeDisplays(0.0f, blend_, 0.0f, r_, g_, b_, true);
  blend_ = 0.0f;
  current_ = kNoFadeReservation;
}

bool DisplayFader::isReserved() noexcept {
  expireIfDue();
  return current_ != kNoFadeReservation;
}

Status DisplayFader::acquireReservation(float seconds, FadeReservationToken* token) {
  if (auto* l = host_.callLog()) l->add("fade.acquire " + formatNumber(seconds));
  if (token) *token = kNoFadeReservation;
  if (!token || !(seconds > 0.0f) || seconds > kMaxFadeReservationSeconds) return Status::IllegalArgument;
  expireIfDue();
  if (current_ != kNoFadeReservation || !host_.canReserveDisplayFade()) return Status::Failure;
  if (next_ == kNoFadeReservation) ++next_;
  current_ = next_++;
  expiresAt_ = host_.now() + seconds;
  *token = current_;
  return Status::Success;
}

Status DisplayFader::fade(FadeReservationToken token, float duration, float startBlend, float endBlend,
                          float red, float green, float blue, bool synchronous) {
  if (auto* l = host_.callLog())
    l->add("fade.fade " + formatNumber(duration) + " " + formatNumber(startBlend) + " " +
           formatNumber(endBlend) + " " + formatNumber(red) + " " + formatNumber(green) + " " +
           formatNumber(blue) + " " + (synchronous ? "sync" : "async"));
  expireIfDue();
  auto unit = [](float v) { return v >= 0.0f && v <= 1.0f; };
  if (token == kNoFadeReservation || token != current_) return Status::IllegalArgument;
  if (!(duration >= 0.0f) || !std::isfinite(duration) || !unit(startBlend) || !unit(endBlend) || !unit(red) ||
      !unit(green) || !unit(blue))
    return Status::IllegalArgument;
  const Status s = host_.fadeDisplays(duration, startBlend, endBlend, red, green, blue, synchronous);
  if (s == Status::Success) {
    blend_ = endBlend;
    r_ = red, g_ = green, b_ = blue;
  }
  return s;
}

Status DisplayFader::releaseReservation(FadeReservationToken token) {
  if (auto* l = host_.callLog()) l->add("fade.release");
  expireIfDue();
  if (token == kNoFadeReservation || token != current_) return Status::IllegalArgument;
  releaseAll();
  return Status::Success;
}

// ---- workspace ---------------------------------------------------------------------------------

bool openURLWithDesktopHandler(const URL& url) {
  const std::string& s = url.absoluteString();
  if (s.empty() || s[0] == '-' || s.find(':') == std::string::npos) return false;
  std::string arg0 = "xdg-open";
  std::string arg1 = s;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  // xdg-open hands the URL on and exits; reap it so no zombie stays behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

// ---- backend table -------------------------------------------------------------------------------

namespace {

struct BackendEntry {
  std::string name;
  BackendAvailableFn available;
  BackendCreateFn create;
};

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}

std::vector<BackendEntry>& registry() {
  static std::vector<BackendEntry> entries{
      {"sim", [] { return true; },
       [](std::string*) -> std::unique_ptr<Host> { return std::make_unique<sim::SimHost>(); }}};
  return entries;
}

}  // namespace

void registerBackend(std::string_view name, BackendAvailableFn available, BackendCreateFn create) {
  std::lock_guard lock(registryMutex());
  auto& r = registry();
  for (auto& e : r)
    if (e.name == name) {
      e.available = available;
      e.create = create;
      return;
    }
  r.push_back(BackendEntry{std::string(name), available, create});
}

std::vector<std::string> registeredBackends() {
  std::lock_guard lock(registryMutex());
  std::vector<std::string> names;
  for (auto& e : registry()) names.push_back(e.name);
  return names;
}

std::unique_ptr<Host> chooseBackend(std::string_view requested, std::string* error) {
  auto fail = [&](std::string why) -> std::unique_ptr<Host> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  std::string name(requested);
  if (name.empty())
    if (const char* env = std::getenv("VESPERPLAY_HOST"); env && *env) name = env;
  BackendEntry chosen{};
  {
    std::lock_guard lock(registryMutex());
    auto& r = registry();
    auto find = [&](std::string_view n) -> const BackendEntry* {
      for (auto& e : r)
        if (e.name == n) return &e;
      return nullptr;
    };
    if (name.empty()) {
      const BackendEntry* sdl = find("sdl");
      if (!sdl) return fail("no window system backend is built in (VESPERPLAY_HOST=sim runs headless)");
      if (!sdl->available || !sdl->available())
        return fail(
            "no display: neither DISPLAY nor WAYLAND_DISPLAY is set. Start it from a desktop "
            "session, or set DISPLAY to a running X server (DISPLAY=:0)");
      chosen = *sdl;
    } else {
      const BackendEntry* e = find(name);
      if (!e) {
        std::string known;
        for (auto& x : r) known += (known.empty() ? "" : ", ") + x.name;
        return fail("unknown host backend '" + name + "' (known: " + known + ")");
      }
      if (!e->available || !e->available()) return fail("host backend '" + name + "' is not available here");
      chosen = *e;
    }
  }
  std::string why;
  std::unique_ptr<Host> host = chosen.create ? chosen.create(&why) : nullptr;
  if (!host) return fail(why.empty() ? "host backend '" + chosen.name + "' could not start" : why);
  setCurrentHost(host.get());
  return host;
}

}  // namespace vp::host
