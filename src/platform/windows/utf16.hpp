#pragma once
// UTF-8 <-> UTF-16 for the Windows back ends (wchar_t is one UTF-16 unit there). The core never
// sees UTF-16.
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::platform::windows {

// Invalid UTF-8 bytes become U+FFFD.
std::wstring to_utf16(std::string_view utf8);

// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view utf16);

// None when the text holds an unpaired surrogate.
std::optional<std::string> to_utf8_strict(std::wstring_view utf16);

// The system's text for a GetLastError code, without the trailing line break; "Windows error
// code N" when the system has none.
std::string windows_error_text(unsigned long code);

}  // namespace kestrova::platform::windows
