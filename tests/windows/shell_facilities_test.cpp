// Single instance, the Run-key autostart entry and the opener against the real system calls.
#include "platform/windows/win32_autostart.hpp"
#include "platform/windows/win32_opener.hpp"
#include "platform/windows/win32_single_instance.hpp"

#include <windows.h>
#include <sddl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/windows/utf16.hpp"
#include "unix_tools.hpp"
#include "win32_test_support.hpp"

using namespace kestrova;
using win32_test::helper_path;
using win32_test::read_text;
using win32_test::run_helper;

namespace {

// Runs the helper as run_helper does, with Wine's trace of the calls into `functions` (a
// RelayInclude list such as "user32.AllowSetForegroundWindow") in `trace`. The helper is started
// by Wine from the Unix side, where its debug output can be sent to a file.
int run_helper_traced(const std::string& args, const std::wstring& functions, std::string& trace) {
  const std::wstring exe = helper_path().wstring();
  if (exe.rfind(L"Z:\\", 0) != 0) return -3;  // drive Z: is the Unix root
  std::string unix_exe;
  for (wchar_t c : exe.substr(2)) unix_exe += c == L'\\' ? '/' : static_cast<char>(c);
  HKEY debug = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Debug", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &debug,
                      nullptr) != ERROR_SUCCESS)
    return -3;
  RegSetValueExW(debug, L"RelayInclude", 0, REG_SZ, reinterpret_cast<const BYTE*>(functions.c_str()),
                 static_cast<DWORD>((functions.size() + 1) * sizeof(wchar_t)));
  const std::string file = "/tmp/kestrova-trace-" + std::to_string(GetCurrentProcessId());
  auto code = unix_tools::run("WINEDEBUG=+relay wine '" + unix_exe + "' " + args + " 2> " + file + " > /dev/null");
  RegDeleteValueW(debug, L"RelayInclude");
  RegCloseKey(debug);
  trace = read_text(unix_tools::windows_path(file));
  std::filesystem::remove(unix_tools::windows_path(file));
  return code.value_or(-1);
}

std::wstring unique_identifier(const wchar_t* what) {
  return L"com.halvorn.kestrova-test-" + std::wstring(what) + L"-" + std::to_wstring(GetCurrentProcessId());
}

std::optional<std::wstring> run_value(const std::wstring& name) {
  wchar_t data[1024];
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", name.c_str(), RRF_RT_REG_SZ,
                   nullptr, data, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(data);
}

}  // namespace

TEST(Win32SingleInstance, ALaterLaunchHandsOverAndTheFirstHearsOfIt) {
  const auto id = unique_identifier(L"handover");
  std::atomic<int> launches{0};
  auto first = platform::make_win32_single_instance(platform::windows::to_utf8(id), [&] { ++launches; });
  ASSERT_TRUE(first.guard);
  EXPECT_FALSE(first.handed_over);

  EXPECT_EQ(run_helper(L"claim " + id), 0);
  EXPECT_EQ(run_helper(L"claim " + id), 0);
  for (int i = 0; i < 100 && launches < 2; ++i) Sleep(10);
  EXPECT_EQ(launches.load(), 2);

  // Once the first has gone, the next launch becomes the instance itself.
  first.guard.reset();
  EXPECT_EQ(run_helper(L"claim " + id), 3);
  // Other identifiers are other programs.
  auto again = platform::make_win32_single_instance(platform::windows::to_utf8(id), [] {});
  EXPECT_TRUE(again.guard);
  EXPECT_EQ(run_helper(L"claim " + unique_identifier(L"other")), 3);
}

// Windows lets a process take the foreground only when the one in front allows it: the launch the
// user just made grants it to the running instance before it asks that to show its window. Wine
// has no such lock; its call trace shows the grant and that it came first.
TEST(Win32SingleInstance, ALaterLaunchLetsTheRunningInstanceComeToTheFrontBeforeHandingOver) {
  const auto id = unique_identifier(L"foreground");
  std::atomic<int> launches{0};
  auto first = platform::make_win32_single_instance(platform::windows::to_utf8(id), [&] { ++launches; });
  ASSERT_TRUE(first.guard);
  std::string trace;
  ASSERT_EQ(run_helper_traced("claim " + platform::windows::to_utf8(id),
                              L"user32.AllowSetForegroundWindow;kernel32.WriteFile;kernelbase.WriteFile", trace),
            0);
  char grant[64];
  std::snprintf(grant, sizeof grant, "Call user32.AllowSetForegroundWindow(%08lx)", GetCurrentProcessId());
  const auto granted = trace.find(grant);
  const auto handed_over = trace.find("WriteFile(");
  ASSERT_NE(granted, std::string::npos) << "no grant to this process in the trace:\n" << trace.substr(0, 4000);
  ASSERT_NE(handed_over, std::string::npos) << trace.substr(0, 4000);
  EXPECT_LT(granted, handed_over) << "the grant came after the hand-over";
  for (int i = 0; i < 100 && launches < 1; ++i) Sleep(10);
  EXPECT_EQ(launches.load(), 1);
}

TEST(Win32SingleInstance, AnInstanceThatDoesNotAnswerCountsAsNone) {
  const auto id = unique_identifier(L"silent");
  // An instance that holds the mutex but serves no pipe (stuck at start, say).
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  char buffer[256];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
  CloseHandle(token);
  wchar_t* sid = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + id + L"-" + sid).c_str());
  LocalFree(sid);
  ASSERT_TRUE(mutex);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_helper(L"claim " + id), 4);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  CloseHandle(mutex);
}

TEST(Win32Autostart, TheRunValueHoldsTheQuotedPathAndRoundTrips) {
  const std::wstring name = L"KestrovaTest" + std::to_wstring(GetCurrentProcessId());
  const std::filesystem::path exe = L"C:\\Program Files\\Kestrova 语音\\kestrova.exe";
  auto autostart = platform::make_win32_autostart(name, exe);
  ASSERT_EQ(autostart->is_enabled(), false);
  ASSERT_TRUE(autostart->disable());  // nothing to remove is fine

  ASSERT_TRUE(autostart->enable());
  EXPECT_EQ(run_value(name), L"\"C:\\Program Files\\Kestrova 语音\\kestrova.exe\"");
  EXPECT_EQ(autostart->is_enabled(), true);
  ASSERT_TRUE(autostart->enable());  // again: the same single value
  EXPECT_EQ(run_value(name), platform::run_key_command(exe));

  ASSERT_TRUE(autostart->disable());
  EXPECT_EQ(run_value(name), std::nullopt);
  EXPECT_EQ(autostart->is_enabled(), false);
  ASSERT_TRUE(autostart->disable());

  EXPECT_FALSE(platform::make_win32_autostart(name, {})->enable());
}

TEST(Win32Opener, OpensServedAddressesWithTheirHandlerAndRefusesTheRest) {
  auto opener = platform::make_win32_opener();
  for (const char* refused : {"file:///C:/windows/system32/notepad.exe", "C:\\windows\\system32\\notepad.exe",
                              "javascript:alert(1)", "http://a b", "https://x\ny", "mailto:", "ms-settings:display"}) {
    auto r = opener->open_url(refused);
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(r.error(), "failed to open url: unsupported address") << refused;
  }

  // tel: has no handler in a fresh system; then the helper becomes it and writes down what it
  // was given.
  const std::string address = "tel:+86-10-1234-5678;ext=\"9\"\\";
  auto missing = opener->open_url(address);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "failed to open url: no program is registered for this kind of address");

  const auto record = std::filesystem::temp_directory_path() / ("kestrova-opened-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::remove(record);
  const std::wstring command = L"\"" + helper_path().wstring() + L"\" record-args \"" + record.wstring() + L"\" \"%1\"";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"tel\\shell\\open\\command", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                 static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  auto opened = opener->open_url(address);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, L"tel");
  ASSERT_TRUE(opened) << opened.error();
  for (int i = 0; i < 200 && read_text(record).empty(); ++i) Sleep(20);
  // The quotes and the backslash arrive encoded: they cannot end the handler's argument.
  EXPECT_EQ(read_text(record), "tel:+86-10-1234-5678;ext=%229%22%5C\n");
  std::filesystem::remove(record);
}
