#include "host/sim/sim_gl.h"

#include <algorithm>
#include <cmath>

#include "host/sim/sim_host.h"

namespace vp::host::sim {

namespace {

thread_local SimGLContext* tCurrentContext = nullptr;

const char* threadTag(const SimHost& h) { return h.isMainThread() ? "main" : "other"; }

}  // namespace

std::string describePixelFormatSpec(const PixelFormatSpec& s) {
  std::string out;
  auto add = [&](const char* name) { out += out.empty() ? name : std::string(" ") + name; };
  auto addv = [&](const char* name, int32_t v) {
    if (v) add((std::string(name) + "=" + std::to_string(v)).c_str());
  };
  if (s.accelerated) add("accelerated");
  if (s.noRecovery) add("noRecovery");
  if (s.doubleBuffer) add("doubleBuffer");
  if (s.stereo) add("stereo");
  if (s.fullScreen) add("fullScreen");
  if (s.offScreen) add("offScreen");
  addv("color", s.colorSize);
  addv("alpha", s.alphaSize);
  addv("depth", s.depthSize);
  addv("stencil", s.stencilSize);
  addv("samples", s.samples);
  if (s.screenMask) addv("screenMask", int32_t(s.screenMask));
  return out;
}

int32_t SimPixelFormat::valueForAttribute(PixelFormatAttribute a) const noexcept {
  switch (a) {
    case kPFADoubleBuffer:
      return spec_.doubleBuffer;
    case kPFAAccelerated:
      return spec_.accelerated;
    case kPFANoRecovery:
      return spec_.noRecovery;
    case kPFAColorSize:
      return spec_.colorSize ? spec_.colorSize : 24;
    case kPFAAlphaSize:
      return spec_.alphaSize;
    case kPFADepthSize:
      return spec_.depthSize;
    case kPFAStencilSize:
      return spec_.stencilSize;
    case kPFASamples:
      return spec_.samples;
    case kPFASampleBuffers:
      return spec_.sampleBuffers;
    case kPFAScreenMask:
      return int32_t(spec_.screenMask);
    default:
      return 0;
  }
}

SimGLContext::SimGLContext(SimHost& host, Ref<PixelFormat> pf) : GLContext(std::move(pf)), host_(host) {
  params_[kCPSwapInterval] = {0};
  params_[kCPSurfaceOrder] = {1};
  params_[kCPSurfaceOpacity] = {1};
}

SimGLContext::~SimGLContext() {
  if (tCurrentContext == this) tCurrentContext = nullptr;
}

void SimGLContext::note(const std::string& line) const {
  if (auto* l = host_.callLog()) l->add("gl." + line);
}

void SimGLContext::checkUse(const char* what, bool needCurrent) noexcept {
  const auto me = std::this_thread::get_id();
  const auto owner = owner_.load(std::memory_order_acquire);
  std::string fault;
  if (owner != std::thread::id() && owner != me)
    fault = std::string(what) + " while another thread holds the context";
  else if (needCurrent && owner != me)
    fault = std::string(what) + " without the context current";
  if (fault.empty()) return;
  try {
    std::lock_guard lock(m_);
    violations_.push_back(fault + " (" + threadTag(host_) + " thread)");
  } catch (...) {
  }
}

Status SimGLContext::setValues(const int32_t* values, ContextParameter p) {
  if (!values) return Status::IllegalArgument;
  size_t n = 0;
  switch (p) {
    case kCPSwapInterval:
    case kCPSurfaceOrder:
    case kCPSurfaceOpacity:
      n = 1;
      break;
    case kCPSurfaceBackingSize:
      n = 2;
      break;
    default:
      note("setValues " + std::to_string(int32_t(p)) + " refused");
      return Status::IllegalArgument;
  }
  std::string line = "setValues " + std::to_string(int32_t(p));
  for (size_t i = 0; i < n; ++i) line += " " + std::to_string(values[i]);
  note(line);
  std::lock_guard lock(m_);
  params_[p].assign(values, values + n);
  return Status::Success;
}

Status SimGLContext::getValues(int32_t* values, ContextParameter p) const {
  if (!values) return Status::IllegalArgument;
  std::lock_guard lock(m_);
  if (p == kCPHasDrawable) {
    values[0] = view_ && view_->window() ? 1 : 0;
    return Status::Success;
  }
  auto it = params_.find(p);
  if (it == params_.end()) return Status::IllegalArgument;
  std::copy(it->second.begin(), it->second.end(), values);
  return Status::Success;
}

Status SimGLContext::setView(View* view) {
  note(view ? "setView" : "setView none");
  std::lock_guard lock(m_);
  view_ = view;
  return Status::Success;
}

void SimGLContext::update() {
  note("update");
  checkUse("update", false);
  std::lock_guard lock(m_);
  ++rec_.updates;
}

void SimGLContext::flushBuffer() noexcept {
  try {
    note("flushBuffer");
  } catch (...) {
  }
  checkUse("flushBuffer", true);
  std::lock_guard lock(m_);
  ++rec_.flushes;
}

bool SimGLContext::makeCurrentContext() noexcept {
  try {
    note("makeCurrent");
  } catch (...) {
  }
  const auto me = std::this_thread::get_id();
  auto owner = owner_.load(std::memory_order_acquire);
  if (owner != std::thread::id() && owner != me) {
    try {
      std::lock_guard lock(m_);
      violations_.push_back(std::string("makeCurrent while another thread holds the context (") +
                            threadTag(host_) + " thread)");
    } catch (...) {
    }
  }
  if (tCurrentContext && tCurrentContext != this)
    tCurrentContext->owner_.store({}, std::memory_order_release);
  owner_.store(me, std::memory_order_release);
  tCurrentContext = this;
  return true;
}

void SimGLContext::clearCurrentContext() noexcept {
  try {
    note("clearCurrent");
  } catch (...) {
  }
  if (owner_.load(std::memory_order_acquire) == std::this_thread::get_id()) {
    owner_.store({}, std::memory_order_release);
    tCurrentContext = nullptr;
  }
}

bool SimGLContext::isCurrent() const noexcept { return owner_.load() == std::this_thread::get_id(); }

void SimGLContext::clearColor(float r, float g, float b, float a) noexcept {
  try {
    note("clearColor " + formatNumber(r) + " " + formatNumber(g) + " " + formatNumber(b) + " " +
         formatNumber(a));
  } catch (...) {
  }
  checkUse("clearColor", false);
  std::lock_guard lock(m_);
  rec_.clearColor[0] = r, rec_.clearColor[1] = g, rec_.clearColor[2] = b, rec_.clearColor[3] = a;
}

void SimGLContext::clear(uint32_t mask) noexcept {
  try {
    note("clear " + std::to_string(mask));
  } catch (...) {
  }
  checkUse("clear", false);
  std::lock_guard lock(m_);
  rec_.lastClearMask = mask;
  ++rec_.clears;
}

void SimGLContext::viewport(int32_t x, int32_t y, int32_t w, int32_t h) noexcept {
  try {
    note("viewport " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
         std::to_string(h));
  } catch (...) {
  }
  checkUse("viewport", false);
  std::lock_guard lock(m_);
  rec_.viewport[0] = x, rec_.viewport[1] = y, rec_.viewport[2] = w, rec_.viewport[3] = h;
}

GLNativeHandle SimGLContext::nativeHandle() const noexcept {
  GLNativeHandle h;
  h.api = GLNativeHandle::Api::Sim;
  h.context = const_cast<SimGLContext*>(this);
  return h;
}

SimGLContext::Record SimGLContext::record() const {
  std::lock_guard lock(m_);
  return rec_;
}

std::vector<std::string> SimGLContext::violations() const {
  std::lock_guard lock(m_);
  return violations_;
}

}  // namespace vp::host::sim
