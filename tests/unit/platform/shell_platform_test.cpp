// Portable pieces of the shell back end: asset lookup, shortcut texts, the opener rule.
#include <gtest/gtest.h>

#include "platform/assets.hpp"
#include "platform/shortcut_text.hpp"

namespace kestrova::platform {
namespace {

TEST(Assets, OnlyExactTablePathsAreServed) {
  static const unsigned char bytes[] = {'x'};
  const EmbeddedAsset table[] = {{"/index.html", bytes, 1}, {"/assets/index-1a.js", bytes, 1}};
  EXPECT_NE(find_asset(table, "/index.html"), nullptr);
  EXPECT_NE(find_asset(table, "/assets/index-1a.js"), nullptr);
  for (std::string_view p : {"", "/", "index.html", "/INDEX.HTML", "/assets/../index.html", "/assets%2Findex-1a.js",
                             "/%69ndex.html", "//index.html", "/assets\\index-1a.js", "/index.html/", "/etc/passwd"})
    EXPECT_EQ(find_asset(table, p), nullptr) << p;
}

TEST(Assets, ContentTypes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},   {"/assets/a.js", "text/javascript; charset=utf-8"},
      {"/assets/a.css", "text/css; charset=utf-8"},   {"/icon.svg", "image/svg+xml"},
      {"/a.png", "image/png"},                        {"/f.woff2", "font/woff2"},
      {"/noext", "application/octet-stream"},         {"/dir.d/file", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

TEST(ShortcutText, CanonicalReports) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ctrl+shift+k", "shift+control+KeyK"}, {"shift+ctrl+k", "shift+control+KeyK"},
      {"alt+f8", "alt+F8"},                    {"meta+space", "super+Space"},
      {"ctrl+minus", "control+Minus"},         {"ctrl+alt+5", "control+alt+Digit5"},
      {"ctrl+shift+space", "shift+control+Space"}, {"meta+up", "super+ArrowUp"},
      {"ctrl+enter", "control+Enter"},         {"f24", "F24"},
      {"ctrl+bracketright", "control+BracketRight"},
      // The page's recorded punctuation, and the names older hotkey files hold.
      {"ctrl+,", "control+Comma"},             {"ctrl+comma", "control+Comma"},
      {"ctrl+.", "control+Period"},            {"alt+=", "alt+Equal"},
      {"ctrl+/", "control+Slash"},             {"ctrl+shift+=", "shift+control+Equal"},
      {"ctrl+;", "control+Semicolon"},         {"ctrl+[", "control+BracketLeft"},
      {"ctrl+]", "control+BracketRight"},      {"ctrl+\\", "control+Backslash"},
      {"ctrl+`", "control+Backquote"},         {"alt+'", "alt+Quote"},
      {"ctrl+plus", "control+NumpadAdd"},      {"ctrl+*", "control+NumpadMultiply"},
      {"alt+numpad7", "alt+Numpad7"},          {"shift+printscreen", "shift+PrintScreen"},
  };
  for (auto [text, canonical] : cases) {
    auto p = parse_shortcut(text);
    ASSERT_TRUE(p) << text << ": " << p.error();
    EXPECT_EQ(canonical_shortcut(*p), canonical) << text;
  }
  EXPECT_EQ(*parse_shortcut("ctrl+shift+k"), *parse_shortcut("shift+ctrl+k"));
}

TEST(ShortcutText, UnparsableTextsAreRefused) {
  for (std::string_view text : {"", "ctrl", "ctrl+", "+k", "ctrl++k", "ctrl+k+j", "hyper+k", "f0", "f25", "f1x",
                                "keyk", "Ctrl+K", "right_alt", "ctrl+,+.", "ctrl+?", "ctrl+\xc3\xb6", "numpad10",
                                "ctrl+-"}) {
    auto p = parse_shortcut(text);
    ASSERT_FALSE(p) << text;
    EXPECT_TRUE(p.error().starts_with("invalid shortcut: ")) << p.error();
  }
}

// The virtual keys a Windows back end registers: the parsed text and the code table agree.
TEST(ShortcutText, VirtualKeys) {
  const std::pair<std::string_view, std::uint16_t> cases[] = {
      {"a", 0x41},      {"z", 0x5A},      {"0", 0x30},       {"9", 0x39},    {"f1", 0x70},   {"f24", 0x87},
      {"space", 0x20},  {"enter", 0x0D},  {"up", 0x26},      {"minus", 0xBD}, {"=", 0xBB},   {",", 0xBC},
      {".", 0xBE},      {"/", 0xBF},      {";", 0xBA},       {"'", 0xDE},    {"`", 0xC0},    {"[", 0xDB},
      {"\\", 0xDC},   {"]", 0xDD},      {"plus", 0x6B},    {"numpad0", 0x60}, {"pause", 0x13},
  };
  for (auto [key, vk] : cases) {
    auto p = parse_shortcut("ctrl+" + std::string(key));
    ASSERT_TRUE(p) << key << ": " << p.error();
    EXPECT_EQ(p->virtual_key, vk) << key;
    EXPECT_EQ(virtual_key_for_code(p->code), vk) << p->code;
  }
  for (std::string_view code : {"", "Key", "Keya", "KeyAB", "F0", "F25", "Digit", "Numpad", "Comma ", "comma"})
    EXPECT_EQ(virtual_key_for_code(code), std::nullopt) << code;
}

}  // namespace
}  // namespace kestrova::platform
