#include <gtest/gtest.h>

#include "common/json.hpp"

using namespace kestrova;
using json::FieldKind;

TEST(StrictJson, AcceptsOnlyOneValueWithTrailingWhiteSpace) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"{}", true},
      {" {\"a\": [1, 2.5, null, true]} \t\r\n", true},
      {"{\"a\":1,\"a\":2}", false},             // duplicate key
      {"{\"o\":{\"a\":1,\"a\":1}}", false},      // duplicate key, nested
      {"[{\"a\":1},{\"a\":1}]", true},           // same key in two objects is fine
      {"{\"a\":1,}", false},                     // trailing comma
      {"{\"a\":1} // c", false},                 // comment
      {"{} {}", false},                          // second value
      {"{}x", false},
      {"\xEF\xBB\xBF{}", false},                 // byte-order mark
      {"{\"a\":\"\xff\"}", false},               // invalid UTF-8 in a string
      {"{\"a\":\"\xe4\xbd\xa0\"}", true},
      {"{}\f", false},                           // form feed is not JSON white space
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json::parse_strict(c.text).has_value(), c.ok) << c.text;
}

namespace {
const json::RecordSpec& inner() {
  static const json::RecordSpec s{"Inner", {{"flag", FieldKind::Bool, false, true, nullptr, {}}}, true, true};
  return s;
}
const json::RecordSpec& outer(bool forms) {
  static const json::RecordSpec with{"Outer",
                                     {
                                         {"name", FieldKind::String, true, false, nullptr, {}},
                                         {"count", FieldKind::Unsigned, true, false, nullptr, {}},
                                         {"inner", FieldKind::Record, false, false, &inner(), {}},
                                         {"kind", FieldKind::Enum, false, false, nullptr, {"a_b", "c"}},
                                     },
                                     true,
                                     true};
  static const json::RecordSpec without{"Outer",
                                        {
                                            {"name", FieldKind::String, true, false, nullptr, {}},
                                            {"count", FieldKind::Unsigned, true, false, nullptr, {}},
                                            {"inner", FieldKind::Record, false, false, &inner(), {}},
                                            {"kind", FieldKind::Enum, false, false, nullptr, {"a_b", "c"}},
                                        },
                                        false,
                                        false};
  return forms ? with : without;
}
}  // namespace

TEST(RecordReader, TableOfCases) {
  struct Case {
    std::string text;
    bool forms;
    std::string expect;  // canonical compact output, or "" for invalid
  } cases[] = {
      {"{}", true, "{}"},
      {R"({"name":"x","unknown":{"deep":[1,{"a":1}]}})", true, R"({"name":"x"})"},
      {R"({"name":null,"count":null})", true, R"({"count":null,"name":null})"},
      {R"({"count":7})", true, R"({"count":7})"},
      {R"({"count":7.0})", true, ""},        // fraction
      {R"({"count":-1})", true, ""},         // negative
      {R"({"count":"7"})", true, ""},        // no conversion
      {R"({"name":1})", true, ""},
      {R"({"Name":"x"})", true, "{}"},       // keys are case-sensitive: unknown, skipped
      {R"({"inner":{"flag":true}})", true, R"({"inner":{"flag":true}})"},
      {R"({"inner":{}})", true, ""},         // required key missing
      {R"({"inner":null})", true, ""},
      {R"({"inner":{"flag":1}})", true, ""},
      {R"({"inner":[false]})", true, R"({"inner":{"flag":false}})"},
      {R"({"kind":"a_b"})", true, R"({"kind":"a_b"})"},
      {R"({"kind":"A_B"})", true, ""},
      {R"({"kind":{"c":null}})", true, R"({"kind":"c"})"},
      {R"({"kind":{"c":1}})", true, ""},
      {R"({"kind":{"c":null,"a_b":null}})", true, ""},
      {R"({"kind":{"c":null}})", false, ""},  // enum object form not allowed for this record
      {R"(["n",3,[true],"c"])", true, R"({"count":3,"inner":{"flag":true},"kind":"c","name":"n"})"},
      {R"(["n"])", true, R"({"name":"n"})"},
      {R"(["n",3,[true],"c",5])", true, ""},  // more elements than keys
      {R"(["n"])", false, ""},                // array form not allowed
      {"true", true, ""},
  };
  for (const auto& c : cases) {
    auto r = json::parse_record(c.text, outer(c.forms));
    if (c.expect.empty()) {
      EXPECT_FALSE(r.has_value()) << c.text;
    } else {
      ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
      EXPECT_EQ(r->dump(), c.expect) << c.text;
    }
  }
}

TEST(RecordReader, ErrorTextsNameTheProblem) {
  EXPECT_EQ(json::parse_record(R"({"inner":{}})", outer(true)).error(), "missing field `flag`");
  EXPECT_EQ(json::parse_record(R"({"a":1,"a":2})", outer(true)).error(), "duplicate field `a`");
  EXPECT_NE(json::parse_record(R"({"kind":"x"})", outer(true)).error().find("unknown variant `x`"), std::string::npos);
}

TEST(JsonWriters, PrettyAndCompactForms) {
  json::OrderedJson o = json::OrderedJson::object();
  o["z"] = "\"\\\b\t\n\f\r\x01\x1f\x7f/中文";
  o["a"] = json::OrderedJson::object();
  o["a"]["n"] = nullptr;
  o["a"]["b"] = true;
  EXPECT_EQ(json::to_pretty(o),
            "{\n  \"z\": \"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/中文\",\n  \"a\": {\n    \"n\": null,\n    \"b\": true\n  }\n}");
  EXPECT_EQ(json::to_compact(o), "{\"z\":\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/中文\",\"a\":{\"n\":null,\"b\":true}}");
}
