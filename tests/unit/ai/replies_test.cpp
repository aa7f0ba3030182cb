#include <gtest/gtest.h>

#include "ai/replies.hpp"

namespace kestrova::ai {
namespace {

TEST(JoinEndpoint, Cases) {
  const struct {
    std::string_view base, url;
  } cases[] = {
      {"  https://h/compatible-mode/v1//  ", "https://h/compatible-mode/v1/chat/completions"},
      {"https://h/v1", "https://h/v1/chat/completions"},
      {"https://h/v1/chat/completions", "https://h/v1/chat/completions"},
      {"https://h/v1/chat/completions///", "https://h/v1/chat/completions"},
      {"", "/chat/completions"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_endpoint(c.base, "chat/completions"), c.url) << c.base;
}

TEST(ExtractTranscript, TriesThePathsInOrder) {
  const struct {
    std::string_view reply;
    std::optional<std::string> text;
  } cases[] = {
      {R"({"text":"  你好  "})", "  你好  "},
      {R"({"text":5,"output":{"text":"A"}})", "A"},
      {R"({"output":[],"data":{"text":"B"}})", "B"},
      {R"({"choices":[{"message":{"content":"C"}}],"data":{"text":1}})", "C"},
      {R"({"text":"first","choices":[{"message":{"content":"C"}}]})", "first"},
      {R"({"choices":[]})", std::nullopt},
      {R"({"choices":{"message":{"content":"C"}}})", std::nullopt},
      {R"({"choices":[{"message":{"content":null}}]})", std::nullopt},
      {"not json", std::nullopt},
      {R"(["text"])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_transcript(c.reply), c.text) << c.reply;
}

TEST(PolishContent, ChoicesThenOutput) {
  EXPECT_EQ(extract_polish_content(json::Json::parse(R"({"choices":[{"message":{"content":"x"}}]})")), "x");
  EXPECT_EQ(extract_polish_content(json::Json::parse(R"({"choices":[],"output":{"text":"y"}})")), "y");
  EXPECT_EQ(extract_polish_content(json::Json::parse(R"({"text":"z"})")), std::nullopt);
}

TEST(TokenUsageReading, Cases) {
  const struct {
    std::string_view reply;
    TokenUsage usage;
  } cases[] = {
      {R"({"usage":{"prompt_tokens":10,"completion_tokens":5}})", {10, 5, 15, false}},
      {R"({})", {0, 0, 0, true}},
      {R"({"usage":{"total_tokens":7}})", {0, 0, 7, false}},
      {R"({"usage":{"prompt_tokens":1.5,"completion_tokens":2,"total_tokens":9}})", {0, 2, 9, false}},
      {R"({"usage":{"prompt_tokens":-3,"completion_tokens":"4"}})", {0, 0, 0, true}},
      {R"({"usage":{"prompt_tokens":18446744073709551615}})", {18446744073709551615u, 0, 18446744073709551615u, false}},
      {R"({"usage":{"prompt_tokens":1e2}})", {0, 0, 0, true}},
      {R"({"usage":[1,2,3]})", {0, 0, 0, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_token_usage(json::Json::parse(c.reply)), c.usage) << c.reply;
}

TEST(CleanPolishedText, Cases) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"整理结果：\n```markdown\n你好\n```", "你好"},
      {"```json\n{}\n```", "json\n{}"},
      {"输出：整理结果：你好", "整理结果：你好"},
      {"结果：", ""},
      {"整理结果：整理后：输出：结果：文本： 好", "好"},
      {"文本：结果：好", "结果：好"},
      {"  ```", ""},
      {"```Markdown\nx```", "Markdown\nx"},
      {"普通 ``` 文本", "普通 ``` 文本"},
      {"\u3000你好\u3000", "你好"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_polished_text(c.in), c.out) << c.in;
}

TEST(FillerTranscript, Cases) {
  const struct {
    std::string_view text;
    bool filler;
  } cases[] = {
      {"嗯。", true}, {"啊 啊!", true}, {"嗯嗯", true}, {"，。！", true}, {"", true}, {" 呃 , ", true},
      {"哦！", true}, {"嗯？", false}, {"嗯嗯嗯", false}, {"哦哦", false}, {"好的", false}, {"嗯；", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_filler_transcript(c.text), c.filler) << c.text;
  EXPECT_EQ(remove_spaces_and_punctuation("a, b.\tc!。？\u00A0d"), "abc？d");
}

TEST(JoinTranscripts, SpaceOnlyBetweenLatinLettersOrDigits) {
  const struct {
    std::string_view before, after, joined;
  } cases[] = {
      {"今天先说需求", "然后再说排期", "今天先说需求然后再说排期"},
      {"call the API", "again tomorrow", "call the API again tomorrow"},
      {"版本 3", "2 发布", "版本 3 2 发布"},
      {"用 React", "写页面", "用 React写页面"},
      {"写页面", "React 组件", "写页面React 组件"},
      {"first.", "Second", "first.Second"},
      {"café", "Über", "café Über"},
      {"2×", "3", "2×3"},
      {"", "hello", "hello"},
      {"hello", "", "hello"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_transcripts(c.before, c.after), c.joined) << c.before << "|" << c.after;
}

TEST(HttpErrorText, KeepsTheFirst180Characters) {
  std::string body;
  for (int i = 0; i < 500; ++i) body += i % 2 ? "错" : "e";
  const std::string text = http_error_text(503, body);
  ASSERT_TRUE(text.starts_with("HTTP 503: "));
  const std::string rest = text.substr(std::string("HTTP 503: ").size());
  EXPECT_EQ(rest, body.substr(0, 90 * 4));  // 90 × "e" + 90 × "错"
  EXPECT_EQ(http_error_text(404, "short"), "HTTP 404: short");
}

TEST(ReplyErrorCode, EnvelopeOrTopLevel) {
  EXPECT_EQ(reply_error_code(R"({"error":{"code":"invalid_api_key","message":"m"}})"), "invalid_api_key");
  EXPECT_EQ(reply_error_code(R"({"code":"InvalidApiKey","message":"m"})"), "InvalidApiKey");
  EXPECT_EQ(reply_error_code(R"({"error":{"code":null}})"), "");
  EXPECT_EQ(reply_error_code("<html>401</html>"), "");
}

TEST(MaskKey, ReplacesEveryOccurrence) {
  EXPECT_EQ(mask_key("bad key sk-1234567890abcd, again sk-1234567890abcd.", "sk-1234567890abcd"),
            "bad key sk-1...abcd, again sk-1...abcd.");
  EXPECT_EQ(mask_key("nothing here", "sk-1234567890abcd"), "nothing here");
  EXPECT_EQ(mask_key("text", ""), "text");
}

}  // namespace
}  // namespace kestrova::ai
