#include "platform/windows/win32_opener.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/windows/utf16.hpp"

namespace kestrova::platform {

namespace {
class Win32Opener final : public Opener {
 public:
  Status open_url(std::string_view url) override {
    if (!openable_address(url)) return fail("failed to open url: unsupported address");
    // Handlers are registered as command lines with the address in quotes ("%1"): a quote or a
    // backslash in it could end that argument and add others, so both go percent-encoded.
    std::string escaped;
    for (char c : url) {
      if (c == '"') escaped += "%22";
      else if (c == '\\') escaped += "%5C";
      else escaped += c;
    }
    const std::wstring wide = windows::to_utf16(escaped);
    // Handlers may be shell extensions reached through COM, which wants a single-threaded
    // apartment here; a thread already in another apartment keeps it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // Results above 32 mean success.
    auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) CoUninitialize();
    if (r > 32) return {};
    // ShellExecute's own codes below 32 are not system error codes.
    if (r == SE_ERR_NOASSOC) return fail("failed to open url: no program is registered for this kind of address");
    if (r == SE_ERR_ACCESSDENIED) return fail("failed to open url: access denied");
    if (r == 0 || r == SE_ERR_OOM) return fail("failed to open url: out of memory");
    return fail("failed to open url: " + windows::windows_error_text(static_cast<unsigned long>(r)));
  }
};

}  // namespace

std::unique_ptr<Opener> make_win32_opener() { return std::make_unique<Win32Opener>(); }

}  // namespace kestrova::platform
