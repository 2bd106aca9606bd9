#include "x_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

extern char** environ;

namespace vp::test {

namespace {

Display* dpy() {
  static Display* d = XOpenDisplay(nullptr);
  return d;
}

}  // namespace

XGeometry xGeometry(unsigned long window) {
  XGeometry g;
  Display* d = dpy();
  XWindowAttributes wa;
  if (!d || !XGetWindowAttributes(d, window, &wa)) return g;
  ::Window child;
  XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &g.x, &g.y, &child);
  g.width = wa.width;
  g.height = wa.height;
  g.ok = true;
  return g;
}

std::vector<long> xFrameExtents(unsigned long window) {
  std::vector<long> out;
  Display* d = dpy();
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL,
                         &type, &format, &n, &after, &data) == Success &&
      data && n == 4) {
    const long* v = reinterpret_cast<const long*>(data);
    out.assign(v, v + 4);
  }
  if (data) XFree(data);
  return out;
}

std::vector<std::string> xNetWmState(unsigned long window) {
  std::vector<std::string> out;
  Display* d = dpy();
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_STATE", False), 0, 32, False, XA_ATOM, &type,
                         &format, &n, &after, &data) == Success &&
      data) {
    const Atom* v = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < n; ++i) {
      if (char* name = XGetAtomName(d, v[i])) {
        out.emplace_back(name);
        XFree(name);
      }
    }
  }
  if (data) XFree(data);
  return out;
}

long xCardinal(unsigned long window, const char* property) {
  Display* d = dpy();
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  long v = -1;
  if (XGetWindowProperty(d, window, XInternAtom(d, property, False), 0, 1, False, XA_CARDINAL, &type, &format,
                         &n, &after, &data) == Success &&
      data && n == 1)
    v = static_cast<long>(*reinterpret_cast<const unsigned long*>(data));
  if (data) XFree(data);
  return v;
}

std::string xTitle(unsigned long window) {
  Display* d = dpy();
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &n, &after,
                         &data) == Success &&
      data)
    out.assign(reinterpret_cast<const char*>(data), n);
  if (data) XFree(data);
  return out;
}

bool xMinSize(unsigned long window, int* w, int* h) {
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(dpy(), window, &hints, &supplied) || !(hints.flags & PMinSize)) return false;
  *w = hints.min_width;
  *h = hints.min_height;
  return true;
}

int xInputShapeRectangles(unsigned long window) {
  Display* d = dpy();
  int eb, erb;
  if (!XShapeQueryExtension(d, &eb, &erb)) return -1;
  int count = 0, ordering = 0;
  XRectangle* r = XShapeGetRectangles(d, window, ShapeInput, &count, &ordering);
  if (r) XFree(r);
  return count;
}

unsigned xRootPixel(int x, int y) {
  Display* d = dpy();
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return 0xFFFFFFFFu;
  const unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return static_cast<unsigned>(p & 0xFFFFFFu);
}

bool xPointer(int* x, int* y) {
  Display* d = dpy();
  ::Window root, child;
  int wx, wy;
  unsigned mask;
  return XQueryPointer(d, DefaultRootWindow(d), &root, &child, x, y, &wx, &wy, &mask);
}

int spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

int wait(int pid) {
  if (pid <= 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run(const std::vector<std::string>& argv) { return wait(spawn(argv)); }

void screenshot(const std::string& name) {
  const char* dir = std::getenv("VP_TEST_SCREENSHOT_DIR");
  if (!dir || !*dir) return;
  run({"import", "-window", "root", std::string(dir) + "/" + name + ".png"});
}

}  // namespace vp::test
