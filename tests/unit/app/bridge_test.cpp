#include "app/bridge.hpp"

#include <gtest/gtest.h>

#include "app/shell_operations.hpp"
#include "app/window_layouts.hpp"
#include "app/settings_window.hpp"
#include "fakes/fake_shell.hpp"

namespace kestrova::app {
namespace {

class FakeAutostart final : public platform::Autostart {
 public:
  Result<bool> is_enabled() override { return enabled; }
  Status enable() override { return enabled = true, Status{}; }
  Status disable() override { return enabled = false, Status{}; }
  bool enabled = false;
};

class FakeOpener final : public platform::Opener {
 public:
  Status open_url(std::string_view url) override {
    opened.emplace_back(url);
    return {};
  }
  std::vector<std::string> opened;
};

struct BridgeTest : ::testing::Test {
  fakes::FakeShell shell;
  FakeAutostart autostart;
  FakeOpener opener;
  Runtime runtime{1, 1};
  CommandTable table;
  ShellOperations ops{shell, autostart, opener};
  Bridge bridge{table, runtime, [this](std::string_view w, std::string_view op, const json::Json& a) {
                  return ops.call(w, op, a);
                }};

  void SetUp() override {
    for (auto spec : {settings_window_spec(), indicator_window_spec(), tray_menu_window_spec()})
      ASSERT_TRUE(shell.create_window(spec));
    table.add({"echo", Runs::Main, {{"value", ArgType::Text}},
               [](const json::Json& a) -> Result<json::OrderedJson> { return json::OrderedJson(a.at("value")); }});
    table.add({"tray_menu_quit", Runs::Main, {}, [](const json::Json&) { return null_result(); }});
  }

  // The single reply to one message, parsed; null when none came.
  json::Json call(std::string_view window, const std::string& text) {
    std::vector<std::string> replies;
    bridge.handle_message(window, text, [&](std::string m) { replies.push_back(std::move(m)); });
    if (replies.empty()) return nullptr;
    EXPECT_EQ(replies.size(), 1u);
    return json::Json::parse(replies[0]);
  }
  json::Json call(std::string_view window, std::string_view cmd, json::Json args) {
    return call(window, json::Json{{"id", 7}, {"cmd", cmd}, {"args", args}}.dump());
  }
  static json::Json ok(json::Json value) { return {{"id", 7}, {"ok", true}, {"value", value}}; }
  static json::Json error(std::string text) { return {{"id", 7}, {"ok", false}, {"error", text}}; }
};

TEST_F(BridgeTest, CommandsAnswerWithTheirIdAndValue) {
  EXPECT_EQ(call("settings", "echo", {{"value", "hi"}}), ok("hi"));
  EXPECT_EQ(call("settings", R"({"id":"a1","cmd":"echo","args":{"value":"x"}})"),
            (json::Json{{"id", "a1"}, {"ok", true}, {"value", "x"}}));
  EXPECT_EQ(call("settings", "Echo", json::Json::object()), error("Command Echo not found"));
  EXPECT_EQ(call("settings", "echo", json::Json::object()),
            error("invalid args `value` for command `echo`: command echo missing required key value"));
}

TEST_F(BridgeTest, MessagesWithoutAUsableIdAreDropped) {
  for (std::string text : {"not json", R"({"cmd":"echo"})", R"({"id":null,"cmd":"echo"})", R"([1,2])"})
    EXPECT_TRUE(call("settings", text).is_null()) << text;
  EXPECT_EQ(call("settings", R"({"id":7,"cmd":"echo","args":[1]})"),
            error("arguments of command echo are not an object"));
}

TEST_F(BridgeTest, ShellOperationsFollowTheAccessRules) {
  struct Case {
    const char* window;
    const char* op;
    json::Json args;
    bool allowed;
  };
  const Case cases[] = {
      {"settings", "plugin:app|version", json::Json::object(), true},
      {"indicator", "plugin:app|version", json::Json::object(), true},
      {"tray-menu", "plugin:app|version", json::Json::object(), false},
      {"settings", "plugin:window|scale_factor", json::Json::object(), true},
      {"tray-menu", "plugin:window|scale_factor", json::Json::object(), false},
      {"tray-menu", "plugin:event|listen", json::Json::object(), false},
      {"settings", "plugin:window|hide", json::Json::object(), false},
      {"indicator", "plugin:window|hide", json::Json::object(), false},
      {"settings", "plugin:window|close", json::Json::object(), false},
      {"settings", "plugin:window|set_size", json::Json::object(), false},
      {"settings", "plugin:clipboard-manager|write_text", json::Json::object(), false},
      {"settings", "plugin:global-shortcut|register", json::Json::object(), false},
      {"indicator", "plugin:opener|open_url", {{"url", "https://example.com"}}, false},
      {"settings", "plugin:opener|open_url", {{"url", "https://example.com"}}, true},
  };
  for (const auto& c : cases) {
    auto reply = call(c.window, c.op, c.args);
    if (c.allowed)
      EXPECT_EQ(reply["ok"], true) << c.window << " " << c.op << " " << reply;
    else
      EXPECT_EQ(reply, error(std::string("Command ") + c.op + " not allowed by ACL")) << c.window << " " << c.op;
  }
  EXPECT_EQ(opener.opened, (std::vector<std::string>{"https://example.com"}));
}

TEST_F(BridgeTest, ShellOperationsAnswer) {
  EXPECT_EQ(call("settings", "plugin:app|version", {}), ok("0.1.4"));
  EXPECT_EQ(call("settings", "plugin:autostart|is_enabled", {}), ok(false));
  EXPECT_EQ(call("settings", "plugin:autostart|enable", {}), ok(nullptr));
  EXPECT_EQ(call("settings", "plugin:autostart|is_enabled", {}), ok(true));
  EXPECT_EQ(call("settings", "plugin:autostart|disable", {}), ok(nullptr));
  EXPECT_FALSE(autostart.enabled);

  EXPECT_EQ(call("settings", "plugin:window|set_position", {{"x", 100.6}, {"y", -20}}), ok(nullptr));
  EXPECT_EQ(shell.fake_window("settings")->calls(), (std::vector<std::string>{"position 101,-20"}));
  EXPECT_EQ(call("settings", "plugin:window|outer_position", {}), ok({{"x", 101}, {"y", -20}}));
  EXPECT_EQ(call("settings", "plugin:window|scale_factor", {}), ok(1.0));
  EXPECT_TRUE(shell.fake_window("indicator")->calls().empty());  // only the caller's own window moved
  EXPECT_EQ(call("settings", "plugin:window|set_position", {{"x", "1"}, {"y", 2}})["ok"], false);
}

TEST_F(BridgeTest, OpenerTakesOnlyWebMailAndPhoneAddresses) {
  for (std::string url : {"javascript:alert(1)", "file:///etc/passwd", "https://", "HTTP://x", "http://a b",
                          "http://a\nb", "ftp://example.com", "mailto", ""}) {
    auto reply = call("settings", "plugin:opener|open_url", {{"url", url}});
    EXPECT_EQ(reply["ok"], false) << url;
  }
  for (std::string url : {"http://example.com/a?b=c", "https://bailian.console.aliyun.com/", "mailto:a@b.c", "tel:+4912"})
    EXPECT_EQ(call("settings", "plugin:opener|open_url", {{"url", url}}), ok(nullptr)) << url;
  EXPECT_EQ(opener.opened.size(), 4u);
  EXPECT_EQ(call("settings", "plugin:opener|open_url", json::Json::object())["ok"], false);
}

TEST_F(BridgeTest, MessagesAreReadByTheRecordRules) {
  // Only white space may follow the message.
  EXPECT_EQ(call("settings", std::string(R"({"id":7,"cmd":"echo","args":{"value":"x"}})") + std::string("\0{}", 3))
                .value("ok", true),
            false);
  // Members that the command does not read are ignored whatever they hold.
  EXPECT_EQ(call("settings", R"({"id":7,"cmd":"echo","args":{"value":"x","n":1e400,"s":"\ud800"},"t":-1e999})"),
            ok("x"));
  EXPECT_EQ(call("settings", R"({"id":7,"cmd":"echo","args":{"value":"a\udc00"}})"),
            error("invalid args `value` for command `echo`: unpaired surrogate in string \"a\\udc00\""));
}

TEST_F(BridgeTest, MessagesThatCannotBeReadGetAnErrorWhenTheirIdCan) {
  const std::string cases[] = {
      R"({"id":7,"cmd":"echo","args":{"value":"x"}} trailing)",
      R"({"id":7,"cmd":"echo","args":{"value":"x","value":"y"}})",
      R"( { "id" : 7 , "cmd":"echo","args":{"value":)",
      std::string(R"({"id":7,"cmd":"echo","args":{"value":")") + "\xff\xfe" + R"("}})",
      "\xEF\xBB\xBF" R"({"id":7,"cmd":"echo"})",
  };
  for (const auto& text : cases) {
    auto reply = call("settings", text);
    ASSERT_TRUE(reply.is_object()) << text;
    EXPECT_EQ(reply["id"], 7) << text;
    EXPECT_EQ(reply["ok"], false) << text;
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with("failed to read message: ")) << reply.dump();
  }
  auto text_id = call("settings", R"({"id":"a\"1","cmd":"echo",})");
  EXPECT_EQ(text_id.value("id", ""), "a\"1");
  EXPECT_EQ(text_id.value("ok", true), false);
  // Values that no argument can hold are refused by the argument's reader, with the call's id.
  EXPECT_EQ(call("settings", R"({"id":7,"cmd":"echo","args":{"value":1e400}})")["ok"], false);
  // No id to answer: a lone surrogate or an out-of-range number as the id, or an id not first.
  for (std::string bad : {R"({"id":"\ud800","cmd":"echo"})", R"({"id":1e400,"cmd":"echo"})",
                          R"({"cmd":"echo","id":7,})", R"({"id":tru})"})
    EXPECT_TRUE(call("settings", bad).is_null()) << bad;
}

// Hostile or broken messages: one error reply each, to the id the message begins with, and the
// bridge goes on serving.
TEST_F(BridgeTest, OversizedDeepAndDoubleIdMessagesGetOneErrorEach) {
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  auto echo_with = [](const std::string& extra) {
    return R"({"id":7,"cmd":"echo","args":{"value":"x","n":)" + extra + "}}";
  };
  const std::string big = echo_with('"' + std::string(10 << 20, 'a') + '"');
  struct Case {
    std::string text;
    json::Json reply;
  } cases[] = {
      {echo_with(nested(100'000)), error("failed to read message: nesting deeper than 256 levels at line 1 column 300")},
      {echo_with(nested(255)), error("failed to read message: nesting deeper than 256 levels at line 1 column 300")},
      {echo_with(nested(254)), ok("x")},  // with the message and its args: 256 levels
      {big, error("failed to read message: message of " + std::to_string(big.size()) +
                  " bytes is longer than the limit of 1048576 bytes")},
      {R"({"id":7,"id":8,"cmd":"echo","args":{"value":"x"}})", error("failed to read message: duplicate field `id`")},
      {R"({"id":7,"cmd":"echo","id":7,"args":{"value":"x"}})", error("failed to read message: duplicate field `id`")},
  };
  for (const auto& c : cases) EXPECT_EQ(call("settings", c.text), c.reply) << c.text.substr(0, 80);
  EXPECT_EQ(call("settings", "echo", {{"value", "still here"}}), ok("still here"));
}

TEST_F(BridgeTest, TrayMenuPageGetsItsOwnCommandsOnly) {
  EXPECT_EQ(call("tray-menu", "tray_menu_quit", {}), ok(nullptr));
  EXPECT_EQ(call("tray-menu", "echo", {{"value", "x"}}), error("Command echo not allowed by ACL"));
}

}  // namespace
}  // namespace kestrova::app
