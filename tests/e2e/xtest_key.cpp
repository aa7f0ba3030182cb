// Presses and releases keys through XTest by keycode, the way a physical keyboard would:
//   xtest_key ralt down|up|tap     the key whose XKB name is RALT (Right Alt)
//   xtest_key escape tap           Escape
//   xtest_key ralt|escape state    prints "down" or "up": the key as the X server has it now
// (xdotool's "keydown Alt_R" also presses Left Alt, so tests use this instead.)
// Prints the wall time (Unix seconds) at which the X server had taken the last event, for
// latency measurements.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <string>

namespace {
KeyCode keycode_by_xkb_name(Display* d, const char* name) {
  XkbDescPtr desc = XkbGetMap(d, 0, XkbUseCoreKbd);
  if (!desc) return 0;
  if (XkbGetNames(d, XkbKeyNamesMask, desc) != Success) {
    XkbFreeKeyboard(desc, 0, True);
    return 0;
  }
  KeyCode found = 0;
  for (int k = desc->min_key_code; k <= desc->max_key_code && !found; ++k)
    if (std::strncmp(desc->names->keys[k].name, name, XkbKeyNameLength) == 0) found = static_cast<KeyCode>(k);
  XkbFreeKeyboard(desc, 0, True);
  return found;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: xtest_key ralt|escape down|up|tap|state\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "xtest_key: cannot open display\n");
    return 1;
  }
  std::string key = argv[1], action = argv[2];
  KeyCode code = key == "ralt" ? keycode_by_xkb_name(d, "RALT") : XKeysymToKeycode(d, XStringToKeysym("Escape"));
  if (code == 0) {
    std::fprintf(stderr, "xtest_key: no keycode for %s\n", key.c_str());
    return 1;
  }
  if (action == "state") {
    char keys[32] = {};
    XQueryKeymap(d, keys);
    std::printf("%s\n", keys[code / 8] & (1 << (code % 8)) ? "down" : "up");
    XCloseDisplay(d);
    return 0;
  }
  if (action == "down" || action == "tap") XTestFakeKeyEvent(d, code, True, CurrentTime);
  if (action == "tap") {
    XSync(d, False);
    usleep(60000);
  }
  if (action == "up" || action == "tap") XTestFakeKeyEvent(d, code, False, CurrentTime);
  XSync(d, False);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::printf("%lld.%06ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
  XCloseDisplay(d);
  return 0;
}
