// xdnd-drop: drops files on an X window the way a file manager does (the XDND protocol, version 5),
// so that end-to-end tests exercise the real drag-and-drop path of the receiver.
//
//   xdnd-drop <window id> <root x> <root y> <file>...
//
// Offers text/uri-list with file:// URIs (percent-encoded), answers the receiver's selection request
// and waits for XdndFinished. Exits 0 when the receiver accepted and finished the drop, 1 when it
// refused or did not answer within 5 seconds, 2 on bad arguments.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string fileURI(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("/-_.~", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void send(Display* d, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = d;
  e.xclient.window = target;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(d, target, False, NoEventMask, &e);
  XFlush(d);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: xdnd-drop <window id> <root x> <root y> <file>...\n");
    return 2;
  }
  const Window target = std::strtoul(argv[1], nullptr, 0);
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
  std::string uriList;
  for (int i = 4; i < argc; ++i) uriList += fileURI(argv[i]) + "\r\n";

  Display* d = XOpenDisplay(nullptr);
  if (!d || !target) {
    std::fprintf(stderr, "xdnd-drop: no display or no window\n");
    return 2;
  }
  const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  auto atom = [&](const char* n) { return XInternAtom(d, n, False); };
  const Atom selection = atom("XdndSelection"), uriType = atom("text/uri-list"),
             copy = atom("XdndActionCopy");
  XSetSelectionOwner(d, selection, source, CurrentTime);

  send(d, target, atom("XdndEnter"), static_cast<long>(source), 5L << 24, static_cast<long>(uriType), 0, 0);
  send(d, target, atom("XdndPosition"), static_cast<long>(source), 0, (x << 16) | (y & 0xFFFF), CurrentTime,
       static_cast<long>(copy));

  bool dropped = false, finished = false, refused = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!finished && !refused && std::chrono::steady_clock::now() < until) {
    if (!XPending(d)) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, 20);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus")) {
      if (!(e.xclient.data.l[1] & 1)) {
        refused = true;
      } else if (!dropped) {
        send(d, target, atom("XdndDrop"), static_cast<long>(source), 0, CurrentTime, 0, 0);
        dropped = true;
      }
    } else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndFinished")) {
      finished = true;
    } else if (e.type == SelectionRequest) {
      XSelectionRequestEvent& r = e.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.display = d;
      reply.xselection.requestor = r.requestor;
      reply.xselection.selection = r.selection;
      reply.xselection.target = r.target;
      reply.xselection.time = r.time;
      reply.xselection.property = None;
      if (r.target == uriType) {
        XChangeProperty(d, r.requestor, r.property, uriType, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uriList.data()),
                        static_cast<int>(uriList.size()));
        reply.xselection.property = r.property;
      }
      XSendEvent(d, r.requestor, False, NoEventMask, &reply);
      XFlush(d);
    }
  }
  if (!finished && !refused) send(d, target, atom("XdndLeave"), static_cast<long>(source), 0, 0, 0, 0);
  XDestroyWindow(d, source);
  XCloseDisplay(d);
  if (!finished)
    std::fprintf(stderr, "xdnd-drop: %s\n", refused ? "the window refused the drop" : "no answer");
  return finished ? 0 : 1;
}
