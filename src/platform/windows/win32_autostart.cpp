#include "platform/windows/win32_autostart.hpp"

#include <windows.h>

#include "platform/windows/utf16.hpp"

namespace kestrova::platform {

namespace {
class Win32Autostart final : public Autostart {
 public:
  Win32Autostart(std::wstring value_name, std::filesystem::path exe)
      : value_name_(std::move(value_name)), exe_(std::move(exe)) {}

  Result<bool> is_enabled() override {
    DWORD type = 0, size = 0;
    LSTATUS r = RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, value_name_.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type,
                             nullptr, &size);
    if (r == ERROR_FILE_NOT_FOUND) return false;
    if (r != ERROR_SUCCESS) return fail("failed to read autostart entry: " + windows::windows_error_text(r));
    return true;
  }

  Status enable() override {
    if (exe_.empty()) return fail("failed to write autostart entry: the program's path is unknown");
    HKEY key = nullptr;
    LSTATUS r = RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (r != ERROR_SUCCESS) return fail("failed to open the Run key: " + windows::windows_error_text(r));
    const std::wstring data = run_key_command(exe_);
    r = RegSetValueExW(key, value_name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) return fail("failed to write autostart entry: " + windows::windows_error_text(r));
    return {};
  }

  Status disable() override {
    HKEY key = nullptr;
    LSTATUS r = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &key);
    if (r == ERROR_FILE_NOT_FOUND) return {};
    if (r != ERROR_SUCCESS) return fail("failed to open the Run key: " + windows::windows_error_text(r));
    r = RegDeleteValueW(key, value_name_.c_str());
    RegCloseKey(key);
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND)
      return fail("failed to remove autostart entry: " + windows::windows_error_text(r));
    return {};
  }

 private:
  static constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  std::wstring value_name_;
  std::filesystem::path exe_;
};

}  // namespace

std::unique_ptr<Autostart> make_win32_autostart(std::wstring value_name, std::filesystem::path executable) {
  return std::make_unique<Win32Autostart>(std::move(value_name), std::move(executable));
}

std::wstring run_key_command(const std::filesystem::path& executable) {
  return L"\"" + executable.wstring() + L"\"";
}

std::filesystem::path win32_current_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::filesystem::path(buffer.substr(0, n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace kestrova::platform
