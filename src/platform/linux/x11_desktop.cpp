// X11 back end of the desktop, over XCB: every request answers its own error, so a window that
// vanishes under a query costs nothing and no process-wide Xlib error handler (shared with GTK)
// is involved.
#include "platform/linux/x11_desktop.hpp"

#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "platform/keyboard_hook.hpp"

namespace kestrova::platform {

namespace {

using Keysym = std::uint32_t;
constexpr Keysym XK_v = 0x0076;
constexpr Keysym XK_Insert = 0xff63;
constexpr Keysym XK_Shift_L = 0xffe1, XK_Shift_R = 0xffe2;
constexpr Keysym XK_Control_L = 0xffe3, XK_Control_R = 0xffe4;
constexpr Keysym XK_Alt_L = 0xffe9, XK_Alt_R = 0xffea, XK_Meta_L = 0xffe7, XK_Meta_R = 0xffe8;
constexpr Keysym XK_ISO_Level3_Shift = 0xfe03;  // Right Alt on many layouts ("AltGr")
constexpr Keysym XK_Num_Lock = 0xff7f;

constexpr std::uint32_t ICONIC_STATE = 3;  // WM_STATE of a minimised window (ICCCM)

constexpr auto ACTIVATION_WAIT = std::chrono::milliseconds(200);
constexpr auto ACTIVATION_POLL = std::chrono::milliseconds(10);
// How long the server may take to act on our release of a held modifier.
constexpr auto RELEASE_WAIT = std::chrono::milliseconds(50);
constexpr auto RELEASE_POLL = std::chrono::milliseconds(2);

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> take(T* reply) {
  return Reply<T>(reply, &std::free);
}

struct Property {
  xcb_atom_t type = XCB_NONE;
  std::uint8_t format = 0;
  std::string bytes;
  std::vector<std::uint32_t> values32() const {
    std::vector<std::uint32_t> out(format == 32 ? bytes.size() / 4 : 0);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
};

// ICCCM STRING properties are Latin-1.
std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  for (unsigned char c : s) text::append_utf8(out, c);
  return out;
}

struct KeyboardMap {
  xcb_keycode_t min = 0;
  int per_keycode = 0;
  std::vector<xcb_keysym_t> syms;

  Keysym at(xcb_keycode_t code, int column) const {
    std::size_t i = std::size_t(code - min) * per_keycode + column;
    return column < per_keycode && i < syms.size() ? syms[i] : 0;
  }
  int count() const { return per_keycode ? int(syms.size() / per_keycode) : 0; }
  // Keycodes whose unshifted symbol is one of `wanted`.
  std::vector<xcb_keycode_t> find(std::initializer_list<Keysym> wanted) const {
    std::vector<xcb_keycode_t> out;
    for (int k = 0; k < count(); ++k) {
      auto code = xcb_keycode_t(min + k);
      if (std::find(wanted.begin(), wanted.end(), at(code, 0)) != wanted.end()) out.push_back(code);
    }
    return out;
  }
};

// Which modifier bits each keycode sets, and which bits are locks (Caps Lock, Num Lock) that the
// server's state may hold without any key down.
struct ModifierMap {
  std::array<std::uint8_t, 256> bits_of{};
  std::uint8_t lock_bits = XCB_MOD_MASK_LOCK;
};

// XTest key events. The server combines synthesised keys with the modifiers that are down (a
// hotkey key still held: Right Alt turns Ctrl+V into Ctrl+Alt+V), so before the first key goes
// down every held modifier key is let up, and when the injector is discarded those are pressed
// again, as X11 tools do around typed text. From the first key down until then the server is
// held: keys that other clients synthesise (remote desktops, test drivers) come before or after
// the whole sequence, never between, where a press would combine with our keys and a release of a
// key we let up would be lost and leave it down once we press it again. Our keyboard hook is told
// which events are ours.
class XTestInjector final : public KeyInjector {
 public:
  XTestInjector(xcb_connection_t* c, xcb_window_t root, std::array<std::pair<std::uint16_t, xcb_keycode_t>, 5> codes,
                ModifierMap modifiers)
      : c_(c), root_(root), codes_(codes), modifiers_(modifiers) {}
  ~XTestInjector() override;
  Status send(std::span<const KeyEvent> events) override;

 private:
  Status fake(xcb_keycode_t code, bool down);
  std::optional<std::array<std::uint8_t, 32>> keymap();
  static bool is_down(const std::array<std::uint8_t, 32>& keys, xcb_keycode_t code) {
    return keys[code / 8] & (1u << (code % 8));
  }
  void clear_held_modifiers();
  // Names a modifier in the server's state now that the keys pressed by us do not account for.
  std::string combining_modifier();

  xcb_connection_t* c_;
  xcb_window_t root_;
  std::array<std::pair<std::uint16_t, xcb_keycode_t>, 5> codes_;  // virtual key, keycode (0: none)
  ModifierMap modifiers_;
  bool cleared_ = false;
  std::vector<xcb_keycode_t> taken_away_;  // held modifier keys let up, to be put back
  std::vector<xcb_keycode_t> pressed_;     // modifier keys we hold down now
};

class X11Desktop final : public Desktop {
 public:
  explicit X11Desktop(X11DesktopOptions options) : options_(std::move(options)) {
    int screen_number = 0;
    c_ = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c_)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return;
    root_ = it.data->root;
    net_active_window_ = atom("_NET_ACTIVE_WINDOW");
    net_wm_pid_ = atom("_NET_WM_PID");
    net_wm_name_ = atom("_NET_WM_NAME");
    utf8_string_ = atom("UTF8_STRING");
    net_wm_window_type_ = atom("_NET_WM_WINDOW_TYPE");
    type_desktop_ = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    type_dock_ = atom("_NET_WM_WINDOW_TYPE_DOCK");
    wm_state_ = atom("WM_STATE");
    net_wm_state_ = atom("_NET_WM_STATE");
    net_wm_state_hidden_ = atom("_NET_WM_STATE_HIDDEN");
    connected_ = true;
  }
  ~X11Desktop() override { xcb_disconnect(c_); }

  WindowHandle foreground_window() override {
    if (!connected_) return 0;
    drain_events();
    // A window manager publishes the active client window; 0 while the focus changes means none.
    if (auto active = get_property(root_, net_active_window_, XCB_ATOM_WINDOW, 1); active && active->type != XCB_NONE) {
      auto v = active->values32();
      return v.empty() ? 0 : v[0];
    }
    // No window manager: the top-level that holds the input focus.
    auto focus = take(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return 0;
    return top_level_of(focus->focus);
  }

  bool is_window(WindowHandle window) override {
    if (!connected_ || window == 0 || window > UINT32_MAX) return false;
    return bool(take(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, xcb_window_t(window)), nullptr)));
  }

  std::uint32_t window_process_id(WindowHandle window) override {
    auto p = get_property(window, net_wm_pid_, XCB_ATOM_CARDINAL, 1);
    auto v = p ? p->values32() : std::vector<std::uint32_t>{};
    return v.empty() ? 0 : v[0];
  }

  std::uint32_t current_process_id() override { return std::uint32_t(getpid()); }

  std::optional<std::string> class_name(WindowHandle window) override {
    // "instance\0class\0": the class part.
    auto p = get_property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256);
    if (!p || p->format != 8) return std::nullopt;
    auto nul = p->bytes.find('\0');
    if (nul == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(p->bytes).substr(nul + 1);
    return latin1_to_utf8(rest.substr(0, rest.find('\0')));
  }

  std::optional<std::string> window_title(WindowHandle window) override {
    auto p = get_property(window, net_wm_name_, utf8_string_, 4096);
    if (!p || p->format != 8 || p->bytes.empty()) return std::nullopt;
    return text::to_valid_utf8(p->bytes);
  }

  bool is_desktop_shell(WindowHandle window) override {
    if (!connected_ || window == 0) return false;
    if (window == root_) return true;
    auto p = get_property(window, net_wm_window_type_, XCB_ATOM_ATOM, 32);
    if (!p) return false;
    for (auto type : p->values32())
      if (type == type_desktop_ || type == type_dock_) return true;
    return false;
  }

  bool is_minimized(WindowHandle window) override {
    if (!connected_ || window == 0) return false;
    if (auto p = get_property(window, wm_state_, wm_state_, 1)) {
      auto v = p->values32();
      if (!v.empty() && v[0] == ICONIC_STATE) return true;
    }
    auto p = get_property(window, net_wm_state_, XCB_ATOM_ATOM, 32);
    if (!p) return false;
    auto states = p->values32();
    return std::find(states.begin(), states.end(), net_wm_state_hidden_) != states.end();
  }

  PasteKeys paste_keys(WindowHandle window) override {
    auto p = get_property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256);
    if (!p || p->format != 8) return PasteKeys::CtrlV;
    std::string_view bytes = p->bytes;
    std::string_view instance = bytes.substr(0, bytes.find('\0'));
    std::string_view rest = instance.size() < bytes.size() ? bytes.substr(instance.size() + 1) : std::string_view();
    return x11_paste_keys(instance, rest.substr(0, rest.find('\0')));
  }

  // X11 has no foreground lock.
  bool allow_set_foreground(std::uint32_t) override { return true; }

  bool set_foreground(WindowHandle window) override {
    if (!is_window(window)) return false;
    auto w = xcb_window_t(window);
    bool managed = get_property(root_, net_active_window_, XCB_ATOM_WINDOW, 1).value_or(Property{}).type != XCB_NONE;
    if (managed) {
      xcb_client_message_event_t ev{};
      ev.response_type = XCB_CLIENT_MESSAGE;
      ev.format = 32;
      ev.window = w;
      ev.type = net_active_window_;
      ev.data.data32[0] = 2;  // source: a pager, which window managers obey without focus-stealing checks
      ev.data.data32[1] = XCB_CURRENT_TIME;
      ev.data.data32[2] = std::uint32_t(foreground_window());
      auto cookie = xcb_send_event_checked(c_, 0, root_,
                                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                           reinterpret_cast<const char*>(&ev));
      if (auto error = take(xcb_request_check(c_, cookie))) return false;
    } else {
      std::uint32_t above = XCB_STACK_MODE_ABOVE;
      xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
      auto cookie = xcb_set_input_focus_checked(c_, XCB_INPUT_FOCUS_PARENT, w, XCB_CURRENT_TIME);
      if (auto error = take(xcb_request_check(c_, cookie))) return false;
    }
    // Only a change that happened counts: a window manager may refuse or ignore the request.
    auto deadline = std::chrono::steady_clock::now() + ACTIVATION_WAIT;
    while (true) {
      if (foreground_window() == window) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(ACTIVATION_POLL);
    }
  }

  bool key_down(std::uint16_t virtual_key) override {
    if (!connected_) return false;
    auto map = keyboard_map();
    std::vector<xcb_keycode_t> codes;
    if (virtual_key == VK_CONTROL_KEY)
      codes = map.find({XK_Control_L, XK_Control_R});
    else if (virtual_key == VK_MENU_KEY)
      codes = map.find({XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R, XK_ISO_Level3_Shift});
    else if (virtual_key == VK_V_KEY)
      codes = map.find({XK_v});
    auto keys = take(xcb_query_keymap_reply(c_, xcb_query_keymap(c_), nullptr));
    if (!keys) return false;
    return std::any_of(codes.begin(), codes.end(), [&](xcb_keycode_t k) { return keys->keys[k / 8] & (1 << (k % 8)); });
  }

  Result<std::unique_ptr<KeyInjector>> open_key_injector() override {
    if (!connected_) return fail("no connection to the X display");
    auto* ext = xcb_get_extension_data(c_, &xcb_test_id);
    if (!ext || !ext->present) return fail("the X server has no XTEST extension");
    auto map = keyboard_map();
    auto first = [&](std::initializer_list<Keysym> wanted) -> xcb_keycode_t {
      auto found = map.find(wanted);
      return found.empty() ? 0 : found.front();
    };
    std::array<std::pair<std::uint16_t, xcb_keycode_t>, 5> codes{{
        {VK_CONTROL_KEY, first({XK_Control_L, XK_Control_R})},
        {VK_SHIFT_KEY, first({XK_Shift_L, XK_Shift_R})},
        {VK_MENU_KEY, first({XK_Alt_L, XK_Alt_R})},
        {VK_V_KEY, first({XK_v})},
        {VK_INSERT_KEY, first({XK_Insert})},
    }};
    if (codes[0].second == 0 || codes[3].second == 0) return fail("the keyboard map has no Ctrl or V key");
    if (options_.release_keyboard_grabs) options_.release_keyboard_grabs();
    return std::unique_ptr<KeyInjector>(std::make_unique<XTestInjector>(c_, root_, codes, modifier_map(map)));
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto r = take(xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : XCB_NONE;
  }

  // None when the window does not exist (or the connection is gone); a Property of type NONE when
  // the window lacks it.
  std::optional<Property> get_property(WindowHandle window, xcb_atom_t name, xcb_atom_t type, std::uint32_t words) {
    if (!connected_ || window == 0 || window > UINT32_MAX || name == XCB_NONE) return std::nullopt;
    auto r = take(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, xcb_window_t(window), name, type, 0, words), nullptr));
    if (!r) return std::nullopt;
    Property p;
    p.type = r->type;
    p.format = r->format;
    if (r->type == type)
      p.bytes.assign(static_cast<const char*>(xcb_get_property_value(r.get())),
                     std::size_t(xcb_get_property_value_length(r.get())));
    else
      p.type = XCB_NONE;
    return p;
  }

  WindowHandle top_level_of(xcb_window_t w) {
    while (w != root_) {
      auto tree = take(xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr));
      if (!tree) return 0;
      if (tree->parent == root_ || tree->parent == XCB_NONE) return w;
      w = tree->parent;
    }
    return root_;
  }

  ModifierMap modifier_map(const KeyboardMap& map) {
    ModifierMap out;
    auto mapping = take(xcb_get_modifier_mapping_reply(c_, xcb_get_modifier_mapping(c_), nullptr));
    if (!mapping) return out;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int per = mapping->keycodes_per_modifier;
    for (int mod = 0; mod < 8; ++mod)
      for (int i = 0; i < per; ++i) {
        const xcb_keycode_t code = codes[mod * per + i];
        if (code == 0) continue;
        out.bits_of[code] |= std::uint8_t(1u << mod);
        // Num Lock is a modifier of its own, whichever one the keyboard map makes it.
        if (map.at(code, 0) == XK_Num_Lock) out.lock_bits |= std::uint8_t(1u << mod);
      }
    return out;
  }

  KeyboardMap keyboard_map() {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    KeyboardMap map;
    map.min = setup->min_keycode;
    auto r = take(xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, std::uint8_t(setup->max_keycode - setup->min_keycode + 1)),
        nullptr));
    if (!r) return map;
    map.per_keycode = r->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.get());
    map.syms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(r.get()));
    return map;
  }

  // MappingNotify reaches every client whether it asked or not; keep the queue empty.
  void drain_events() {
    while (auto* ev = xcb_poll_for_event(c_)) std::free(ev);
  }

  X11DesktopOptions options_;
  xcb_connection_t* c_ = nullptr;
  bool connected_ = false;
  xcb_window_t root_ = XCB_NONE;
  xcb_atom_t net_active_window_ = XCB_NONE, net_wm_pid_ = XCB_NONE, net_wm_name_ = XCB_NONE, utf8_string_ = XCB_NONE;
  xcb_atom_t net_wm_window_type_ = XCB_NONE, type_desktop_ = XCB_NONE, type_dock_ = XCB_NONE;
  xcb_atom_t wm_state_ = XCB_NONE, net_wm_state_ = XCB_NONE, net_wm_state_hidden_ = XCB_NONE;
};

XTestInjector::~XTestInjector() {
  // Put back what was held, unless it is down again already; failures cannot be helped here.
  auto keys = keymap();
  for (xcb_keycode_t code : taken_away_)
    if (!keys || !is_down(*keys, code)) (void)fake(code, true);
  if (cleared_) {
    xcb_ungrab_server(c_);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // a round trip: done
  }
}

Status XTestInjector::fake(xcb_keycode_t code, bool down) {
  // XTest events look typed; tell our keyboard hook which ones are ours.
  note_synthesized_key(code, down);
  auto cookie = xcb_test_fake_input_checked(c_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME,
                                            XCB_NONE, 0, 0, 0);
  if (auto error = take(xcb_request_check(c_, cookie))) {
    withdraw_synthesized_key(code, down);
    return fail("the X server refused a synthetic key event (error " + std::to_string(error->error_code) + ")");
  }
  return {};
}

std::optional<std::array<std::uint8_t, 32>> XTestInjector::keymap() {
  auto reply = take(xcb_query_keymap_reply(c_, xcb_query_keymap(c_), nullptr));
  if (!reply) return std::nullopt;
  std::array<std::uint8_t, 32> keys;
  std::memcpy(keys.data(), reply->keys, keys.size());
  return keys;
}

void XTestInjector::clear_held_modifiers() {
  auto keys = keymap();
  if (!keys) return;
  std::vector<xcb_keycode_t> released;
  for (int code = 0; code < 256; ++code) {
    const auto k = xcb_keycode_t(code);
    if (std::find(pressed_.begin(), pressed_.end(), k) != pressed_.end()) continue;
    if ((modifiers_.bits_of[k] & ~modifiers_.lock_bits) && is_down(*keys, k) && fake(k, false)) released.push_back(k);
  }
  // The server may take a moment to act on the releases. A key that another device holds stays
  // down: it is not ours to put back.
  auto after = keymap();
  const auto deadline = std::chrono::steady_clock::now() + RELEASE_WAIT;
  auto all_up = [&] {
    return after && std::none_of(released.begin(), released.end(), [&](xcb_keycode_t k) { return is_down(*after, k); });
  };
  while (!released.empty() && !all_up() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(RELEASE_POLL);
    after = keymap();
  }
  for (xcb_keycode_t k : released) {
    if (!after || is_down(*after, k)) withdraw_synthesized_key(k, false);
    else if (std::find(taken_away_.begin(), taken_away_.end(), k) == taken_away_.end()) taken_away_.push_back(k);
  }
}

std::string XTestInjector::combining_modifier() {
  auto pointer = take(xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr));
  if (!pointer) return "unknown";
  std::uint8_t ours = modifiers_.lock_bits;
  for (xcb_keycode_t k : pressed_) ours |= modifiers_.bits_of[k];
  const std::uint8_t other = std::uint8_t(pointer->mask & 0xFF) & std::uint8_t(~ours);
  static constexpr const char* NAMES[] = {"Shift", "Lock", "Control", "Mod1", "Mod2", "Mod3", "Mod4", "Mod5"};
  for (int mod = 0; mod < 8; ++mod)
    if (other & (1u << mod)) return NAMES[mod];
  return {};
}

Status XTestInjector::send(std::span<const KeyEvent> events) {
  for (const auto& e : events) {
    xcb_keycode_t code = 0;
    for (auto [vk, keycode] : codes_)
      if (vk == e.virtual_key) code = keycode;
    if (code == 0) return fail("no key for virtual key " + std::to_string(e.virtual_key));
    const bool modifier = modifiers_.bits_of[code] != 0;
    if (e.down && !std::exchange(cleared_, true)) {
      xcb_grab_server(c_);
      clear_held_modifiers();
    }
    // "Pasted" must mean the keys arrived as sent. A modifier pressed since the first key is
    // taken out of the way too.
    if (e.down && !modifier && !combining_modifier().empty()) {
      clear_held_modifiers();
      if (auto held = combining_modifier(); !held.empty())
        return fail("the " + held + " modifier is held: the keys would not paste");
    }
    if (auto sent = fake(code, e.down); !sent) return sent;
    if (modifier) {
      std::erase(pressed_, code);
      if (e.down) pressed_.push_back(code);
    }
  }
  return {};
}

}  // namespace

std::unique_ptr<Desktop> make_x11_desktop(X11DesktopOptions options) {
  return std::make_unique<X11Desktop>(std::move(options));
}

}  // namespace kestrova::platform
