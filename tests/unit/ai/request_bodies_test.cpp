#include <gtest/gtest.h>

#include "ai/request_bodies.hpp"
#include "common/json.hpp"

namespace kestrova::ai {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "+/+/"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(base64_encode(bytes(in)), out) << in;
    EXPECT_EQ(base64_length(in.size()), out.size());
  }
}

TEST(AsrBody, IsCompactWithSortedKeys) {
  const auto wav = bytes("RIFF");
  const std::string expected =
      R"({"asr_options":{"enable_itn":false,"language":"zh"},"messages":[{"content":[{"input_audio":{"data":"data:audio/wav;base64,UklGRg=="},"type":"input_audio"}],"role":"user"}],"model":"qwen3-asr-flash","stream":false})";
  EXPECT_EQ(build_asr_request_body_for_wav("qwen3-asr-flash", wav), expected);
  EXPECT_EQ(build_asr_request_body("qwen3-asr-flash", "data:audio/wav;base64,UklGRg=="), expected);
}

TEST(AsrBody, EscapesTheModelName) {
  const std::string body = build_asr_request_body_for_wav("a\"b\\c", bytes("x"));
  EXPECT_EQ(json::Json::parse(body).at("model"), "a\"b\\c");
}

TEST(AsrBody, BuiltInPlaceMatchesTheGeneralForm) {
  std::vector<std::uint8_t> wav(100'001);
  for (std::size_t i = 0; i < wav.size(); ++i) wav[i] = static_cast<std::uint8_t>(i * 131 + 7);
  EXPECT_EQ(build_asr_request_body_for_wav("m", wav),
            build_asr_request_body("m", std::string(WAV_DATA_URL_PREFIX) + base64_encode(wav)));
}

TEST(AsrBody, TwoPiecesEncodeAsOneWav) {
  std::vector<std::uint8_t> wav(1'000);
  for (std::size_t i = 0; i < wav.size(); ++i) wav[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const std::string whole = build_asr_request_body_for_wav("m", wav);
  // Every remainder of the first piece modulo three, a header-sized one, empty pieces on either side.
  for (std::size_t seam : {0, 1, 2, 3, 4, 5, 44, 999, 1000}) {
    const std::span<const std::uint8_t> all(wav);
    EXPECT_EQ(build_asr_request_body_for_wav("m", all.first(seam), all.subspan(seam)), whole) << seam;
  }
  const std::span<const std::uint8_t> two(wav.data(), 2);
  EXPECT_EQ(build_asr_request_body_for_wav("m", two.first(1), two.subspan(1)), build_asr_request_body_for_wav("m", two));
}

TEST(PolishBody, IsCompactWithSortedKeysAndUnescapedText) {
  EXPECT_EQ(build_polish_request_body("qwen-plus", "系统\n\"q\"", "用户"),
            R"({"messages":[{"content":"系统\n\"q\"","role":"system"},{"content":"用户","role":"user"}],"model":"qwen-plus","temperature":0.2})");
}

TEST(KeyCheckBody, IsOneTokenPing) {
  EXPECT_EQ(build_key_check_request_body("qwen-flash"),
            R"({"max_tokens":1,"messages":[{"content":"ping","role":"user"}],"model":"qwen-flash","temperature":0})");
}

}  // namespace
}  // namespace kestrova::ai
