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

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova::platform {

namespace {
// How often a key of ours that is held without our grab is checked for its release.
constexpr int RELEASE_POLL_MS = 20;

// Whether the server granted the grab; a refused one (another client holds it) is an X error. The
// keyboard freezes when the grab activates, so that each further key can be handed on (replayed)
// to the focused window instead of being kept by the grab.
xcb_void_cookie_t grab(xcb_connection_t* c, xcb_window_t root, std::uint16_t modifiers, KeyCode code) {
  return xcb_grab_key_checked(c, 0, root, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC);
}

bool granted(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  if (xcb_generic_error_t* e = xcb_request_check(c, cookie)) {
    std::free(e);
    return false;
  }
  return true;
}

// The key with whatever other modifiers are held; when AnyModifier is refused (another client
// holds one combination, as openbox does Alt+Escape), every combination the server grants.
void grab_with_any_modifiers(xcb_connection_t* c, xcb_window_t root, KeyCode code) {
  if (granted(c, grab(c, root, XCB_MOD_MASK_ANY, code))) return;
  std::vector<xcb_void_cookie_t> cookies;
  for (unsigned mods = 0; mods <= 0xFF; ++mods) cookies.push_back(grab(c, root, std::uint16_t(mods), code));
  for (auto cookie : cookies) (void)granted(c, cookie);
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
  bool escape_grabbed = false;
  // Keys of ours that went down and have not come up, and whether we still hold the keyboard for
  // them: while we do, their release comes to us and never reaches the focused window.
  std::vector<KeyCode> held;
  enum class Hold { Free, Grabbed, Lost } hold = Hold::Free;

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

  // Right Alt, and Escape while a recording runs, are ours whatever other modifiers are held.
  void set_grab(KeyCode code, bool& grabbed, bool wanted) {
    if (wanted) {
      grab_with_any_modifiers(connection, root, code);
    } else {
      XUngrabKey(display, code, AnyModifier, root);
      XSync(display, False);
    }
    grabbed = wanted;
  }

  // Brings the grabs in line with what is wanted.
  void apply() {
    if (right_alt && want_right_alt.load() != right_alt_grabbed) set_grab(right_alt, right_alt_grabbed, !right_alt_grabbed);
    if (escape && want_escape.load() != escape_grabbed) set_grab(escape, escape_grabbed, !escape_grabbed);
  }

  void on_mapping_changed() {
    // Keycodes may mean other keys now: forget what is held.
    if (hold == Hold::Grabbed) let_go();
    held.clear();
    hold = Hold::Free;
    if (right_alt_grabbed) set_grab(right_alt, right_alt_grabbed, false);
    if (escape_grabbed) set_grab(escape, escape_grabbed, false);
    resolve_keys();
    apply();
  }

  void report(KeyCode code, bool pressed) {
    const std::uint32_t vk = code == right_alt ? VK_RMENU_KEY : VK_ESCAPE_KEY;
    HookKeyEvent event{vk, pressed ? KeyAction::Down : KeyAction::Up, take_synthesized_key(code, pressed),
                       vk == VK_RMENU_KEY};
    auto job = [p = proc, event] { (void)p(event); };
    if (run_on_main) run_on_main(std::move(job));
    else job();
  }

  bool is_held(KeyCode code) const { return std::find(held.begin(), held.end(), code) != held.end(); }

  bool ours(KeyCode code) const {
    if (code == 0) return false;
    if (code == right_alt) return right_alt_grabbed || is_held(code);
    if (code == escape) return escape_grabbed || is_held(code);
    return false;
  }

  // Ends our hold of the keyboard; the keys still held are then watched by polling.
  void let_go() {
    XAllowEvents(display, AsyncKeyboard, CurrentTime);
    XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    hold = held.empty() ? Hold::Free : Hold::Lost;
  }

  // Reports the release of every held key that is up now (its release went elsewhere).
  void check_released() {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    std::erase_if(held, [&](KeyCode code) {
      if (keys[code / 8] & (1 << (code % 8))) return false;
      report(code, false);
      return true;
    });
  }

  // Every key event reaches us only through a grab of ours, with the keyboard frozen behind it.
  void on_key(const XKeyEvent& ev, bool pressed) {
    const auto code = static_cast<KeyCode>(ev.keycode);
    if (ours(code)) {
      if (pressed) {
        if (!is_held(code)) held.push_back(code);
        hold = Hold::Grabbed;
        report(code, true);
      } else {
        std::erase(held, code);
        report(code, false);
      }
      if (held.empty()) let_go();
      else XAllowEvents(display, SyncKeyboard, CurrentTime);
      XFlush(display);
      return;
    }
    // Another key typed while one of ours is held belongs to the focused window: hand it on as if
    // we held nothing. That ends the grab; take the keyboard back at once, so that the release of
    // our key still comes to us.
    XAllowEvents(display, ReplayKeyboard, CurrentTime);
    if (held.empty()) {
      XUngrabKeyboard(display, CurrentTime);
      XFlush(display);
      hold = Hold::Free;
      return;
    }
    if (XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeSync, CurrentTime) != GrabSuccess) {
      hold = Hold::Lost;
      check_released();
      if (held.empty()) hold = Hold::Free;
      return;
    }
    hold = Hold::Grabbed;
    // Keys already queued behind the frozen one went out before the grab: ours may be up by now.
    check_released();
    if (held.empty()) let_go();
    else XAllowEvents(display, SyncKeyboard, CurrentTime);
    XFlush(display);
  }

  // Ends our hold of the keyboard, so that synthesised keys reach the focused window.
  void release_grab() {
    if (hold == Hold::Grabbed) let_go();
  }

  void poll_released() {
    if (hold != Hold::Lost) return;
    check_released();
    if (held.empty()) hold = Hold::Free;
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
      poll_released();
      if (XPending(display)) continue;
      if (poll(fds, 2, hold == Hold::Lost ? RELEASE_POLL_MS : -1) < 0 && errno != EINTR) break;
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

void X11KeyboardHook::release_keyboard_grab() {
  if (!impl_->thread.joinable()) return;
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  impl_->post([d = impl_.get(), done] {
    d->release_grab();
    done->set_value();
  });
  (void)fut.wait_for(std::chrono::milliseconds(500));
}

void X11KeyboardHook::settle() {
  if (!impl_->thread.joinable()) return;
  std::promise<void> done;
  auto fut = done.get_future();
  impl_->post([&done] { done.set_value(); });
  fut.wait();
}

}  // namespace kestrova::platform
