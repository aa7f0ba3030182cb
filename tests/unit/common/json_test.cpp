#include <gtest/gtest.h>

#include "common/json.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <random>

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
      {std::string("{}\0", 3), false},            // a NUL is not the end of the text
      {std::string("{\"a\":true}\0 garbage {{{", 23), false},
      {std::string("{}\r\n\0", 5), false},
      {std::string("\0{}", 3), false},
      {std::string("{\"a\":\"\0\"}", 9), false},  // raw control character in a string
      {std::string("{\"a\":\"\\u0000\"}", 14), true},  // the escaped form is fine
      {"[1e400, -1e309, \"\\ud800\"]", true},   // valid JSON that no field can hold
      {"01", false},
      {"-", false},
      {"1.", false},
      {"1e", false},
      {"[1,]", false},
      {"{\"a\" 1}", false},
      {"{1:1}", false},
      {"\"\\x\"", false},                         // unknown escape
      {"\"\\u12\"", false},
      {"tru", false},
      {"[", false},
      {"{\"a\":", false},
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
      // Unknown keys are skipped whatever their value: numbers beyond the double range, unpaired
      // surrogates, in the value or in the key's own name, at any depth.
      {R"({"name":"x","big":1e400})", true, R"({"name":"x"})"},
      {R"({"small":-1e309,"count":1})", true, R"({"count":1})"},
      {R"({"deep":[{"a":[1,{"b":1e99999}]}],"name":"y"})", true, R"({"name":"y"})"},
      {R"({"s":"\ud800","t":"a\udfffb","u":"\udc00\ud800"})", true, "{}"},
      {R"({"\ud800":1,"name":"z"})", true, R"({"name":"z"})"},
      {R"({"\ud800":1,"\udbff":2})", true, "{}"},  // two different keys
      {R"({"\ud800":1,"\ud800":2})", true, ""},    // the same key twice
      {R"({"x":[1e400],"x":1})", true, ""},
      {R"({"inner":{"flag":true,"x":1e400}})", true, R"({"inner":{"flag":true}})"},
      // ... and refused where a field reads them.
      {R"({"name":"\ud800"})", true, ""},
      {R"({"name":"a\ud800\u0041"})", true, ""},
      {R"({"count":1e400})", true, ""},
      {R"(["\udfff"])", true, ""},
      {R"({"kind":"\ud800"})", true, ""},
      {R"({"name":"\ud83d\ude00"})", true, "{\"name\":\"\U0001F600\"}"},  // a pair is one character
      {std::string("{\"name\":\"x\"}\0", 13), true, ""},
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
  EXPECT_EQ(json::parse_record(R"({"count":1e400})", outer(true)).error(), "number `1e400` is out of range for field `count`");
  EXPECT_EQ(json::parse_record(R"({"name":"a\ud800"})", outer(true)).error(),
            "unpaired surrogate in string \"a\\ud800\" for field `name`");
  EXPECT_EQ(json::parse_strict(std::string("{}\0x", 4)).error(), "trailing characters at line 1 column 3");
  EXPECT_EQ(json::parse_strict("{\n  \"a\": tru\n}").error(), "expected value at line 2 column 8");
}

TEST(StrictJson, NumbersKeepTheirKind) {
  struct Case {
    std::string text;
    json::Json::value_t kind;
    std::string shown;  // compact output
  } cases[] = {
      {"18446744073709551615", json::Json::value_t::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", json::Json::value_t::number_float, "18446744073709551616.0"},
      {"-9223372036854775808", json::Json::value_t::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", json::Json::value_t::number_float, "-9223372036854775808.0"},
      {"-0", json::Json::value_t::number_integer, "0"},
      {"0.5e1", json::Json::value_t::number_float, "5.0"},
      {"4.9e-324", json::Json::value_t::number_float, "5e-324"},   // the smallest subnormal
      {"1e-400", json::Json::value_t::number_float, "0.0"},        // below every double: zero
      {"-1e-400", json::Json::value_t::number_float, "-0.0"},
      {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000001",
       json::Json::value_t::number_float, "0.0"},
      {"1e400", json::Json::value_t::binary, ""},
      {"123456789e301", json::Json::value_t::binary, ""},
      {"0.0000001e316", json::Json::value_t::binary, ""},
      {"1000e-330", json::Json::value_t::number_float, "0.0"},
      {"-0.001e-99999999999999999999999", json::Json::value_t::number_float, "-0.0"},
  };
  for (const auto& c : cases) {
    auto v = json::parse_strict(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(v->type(), c.kind) << c.text;
    if (c.kind != json::Json::value_t::binary) EXPECT_EQ(json::to_compact(*v), c.shown) << c.text;
    EXPECT_EQ(json::is_unreadable(*v), c.kind == json::Json::value_t::binary) << c.text;
  }
}

TEST(StrictJson, DeepNestingUnderAnUnknownKeyIsSkipped) {
  const std::size_t depth = 200000;
  std::string text = "{\"deep\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"name\":\"n\"}";
  auto r = json::parse_record(text, outer(true));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"name":"n"})");
  EXPECT_FALSE(json::parse_strict(std::string(depth, '[') + std::string(depth - 1, ']')));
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
  json::OrderedJson list = json::OrderedJson::array();
  list.push_back(1);
  list.push_back(json::OrderedJson::array());
  list.push_back(json::OrderedJson::object());
  EXPECT_EQ(json::to_pretty(list), "[\n  1,\n  [],\n  {}\n]");
  EXPECT_EQ(json::to_compact(list), "[1,[],{}]");
}

TEST(JsonWriters, DoublesInTheShortestFormThatReadsBack) {
  struct Case {
    double value;
    std::string shown;
  } cases[] = {
      {0.009194570000000001, "0.00919457"},  // the same double as 0.00919457
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.2e-07, "2.2e-07"},
      {12.50000022, "12.50000022"},
      {1e22, "1e+22"},
      {123456.0, "123456.0"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_compact(json::OrderedJson(c.value)), c.shown) << c.shown;

  // Every written double reads back bit for bit.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    auto back = json::parse_strict(json::to_compact(json::OrderedJson(d)));
    ASSERT_TRUE(back && back->is_number_float()) << d;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back->get<double>()), std::bit_cast<std::uint64_t>(d));
  }
}
