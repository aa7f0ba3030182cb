#include <windows.h>

#include "common/text.hpp"
#include "platform/windows/utf16.hpp"

namespace kestrova::platform::windows {

std::wstring to_utf16(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t c = text::next_code_point(utf8, pos).value_or(U'\uFFFD');
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (c >> 10));
      out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

namespace {
// Decodes; `strict` stops at the first unpaired surrogate.
std::optional<std::string> decode(std::wstring_view utf16, bool strict) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = static_cast<char16_t>(utf16[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size()) {
      char32_t low = static_cast<char16_t>(utf16[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        text::append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (strict) return std::nullopt;
      c = U'\uFFFD';
    }
    text::append_utf8(out, c);
  }
  return out;
}
}  // namespace

std::string to_utf8(std::wstring_view utf16) { return *decode(utf16, false); }

std::optional<std::string> to_utf8_strict(std::wstring_view utf16) { return decode(utf16, true); }

std::string windows_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (n && buffer) message = text::trim(to_utf8(std::wstring_view(buffer, n)));
  if (buffer) LocalFree(buffer);
  if (message.empty()) message = "Windows error code " + std::to_string(code);
  return message;
}

}  // namespace kestrova::platform::windows
