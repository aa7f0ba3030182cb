#include <windows.h>

#include <vector>

#include "platform/windows/win32_environment.hpp"
#include "platform/windows/utf16.hpp"

namespace kestrova::platform {

namespace {
class WindowsEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    const std::wstring wide_name = windows::to_utf16(name);
    std::vector<wchar_t> buffer(256);
    for (;;) {
      // 0 with ERROR_ENVVAR_NOT_FOUND is a missing variable; 0 otherwise an empty value.
      SetLastError(ERROR_SUCCESS);
      DWORD n = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      if (n < buffer.size()) return windows::to_utf8(std::wstring_view(buffer.data(), n));
      buffer.resize(n);  // n counts the terminator when the buffer was too small
    }
  }
};
}  // namespace

std::unique_ptr<Environment> make_win32_environment() { return std::make_unique<WindowsEnvironment>(); }

}  // namespace kestrova::platform
