// Single instance, the Run-key autostart entry and the opener against the real system calls.
#include "platform/windows/win32_shell_facilities.hpp"

#include <windows.h>
#include <sddl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/windows/utf16.hpp"
#include "win32_test_support.hpp"

using namespace kestrova;
using win32_test::read_text;

namespace {

std::filesystem::path helper_path() {
  return platform::win32_current_executable().parent_path() / L"kestrova_test_helper.exe";
}

// Runs the helper with `args` and answers its exit code (-1 when it did not end in 10 s).
int run_helper(const std::wstring& args) {
  std::wstring line = L"\"" + helper_path().wstring() + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -2;
  CloseHandle(pi.hThread);
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(pi.hProcess, 10'000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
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
  auto first = platform::claim_win32_single_instance(platform::windows::to_utf8(id), [&] { ++launches; });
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
  auto again = platform::claim_win32_single_instance(platform::windows::to_utf8(id), [] {});
  EXPECT_TRUE(again.guard);
  EXPECT_EQ(run_helper(L"claim " + unique_identifier(L"other")), 3);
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
