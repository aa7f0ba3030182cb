#include "platform/linux/x11_keyboard_hook.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
// Xlib defines Status as a macro; ours is the result type.
#undef Status

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova::platform {

namespace {
constexpr std::array<unsigned, 4> LOCK_COMBINATIONS = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Whether the server granted the grab; a refused one (another client holds it) is an X error.
bool grab_checked(xcb_connection_t* c, xcb_window_t root, std::uint16_t modifiers, KeyCode code) {
  auto cookie = xcb_grab_key_checked(c, 1, root, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  if (xcb_generic_error_t* e = xcb_request_check(c, cookie)) {
    std::free(e);
    return false;
  }
  return true;
}
}  // namespace

struct X11KeyboardHook::Impl {
  Display* display = nullptr;
  xcb_connection_t* connection = nullptr;
  Window root = 0;
  int wake = -1;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  KeyHookProc proc;
  RunOnMain run_on_main;
  std::atomic<bool> want_right_alt{false};
  std::atomic<bool> want_escape{false};

  // Hook thread only, once it runs.
  KeyCode right_alt = 0;
  KeyCode escape = 0;
  bool right_alt_grabbed = false;
  std::vector<unsigned> escape_grabs;
  bool escape_grabbed = false;

  ~Impl() {
    if (thread.joinable()) {
      stopping = true;
      poke();
      thread.join();
    }
    if (display) XCloseDisplay(display);
    if (wake >= 0) close(wake);
  }

  void poke() {
    std::uint64_t one = 1;
    (void)!write(wake, &one, sizeof one);
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(queue_mutex);
      queue.push_back(std::move(job));
    }
    poke();
  }

  KeyCode keycode_of_keysym(KeySym sym) const {
    int min = 0, max = 0;
    XDisplayKeycodes(display, &min, &max);
    // XKeysymToKeycode answers only the first match, and 0 means AnyKey: walk the table.
    for (int k = min; k <= max; ++k)
      if (XkbKeycodeToKeysym(display, static_cast<KeyCode>(k), 0, 0) == sym) return static_cast<KeyCode>(k);
    return 0;
  }

  // The physical key named "RALT" by XKB holds also where the layout makes it ISO_Level3_Shift.
  KeyCode find_right_alt() const {
    KeyCode found = 0;
    if (XkbDescPtr desc = XkbGetMap(display, 0, XkbUseCoreKbd)) {
      if (XkbGetNames(display, XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys) {
        for (int k = desc->min_key_code; k <= desc->max_key_code && !found; ++k)
          if (std::strncmp(desc->names->keys[k].name, "RALT", XkbKeyNameLength) == 0) found = static_cast<KeyCode>(k);
      }
      XkbFreeKeyboard(desc, 0, True);
    }
    return found ? found : keycode_of_keysym(XK_Alt_R);
  }

  void resolve_keys() {
    right_alt = find_right_alt();
    escape = keycode_of_keysym(XK_Escape);
  }

  void grab_right_alt() {
    // Whatever other modifiers are held; when AnyModifier is refused (someone holds one
    // combination), every combination the server grants.
    if (!grab_checked(connection, root, XCB_MOD_MASK_ANY, right_alt))
      for (unsigned mods = 0; mods <= 0xFF; ++mods) (void)grab_checked(connection, root, std::uint16_t(mods), right_alt);
    right_alt_grabbed = true;
  }

  void ungrab_right_alt() {
    XUngrabKey(display, right_alt, AnyModifier, root);
    XSync(display, False);
    right_alt_grabbed = false;
  }

  void grab_escape() {
    for (unsigned lock : LOCK_COMBINATIONS)
      if (grab_checked(connection, root, std::uint16_t(lock), escape)) escape_grabs.push_back(lock);
    escape_grabbed = true;
  }

  void ungrab_escape() {
    for (unsigned lock : escape_grabs) XUngrabKey(display, escape, lock, root);
    XSync(display, False);
    escape_grabs.clear();
    escape_grabbed = false;
  }

  // Brings the grabs in line with what is wanted.
  void apply() {
    if (right_alt && want_right_alt.load() != right_alt_grabbed) {
      if (right_alt_grabbed) ungrab_right_alt();
      else grab_right_alt();
    }
    if (escape && want_escape.load() != escape_grabbed) {
      if (escape_grabbed) ungrab_escape();
      else grab_escape();
    }
  }

  void on_mapping_changed() {
    if (right_alt_grabbed) ungrab_right_alt();
    if (escape_grabbed) ungrab_escape();
    resolve_keys();
    apply();
  }

  void on_key(const XKeyEvent& ev, bool pressed) {
    std::uint32_t vk = 0;
    if (ev.keycode == right_alt) vk = VK_RMENU_KEY;
    else if (ev.keycode == escape) vk = VK_ESCAPE_KEY;
    else return;  // other keys only arrive here while one of ours is held down
    HookKeyEvent event{vk, pressed ? KeyAction::Down : KeyAction::Up, take_synthesized_key(ev.keycode, pressed),
                       vk == VK_RMENU_KEY};
    auto job = [p = proc, event] { (void)p(event); };
    if (run_on_main) run_on_main(std::move(job));
    else job();
  }

  void loop() {
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake, POLLIN, 0}};
    while (!stopping) {
      while (XPending(display)) {
        XEvent ev;
        XNextEvent(display, &ev);
        if (ev.type == KeyPress || ev.type == KeyRelease) {
          on_key(ev.xkey, ev.type == KeyPress);
        } else if (ev.type == MappingNotify) {
          XRefreshKeyboardMapping(&ev.xmapping);
          if (ev.xmapping.request == MappingKeyboard) on_mapping_changed();
        }
      }
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard lock(queue_mutex);
        jobs.swap(queue);
      }
      for (auto& j : jobs) j();
      if (stopping) break;
      if (XPending(display)) continue;
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        std::uint64_t n;
        (void)!read(wake, &n, sizeof n);
      }
    }
    std::lock_guard lock(queue_mutex);
    for (auto& j : queue) j();
    queue.clear();
  }
};

X11KeyboardHook::X11KeyboardHook() : impl_(std::make_unique<Impl>()) {}
X11KeyboardHook::~X11KeyboardHook() = default;

Status X11KeyboardHook::install(KeyHookProc proc, RunOnMain run_on_main) {
  auto& d = *impl_;
  if (d.thread.joinable()) return fail("keyboard hook is already installed");
  d.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (d.wake < 0) return fail("failed to install keyboard hook: no event descriptor");
  d.display = XOpenDisplay(nullptr);
  if (!d.display) return fail("failed to install keyboard hook: no X display");
  d.connection = XGetXCBConnection(d.display);
  d.root = DefaultRootWindow(d.display);
  Bool supported = False;
  XkbSetDetectableAutoRepeat(d.display, True, &supported);
  d.resolve_keys();
  if (!d.right_alt) return fail("failed to install keyboard hook: the keyboard has no Right Alt key");
  d.proc = std::move(proc);
  d.run_on_main = std::move(run_on_main);
  d.thread = std::thread([&d] {
    d.apply();
    d.loop();
  });
  return {};
}

void X11KeyboardHook::want_right_alt(bool wanted) {
  impl_->want_right_alt = wanted;
  if (impl_->thread.joinable()) impl_->post([d = impl_.get()] { d->apply(); });
}

void X11KeyboardHook::want_escape(bool wanted) {
  impl_->want_escape = wanted;
  if (impl_->thread.joinable()) impl_->post([d = impl_.get()] { d->apply(); });
}

void X11KeyboardHook::settle() {
  if (!impl_->thread.joinable()) return;
  std::promise<void> done;
  auto fut = done.get_future();
  impl_->post([&done] { done.set_value(); });
  fut.wait();
}

}  // namespace kestrova::platform
