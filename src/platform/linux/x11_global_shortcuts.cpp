#include "platform/linux/x11_global_shortcuts.hpp"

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
#include <cerrno>
#include <functional>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/shortcut_text.hpp"

namespace kestrova::platform {

namespace {
constexpr unsigned NUM_LOCK = Mod2Mask;
constexpr std::array<unsigned, 4> LOCK_COMBINATIONS = {0, LockMask, NUM_LOCK, LockMask | NUM_LOCK};

KeySym keysym_for(const std::string& key) {
  static const std::map<std::string, KeySym, std::less<>> named = {
      {"space", XK_space},         {"enter", XK_Return},        {"tab", XK_Tab},
      {"escape", XK_Escape},       {"backspace", XK_BackSpace}, {"delete", XK_Delete},
      {"insert", XK_Insert},       {"home", XK_Home},           {"end", XK_End},
      {"pageup", XK_Prior},        {"pagedown", XK_Next},       {"up", XK_Up},
      {"down", XK_Down},           {"left", XK_Left},           {"right", XK_Right},
      {"minus", XK_minus},         {"equal", XK_equal},         {"comma", XK_comma},
      {"period", XK_period},       {"slash", XK_slash},         {"backslash", XK_backslash},
      {"semicolon", XK_semicolon}, {"quote", XK_apostrophe},    {"backquote", XK_grave},
      {"bracketleft", XK_bracketleft}, {"bracketright", XK_bracketright},
  };
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') return XK_a + (key[0] - 'a');
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return XK_0 + (key[0] - '0');
  if (key.size() >= 2 && key[0] == 'f') return XK_F1 + (std::stoi(key.substr(1)) - 1);
  auto it = named.find(key);
  return it == named.end() ? NoSymbol : it->second;
}

unsigned x_modifiers(unsigned m) {
  unsigned out = 0;
  if (m & MOD_SHIFT) out |= ShiftMask;
  if (m & MOD_CTRL) out |= ControlMask;
  if (m & MOD_ALT) out |= Mod1Mask;
  if (m & MOD_META) out |= Mod4Mask;
  return out;
}

struct Grab {
  KeyCode keycode;
  unsigned modifiers;  // X modifier mask without lock bits
  std::string canonical;
  bool down = false;
};

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  X11GlobalShortcuts() {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    display_ = XOpenDisplay(nullptr);
    if (!display_ || wake_ < 0) return;
    connection_ = XGetXCBConnection(display_);
    root_ = DefaultRootWindow(display_);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    XSelectInput(display_, root_, KeyPressMask | KeyReleaseMask);
    XFlush(display_);
    thread_ = std::thread([this] { loop(); });
  }

  ~X11GlobalShortcuts() override {
    if (thread_.joinable()) {
      call([this] {
        stopping_ = true;
        return Status{};
      });
      thread_.join();
    }
    if (display_) XCloseDisplay(display_);
    if (wake_ >= 0) close(wake_);
  }

  void set_handler(ShortcutHandler handler) override {
    std::lock_guard lock(handler_mutex_);
    handler_ = std::move(handler);
  }

  Status register_shortcut(std::string_view text) override {
    auto parsed = parse_shortcut(text);
    if (!parsed) return fail(parsed.error());
    return call([this, p = *parsed, t = std::string(text)] { return grab(p, t); });
  }

  Status unregister_shortcut(std::string_view text) override {
    auto parsed = parse_shortcut(text);
    if (!parsed) return fail(parsed.error());
    return call([this, p = *parsed, t = std::string(text)]() -> Status {
      auto it = grabs_.find(key_of(p));
      if (it == grabs_.end()) return fail("shortcut " + t + " is not registered");
      ungrab(it->second.keycode, it->second.modifiers);
      grabs_.erase(it);
      return {};
    });
  }

  void unregister_all() override {
    (void)call([this] {
      for (auto& [k, g] : grabs_) ungrab(g.keycode, g.modifiers);
      grabs_.clear();
      return Status{};
    });
  }

  bool is_registered(std::string_view text) const override {
    auto parsed = parse_shortcut(text);
    if (!parsed) return false;
    bool found = false;
    (void)const_cast<X11GlobalShortcuts*>(this)->call([&]() {
      found = grabs_.count(key_of(*parsed)) > 0;
      return Status{};
    });
    return found;
  }

 private:
  using Key = std::pair<unsigned, std::string>;  // modifier bits and code name
  static Key key_of(const ParsedShortcut& p) { return {p.modifiers, p.code}; }

  // Runs `job` on the facility's thread and waits for its answer.
  Status call(std::function<Status()> job) {
    if (!display_ || !thread_.joinable()) return fail("global shortcuts are unavailable: no X display");
    if (std::this_thread::get_id() == thread_.get_id()) return job();
    std::promise<Status> done;
    auto fut = done.get_future();
    {
      std::lock_guard lock(queue_mutex_);
      queue_.push_back([&] { done.set_value(job()); });
    }
    std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    return fut.get();
  }

  KeyCode keycode_for(KeySym sym) {
    int min = 0, max = 0;
    XDisplayKeycodes(display_, &min, &max);
    // XKeysymToKeycode answers only the first match and 0 (AnyKey) when none: walk the table.
    for (int k = min; k <= max; ++k)
      if (XkbKeycodeToKeysym(display_, static_cast<KeyCode>(k), 0, 0) == sym) return static_cast<KeyCode>(k);
    return 0;
  }

  Status grab(const ParsedShortcut& p, const std::string& text) {
    if (grabs_.count(key_of(p))) return fail("shortcut " + text + " is already registered");
    KeySym sym = keysym_for(p.key);
    KeyCode code = sym == NoSymbol ? 0 : keycode_for(sym);
    if (code == 0) return fail("invalid shortcut: key " + p.key + " is not on this keyboard");
    unsigned mods = x_modifiers(p.modifiers);
    std::vector<xcb_void_cookie_t> cookies;
    for (unsigned lock : LOCK_COMBINATIONS)
      cookies.push_back(xcb_grab_key_checked(connection_, 1, root_, static_cast<uint16_t>(mods | lock), code,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool refused = false;
    for (auto c : cookies) {
      if (xcb_generic_error_t* e = xcb_request_check(connection_, c)) {
        refused = true;
        free(e);
      }
    }
    if (refused) {
      ungrab(code, mods);
      return fail("shortcut " + text + " is already taken by another program");
    }
    grabs_[key_of(p)] = Grab{code, mods, canonical_shortcut(p)};
    return {};
  }

  void ungrab(KeyCode code, unsigned mods) {
    for (unsigned lock : LOCK_COMBINATIONS) XUngrabKey(display_, code, mods | lock, root_);
    XSync(display_, False);
  }

  void report(const std::string& canonical, ShortcutState state) {
    ShortcutHandler h;
    {
      std::lock_guard lock(handler_mutex_);
      h = handler_;
    }
    if (h) h(canonical, state);
  }

  void on_key(const XKeyEvent& ev, bool pressed) {
    unsigned mods = ev.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
    for (auto& [k, g] : grabs_) {
      if (g.keycode != ev.keycode) continue;
      if (pressed && g.modifiers == mods && !g.down) {
        g.down = true;
        report(g.canonical, ShortcutState::Pressed);
      } else if (!pressed && g.down) {
        // The modifiers may already be up when the key is released.
        g.down = false;
        report(g.canonical, ShortcutState::Released);
      }
    }
  }

  void loop() {
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
    while (!stopping_) {
      while (XPending(display_)) {
        XEvent ev;
        XNextEvent(display_, &ev);
        if (ev.type == KeyPress || ev.type == KeyRelease) on_key(ev.xkey, ev.type == KeyPress);
        else if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
      }
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard lock(queue_mutex_);
        jobs.swap(queue_);
      }
      for (auto& j : jobs) j();
      if (stopping_) break;
      if (XPending(display_)) continue;
      // Sleeps until the server or a caller has something; no timer of our own.
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        std::uint64_t n;
        (void)!read(wake_, &n, sizeof n);
      }
    }
    // Answer callers that queued work after the end.
    std::lock_guard lock(queue_mutex_);
    for (auto& j : queue_) j();
    queue_.clear();
  }

  Display* display_ = nullptr;
  xcb_connection_t* connection_ = nullptr;
  Window root_ = 0;
  int wake_ = -1;
  std::thread thread_;
  bool stopping_ = false;  // touched on the facility's thread only
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  std::mutex handler_mutex_;
  ShortcutHandler handler_;
  std::map<Key, Grab> grabs_;  // facility thread only
};
}  // namespace

std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts() { return std::make_unique<X11GlobalShortcuts>(); }

}  // namespace kestrova::platform
