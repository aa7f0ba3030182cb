// Waits until a viewable window of class "kestrova" and the given width shows the given colour
// at (x, y) on the screen, and prints the wall time (Unix ms) at which it first did.
//   first_paint_probe WIDTH X Y RRGGBB [TIMEOUT_MS]
// Polls every 2 ms with plain Xlib calls, so the probe itself barely competes with the program it
// watches (a loop of xdotool and ImageMagick processes takes tens of ms per round).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {
long long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

bool is_target(Display* d, Window w, int width) {
  XClassHint hint{};
  if (!XGetClassHint(d, w, &hint)) return false;
  const bool ours = hint.res_class && std::strcmp(hint.res_class, "Kestrova") == 0;
  const bool ours_lower = hint.res_name && std::strcmp(hint.res_name, "kestrova") == 0;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  if (!ours && !ours_lower) return false;
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && a.width == width;
}

// Top-level client windows sit at most two levels below the root (inside a frame).
// None when there is no such window yet.
Window find(Display* d, Window parent, int width, int depth) {
  Window root_return, parent_return, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, parent, &root_return, &parent_return, &children, &count)) return None;
  Window found = None;
  for (unsigned int i = 0; i < count && !found; ++i) {
    if (is_target(d, children[i], width)) found = children[i];
    else if (depth > 1) found = find(d, children[i], width, depth - 1);
  }
  if (children) XFree(children);
  return found;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }  // windows come and go while we look
}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: first_paint_probe WIDTH X Y RRGGBB [TIMEOUT_MS]\n", stderr);
    return 2;
  }
  const int width = std::atoi(argv[1]), x = std::atoi(argv[2]), y = std::atoi(argv[3]);
  const unsigned long colour = std::strtoul(argv[4], nullptr, 16);
  const long long timeout = argc > 5 ? std::atoll(argv[5]) : 10'000;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fputs("first_paint_probe: cannot open display\n", stderr);
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  const Window root = DefaultRootWindow(d);
  const long long deadline = now_ms() + timeout;
  Window window = None;
  while (now_ms() < deadline) {
    if (!window) window = find(d, root, width, 2);
    if (window) {
      int ax = 0, ay = 0;
      Window child;
      if (XTranslateCoordinates(d, window, root, x, y, &ax, &ay, &child)) {
        if (XImage* image = XGetImage(d, root, ax, ay, 1, 1, AllPlanes, ZPixmap)) {
          const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
          XDestroyImage(image);
          if (pixel == colour) {
            std::printf("%lld\n", now_ms());
            XCloseDisplay(d);
            return 0;
          }
        }
      } else {
        window = None;
      }
    }
    usleep(2000);
  }
  XCloseDisplay(d);
  std::fputs("first_paint_probe: no such paint before the time-out\n", stderr);
  return 1;
}
