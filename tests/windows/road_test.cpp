// The voice input's main road under Wine: the portable application with the real Windows back ends
// and the page-less Win32 shell, against the stand-in of the provider, in the desktop session.
// The API key comes from Credential Manager (an entry of the test's own); Right Alt goes down and
// up on the X keyboard (XTest), which Wine hands to the low-level hook as a real key (a Right Alt
// from SendInput is marked injected, and the hook lets it pass, which is checked too); speech is
// played into the virtual microphone; the text is pasted into an edit control of another process;
// the usage line lands under %LOCALAPPDATA%\Kestrova. Then the same through a registered shortcut
// (Ctrl+Shift+K from SendInput). Around it: a second launch hands over and exits 0, the Run value
// round-trips, and the tray menu's quit ends the loop with 0.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/application.hpp"
#include "common/build_config.hpp"
#include "common/json.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win32_shell.hpp"
#include "platform/windows/win32_autostart.hpp"
#include "settings/api_keys.hpp"
#include "hook_answers.hpp"
#include "host_stand_in.hpp"
#include "own_credentials.hpp"
#include "unix_tools.hpp"
#include "win32_test_support.hpp"

using namespace kestrova;
using Clock = std::chrono::steady_clock;
using win32_test::read_text;

namespace {

constexpr const char* TEST_KEY = "sk-kestrova-test";
// The program's key entries go here, not to the user's own.
constexpr const char* TEST_SERVICE = "test.kestrova.road";
constexpr const wchar_t* EDIT_TITLE = L"Kestrova paste target";

// host:port of the base URL the build sends its requests to.
std::string stand_in_listen_address() {
  std::string url(build::DEFAULT_AI_BASE_URL);
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  return url.substr(start, url.find('/', start) - start);
}

// What the driver thread saw; checked on the main thread once the loop has ended.
struct Findings {
  std::mutex mutex;
  std::vector<std::string> failures;
  void fail(const std::string& what) {
    std::lock_guard lock(mutex);
    failures.push_back(what);
  }
};

// The program's side as the page would see it: events, and commands sent as page messages.
class PageStandIn {
 public:
  void attach(platform::Win32Shell* shell) {
    shell->set_event_listener([this](std::string_view, std::string_view event, const json::OrderedJson& payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), payload);
      changed_.notify_all();
    });
    std::lock_guard lock(mutex_);
    shell_ = shell;
    changed_.notify_all();
  }

  platform::Win32Shell* wait_for_shell() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return shell_ != nullptr; });
    return shell_;
  }

  // Sends {"id","cmd","args"} from `window` and waits for the answer.
  std::optional<json::Json> call(std::string_view window, const std::string& cmd, json::Json args = json::Json::object(),
                                 int timeout_s = 20) {
    auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    auto once = std::make_shared<std::once_flag>();
    const json::Json message = {{"id", ++id_}, {"cmd", cmd}, {"args", std::move(args)}};
    shell_->deliver_page_message(window, message.dump(), [answer, once](std::string text) {
      std::call_once(*once, [&] { answer->set_value(std::move(text)); });
    });
    if (future.wait_for(std::chrono::seconds(timeout_s)) != std::future_status::ready) return std::nullopt;
    return json::Json::parse(future.get(), nullptr, false);
  }

  // The first "indicator-status" with this phase, seen since `from` events.
  std::optional<json::OrderedJson> wait_for_phase(const std::string& phase, std::size_t from, int timeout_s = 30) {
    std::unique_lock lock(mutex_);
    std::optional<json::OrderedJson> found;
    changed_.wait_for(lock, std::chrono::seconds(timeout_s), [&] {
      for (std::size_t i = from; i < events_.size(); ++i)
        if (events_[i].first == "indicator-status" && events_[i].second.value("phase", "") == phase) {
          found = events_[i].second;
          return true;
        }
      return false;
    });
    return found;
  }
  std::size_t event_count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  platform::Win32Shell* shell_ = nullptr;
  std::vector<std::pair<std::string, json::OrderedJson>> events_;
  std::atomic<int> id_{0};
};

PageStandIn page;

// A command of the test's own that holds the main thread until released (at most 20 s), as the
// microphone test's start (up to 3 s) or a slow device listing would.
std::atomic<bool> main_held{false};
HANDLE release_main = CreateEventW(nullptr, TRUE, FALSE, nullptr);
CommandRow hold_main_thread_row() {
  return {"hold_main_thread", Runs::Main, {}, [](const json::Json&) -> Result<json::OrderedJson> {
            main_held = true;
            WaitForSingleObject(release_main, 20'000);
            main_held = false;
            return null_result();
          }};
}

std::filesystem::path beside_me(const wchar_t* name) { return platform::win32_current_executable().parent_path() / name; }

// Starts a Windows program; its exit code after at most `wait_ms` (none while it still runs).
struct Child {
  HANDLE process = nullptr;
  explicit Child(const std::wstring& line) {
    std::wstring copy = line;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, copy.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      process = pi.hProcess;
    }
  }
  ~Child() {
    if (process) {
      TerminateProcess(process, 1);
      CloseHandle(process);
    }
  }
  std::optional<DWORD> exit_code(DWORD wait_ms) {
    if (!process || WaitForSingleObject(process, wait_ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
  }
};

bool settings_visible(platform::Win32Shell& shell) {
  bool visible = false;
  shell.run_on_main([&] {
    if (auto* w = shell.window("settings")) visible = w->is_visible();
  });
  return visible;
}

template <class F>
bool eventually(F condition, int timeout_ms = 10'000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (condition()) return true;
    Sleep(50);
  }
  return condition();
}

std::wstring edit_text(HWND edit) {
  wchar_t buffer[256] = {};
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(edit, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000, &ignored);
  return buffer;
}

// The road, driven from a thread of its own while the main thread runs the program's loop.
void drive(Findings& found, const std::filesystem::path& data_root, const std::string& stand_in_log) {
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) found.fail(what);
    return ok;
  };
  platform::Win32Shell* shell = page.wait_for_shell();
  if (!check(shell != nullptr, "the shell was never made")) return;
  auto quit = [&] { page.call("tray-menu", "tray_menu_quit"); };
  if (!check(eventually([&] { return settings_visible(*shell); }), "the settings window did not show at start"))
    return quit();

  // Readiness as the settings page would establish it: the key check, then a heard microphone.
  auto checked = page.call("settings", "validate_asr_api_key");
  if (!check(checked && checked->value("ok", false) && (*checked)["value"].value("ok", false),
             "key check: " + (checked ? checked->dump() : std::string("no answer"))))
    return quit();
  auto heard = page.call("settings", "report_microphone_test_result", {{"heard", true}});
  if (!check(heard && heard->value("value", false), "microphone report: " + (heard ? heard->dump() : "none")))
    return quit();

  // The user's window: an edit control of another program, in front (the settings window closed,
  // as the user would before working elsewhere).
  shell->run_on_main([&] { shell->window("settings")->hide(); });
  Child editor(L"\"" + beside_me(L"kestrova_test_helper.exe").wstring() + L"\" edit \"" + EDIT_TITLE + L"\"");
  HWND frame = nullptr, edit = nullptr;
  check(eventually([&] {
          frame = FindWindowW(L"KestrovaPasteTarget", EDIT_TITLE);
          edit = frame ? FindWindowExW(frame, nullptr, L"EDIT", nullptr) : nullptr;
          if (frame && GetForegroundWindow() != frame) SetForegroundWindow(frame);
          return edit && GetForegroundWindow() == frame;
        }),
        [&] {
          wchar_t cls[64] = {}, title[64] = {};
          HWND front = GetForegroundWindow();
          GetClassNameW(front, cls, 64);
          GetWindowTextW(front, title, 64);
          return std::string("the edit control did not come to the front: ") + (editor.process ? "started" : "not started") +
                 ", found " + (edit ? "yes" : "no") + ", in front " + platform::windows::to_utf8(cls) + " \"" +
                 platform::windows::to_utf8(title) + "\"";
        }());

  const std::string xtest = KESTROVA_HOST_XTEST_KEY;
  const std::string speech = "/tmp/kestrova-road-" + std::to_string(GetCurrentProcessId()) + ".wav";
  unix_tools::run("espeak-ng -s 150 -w " + speech + " 'today the weather is fine, and this is a voice input'");

  // A Right Alt that a program synthesises is marked injected and passes through the hook.
  std::size_t mark = page.event_count();
  INPUT synthesised[2] = {};
  for (int i = 0; i < 2; ++i) {
    synthesised[i].type = INPUT_KEYBOARD;
    synthesised[i].ki.wVk = VK_RMENU;
    synthesised[i].ki.dwFlags = KEYEVENTF_EXTENDEDKEY | (i ? KEYEVENTF_KEYUP : 0);
  }
  check(SendInput(2, synthesised, sizeof(INPUT)) == 2, "SendInput failed");
  check(!page.wait_for_phase("recording", mark, 1).has_value(), "an injected Right Alt started a recording");
  // The Alt that reached the window may have opened its menu mode: Escape leaves it.
  for (int i = 0; i < 2; ++i) {
    synthesised[i].ki.wVk = VK_ESCAPE;
    synthesised[i].ki.dwFlags = i ? KEYEVENTF_KEYUP : 0;
  }
  SendInput(2, synthesised, sizeof(INPUT));
  Sleep(100);

  mark = page.event_count();
  check(unix_tools::run(xtest + " ralt tap") == 0, "xtest_key failed");
  check(page.wait_for_phase("recording", mark, 10).has_value(), "Right Alt did not start a recording");
  Sleep(300);
  check(unix_tools::run("paplay --device=" + unix_tools::vmic_sink() + " " + speech, 30'000) == 0, "paplay failed");
  Sleep(300);
  mark = page.event_count();
  check(unix_tools::run(xtest + " ralt tap") == 0, "xtest_key failed");
  auto pasted = page.wait_for_phase("pasted", mark, 40);
  if (check(pasted.has_value(), "the voice input did not end pasted")) {
    const std::string final_text = pasted->value("finalText", "");
    check(!final_text.empty(), "no final text");
    check(eventually([&] { return edit && platform::windows::to_utf8(edit_text(edit)) == final_text; }, 3000),
          "the edit control holds \"" + (edit ? platform::windows::to_utf8(edit_text(edit)) : "") + "\", not \"" +
              final_text + "\"");
  }

  // The requests: the key check, the recognition of real speech, then the polish.
  std::vector<std::string> models;
  bool speech_sent = false;
  std::istringstream log(read_text(unix_tools::windows_path(stand_in_log)));
  for (std::string line; std::getline(log, line);) {
    auto entry = json::Json::parse(line, nullptr, false);
    if (!entry.is_object() || !entry.contains("model")) continue;
    models.push_back(entry.value("model", ""));
    // Four seconds of speech and its pauses make well over 100 kB of base64 WAV.
    if (entry.value("kind", "") == "asr" && entry.contains("audio") && entry["audio"].is_object())
      speech_sent = entry["audio"].value("valid_wav", false) && entry["audio"].value("data_url_bytes", 0) > 100'000;
  }
  check(models.size() >= 3 && models[models.size() - 2] == "qwen3-asr-flash" &&
            (models.back() == "qwen-plus" || models.back() == "qwen-flash"),
        "requests seen: " + std::to_string(models.size()));
  check(speech_sent, "the recognition request carried no valid audio");

  // While a command holds the main thread, the hook still answers at once: Right Alt is kept
  // from the window in front, and the voice input starts once the main thread is free again;
  // Escape then cancels it.
  {
    win32_test::HookAnswers answers;
    check(answers.installed(), "the observing hook was not installed");
    ResetEvent(release_main);
    auto held = std::async(std::launch::async, [] { return page.call("settings", "hold_main_thread", json::Json::object(), 30); });
    check(eventually([] { return main_held.load(); }, 10'000), "the command did not hold the main thread");
    mark = page.event_count();
    std::size_t from = answers.count();
    check(unix_tools::run(xtest + " ralt tap") == 0, "xtest_key failed");
    auto seen = answers.wait_for(from, 2);
    double slowest = 0;
    bool kept = seen.size() == 2;
    for (const auto& a : seen) {
      kept = kept && a.result != 0;
      slowest = std::max(slowest, a.ms);
    }
    check(kept, "with the main thread held, Right Alt reached the window in front");
    check(main_held.load() && !page.wait_for_phase("recording", mark, 0).has_value(),
          "the voice input started before the main thread was free");
    std::printf("with the main thread held, the hook answered within %.1f ms\n", slowest);
    SetEvent(release_main);
    auto answered = held.get();
    check(answered && answered->value("ok", false), "hold_main_thread: " + (answered ? answered->dump() : "none"));
    check(page.wait_for_phase("recording", mark, 10).has_value(), "the held Right Alt did not start a recording");
    mark = page.event_count();
    from = answers.count();
    check(unix_tools::run(xtest + " escape tap") == 0, "xtest_key failed");
    seen = answers.wait_for(from, 2);
    check(seen.size() == 2 && seen[0].result != 0 && seen[1].result != 0, "Escape reached the window in front");
    auto cancelled = page.wait_for_phase("idle", mark, 10);
    check(cancelled && cancelled->value("message", "") == "录音已取消", "Escape did not cancel the recording");
  }

  // The same road through a registered shortcut: RegisterHotKey takes keys from SendInput.
  auto set = page.call("settings", "set_hotkey", {{"value", "Ctrl+Shift+K"}});
  check(set && set->value("value", "") == "ctrl+shift+k", "set_hotkey: " + (set ? set->dump() : "none"));
  SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""), SMTO_ABORTIFHUNG, 2000, nullptr);
  SetForegroundWindow(frame);
  auto shortcut = [] {
    INPUT keys[6] = {};
    const WORD order[6] = {VK_CONTROL, VK_SHIFT, 'K', 'K', VK_SHIFT, VK_CONTROL};
    for (int i = 0; i < 6; ++i) {
      keys[i].type = INPUT_KEYBOARD;
      keys[i].ki.wVk = order[i];
      keys[i].ki.dwFlags = i < 3 ? 0 : KEYEVENTF_KEYUP;
    }
    return SendInput(6, keys, sizeof(INPUT)) == 6;
  };
  unix_tools::run("espeak-ng -s 150 -w " + speech + " 'a second voice input through the registered shortcut'");
  mark = page.event_count();
  check(shortcut(), "SendInput failed");
  check(page.wait_for_phase("recording", mark, 10).has_value(), "the shortcut did not start a recording");
  Sleep(300);
  check(unix_tools::run("paplay --device=" + unix_tools::vmic_sink() + " " + speech, 30'000) == 0, "paplay failed");
  Sleep(300);
  mark = page.event_count();
  check(shortcut(), "SendInput failed");
  auto again = page.wait_for_phase("pasted", mark, 40);
  unix_tools::run("rm -f " + speech);
  if (check(again.has_value(), "the shortcut's voice input did not end pasted")) {
    const std::string final_text = again->value("finalText", "");
    check(eventually([&] { return platform::windows::to_utf8(edit_text(edit)) == final_text; }, 3000),
          "after the shortcut the edit control holds \"" + platform::windows::to_utf8(edit_text(edit)) + "\"");
  }

  // The usage lines, under the data folder.
  const auto usage = data_root / L"Kestrova" / L"usage-events.jsonl";
  std::string usage_text;
  check(eventually([&] {
          usage_text = read_text(usage);
          return std::count(usage_text.begin(), usage_text.end(), '\n') >= 2;
        }, 3000),
        "no usage line in " + platform::windows::to_utf8(usage.wstring()));
  auto usage_line = json::Json::parse(usage_text.substr(0, usage_text.find('\n')), nullptr, false);
  check(usage_line.is_object() && usage_line.value("result", "") == "pasted" &&
            std::count(usage_text.begin(), usage_text.end(), '\n') == 2,
        "usage log: " + usage_text);

  // A second launch hands over, exits 0 and brings the settings window up.
  shell->run_on_main([&] { shell->window("settings")->hide(); });
  Child second(L"\"" + beside_me(L"kestrova_headless.exe").wstring() + L"\"");
  check(second.exit_code(10'000) == std::optional<DWORD>(0), "the second launch did not exit 0");
  check(eventually([&] { return settings_visible(*shell); }), "the second launch did not show the settings window");

  // The Run value through the page's shell calls.
  auto enabled = page.call("settings", "plugin:autostart|enable");
  check(enabled && enabled->value("ok", false), "autostart enable: " + (enabled ? enabled->dump() : "none"));
  wchar_t data[1024] = {};
  DWORD size = sizeof data;
  const bool present = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Kestrova",
                                    RRF_RT_REG_SZ, nullptr, data, &size) == ERROR_SUCCESS;
  check(present && data == platform::run_key_command(platform::win32_current_executable()), "the Run value");
  auto is_on = page.call("settings", "plugin:autostart|is_enabled");
  check(is_on && is_on->value("value", false), "autostart is_enabled");
  page.call("settings", "plugin:autostart|disable");
  auto is_off = page.call("settings", "plugin:autostart|is_enabled");
  check(is_off && is_off->contains("value") && !(*is_off)["value"].get<bool>(), "autostart after disable");

  PostMessageW(frame, WM_CLOSE, 0, 0);
  quit();
}

}  // namespace

TEST(WindowsRoad, AVoiceInputFromRightAltToThePastedText) {
  const std::string address = stand_in_listen_address();
  if (address.rfind("127.", 0) != 0) GTEST_SKIP() << "this build sends to the provider itself, not to a stand-in";
  // A data folder of our own, and the key in Credential Manager.
  const auto data_root = std::filesystem::temp_directory_path() / ("kestrova-road-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::remove_all(data_root);
  std::filesystem::create_directories(data_root);
  SetEnvironmentVariableW(L"LOCALAPPDATA", data_root.wstring().c_str());
  ASSERT_TRUE(win32_test::OwnCredentials(TEST_SERVICE).write(settings::SECRET_SERVICE, settings::ASR_API_KEY, TEST_KEY));

  // The provider's stand-in, at the address this build sends to.
  win32_test::HostStandIn stand_in("--listen " + address + " --key " + TEST_KEY);
  ASSERT_FALSE(stand_in.origin().empty()) << "the stand-in did not start: " << stand_in.output();

  auto facilities = app::platform_facilities();
  facilities.make_credential_store = [] { return std::make_unique<win32_test::OwnCredentials>(TEST_SERVICE); };
  facilities.make_shell = [](app::ShellHandlers handlers) -> Result<std::unique_ptr<platform::Shell>> {
    auto shell = platform::make_win32_shell(std::move(handlers));
    page.attach(shell.get());
    return shell;
  };
  Findings found;
  std::thread driver([&] { drive(found, data_root, stand_in.log_path()); });
  app::ProgramOptions options;
  options.extra_commands = [](CommandTable& table, platform::Shell&) { table.add(hold_main_thread_row()); };
  const int code = app::run(std::move(facilities), options);
  driver.join();
  (void)win32_test::OwnCredentials(TEST_SERVICE).remove(settings::SECRET_SERVICE, settings::ASR_API_KEY);

  std::error_code ignored;
  std::filesystem::remove_all(data_root, ignored);
  EXPECT_EQ(code, 0);
  for (const auto& f : found.failures) ADD_FAILURE() << f;
}
