// X11 features SDL2 does not offer, done directly with Xlib on SDL's own connection (main thread):
// EWMH stacking and full-screen states, frame extents, the window manager's presence, opacity,
// input shapes (mouse transparency), Motif decoration functions, background pixels, the 32-bit ARGB
// visual for transparent GL windows and the true pointer position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;

// Xlib stays out of headers: it defines a macro named Status and a type named Window.
struct _XDisplay;

namespace vp::host::sdl::x11 {

using XDisplay = ::_XDisplay;
using XWindow = unsigned long;

struct Extents {
  int left = 0, right = 0, top = 0, bottom = 0;
  bool known = false;
};

// A window manager that follows EWMH is running (_NET_SUPPORTING_WM_CHECK).
bool windowManagerRunning(XDisplay* d);
// A compositing manager owns _NET_WM_CM_S<screen>: opacity and alpha actually show.
bool compositorRunning(XDisplay* d);

// _NET_FRAME_EXTENTS of a managed window (what the WM adds around the client).
Extents frameExtents(XDisplay* d, XWindow w);
// Asks the WM for the extents a window with these decorations would get, using a short-lived
// unmapped window (_NET_REQUEST_FRAME_EXTENTS). Waits at most timeoutMs.
Extents requestFrameExtents(XDisplay* d, bool decorated, int timeoutMs);
// Asks the WM to set _NET_FRAME_EXTENTS on a window of ours that is not mapped yet.
void askFrameExtents(XDisplay* d, XWindow w);

// _NET_WM_STATE changes: add (true) or remove (false) one or two states by name.
void setNetWmState(XDisplay* d, XWindow w, bool add, const char* state1, const char* state2 = nullptr);
bool hasNetWmState(XDisplay* d, XWindow w, const char* state);

// _NET_WM_NAME and _NET_WM_ICON_NAME as UTF-8 bytes. SDL converts titles through the C library's
// locale, which in a program that never called setlocale turns anything beyond ASCII into nothing.
void setUtf8Title(XDisplay* d, XWindow w, const std::string& title);

// Motif hints: decorations on/off and which functions (close, minimise, resize) the WM offers.
void setMotifHints(XDisplay* d, XWindow w, bool decorated, bool resizable, bool closable,
                   bool miniaturizable);

// _NET_WM_WINDOW_OPACITY (0..1); 1 removes the property.
void setOpacity(XDisplay* d, XWindow w, float alpha);

// Input shape: an empty input region lets clicks through to what lies below.
bool setInputTransparent(XDisplay* d, XWindow w, bool transparent);

// The background the server paints before GL draws (during resizes, before the first frame).
void setBackgroundColor(XDisplay* d, XWindow w, float r, float g, float b, float a);

// Id of a 32-bit TrueColor visual with an alpha channel, or 0 when the screen has none.
unsigned long argbVisualId(XDisplay* d);

// The pointer in X screen coordinates (root window), true where the server says so.
bool queryPointer(XDisplay* d, int* x, int* y);

// Connections.
void initThreads();
// X protocol errors are logged instead of ending the process (Xlib's default): a window that went
// away under us, or a peer that quit mid-drag, is no reason to stop playing.
void installErrorHandler();
XDisplay* openDisplay();
void closeDisplay(XDisplay* d);
int connectionFd(XDisplay* d);
bool pending(XDisplay* d);
void sync(XDisplay* d);
// The X display and window of an SDL window; false when it is not an X11 window.
bool windowHandles(SDL_Window* w, XDisplay** d, XWindow* xw);
bool isViewable(XDisplay* d, XWindow w);
// Where the window's client area really is, in root coordinates.
bool clientPosition(XDisplay* d, XWindow w, int* x, int* y);
void raise(XDisplay* d, XWindow w);
void lower(XDisplay* d, XWindow w);
// Gives the window the keyboard focus directly (only right when no window manager runs).
void focus(XDisplay* d, XWindow w);

// RandR monitors (the real screens, side by side), primary flagged.
struct Monitor {
  int x = 0, y = 0, width = 0, height = 0;
  bool primary = false;
  unsigned long id = 0;  // the monitor's name atom: stable while it exists
  std::string name;
  double refreshRate = 0;  // Hz from its mode's timings (59.94 is 59.94); 0 when the server gives none
};
// Returns the RandR event base, or -1 when the server has no RandR. Selects screen, CRTC and output
// changes: a new mode of the same size changes only a CRTC.
int selectScreenChanges(XDisplay* d);
std::vector<Monitor> monitors(XDisplay* d);
// Reads our own connection's events; true when the screen configuration changed.
bool drainScreenChanges(XDisplay* d, int randrEventBase);

// The character the key that types c gives with Shift in the current keyboard layout ('?' for '/'
// on a US keyboard); 0 when unknown. SDL sends no text while Control is held.
uint32_t shiftedCharacter(XDisplay* d, uint32_t c);

// GLX handles of the context current on this thread (when SDL uses GLX rather than EGL).
void currentGlx(void** display, void** context, void** drawable);

}  // namespace vp::host::sdl::x11
