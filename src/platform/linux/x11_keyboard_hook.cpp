#include "platform/linux/x11_input_thread.hpp"
// After the X headers (x11_input_thread.hpp takes back their Status macro).
#include "platform/linux/x11_keyboard_hook.hpp"

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

namespace kestrova::platform {

namespace {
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

// One of our keys: its keycode, and the modifier combinations the server granted us for it.
struct KeyGrab {
  KeyCode code = 0;
  bool grabbed = false;
  std::bitset<256> modifiers;
};
}  // namespace

struct X11KeyboardHook::Impl final : X11InputClient {
  std::shared_ptr<X11Input> input;
  X11Input::Thread& in;
  std::atomic<bool> installed{false};
  KeyHookProc proc;
  RunOnMain run_on_main;
  std::atomic<bool> want_right_alt{false};
  std::atomic<bool> want_escape{false};

  // Input thread only, once installed.
  Display* display = nullptr;
  Window root = 0;
  KeyGrab right_alt;
  KeyGrab escape;
  // Keys of ours that went down and have not come up, and whether we still hold the keyboard for
  // them: while we do, their release comes to us and never reaches the focused window.
  std::vector<KeyCode> held;
  enum class Hold { Free, Grabbed, Lost } hold = Hold::Free;

  explicit Impl(std::shared_ptr<X11Input> shared) : input(std::move(shared)), in(input->thread()) {}

  ~Impl() {
    if (!installed) return;
    // The connection may serve the shortcuts on: give back what is ours.
    in.run([this] {
      if (hold == Hold::Grabbed) let_go();
      if (right_alt.grabbed) set_grab(right_alt, false);
      if (escape.grabbed) set_grab(escape, false);
      in.detach(*this);
    });
  }

  void post_apply() {
    if (installed) in.post([this] { apply(); });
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
    return found ? found : in.keycode_of(XK_Alt_R);
  }

  void resolve_keys() {
    right_alt.code = find_right_alt();
    escape.code = in.keycode_of(XK_Escape);
  }

  // The key whatever other modifiers are held; when AnyModifier is refused (another client holds
  // one combination, as openbox does Alt+Escape), every combination the server grants. The
  // combinations a shortcut of this connection holds stay the shortcut's.
  void grab_with_any_modifiers(KeyGrab& key) {
    xcb_connection_t* c = in.connection();
    const bool shared = in.others_hold(*this, key.code, std::nullopt);
    if (!shared && granted(c, grab(c, root, XCB_MOD_MASK_ANY, key.code))) {
      key.modifiers.set();
      return;
    }
    std::vector<std::pair<unsigned, xcb_void_cookie_t>> cookies;
    for (unsigned mods = 0; mods <= 0xFF; ++mods)
      if (!shared || !in.others_hold(*this, key.code, mods)) cookies.emplace_back(mods, grab(c, root, std::uint16_t(mods), key.code));
    for (auto [mods, cookie] : cookies) key.modifiers.set(mods, granted(c, cookie));
  }

  // Right Alt, and Escape while a recording runs, are ours whatever other modifiers are held.
  void set_grab(KeyGrab& key, bool wanted) {
    if (wanted) {
      grab_with_any_modifiers(key);
    } else if (!in.others_hold(*this, key.code, std::nullopt)) {
      XUngrabKey(display, key.code, AnyModifier, root);
      XSync(display, False);
      key.modifiers.reset();
    } else {
      for (unsigned mods = 0; mods <= 0xFF; ++mods)
        if (key.modifiers[mods]) XUngrabKey(display, key.code, mods, root);
      XSync(display, False);
      key.modifiers.reset();
    }
    key.grabbed = wanted;
  }

  // Brings the grabs in line with what is wanted.
  void apply() {
    if (right_alt.code && want_right_alt.load() != right_alt.grabbed) set_grab(right_alt, !right_alt.grabbed);
    if (escape.code && want_escape.load() != escape.grabbed) set_grab(escape, !escape.grabbed);
  }

  void on_keyboard_mapping() override {
    // Keycodes may mean other keys now: forget what is held.
    if (hold == Hold::Grabbed) let_go();
    held.clear();
    hold = Hold::Free;
    if (right_alt.grabbed) set_grab(right_alt, false);
    if (escape.grabbed) set_grab(escape, false);
    resolve_keys();
    apply();
  }

  void report(KeyCode code, bool pressed) {
    const std::uint32_t vk = code == right_alt.code ? VK_RMENU_KEY : VK_ESCAPE_KEY;
    HookKeyEvent event{vk, pressed ? KeyAction::Down : KeyAction::Up, take_synthesized_key(code, pressed),
                       vk == VK_RMENU_KEY};
    auto job = [p = proc, event] { (void)p(event); };
    if (run_on_main) run_on_main(std::move(job));
    else job();
  }

  bool is_held(KeyCode code) const { return std::find(held.begin(), held.end(), code) != held.end(); }

  bool ours(KeyCode code) const {
    if (code == 0) return false;
    if (code == right_alt.code) return right_alt.grabbed || is_held(code);
    if (code == escape.code) return escape.grabbed || is_held(code);
    return false;
  }

  Claim claim(const XKeyEvent& ev, bool) const override {
    if (hold == Hold::Grabbed) return Claim::Keyboard;
    if (ours(static_cast<KeyCode>(ev.keycode)) || !held.empty()) return Claim::Key;
    return Claim::Nothing;
  }

  bool holds_grab(KeyCode code, std::optional<unsigned> modifiers) const override {
    for (const KeyGrab* key : {&right_alt, &escape}) {
      if (code == 0 || key->code != code) continue;
      if (!modifiers) return key->modifiers.any();
      return *modifiers < 256 && key->modifiers[*modifiers];
    }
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
      if (X11Input::Thread::is_down(keys, code)) return false;
      report(code, false);
      return true;
    });
  }

  // Every key event reaches us only through a grab of ours, with the keyboard frozen behind it.
  void on_key(const XKeyEvent& ev, bool pressed) override {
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
  void let_go_of_keyboard() override {
    if (hold == Hold::Grabbed) let_go();
  }

  bool watch_released() override {
    if (hold != Hold::Lost) return false;
    check_released();
    if (held.empty()) hold = Hold::Free;
    return hold == Hold::Lost;
  }
};

X11KeyboardHook::X11KeyboardHook(std::shared_ptr<X11Input> input)
    : impl_(std::make_unique<Impl>(input ? std::move(input) : std::make_shared<X11Input>())) {}
X11KeyboardHook::~X11KeyboardHook() = default;

Status X11KeyboardHook::install(KeyHookProc proc, RunOnMain run_on_main) {
  auto& d = *impl_;
  if (d.installed) return fail("keyboard hook is already installed");
  if (auto started = d.in.start(); !started) return fail("failed to install keyboard hook: " + started.error());
  d.proc = std::move(proc);
  d.run_on_main = std::move(run_on_main);
  bool found = false;
  d.in.run([&d, &found] {
    d.display = d.in.display();
    d.root = d.in.root();
    d.resolve_keys();
    found = d.right_alt.code != 0;
    if (!found) return;
    d.in.attach(d);
    d.installed = true;
    d.apply();
  });
  if (!found) return fail("failed to install keyboard hook: the keyboard has no Right Alt key");
  return {};
}

void X11KeyboardHook::want_right_alt(bool wanted) {
  impl_->want_right_alt = wanted;
  impl_->post_apply();
}

void X11KeyboardHook::want_escape(bool wanted) {
  impl_->want_escape = wanted;
  impl_->post_apply();
}

void X11KeyboardHook::release_keyboard_grab() {
  if (impl_->installed) impl_->input->release_keyboard_grabs();
}

void X11KeyboardHook::settle() {
  if (impl_->installed) impl_->in.run([] {});
}

std::unique_ptr<X11KeyboardHook> make_x11_keyboard_hook(std::shared_ptr<X11Input> input) {
  return std::make_unique<X11KeyboardHook>(std::move(input));
}

}  // namespace kestrova::platform
