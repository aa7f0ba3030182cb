#include <gtest/gtest.h>

#include "common/text.hpp"

using namespace kestrova::text;

TEST(Text, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  qwen-flash \t\n", "qwen-flash"},
      {"\u3000qwen-flash\u00a0", "qwen-flash"},
      {"\u2003a b\u2028", "a b"},
      {"\u200b x", "\u200b x"},  // zero-width space is not white space
      {"", ""},
      {"\u3000\u3000", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Text, CountsCodePointsAndUtf16Units) {
  EXPECT_EQ(code_point_count("abc"), 3u);
  EXPECT_EQ(code_point_count("你好世界"), 4u);
  EXPECT_EQ(code_point_count("\U0001F600x"), 2u);
  EXPECT_EQ(utf16_length("\U0001F600x"), 3u);
  EXPECT_EQ(utf16_length("你好"), 2u);
}

TEST(Text, ValidatesUtf8) {
  EXPECT_TRUE(is_valid_utf8("plain 中文 \U0001F600"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xe4\xbd"));          // truncated
  EXPECT_EQ(to_valid_utf8("a\xffz"), "a\xef\xbf\xbdz");
}
