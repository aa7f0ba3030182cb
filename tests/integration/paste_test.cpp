// Text delivery on a real X display with openbox (scripts/desktop-session): the X11 desktop back
// end against GTK windows of another process, and the whole paste sequence into a text view.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "fakes/fake_shell.hpp"
#include "fakes/temp_dir.hpp"
#include "gtk_invoke.hpp"
#include "paste/text_delivery.hpp"
#include "platform/clipboard.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/keyboard_hook.hpp"
#include "platform/linux/posix_clock.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/x11_desktop.hpp"
#include "platform/linux/x11_global_shortcuts.hpp"
#include "platform/linux/x11_input.hpp"
#include "platform/linux/x11_keyboard_hook.hpp"

// Last: Xlib defines Status, Bool and None as macros.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status
#undef Bool
#undef None

namespace kestrova {
namespace {

platform::Clock& real_clock() {
  static const auto clock = platform::make_posix_clock();
  return *clock;
}

using namespace std::chrono_literals;
using platform::WindowHandle;

constexpr const char* TEXT = "你好，世界。";

template <class P>
bool wait_until(P pred, std::chrono::milliseconds timeout = 5s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// GTK on a thread of its own, as the program's main thread would run it: the clipboard owner and
// the program's own windows live there.
class GtkThread {
 public:
  static GtkThread& get() {
    static auto* instance = new GtkThread;  // runs until the process exits
    return *instance;
  }
  void run(std::function<void()> fn) { test_support::invoke_and_wait(std::move(fn)); }

 private:
  GtkThread() {
    std::promise<void> ready;
    std::thread([&ready] {
      gtk_init(nullptr, nullptr);
      g_main_context_acquire(g_main_context_default());
      ready.set_value();
      gtk_main();
    }).detach();
    ready.get_future().wait();
  }
};

class GtkClipboard final : public platform::Clipboard {
 public:
  Status write_text(std::string_view text) override {
    std::string copy(text);
    GtkThread::get().run([&] {
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), copy.data(), int(copy.size()));
    });
    return {};
  }
  Status write_primary_text(std::string_view text) override {
    std::string copy(text);
    GtkThread::get().run([&] {
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), copy.data(), int(copy.size()));
    });
    return {};
  }
};

// One of our own top-level windows (the settings window, say).
class OwnWindow {
 public:
  OwnWindow() {
    GtkThread::get().run([this] {
      window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_title(GTK_WINDOW(window_), "Kestrova");
      gtk_window_set_default_size(GTK_WINDOW(window_), 300, 200);
      gtk_widget_show_all(window_);
      gtk_widget_realize(window_);
      xid_ = gdk_x11_window_get_xid(gtk_widget_get_window(window_));
    });
  }
  ~OwnWindow() {
    GtkThread::get().run([this] { gtk_widget_destroy(window_); });
  }
  WindowHandle xid() const { return xid_; }

 private:
  GtkWidget* window_ = nullptr;
  WindowHandle xid_ = 0;
};

// The helper program in a process of its own.
class TargetWindow {
 public:
  explicit TargetWindow(std::vector<std::string> args, std::filesystem::path out = {}) : out_(std::move(out)) {
    // Built next to this test.
    std::string helper = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "paste_target_window").string();
    const char* exe = helper.c_str();
    if (!out_.empty()) args.insert(args.end(), {"--out", out_.string()});
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      ::close(fds[0]);
      std::vector<char*> argv{const_cast<char*>(exe)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe, argv.data());
      _exit(127);
    }
    ::close(fds[1]);
    stdout_ = fdopen(fds[0], "r");
    char line[64] = {};
    if (!std::fgets(line, sizeof line, stdout_)) throw std::runtime_error("the target window did not start");
    xid_ = std::strtoull(line, nullptr, 10);
  }
  ~TargetWindow() { close(); }
  void close() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::fclose(stdout_);
  }
  WindowHandle xid() const { return xid_; }
  pid_t pid() const { return pid_; }
  std::string text() const { return files::read_file(out_).value_or(""); }

 private:
  std::filesystem::path out_;
  pid_t pid_ = -1;
  FILE* stdout_ = nullptr;
  WindowHandle xid_ = 0;
};

// A terminal emulator from Debian's packages running `cat` into a file, in a UTF-8 locale; the
// terminal's line discipline hands each key on at once.
class Terminal {
 public:
  Terminal(const std::string& program, const std::filesystem::path& out) : out_(out) {
    const std::string shell = "stty -icanon; exec cat > '" + out.string() + "'";
    std::vector<std::string> args = program == "xterm"
                                        ? std::vector<std::string>{"xterm", "-u8", "-e", "sh", "-c", shell}
                                        : std::vector<std::string>{program, "--no-remote", "--command=sh -c \"" + shell + "\""};
    pid_ = fork();
    if (pid_ == 0) {
      setenv("LC_ALL", "C.UTF-8", 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Terminal() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // Its mapped top-level window, once there is one.
  WindowHandle window() {
    WindowHandle found = 0;
    wait_until(
        [&] {
          FILE* p = popen(("xdotool search --onlyvisible --pid " + std::to_string(pid_) + " 2>/dev/null").c_str(), "r");
          if (!p) return false;
          char line[64] = {};
          if (std::fgets(line, sizeof line, p)) found = std::strtoull(line, nullptr, 10);
          pclose(p);
          return found != 0;
        },
        20s);
    return found;
  }
  std::string text() const { return files::read_file(out_).value_or(""); }

 private:
  std::filesystem::path out_;
  pid_t pid_ = -1;
};

std::string clipboard_text() {
  std::string out;
  FILE* p = popen("timeout 5 xclip -o -selection clipboard", "r");
  if (!p) return out;
  char buf[256];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Presses or releases a key by keycode, as a user's keyboard would.
void fake_key(xcb_keycode_t code, bool down) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_test_fake_input(c, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  // A round trip: the event is processed before we go on.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

WindowHandle root_window() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  WindowHandle root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_disconnect(c);
  return root;
}

struct PasteOnX11 : ::testing::Test {
  fakes::TempDir dir;
  std::unique_ptr<platform::Desktop> desktop = platform::make_x11_desktop();
  GtkClipboard clipboard;
  paste::TextDelivery delivery{*desktop, clipboard, real_clock()};

  void bring_to_front(WindowHandle w) {
    if (!wait_until([&] { return desktop->foreground_window() == w; }, 1s)) {
      ASSERT_TRUE(desktop->set_foreground(w));
    }
    ASSERT_EQ(desktop->foreground_window(), w);
  }
  std::string last_reason() { return delivery.diagnostics().snapshot_paste_diagnostics().back().reason; }
};

TEST_F(PasteOnX11, ReadsTheWindowsOfAnotherProgram) {
  TargetWindow target({"--title", " Notes — 笔记 "});
  bring_to_front(target.xid());
  EXPECT_TRUE(desktop->is_window(target.xid()));
  EXPECT_EQ(desktop->window_process_id(target.xid()), std::uint32_t(target.pid()));
  EXPECT_NE(desktop->current_process_id(), std::uint32_t(target.pid()));
  EXPECT_EQ(desktop->class_name(target.xid()), "Kestrova-paste-target");
  EXPECT_EQ(desktop->window_title(target.xid()), " Notes — 笔记 ");
  EXPECT_FALSE(desktop->is_desktop_shell(target.xid()));
  EXPECT_TRUE(desktop->is_desktop_shell(root_window()));
  EXPECT_EQ(desktop->paste_keys(target.xid()), platform::PasteKeys::CtrlV);
  EXPECT_FALSE(desktop->is_minimized(target.xid()));
  ASSERT_EQ(std::system(("xdotool windowminimize --sync " + std::to_string(target.xid())).c_str()), 0);
  EXPECT_TRUE(wait_until([&] { return desktop->is_minimized(target.xid()); }));

  TargetWindow desk({"--desktop"});
  EXPECT_TRUE(desktop->is_desktop_shell(desk.xid()));

  OwnWindow own;
  EXPECT_EQ(desktop->window_process_id(own.xid()), desktop->current_process_id());

  WindowHandle gone = target.xid();
  target.close();
  ASSERT_TRUE(wait_until([&] { return !desktop->is_window(gone); }));
  EXPECT_EQ(desktop->window_title(gone), std::nullopt);
  EXPECT_EQ(desktop->class_name(gone), std::nullopt);
  EXPECT_EQ(desktop->window_process_id(gone), 0u);
  EXPECT_FALSE(desktop->set_foreground(gone));
  EXPECT_FALSE(desktop->is_window(0));
}

TEST_F(PasteOnX11, ModifierStateIncludesRightAltAsLevel3Shift) {
  {
    platform::KeySynthesizer keys(desktop->open_key_injector().value());
    for (auto vk : {platform::VK_CONTROL_KEY, platform::VK_MENU_KEY}) {
      ASSERT_FALSE(desktop->key_down(vk));
      ASSERT_TRUE(keys.press(vk));
      EXPECT_TRUE(wait_until([&] { return desktop->key_down(vk); }, 1s)) << vk;
      ASSERT_TRUE(keys.release(vk));
      EXPECT_TRUE(wait_until([&] { return !desktop->key_down(vk); }, 1s)) << vk;
    }
    ASSERT_TRUE(keys.press(platform::VK_CONTROL_KEY));
    // Our keyboard hook can tell the synthetic press from a typed one (Control_L is keycode 37).
    EXPECT_TRUE(platform::take_synthesized_key(37, true));
  }
  // The synthesiser let Ctrl up when it was discarded.
  EXPECT_TRUE(wait_until([&] { return !desktop->key_down(platform::VK_CONTROL_KEY); }, 1s));

  // On a German layout the physical Right Alt (keycode 108) is ISO_Level3_Shift.
  ASSERT_EQ(std::system("setxkbmap de"), 0);
  fake_key(108, true);
  EXPECT_TRUE(wait_until([&] { return desktop->key_down(platform::VK_MENU_KEY); }, 1s));
  fake_key(108, false);
  EXPECT_TRUE(wait_until([&] { return !desktop->key_down(platform::VK_MENU_KEY); }, 1s));
  ASSERT_EQ(std::system("setxkbmap us"), 0);
}

TEST_F(PasteOnX11, ChineseTextLandsInTheTargetIntact) {
  TargetWindow target({"--title", "Editor"}, dir.path() / "target.txt");
  bring_to_front(target.xid());
  delivery.remember_target_at_start();
  ASSERT_EQ(delivery.targets().saved_target(), target.xid());

  // The recording is stopped from our own window: the target stays and is brought back.
  OwnWindow own;
  bring_to_front(own.xid());
  auto outcome = delivery.paste_text(TEXT);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, paste::PasteOutcome::Pasted);
  EXPECT_EQ(desktop->foreground_window(), target.xid());
  EXPECT_TRUE(wait_until([&] { return target.text() == TEXT; })) << target.text();
  EXPECT_EQ(clipboard_text(), TEXT);
  EXPECT_FALSE(desktop->key_down(platform::VK_CONTROL_KEY));
}

TEST_F(PasteOnX11, DesktopInFrontLeavesTheTextOnTheClipboardOnly) {
  TargetWindow target({"--title", "Editor"}, dir.path() / "target.txt");
  bring_to_front(target.xid());
  delivery.remember_target_at_start();
  TargetWindow desk({"--desktop"});
  bring_to_front(desk.xid());

  auto outcome = delivery.paste_text(TEXT);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, paste::PasteOutcome::Copied);
  EXPECT_EQ(last_reason(), "no-target");
  EXPECT_EQ(clipboard_text(), TEXT);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(target.text(), "");
}

TEST_F(PasteOnX11, MinimisedTargetStaysMinimisedAndTheTextIsCopied) {
  TargetWindow target({"--title", "Editor"}, dir.path() / "target.txt");
  bring_to_front(target.xid());
  delivery.remember_target_at_start();
  ASSERT_EQ(std::system(("xdotool windowminimize --sync " + std::to_string(target.xid())).c_str()), 0);

  auto outcome = delivery.paste_text(TEXT);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, paste::PasteOutcome::Copied);
  EXPECT_EQ(last_reason(), "no-target");
  EXPECT_EQ(clipboard_text(), TEXT);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(desktop->is_minimized(target.xid()));
  EXPECT_EQ(target.text(), "");
}

// In a shell a Ctrl+V is quoted-insert and eats the next key: terminals get their own paste keys,
// and the key typed after the text arrives as typed.
TEST_F(PasteOnX11, TerminalsPasteWithTheirOwnKeys) {
  const std::pair<const char*, platform::PasteKeys> terminals[] = {
      {"xterm", platform::PasteKeys::ShiftInsert},
      {"lxterminal", platform::PasteKeys::CtrlShiftV},
  };
  constexpr xcb_keycode_t X = 53, RETURN = 36;  // the session's US layout
  for (auto [program, keys] : terminals) {
    Terminal terminal(program, dir.path() / (std::string(program) + ".txt"));
    const WindowHandle w = terminal.window();
    ASSERT_NE(w, 0u) << program;
    EXPECT_EQ(desktop->paste_keys(w), keys) << program;
    bring_to_front(w);
    delivery.remember_target_at_start();
    auto outcome = delivery.paste_text(TEXT);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, paste::PasteOutcome::Pasted) << program;
    EXPECT_TRUE(wait_until([&] { return terminal.text() == TEXT; })) << program << ": " << terminal.text();
    for (auto key : {X, RETURN}) {
      fake_key(key, true);
      fake_key(key, false);
    }
    EXPECT_TRUE(wait_until([&] { return terminal.text() == std::string(TEXT) + "x\n"; }))
        << program << ": " << terminal.text();
  }
}

TEST_F(PasteOnX11, TargetClosedBeforeTheTextIsReadyGivesCopied) {
  TargetWindow target({"--title", "Editor"}, dir.path() / "target.txt");
  bring_to_front(target.xid());
  delivery.remember_target_at_start();
  WindowHandle gone = target.xid();
  target.close();
  ASSERT_TRUE(wait_until([&] { return !desktop->is_window(gone); }));

  auto outcome = delivery.paste_text(TEXT);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, paste::PasteOutcome::Copied);
  EXPECT_EQ(last_reason(), "no-target");
  EXPECT_EQ(clipboard_text(), TEXT);
}

// The GTK clipboard's own error, through the paste sequence: the operation is named once.
TEST(ClipboardErrors, NameTheOperationOnce) {
  fakes::FakeShell shell;
  auto clipboard = platform::make_gtk_clipboard(shell);
  auto desktop = platform::make_x11_desktop();
  paste::TextDelivery delivery{*desktop, *clipboard, real_clock()};
  auto outcome = delivery.paste_text("\xff\xfe not text");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "failed to write clipboard: text is not valid UTF-8");
}

// A key of the hotkey still held when the text is ready, wired as the program wires it: the
// desktop ends our grabs before the paste keys. The text reaches the target, or the outcome says
// it did not.
struct PasteWhileHotkeyHeld : ::testing::Test {
  fakes::TempDir dir;
  std::shared_ptr<platform::X11Input> input = std::make_shared<platform::X11Input>();
  platform::X11KeyboardHook hook{input};
  std::unique_ptr<platform::X11GlobalShortcuts> shortcuts = platform::make_x11_global_shortcuts(input);
  std::unique_ptr<platform::Desktop> desktop = platform::make_x11_desktop({[this] { input->release_keyboard_grabs(); }});
  GtkClipboard clipboard;
  paste::TextDelivery delivery{*desktop, clipboard, real_clock()};
  // Keycodes of the session's US layout.
  static constexpr xcb_keycode_t CONTROL_L = 37, COMMA = 59, RIGHT_ALT = 108;
  // Right Alt as the hook reported it, the events it took for ours left out.
  std::mutex typed_mutex;
  std::vector<platform::KeyAction> typed;

  void SetUp() override {
    ASSERT_TRUE(hook.install(
        [this](const platform::HookKeyEvent& e) {
          std::lock_guard lock(typed_mutex);
          if (e.vk == platform::VK_RMENU_KEY && !e.injected) typed.push_back(e.action);
          return platform::KeyVerdict::Swallow;
        },
        {}));
    hook.want_right_alt(true);
    hook.settle();
  }
  std::vector<platform::KeyAction> typed_right_alt() {
    std::lock_guard lock(typed_mutex);
    return typed;
  }
  void front(WindowHandle w) {
    if (!wait_until([&] { return desktop->foreground_window() == w; }, 1s)) ASSERT_TRUE(desktop->set_foreground(w));
  }
};

TEST_F(PasteWhileHotkeyHeld, RegisteredShortcutHeldDown) {
  ASSERT_TRUE(shortcuts->register_shortcut("ctrl+,"));
  TargetWindow target({"--title", "Editor"}, dir.path() / "target.txt");
  front(target.xid());
  delivery.remember_target_at_start();
  fake_key(CONTROL_L, true);
  fake_key(COMMA, true);
  auto outcome = delivery.paste_text(TEXT);
  fake_key(COMMA, false);
  fake_key(CONTROL_L, false);
  ASSERT_TRUE(outcome) << outcome.error();
  // Ctrl held is no obstacle: the keys go out as Ctrl+V, to the target instead of our grab.
  EXPECT_EQ(*outcome, paste::PasteOutcome::Pasted);
  EXPECT_TRUE(wait_until([&] { return target.text() == TEXT; })) << target.text();
}

TEST_F(PasteWhileHotkeyHeld, RightAltHeldDown) {
  TargetWindow target({"--title", "Editor"}, dir.path() / "target.txt");
  front(target.xid());
  delivery.remember_target_at_start();
  fake_key(RIGHT_ALT, true);
  hook.settle();
  auto outcome = delivery.paste_text(TEXT);
  std::this_thread::sleep_for(300ms);
  const std::string arrived = target.text();
  // Let up for the keys and put back: still held as far as anyone can tell.
  EXPECT_TRUE(desktop->key_down(platform::VK_MENU_KEY));
  fake_key(RIGHT_ALT, false);
  ASSERT_TRUE(outcome) << outcome.error();
  // Alt held would turn Ctrl+V into Ctrl+Alt+V, which pastes nothing: never "pasted" then.
  EXPECT_EQ(*outcome == paste::PasteOutcome::Pasted, arrived == TEXT) << arrived;
  EXPECT_EQ(*outcome, paste::PasteOutcome::Pasted);
  EXPECT_EQ(clipboard_text(), TEXT);
  EXPECT_FALSE(desktop->key_down(platform::VK_CONTROL_KEY));
  // The hook took our release and press of Right Alt for what they were: the user's key went down
  // once and came up once.
  EXPECT_TRUE(wait_until([&] { return typed_right_alt().size() == 2; }, 1s));
  EXPECT_EQ(typed_right_alt(), (std::vector<platform::KeyAction>{platform::KeyAction::Down, platform::KeyAction::Up}));
}

}  // namespace
}  // namespace kestrova
