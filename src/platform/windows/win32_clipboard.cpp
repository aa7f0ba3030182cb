#include "platform/windows/win32_clipboard.hpp"

#include <windows.h>

#include <cstring>
#include <string>

#include "platform/windows/utf16.hpp"

namespace kestrova::platform {

namespace {

std::unexpected<std::string> failed(std::string_view what) {
  return fail("failed to " + std::string(what) + ": " + windows::windows_error_text(GetLastError()));
}

class Win32Clipboard final : public Clipboard {
 public:
  Status write_text(std::string_view text) override {
    const std::wstring wide = windows::to_utf16(text);
    // EmptyClipboard needs an owner window, else the new data may be refused; a message-only
    // window of this thread serves, and the data outlives it.
    HWND owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!owner) return failed("create the clipboard owner window");
    Status result = put(owner, wide);
    DestroyWindow(owner);
    return result;
  }

  Status write_primary_text(std::string_view) override { return fail("Windows has no primary selection"); }

 private:
  static Status put(HWND owner, const std::wstring& wide) {
    // Another program may hold the clipboard for a moment.
    bool opened = false;
    for (int attempt = 0; attempt < 10 && !(opened = OpenClipboard(owner)); ++attempt) Sleep(20);
    if (!opened) return failed("open the clipboard");
    Status result;
    const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!memory) {
      result = failed("allocate clipboard memory");
    } else if (void* p = GlobalLock(memory); !p) {
      result = failed("lock clipboard memory");
      GlobalFree(memory);
    } else {
      std::memcpy(p, wide.c_str(), bytes);
      GlobalUnlock(memory);
      if (!EmptyClipboard()) {
        result = failed("empty the clipboard");
        GlobalFree(memory);
      } else if (!SetClipboardData(CF_UNICODETEXT, memory)) {
        result = failed("set the clipboard text");
        GlobalFree(memory);
      }  // else the system owns the memory now
    }
    CloseClipboard();
    return result;
  }
};

}  // namespace

std::unique_ptr<Clipboard> make_win32_clipboard() { return std::make_unique<Win32Clipboard>(); }

}  // namespace kestrova::platform
