#include <gtest/gtest.h>

#include "update/release_check.hpp"

namespace kestrova::update {
namespace {

const char* const FULL =
    R"({"ok":true,"version":"1.2.3","platform":"windows-x64","downloadUrl":"https://example.test/k.exe",)"
    R"("sha256":"ab12","releaseNotes":"修复","forceUpdate":false,"minimumSupportedVersion":"1.0.0",)"
    R"("publishedAt":"2026-01-02T03:04:05Z"})";

std::string with(std::string_view key, std::string_view raw_value) {
  auto j = json::OrderedJson::parse(FULL);
  j[std::string(key)] = json::OrderedJson::parse(raw_value);
  return j.dump();
}

std::string without(std::string_view key) {
  auto j = json::OrderedJson::parse(FULL);
  j.erase(std::string(key));
  return j.dump();
}

TEST(LatestRelease, ReadsAllNineKeysAndWritesThemInOrder) {
  // Keys in another order, plus extra keys of any type.
  std::string body = R"({"publishedAt":"p","extra":{"a":[1,null]},"forceUpdate":true,"minimumSupportedVersion":"m",)"
                     R"("releaseNotes":"n","sha256":"s","downloadUrl":"d","platform":"x","version":"v","ok":false,)"
                     R"("more":null} )"
                     "\r\n\t";
  auto r = parse_latest_release(body);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(to_json(*r).dump(),
            R"({"ok":false,"version":"v","platform":"x","downloadUrl":"d","sha256":"s","releaseNotes":"n",)"
            R"("forceUpdate":true,"minimumSupportedVersion":"m","publishedAt":"p"})");
}

TEST(LatestRelease, ManifestsInTheWrittenFormWriteTheSameBytes) {
  const std::string bodies[] = {
      FULL,
      R"({"ok":false,"version":"","platform":"","downloadUrl":"","sha256":"","releaseNotes":"a\"b\\c\n\u0001 中文",)"
      R"("forceUpdate":true,"minimumSupportedVersion":"","publishedAt":""})",
  };
  for (const auto& body : bodies) {
    auto r = parse_latest_release(body);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json::to_compact(to_json(*r)), body);
  }
}

TEST(LatestRelease, InvalidManifests) {
  struct Case {
    std::string name, body, error_part;
  };
  const Case cases[] = {
      {"missing publishedAt", without("publishedAt"), "missing field `publishedAt`"},
      {"forceUpdate as text", with("forceUpdate", R"("true")"), "invalid type: string \"true\""},
      {"version as number", with("version", "1"), "field `version`"},
      {"null ok", with("ok", "null"), "field `ok`"},
      {"duplicate key", std::string(FULL).replace(1, 0, R"("ok":true,)"), "duplicate field `ok`"},
      {"empty body", "", ""},
      {"second object", std::string(FULL) + "{}", ""},
      {"trailing text", std::string(FULL) + " x", ""},
      {"array", "[true]", "expected struct LatestRelease"},
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(FULL), ""},
  };
  for (const auto& c : cases) {
    auto r = parse_latest_release(c.body);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.name << ": " << r.error();
    EXPECT_FALSE(r.error().empty()) << c.name;
  }
}

}  // namespace
}  // namespace kestrova::update
