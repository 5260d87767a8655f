// A separate X client that acts on another program's windows as a user's programs would: it
// drags files onto a window through the XDND protocol (as a file manager does), and clicks and
// types through the XTEST extension (as the real mouse and keyboard do).
//
//   x-client wm-ready                      0 once a window manager runs (waits up to 10 s)
//   x-client frame TITLE                   prints the outer rectangle "x y w h" of the
//                                          top-level window titled TITLE, frame included,
//                                          and the client's "x y w h" on a second line
//   x-client drop X Y FILE...              drops the files at root position X, Y
//   x-client click X Y [BUTTON]            presses and releases a button at X, Y
//   x-client key KEYSYM[+KEYSYM...]        presses the keys in order and releases them in
//                                          reverse ("Return", "Up", "Control_L+o")
//   x-client drag X1 Y1 X2 Y2              presses button 1 at X1, Y1, moves in steps to X2, Y2
//                                          and releases it there
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

Display *dpy = nullptr;

Atom atom(const char *name) {
  return XInternAtom(dpy, name, False);
}

std::string windowName(Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = nullptr;
  std::string name;
  if (XGetWindowProperty(dpy, w, atom("_NET_WM_NAME"), 0, 1024, False, atom("UTF8_STRING"), &type,
                         &format, &count, &after, &data) == Success &&
      data) {
    name.assign(reinterpret_cast<char *>(data), count);
    XFree(data);
  }
  if (name.empty()) {
    char *plain = nullptr;
    if (XFetchName(dpy, w, &plain) && plain) {
      name = plain;
      XFree(plain);
    }
  }
  return name;
}

Window findTitled(Window w, const std::string &title) {
  if (windowName(w) == title) return w;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i)
    found = findTitled(children[i], title);
  if (children) XFree(children);
  return found;
}

// The child of the root window that holds `w`: the window manager's frame, or `w` itself.
Window topLevel(Window w) {
  for (;;) {
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return w;
    if (children) XFree(children);
    if (parent == root) return w;
    w = parent;
  }
}

void printRect(Window w) {
  XWindowAttributes a;
  XGetWindowAttributes(dpy, w, &a);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
  std::printf("%d %d %d %d\n", x, y, a.width, a.height);
}

long xdndVersion(Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = nullptr;
  long version = -1;
  if (XGetWindowProperty(dpy, w, atom("XdndAware"), 0, 1, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data && count == 1) {
    version = static_cast<long>(*reinterpret_cast<Atom *>(data));
  }
  if (data) XFree(data);
  return version;
}

// The outermost window under root position (x, y) that takes XDND drops.
Window dropTarget(int x, int y, long &version) {
  Window w = DefaultRootWindow(dpy);
  for (;;) {
    int cx, cy;
    Window child = 0;
    if (!XTranslateCoordinates(dpy, DefaultRootWindow(dpy), w, x, y, &cx, &cy, &child) || !child)
      return 0;
    version = xdndVersion(child);
    if (version >= 0) return child;
    w = child;
  }
}

void sendClient(Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = dpy;
  e.xclient.window = target;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(dpy, target, False, NoEventMask, &e);
  XFlush(dpy);
}

// A server timestamp, from a property change on our own window.
Time serverTime(Window w) {
  XSelectInput(dpy, w, PropertyChangeMask);
  const unsigned char none = 0;
  XChangeProperty(dpy, w, atom("R2OR_TIME"), XA_STRING, 8, PropModeReplace, &none, 0);
  XEvent e;
  do
    XNextEvent(dpy, &e);
  while (e.type != PropertyNotify);
  return e.xproperty.time;
}

// Answers a request for the dragged data: the URI list, or the list of targets.
void serve(const XSelectionRequestEvent &r, const std::string &uris) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = dpy;
  reply.xselection.requestor = r.requestor;
  reply.xselection.selection = r.selection;
  reply.xselection.target = r.target;
  reply.xselection.time = r.time;
  reply.xselection.property = r.property ? r.property : r.target;
  if (r.target == atom("text/uri-list")) {
    XChangeProperty(dpy, r.requestor, reply.xselection.property, r.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(uris.data()), int(uris.size()));
  } else if (r.target == atom("TARGETS")) {
    const Atom targets[] = {atom("TARGETS"), atom("text/uri-list")};
    XChangeProperty(dpy, r.requestor, reply.xselection.property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(targets), 2);
  } else {
    reply.xselection.property = None;
  }
  XSendEvent(dpy, r.requestor, False, NoEventMask, &reply);
  XFlush(dpy);
}

// Waits for a client message of `type` while serving data requests; false after `seconds`.
bool await(Atom type, const std::string &uris, XClientMessageEvent &out, int seconds = 10) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == SelectionRequest) serve(e.xselectionrequest, uris);
      if (e.type == ClientMessage && e.xclient.message_type == type) {
        out = e.xclient;
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

int drop(int x, int y, const std::vector<std::string> &files) {
  std::string uris;
  for (const std::string &f : files) {
    uris += "file://";
    for (unsigned char c : f) {
      static const char hex[] = "0123456789ABCDEF";
      if (std::isalnum(c) || std::strchr("/-_.~", c)) {
        uris += char(c);
      } else {
        uris += '%';
        uris += hex[c >> 4];
        uris += hex[c & 15];
      }
    }
    uris += "\r\n";
  }
  long version = -1;
  const Window target = dropTarget(x, y, version);
  if (!target) {
    std::fprintf(stderr, "no XDND target at %d,%d\n", x, y);
    return 2;
  }
  const Window source = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
  const Time t = serverTime(source);
  XSetSelectionOwner(dpy, atom("XdndSelection"), source, t);
  const long v = version < 5 ? version : 5;
  sendClient(target, atom("XdndEnter"), long(source), v << 24, long(atom("text/uri-list")), 0, 0);
  sendClient(target, atom("XdndPosition"), long(source), 0, (long(x) << 16) | y, long(t),
             long(atom("XdndActionCopy")));
  XClientMessageEvent status{};
  if (!await(atom("XdndStatus"), uris, status)) {
    std::fprintf(stderr, "no XdndStatus\n");
    return 3;
  }
  if (!(status.data.l[1] & 1)) {
    sendClient(target, atom("XdndLeave"), long(source), 0, 0, 0, 0);
    std::fprintf(stderr, "drop refused\n");
    return 4;
  }
  sendClient(target, atom("XdndDrop"), long(source), 0, long(t), 0, 0);
  XClientMessageEvent finished{};
  if (!await(atom("XdndFinished"), uris, finished)) {
    std::fprintf(stderr, "no XdndFinished\n");
    return 5;
  }
  std::printf("dropped %zu\n", files.size());
  return 0;
}

void settle() {
  XSync(dpy, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 64;
  dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  const std::string command = argv[1];
  int event, error, major, minor;
  if (command == "wm-ready") {
    for (int i = 0; i < 200; ++i) {
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char *data = nullptr;
      const bool found =
          XGetWindowProperty(dpy, DefaultRootWindow(dpy), atom("_NET_SUPPORTING_WM_CHECK"), 0, 1,
                             False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
          data && count == 1;
      if (data) XFree(data);
      if (found) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 1;
  }
  if (command == "frame" && argc == 3) {
    const Window w = findTitled(DefaultRootWindow(dpy), argv[2]);
    if (!w) return 2;
    printRect(topLevel(w));
    printRect(w);
    return 0;
  }
  if (command == "drop" && argc >= 5) {
    return drop(std::atoi(argv[2]), std::atoi(argv[3]), {argv + 4, argv + argc});
  }
  if (!XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
    std::fprintf(stderr, "no XTEST\n");
    return 1;
  }
  if (command == "click" && argc >= 4) {
    const unsigned int button = argc > 4 ? unsigned(std::atoi(argv[4])) : 1;
    XTestFakeMotionEvent(dpy, -1, std::atoi(argv[2]), std::atoi(argv[3]), 0);
    settle();
    XTestFakeButtonEvent(dpy, button, True, 0);
    settle();
    XTestFakeButtonEvent(dpy, button, False, 0);
    settle();
    return 0;
  }
  if (command == "key" && argc == 3) {
    std::vector<KeyCode> codes;
    std::string keys = argv[2];
    for (std::size_t start = 0; start <= keys.size();) {
      std::size_t end = keys.find('+', start);
      if (end == std::string::npos) end = keys.size();
      const KeyCode code =
          XKeysymToKeycode(dpy, XStringToKeysym(keys.substr(start, end - start).c_str()));
      if (!code) return 2;
      codes.push_back(code);
      start = end + 1;
    }
    for (KeyCode code : codes) {
      XTestFakeKeyEvent(dpy, code, True, 0);
      settle();
    }
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
      XTestFakeKeyEvent(dpy, *it, False, 0);
      settle();
    }
    return 0;
  }
  if (command == "drag" && argc == 6) {
    const int x1 = std::atoi(argv[2]), y1 = std::atoi(argv[3]);
    const int x2 = std::atoi(argv[4]), y2 = std::atoi(argv[5]);
    XTestFakeMotionEvent(dpy, -1, x1, y1, 0);
    settle();
    XTestFakeButtonEvent(dpy, 1, True, 0);
    settle();
    for (int step = 1; step <= 8; ++step) {
      XTestFakeMotionEvent(dpy, -1, x1 + (x2 - x1) * step / 8, y1 + (y2 - y1) * step / 8, 0);
      settle();
    }
    XTestFakeButtonEvent(dpy, 1, False, 0);
    settle();
    return 0;
  }
  if (command == "press" && argc == 5) {
    // Presses a button at X, Y, moves by 6 pixels down and right, and releases it there: what a
    // hand does when it right-clicks and slips.
    const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
    const unsigned int button = unsigned(std::atoi(argv[4]));
    XTestFakeMotionEvent(dpy, -1, x, y, 0);
    settle();
    XTestFakeButtonEvent(dpy, button, True, 0);
    settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    XTestFakeMotionEvent(dpy, -1, x + 6, y + 6, 0);
    settle();
    XTestFakeButtonEvent(dpy, button, False, 0);
    settle();
    return 0;
  }
  return 64;
}
