#include "platform/linux/x11_input_thread.hpp"
// After the X headers (x11_input_thread.hpp takes back their Status macro).
#include "platform/linux/x11_global_shortcuts.hpp"

#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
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

class X11ShortcutGrabs final : public X11GlobalShortcuts, X11InputClient {
 public:
  explicit X11ShortcutGrabs(std::shared_ptr<X11Input> input) : input_(std::move(input)), in_(input_->thread()) {
    if (!in_.start()) return;
    in_.run([this] {
      XSelectInput(in_.display(), in_.root(), KeyPressMask | KeyReleaseMask);
      XFlush(in_.display());
      in_.attach(*this);
    });
    available_ = true;
  }

  ~X11ShortcutGrabs() override {
    if (!available_) return;
    // The connection may serve the hook on: give back what is ours.
    in_.run([this] {
      if (holds_keyboard()) {
        XAllowEvents(in_.display(), AsyncKeyboard, CurrentTime);
        XUngrabKeyboard(in_.display(), CurrentTime);
      }
      for (auto& [k, g] : grabs_) ungrab(g.keycode, g.modifiers);
      grabs_.clear();
      XSelectInput(in_.display(), in_.root(), NoEventMask);
      XSync(in_.display(), False);
      in_.detach(*this);
    });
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
    if (available_) input_->release_keyboard_grabs();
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

  // Runs `job` on the input thread and waits for its answer.
  Status call(const std::function<Status()>& job) {
    if (!available_) return fail("global shortcuts are unavailable: no X display");
    Status answer;
    in_.run([&] { answer = job(); });
    return answer;
  }

  Status grab(const ParsedShortcut& p, const std::string& text) {
    if (grabs_.count(key_of(p))) return fail("shortcut " + text + " is already registered");
    KeySym sym = keysym_for(p.code);
    KeyCode code = sym == NoSymbol ? 0 : in_.keycode_of(sym);
    if (code == 0) return fail("invalid shortcut: key " + p.code + " is not on this keyboard");
    unsigned mods = x_modifiers(p.modifiers);
    // The hook's grabs are of this connection too, and the server would not refuse us those.
    for (unsigned lock : LOCK_COMBINATIONS)
      if (in_.others_hold(*this, code, mods | lock))
        return fail("shortcut " + text + " is already taken by another program");
    std::vector<xcb_void_cookie_t> cookies;
    for (unsigned lock : LOCK_COMBINATIONS)
      // The keyboard freezes at each activation until on_key decides: an auto-repeat of a key
      // whose grab was ended is handed on to the focused window instead of grabbing again.
      cookies.push_back(xcb_grab_key_checked(in_.connection(), 1, in_.root(), static_cast<uint16_t>(mods | lock), code,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC));
    // BadAccess: another client holds the key with these modifiers. Any other error is a failure
    // of our own request, not a conflict.
    bool taken = false;
    int other_error = 0;
    for (auto c : cookies) {
      if (xcb_generic_error_t* e = xcb_request_check(in_.connection(), c)) {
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
    for (unsigned lock : LOCK_COMBINATIONS) XUngrabKey(in_.display(), code, mods | lock, in_.root());
    XSync(in_.display(), False);
  }

  void report(const std::string& canonical, ShortcutState state) {
    ShortcutHandler h;
    {
      std::lock_guard lock(handler_mutex_);
      h = handler_;
    }
    if (h) h(canonical, state);
  }

  static unsigned modifiers_of(const XKeyEvent& ev) { return ev.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask); }

  // A shortcut that is down with its grab has the whole keyboard.
  bool holds_keyboard() const {
    for (auto& [k, g] : grabs_)
      if (g.down && !g.let_go) return true;
    return false;
  }

  Claim claim(const XKeyEvent& ev, bool pressed) const override {
    if (holds_keyboard()) return Claim::Keyboard;
    const unsigned mods = modifiers_of(ev);
    for (auto& [k, g] : grabs_) {
      if (g.keycode != ev.keycode) continue;
      if (pressed ? g.let_go || (g.modifiers == mods && !g.down) : g.down) return Claim::Combination;
    }
    return Claim::Nothing;
  }

  bool holds_grab(KeyCode code, std::optional<unsigned> modifiers) const override {
    for (auto& [k, g] : grabs_) {
      if (g.keycode != code) continue;
      if (!modifiers) return true;
      for (unsigned lock : LOCK_COMBINATIONS)
        if ((g.modifiers | lock) == *modifiers) return true;
    }
    return false;
  }

  void on_key(const XKeyEvent& ev, bool pressed) override {
    unsigned mods = modifiers_of(ev);
    bool replayed = false;
    for (auto& [k, g] : grabs_) {
      if (g.keycode != ev.keycode) continue;
      if (pressed && g.let_go) {
        XAllowEvents(in_.display(), ReplayKeyboard, CurrentTime);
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
    if (!replayed) XAllowEvents(in_.display(), AsyncKeyboard, CurrentTime);
    XFlush(in_.display());
  }

  void let_go_of_keyboard() override {
    // Whether or not the press has reached us yet: ungrabbing what we do not hold does nothing.
    XAllowEvents(in_.display(), AsyncKeyboard, CurrentTime);
    XUngrabKeyboard(in_.display(), CurrentTime);
    XSync(in_.display(), False);
    // The release of a shortcut held now goes to the focused window: this press reports none.
    for (auto& [k, g] : grabs_)
      if (g.down) g.let_go = true;
  }

  // A held shortcut whose grab was ended releases unseen: its key going up ends the hold.
  bool watch_released() override {
    bool any = false;
    char keys[32] = {};
    for (auto& [k, g] : grabs_) {
      if (!g.let_go) continue;
      if (!any) XQueryKeymap(in_.display(), keys);
      any = true;
      if (!X11Input::Thread::is_down(keys, g.keycode)) g.let_go = g.down = false;
    }
    for (auto& [k, g] : grabs_)
      if (g.let_go) return true;
    return false;
  }

  std::shared_ptr<X11Input> input_;
  X11Input::Thread& in_;
  bool available_ = false;
  std::mutex handler_mutex_;
  ShortcutHandler handler_;
  std::map<Key, Grab> grabs_;  // input thread only
};
}  // namespace

std::unique_ptr<X11GlobalShortcuts> make_x11_global_shortcuts(std::shared_ptr<X11Input> input) {
  return std::make_unique<X11ShortcutGrabs>(input ? std::move(input) : std::make_shared<X11Input>());
}

}  // namespace kestrova::platform
