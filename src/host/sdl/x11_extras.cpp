/*
 * Thin wrappers over Xlib, XRandR, Xrender and the Shape extension for the SDL backend. They read
 * and write window manager properties, send requests to the window manager as client messages on
 * the root window, measure frame extents with a throwaway probe window, choose a 32-bit ARGB
 * visual, list monitors with their refresh rates, and drain RandR events. No state is kept here
 * beyond the display passed in: atoms are interned on each call. Most writers flush, so a caller
 * that polls afterwards is polling for an answer to a request the server has already received.
 */
#include "host/sdl/x11_extras.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>
#include <epoxy/glx.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace vp::host::sdl::x11 {

using Window = ::Window;

namespace {

// With only_if_exists False the atom is created if it is missing; each call may cost a server
// round trip.
Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// Reads a CARDINAL/WINDOW array property; returns the number of items read into out.
int readLongs(Display* d, Window w, Atom prop, Atom type, long* out, int max) {
  // Asks for at most max 32-bit items of the given type; a property of another type or format
  // yields 0, so callers see "absent".
  Atom actualType;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, max, False, type, &actualType, &format, &n, &after, &data) != Success)
    return 0;
  int count = 0;
  if (data && format == 32 && actualType == type) {
    // Xlib hands format-32 data back as an array of C long, even where long is 64 bits wide, so it
    // is read as long.
    const long* v = reinterpret_cast<const long*>(data);
    count = static_cast<int>(std::min<unsigned long>(n, static_cast<unsigned long>(max)));
    std::copy(v, v + count, out);
  }
  // Xlib allocates the data even when the type does not match, so it is freed on every path that
  // got some.
  if (data) XFree(data);
  return count;
}

// EWMH requests go to the root window with both substructure masks, so the window manager receives
// them; w names the window the request is about.
void sendClientMessage(Display* d, Window w, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

}  // namespace

// A running EWMH window manager puts a window id in the root's _NET_SUPPORTING_WM_CHECK; an absent
// or zero value counts as none.
bool windowManagerRunning(Display* d) {
  long w = 0;
  return readLongs(d, DefaultRootWindow(d), atom(d, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, &w, 1) == 1 &&
         w != 0;
}

// A compositor owns the selection named for the screen, for example _NET_WM_CM_S0 on screen 0.
bool compositorRunning(Display* d) {
  char name[32];
  std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(d));
  return XGetSelectionOwner(d, atom(d, name)) != None;
}

// Stays unknown unless all four values are present, in the order left, right, top, bottom.
Extents frameExtents(Display* d, Window w) {
  long v[4] = {};
  Extents e;
  if (readLongs(d, w, atom(d, "_NET_FRAME_EXTENTS"), XA_CARDINAL, v, 4) == 4) {
    e.left = static_cast<int>(v[0]);
    e.right = static_cast<int>(v[1]);
    e.top = static_cast<int>(v[2]);
    e.bottom = static_cast<int>(v[3]);
    e.known = true;
  }
  return e;
}

// The probe is never mapped; the window manager answers _NET_REQUEST_FRAME_EXTENTS by setting the
// property on it. With a timeoutMs of 0 the loop never runs and the result is unknown. It polls
// every 2 ms.
Extents requestFrameExtents(Display* d, bool decorated, int timeoutMs) {
  Extents e;
  if (!windowManagerRunning(d)) return e;
  XSetWindowAttributes attrs{};
  ::Window probe = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 64, 64, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, 0, &attrs);
  // Motif hints make the answer describe an undecorated window.
  if (!decorated) setMotifHints(d, probe, false, false, false, false);
  sendClientMessage(d, probe, atom(d, "_NET_REQUEST_FRAME_EXTENTS"), 0, 0, 0, 0, 0);
  XFlush(d);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    e = frameExtents(d, probe);
    if (e.known) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The probe is destroyed whether or not an answer came.
  XDestroyWindow(d, probe);
  XFlush(d);
  return e;
}

// The same request for a real window, without waiting; the caller polls frameExtents itself.
void askFrameExtents(XDisplay* d, XWindow w) {
  sendClientMessage(d, w, atom(d, "_NET_REQUEST_FRAME_EXTENTS"), 0, 0, 0, 0, 0);
  XFlush(d);
}

// state2 is optional; passing nullptr sends 0 in its slot.
void setNetWmState(Display* d, Window w, bool add, const char* state1, const char* state2) {
  // _NET_WM_STATE: 1 add, 0 remove; source indication 1 (a normal application).
  sendClientMessage(d, w, atom(d, "_NET_WM_STATE"), add ? 1 : 0, static_cast<long>(atom(d, state1)),
                    state2 ? static_cast<long>(atom(d, state2)) : 0, 1, 0);
  XFlush(d);
}

bool hasNetWmState(Display* d, Window w, const char* state) {
  long v[32] = {};
  // At most 32 states are read; a state beyond them is reported as absent.
  const int n = readLongs(d, w, atom(d, "_NET_WM_STATE"), XA_ATOM, v, 32);
  const long want = static_cast<long>(atom(d, state));
  return std::find(v, v + n, want) != v + n;
}

// Sets both the window name and the icon name as UTF8_STRING; the bytes are written as given,
// title.size() bytes long.
void setUtf8Title(XDisplay* d, XWindow w, const std::string& title) {
  const Atom utf8 = atom(d, "UTF8_STRING");
  const auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
  const int n = static_cast<int>(title.size());
  XChangeProperty(d, w, atom(d, "_NET_WM_NAME"), utf8, 8, PropModeReplace, bytes, n);
  XChangeProperty(d, w, atom(d, "_NET_WM_ICON_NAME"), utf8, 8, PropModeReplace, bytes, n);
  XFlush(d);
}

// The five longs are flags, functions, decorations, input mode and status; the flags mark only
// functions and decorations as valid. Move is always offered, and resizable also grants maximize.
void setMotifHints(Display* d, Window w, bool decorated, bool resizable, bool closable, bool miniaturizable) {
  enum : long { kFunctions = 1, kDecorations = 2 };
  enum : long { kFuncResize = 2, kFuncMove = 4, kFuncMinimize = 8, kFuncMaximize = 16, kFuncClose = 32 };
  long funcs = kFuncMove;
  if (resizable) funcs |= kFuncResize | kFuncMaximize;
  if (miniaturizable) funcs |= kFuncMinimize;
  if (closable) funcs |= kFuncClose;
  // A decorations value of 1 asks for every decoration and 0 for none.
  long hints[5] = {kFunctions | kDecorations, funcs, decorated ? 1 : 0, 0, 0};
  const Atom prop = atom(d, "_MOTIF_WM_HINTS");
  XChangeProperty(d, w, prop, prop, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
  XFlush(d);
}

void setOpacity(Display* d, Window w, float alpha) {
  const Atom prop = atom(d, "_NET_WM_WINDOW_OPACITY");
  alpha = std::clamp(alpha, 0.0f, 1.0f);
  // At full opacity the property is removed, not set.
  if (alpha >= 1.0f) {
    XDeleteProperty(d, w, prop);
  } else {
    // Scaled to the 32-bit range: 0.5 gives 2147483647.5, truncated to 2147483647.
    long v = static_cast<long>(static_cast<double>(alpha) * 0xffffffffu);
    XChangeProperty(d, w, prop, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&v), 1);
  }
  XFlush(d);
}

// Returns false when the Shape extension is absent.
bool setInputTransparent(Display* d, Window w, bool transparent) {
  int eventBase, errorBase;
  if (!XShapeQueryExtension(d, &eventBase, &errorBase)) return false;
  if (transparent) {
    // An empty input shape means the window takes no pointer input, which then reaches what lies
    // below.
    XShapeCombineRectangles(d, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  } else {
    XShapeCombineMask(d, w, ShapeInput, 0, 0, None, ShapeSet);  // back to the whole window
  }
  XFlush(d);
  return true;
}

void setBackgroundColor(Display* d, Window w, float r, float g, float b, float a) {
  XWindowAttributes wa;
  if (!XGetWindowAttributes(d, w, &wa)) return;
  // Rounds to 8 bits: 0.93 gives 237.15 + 0.5, truncated to 237.
  auto c8 = [](float v) { return static_cast<unsigned long>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  // Assumes the 0xRRGGBB layout of a 24-bit TrueColor visual.
  unsigned long pixel = (c8(r) << 16) | (c8(g) << 8) | c8(b);
  if (wa.depth == 32) {
    // Premultiplied, as compositors expect.
    pixel = (c8(a) << 24) | (c8(r * a) << 16) | (c8(g * a) << 8) | c8(b * a);
  }
  XSetWindowBackground(d, w, pixel);
  // Repaints the window with the new background now, not only at the next exposure.
  XClearWindow(d, w);
  XFlush(d);
}

// Returns the first depth-32 TrueColor visual whose Xrender format carries an alpha mask, or 0
// when there is none.
unsigned long argbVisualId(Display* d) {
  const int screen = DefaultScreen(d);
  XVisualInfo tmpl{};
  tmpl.screen = screen;
  tmpl.depth = 32;
  tmpl.c_class = TrueColor;
  int n = 0;
  XVisualInfo* infos = XGetVisualInfo(d, VisualScreenMask | VisualDepthMask | VisualClassMask, &tmpl, &n);
  unsigned long id = 0;
  for (int i = 0; i < n && !id; ++i) {
    XRenderPictFormat* f = XRenderFindVisualFormat(d, infos[i].visual);
    if (f && f->type == PictTypeDirect && f->direct.alphaMask) id = infos[i].visualid;
  }
  if (infos) XFree(infos);
  return id;
}

// Root coordinates of the pointer; false when the pointer is on another screen than the default
// one.
bool queryPointer(Display* d, int* x, int* y) {
  Window root, child;
  int wx, wy;
  unsigned int mask;
  return XQueryPointer(d, DefaultRootWindow(d), &root, &child, x, y, &wx, &wy, &mask) == True;
}

// XInitThreads takes effect only if it is called before any other Xlib call.
void initThreads() { XInitThreads(); }

namespace {
// Logs the error and returns, so an X error no longer ends the process as Xlib's default handler
// would.
int logXError(Display* d, XErrorEvent* e) {
  char text[128] = {};
  XGetErrorText(d, e->error_code, text, sizeof text);
  std::fprintf(stderr, "Vesperplay: X error %s (request %d.%d, resource 0x%lx)\n", text, e->request_code,
               e->minor_code, e->resourceid);
  return 0;
}
}  // namespace

void installErrorHandler() { XSetErrorHandler(&logXError); }
XDisplay* openDisplay() { return XOpenDisplay(nullptr); }
void closeDisplay(XDisplay* d) {
  if (d) XCloseDisplay(d);
}
int connectionFd(XDisplay* d) { return ConnectionNumber(d); }
bool pending(XDisplay* d) { return XPending(d) > 0; }
// Waits until the server has processed every request sent; False keeps queued events.
void sync(XDisplay* d) { XSync(d, False); }

bool windowHandles(SDL_Window* w, XDisplay** d, XWindow* xw) {
  SDL_SysWMinfo info;
  // SDL_GetWindowWMInfo needs the version field filled in before the call.
  SDL_VERSION(&info.version);
  // False for any driver other than X11, with the outputs left untouched.
  if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  *d = info.info.x11.display;
  *xw = info.info.x11.window;
  return true;
}

// IsViewable holds only when the window and all its ancestors are mapped.
bool isViewable(XDisplay* d, XWindow w) {
  XWindowAttributes wa{};
  return XGetWindowAttributes(d, w, &wa) && wa.map_state == IsViewable;
}

// Maps the client's origin (0,0) to root coordinates: where the content really is, whatever frame
// the window manager has put around it.
bool clientPosition(XDisplay* d, XWindow w, int* x, int* y) {
  ::Window child;
  return XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, x, y, &child);
}

void raise(XDisplay* d, XWindow w) {
  XRaiseWindow(d, w);
  XFlush(d);
}

void focus(XDisplay* d, XWindow w) {
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XFlush(d);
}

void lower(XDisplay* d, XWindow w) {
  XLowerWindow(d, w);
  XFlush(d);
}

// Returns the RandR event base, or -1 without RandR; drainScreenChanges compares event types
// against it.
int selectScreenChanges(XDisplay* d) {
  int eventBase = -1, errorBase = -1;
  if (!XRRQueryExtension(d, &eventBase, &errorBase)) return -1;
  XRRSelectInput(d, DefaultRootWindow(d),
                 RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  return eventBase;
}

namespace {

double modeRate(const XRRModeInfo& m) {
  // Example: a dot clock of 148500000 over 2200 × 1125 gives 60 Hz. Double scan halves the rate,
  // and interlace doubles it.
  if (m.dotClock == 0 || m.hTotal == 0 || m.vTotal == 0) return 0;  // Xvfb's modes have no timings
  double rate =
      static_cast<double>(m.dotClock) / (static_cast<double>(m.hTotal) * static_cast<double>(m.vTotal));
  if (m.modeFlags & RR_DoubleScan) rate /= 2;
  if (m.modeFlags & RR_Interlace) rate *= 2;
  return rate;
}

// The refresh rate of the mode driving the monitor's first output.
double monitorRate(XDisplay* d, XRRScreenResources* res, const XRRMonitorInfo& mon) {
  if (!res || mon.noutput < 1) return 0;
  double rate = 0;
  XRROutputInfo* out = XRRGetOutputInfo(d, res, mon.outputs[0]);
  if (out && out->crtc) {
    if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, out->crtc)) {
      for (int k = 0; k < res->nmode; ++k)
        if (res->modes[k].id == crtc->mode) rate = modeRate(res->modes[k]);
      XRRFreeCrtcInfo(crtc);
    }
  }
  if (out) XRRFreeOutputInfo(out);
  return rate;
}

}  // namespace

std::vector<Monitor> monitors(XDisplay* d) {
  std::vector<Monitor> out;
  int n = 0;
  // True lists only active monitors; screen resources are fetched only when there is at least one.
  XRRMonitorInfo* m = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
  XRRScreenResources* res = n > 0 ? XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d)) : nullptr;
  for (int i = 0; i < n; ++i) {
    Monitor mon;
    mon.x = m[i].x;
    mon.y = m[i].y;
    mon.width = m[i].width;
    mon.height = m[i].height;
    mon.primary = m[i].primary;
    // The id is the monitor's name atom, and name is that atom's string.
    mon.id = m[i].name;
    mon.refreshRate = monitorRate(d, res, m[i]);
    if (char* name = XGetAtomName(d, m[i].name)) {
      mon.name = name;
      XFree(name);
    }
    out.push_back(std::move(mon));
  }
  if (res) XRRFreeScreenResources(res);
  if (m) XRRFreeMonitors(m);
  return out;
}

// Every pending event on this connection is consumed; events that are not from RandR are dropped.
bool drainScreenChanges(XDisplay* d, int randrEventBase) {
  bool changed = false;
  while (XPending(d)) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (randrEventBase >= 0 && ev.type == randrEventBase + RRScreenChangeNotify) {
      // Keeps Xlib's cached screen size in step with the change.
      XRRUpdateConfiguration(&ev);
      changed = true;
    } else if (randrEventBase >= 0 && ev.type == randrEventBase + RRNotify) {
      changed = true;
    }
  }
  return changed;
}

uint32_t shiftedCharacter(XDisplay* d, uint32_t c) {
  // Latin-1 keysyms are their code points.
  if (c < 0x20 || c > 0xFF) return 0;
  const KeyCode kc = XKeysymToKeycode(d, static_cast<KeySym>(c));
  if (!kc) return 0;
  // Group 0, shift level 1.
  const KeySym shifted = XkbKeycodeToKeysym(d, kc, 0, 1);
  return shifted >= 0x20 && shifted <= 0xFF ? static_cast<uint32_t>(shifted) : 0;
}

// The calling thread's current GLX display, context and drawable; each is null when nothing is
// current.
void currentGlx(void** display, void** context, void** drawable) {
  *display = glXGetCurrentDisplay();
  *context = glXGetCurrentContext();
  *drawable = reinterpret_cast<void*>(glXGetCurrentDrawable());
}

}  // namespace vp::host::sdl::x11
