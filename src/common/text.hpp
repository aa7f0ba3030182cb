#pragma once
// UTF-8 helpers. All text in the core is UTF-8 in std::string.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::text {

// True for the Unicode White_Space set (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);

bool is_valid_utf8(std::string_view s);

// Removes Unicode white space at both ends. Invalid UTF-8 bytes are kept as they are.
std::string trim(std::string_view s);
std::string trim_start(std::string_view s);
std::string trim_end(std::string_view s);

// Number of code points; invalid bytes count one each.
std::size_t code_point_count(std::string_view s);

// Number of UTF-16 code units the text needs (code points above U+FFFF count two).
std::size_t utf16_length(std::string_view s);

// Decodes one code point at s[pos]; advances pos. Returns nullopt (and advances one byte) on an
// invalid sequence.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos);

void append_utf8(std::string& out, char32_t c);

// The first n and last n code points of s.
std::string first_code_points(std::string_view s, std::size_t n);
std::string last_code_points(std::string_view s, std::size_t n);

// Replaces invalid UTF-8 sequences by U+FFFD.
std::string to_valid_utf8(std::string_view s);

// The text without U+0000, which C-string facilities (the clipboard, typed text) cut at.
std::string remove_nul(std::string_view s);

}  // namespace kestrova::text
