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
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shortcut_text.hpp"

namespace kestrova::platform {

namespace {
constexpr unsigned NUM_LOCK = Mod2Mask;
constexpr std::array<unsigned, 4> LOCK_COMBINATIONS = {0, LockMask, NUM_LOCK, LockMask | NUM_LOCK};

// The keysym a key's code name stands for on the unshifted level of the keyboard map.
KeySym keysym_for(const std::string& code) {
  static const std::map<std::string, KeySym, std::less<>> named = {
      {"Space", XK_space},         {"Enter", XK_Return},          {"Tab", XK_Tab},
      {"Escape", XK_Escape},       {"Backspace", XK_BackSpace},   {"Delete", XK_Delete},
      {"Insert", XK_Insert},       {"Home", XK_Home},             {"End", XK_End},
      {"PageUp", XK_Prior},        {"PageDown", XK_Next},         {"ArrowUp", XK_Up},
      {"ArrowDown", XK_Down},      {"ArrowLeft", XK_Left},        {"ArrowRight", XK_Right},
      {"Minus", XK_minus},         {"Equal", XK_equal},           {"Comma", XK_comma},
      {"Period", XK_period},       {"Slash", XK_slash},           {"Backslash", XK_backslash},
      {"Semicolon", XK_semicolon}, {"Quote", XK_apostrophe},      {"Backquote", XK_grave},
      {"BracketLeft", XK_bracketleft}, {"BracketRight", XK_bracketright},
      {"NumpadAdd", XK_KP_Add},    {"NumpadSubtract", XK_KP_Subtract}, {"NumpadMultiply", XK_KP_Multiply},
      {"NumpadDivide", XK_KP_Divide}, {"NumpadDecimal", XK_KP_Decimal}, {"PrintScreen", XK_Print},
      {"Pause", XK_Pause},         {"ScrollLock", XK_Scroll_Lock}, {"ContextMenu", XK_Menu},
  };
  if (code.size() == 4 && code.starts_with("Key")) return XK_a + (code[3] - 'A');
  if (code.size() == 6 && code.starts_with("Digit")) return XK_0 + (code[5] - '0');
  // The keypad's digits sit on its Num Lock level; its unshifted level holds the cursor keys.
  if (code.size() == 7 && code.starts_with("Numpad")) {
    static constexpr KeySym keypad[] = {XK_KP_Insert, XK_KP_End,  XK_KP_Down, XK_KP_Next,  XK_KP_Left,
                                        XK_KP_Begin,  XK_KP_Right, XK_KP_Home, XK_KP_Up,   XK_KP_Prior};
    return keypad[code[6] - '0'];
  }
  if (code.size() >= 2 && code[0] == 'F' && code[1] >= '1' && code[1] <= '9') return XK_F1 + (std::stoi(code.substr(1)) - 1);
  auto it = named.find(code);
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
  bool let_go = false;  // its grab was ended while it was held: what it does until it is up is not ours
};

// How often a held shortcut whose grab was ended is checked for its release.
constexpr int RELEASE_POLL_MS = 20;

class X11ShortcutGrabs final : public X11GlobalShortcuts {
 public:
  X11ShortcutGrabs() {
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

  ~X11ShortcutGrabs() override {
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

  void release_keyboard_grab() override {
    (void)call([this] {
      // Whether or not the press has reached us yet: ungrabbing what we do not hold does nothing.
      XAllowEvents(display_, AsyncKeyboard, CurrentTime);
      XUngrabKeyboard(display_, CurrentTime);
      XSync(display_, False);
      // The release of a shortcut held now goes to the focused window: this press reports none.
      for (auto& [k, g] : grabs_)
        if (g.down) g.let_go = true;
      return Status{};
    });
  }

  bool is_registered(std::string_view text) const override {
    auto parsed = parse_shortcut(text);
    if (!parsed) return false;
    bool found = false;
    (void)const_cast<X11ShortcutGrabs*>(this)->call([&]() {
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
    KeySym sym = keysym_for(p.code);
    KeyCode code = sym == NoSymbol ? 0 : keycode_for(sym);
    if (code == 0) return fail("invalid shortcut: key " + p.code + " is not on this keyboard");
    unsigned mods = x_modifiers(p.modifiers);
    std::vector<xcb_void_cookie_t> cookies;
    for (unsigned lock : LOCK_COMBINATIONS)
      // The keyboard freezes at each activation until on_key decides: an auto-repeat of a key
      // whose grab was ended is handed on to the focused window instead of grabbing again.
      cookies.push_back(xcb_grab_key_checked(connection_, 1, root_, static_cast<uint16_t>(mods | lock), code,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC));
    // BadAccess: another client holds the key with these modifiers. Any other error is a failure
    // of our own request, not a conflict.
    bool taken = false;
    int other_error = 0;
    for (auto c : cookies) {
      if (xcb_generic_error_t* e = xcb_request_check(connection_, c)) {
        if (e->error_code == BadAccess) taken = true;
        else other_error = e->error_code;
        free(e);
      }
    }
    if (taken || other_error) {
      ungrab(code, mods);
      if (taken) return fail("shortcut " + text + " is already taken by another program");
      return fail("failed to grab shortcut " + text + ": X error " + std::to_string(other_error));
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
    bool replayed = false;
    for (auto& [k, g] : grabs_) {
      if (g.keycode != ev.keycode) continue;
      if (pressed && g.let_go) {
        XAllowEvents(display_, ReplayKeyboard, CurrentTime);
        replayed = true;
      } else if (pressed && g.modifiers == mods && !g.down) {
        g.down = true;
        report(g.canonical, ShortcutState::Pressed);
      } else if (!pressed && g.down) {
        // The modifiers may already be up when the key is released.
        g.down = false;
        if (!std::exchange(g.let_go, false)) report(g.canonical, ShortcutState::Released);
      }
    }
    if (!replayed) XAllowEvents(display_, AsyncKeyboard, CurrentTime);
    XFlush(display_);
  }

  // A held shortcut whose grab was ended releases unseen: its key going up ends the hold.
  bool poll_let_go() {
    bool any = false;
    char keys[32] = {};
    for (auto& [k, g] : grabs_) {
      if (!g.let_go) continue;
      if (!any) XQueryKeymap(display_, keys);
      any = true;
      if (!(keys[g.keycode / 8] & (1 << (g.keycode % 8)))) g.let_go = g.down = false;
    }
    for (auto& [k, g] : grabs_)
      if (g.let_go) return true;
    return false;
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
      const bool watching = poll_let_go();
      if (XPending(display_)) continue;
      // Sleeps until the server or a caller has something, or the next look at a held key.
      if (poll(fds, 2, watching ? RELEASE_POLL_MS : -1) < 0 && errno != EINTR) break;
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

std::unique_ptr<X11GlobalShortcuts> make_x11_global_shortcuts() { return std::make_unique<X11ShortcutGrabs>(); }

}  // namespace kestrova::platform
