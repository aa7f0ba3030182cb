#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#endif
#include <fstream>

#include "common/build_config.hpp"
#include "fakes/fake_environment.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/files.hpp"
#include "settings/data_folder.hpp"
#include "settings/preferences.hpp"

using namespace kestrova;
using namespace kestrova::settings;

namespace {
#ifdef _WIN32
int current_process_id() { return _getpid(); }
#else
int current_process_id() { return getpid(); }
#endif

#ifndef _WIN32
// Caps the size of any file this process writes (whoever runs it, root included) for its lifetime.
class WritesFailAfter {
 public:
  explicit WritesFailAfter(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // a write past the cap then fails with EFBIG
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit capped = old_;
    capped.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &capped);
  }
  ~WritesFailAfter() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};
#endif

AppPreferences defaults() {
  AppPreferences p;
  p.ai = default_ai_settings();
  return p;
}

AppPreferences load_text(const fakes::TempDir& dir, const std::string& text) {
  auto path = dir.path() / "preferences.json";
  EXPECT_TRUE(files::write_file_atomic(path, text));
  return load_preferences(path);
}
}  // namespace

TEST(DataFolder, FollowsTheVariablesInOrder) {
  fakes::FakeEnvironment env;
  EXPECT_FALSE(data_folder(env).has_value());
  env.set("HOME", "/home/u");
#ifdef _WIN32
  // Windows has only the two variables: no data folder without them, whatever else is set.
  EXPECT_EQ(data_folder(env), std::nullopt);
  env.set("XDG_DATA_HOME", "/x");
  EXPECT_EQ(data_folder(env), std::nullopt);
#else
  EXPECT_EQ(data_folder(env), "/home/u/.local/share/Kestrova");
  env.set("XDG_DATA_HOME", "");
  EXPECT_EQ(data_folder(env), "/home/u/.local/share/Kestrova");  // empty XDG_DATA_HOME is unset
  env.set("XDG_DATA_HOME", "/x");
  EXPECT_EQ(data_folder(env), "/x/Kestrova");
#endif
#ifdef _WIN32
  EXPECT_EQ(app_data_folder(env), std::nullopt);  // Windows has only the roaming folder for it
#else
  EXPECT_EQ(app_data_folder(env), "/x/com.halvorn.kestrova");
#endif
  env.set("APPDATA", "/roaming");
  EXPECT_EQ(data_folder(env), "/roaming/Kestrova");
#ifdef _WIN32
  EXPECT_EQ(app_data_folder(env), "/roaming/com.halvorn.kestrova");
#endif
  env.set("LOCALAPPDATA", "");
  EXPECT_EQ(data_folder(env), "Kestrova");  // present but empty counts
  env.set("LOCALAPPDATA", "/local");
  EXPECT_EQ(data_folder(env), "/local/Kestrova");
}

TEST(Preferences, LoadTable) {
  fakes::TempDir dir;
  auto d = defaults();
  auto hidden = defaults();
  hidden.startupHiddenPanel = true;
  auto sound = defaults();
  sound.audio.interactionSoundEnabled = true;
  auto empty_name = defaults();
  empty_name.audio.inputDeviceName = "";
  auto hidden_empty = empty_name;
  hidden_empty.startupHiddenPanel = true;
  auto flash = defaults();
  flash.ai.polishModel = "qwen-flash";
  auto bug = defaults();
  bug.ai.rulePreset = RulePreset::BugReport;
  bug.ai.customRule = "  keep  ";

  struct Case {
    std::string text;
    AppPreferences expect;
  } cases[] = {
      {"{}", d},
      {R"({"startupHiddenPanel":true})", hidden},
      {"{\"startupHiddenPanel\":true} \n\t\r", hidden},
      {R"({"startupHiddenPanel":true,"audio":{}})", d},  // interactionSoundEnabled required: whole file invalid
      {R"({"audio":{"interactionSoundEnabled":true}})", sound},
      {R"({"audio":{"inputDeviceName":"","interactionSoundEnabled":false}})", empty_name},
      {R"({"ai":{"polishModel":" qwen-flash\u3000"}})", flash},
      {R"({"ai":{"polishModel":"Qwen-Flash"}})", d},
      {R"({"ai":{"asrBaseUrl":"http://evil","asrModel":"m","polishBaseUrl":"x","reuseAsrKeyForPolish":false}})", d},
      {R"({"ai":{"rulePreset":"bug_report","customRule":"  keep  "}})", bug},
      {R"({"ai":{"rulePreset":{"bug_report":null},"customRule":"  keep  "}})", bug},
      {R"({"startupHiddenPanel":true,"ai":{"rulePreset":"nope"}})", d},
      {R"({"startupHiddenPanel":true,"x":{"y":[1,2]},"audio":{"interactionSoundEnabled":false,"z":1}})", hidden},
      {R"({"startupHiddenPanel":true,"startupHiddenPanel":true})", d},
      {R"({"startupHiddenPanel":true,})", d},
      {"{\"startupHiddenPanel\":true} /* c */", d},
      {R"({"startupHiddenPanel":true} x)", d},
      {"\xEF\xBB\xBF{\"startupHiddenPanel\":true}", d},
      {R"({"startupHiddenPanel":null})", d},
      {R"({"startupHiddenPanel":1})", d},
      {"[true]", hidden},
      {"[true,[\"\",false]]", hidden_empty},
      {"[true,[null]]", d},  // AudioPreferences array without its required second element
      {"{\"audio\":{\"inputDeviceName\":\"\xff\",\"interactionSoundEnabled\":true}}", d},  // not UTF-8
      {std::string(R"({"startupHiddenPanel":true})") + '\0' + " garbage {{{", d},  // only white space may follow
      {std::string("{\"startupHiddenPanel\":true}\n") + '\0', d},
      // An unknown key is skipped whatever valid JSON it holds.
      {R"({"startupHiddenPanel":true,"future":1e400})", hidden},
      {R"({"startupHiddenPanel":true,"x":{"y":[-1e309,{"z":[1e99999]}]}})", hidden},
      {R"({"startupHiddenPanel":true,"note":"\ud800"})", hidden},
      {R"({"startupHiddenPanel":true,"\udbff":0,"audio":{"interactionSoundEnabled":false,"n":"\udc00x"}})", hidden},
      {R"({"startupHiddenPanel":true,"ai":{"customRule":"\ud800"}})", d},  // a known field stays strict
  };
  for (const auto& c : cases) EXPECT_EQ(load_text(dir, c.text), c.expect) << c.text;
}

TEST(Preferences, MissingFileGivesDefaultsAndCreatesNothing) {
  fakes::TempDir dir;
  auto path = dir.path() / "Kestrova" / "preferences.json";
  EXPECT_EQ(load_preferences(path), defaults());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Kestrova"));
}

TEST(Preferences, SaveWritesThePrettyFormByteForByte) {
  fakes::TempDir dir;
  auto path = dir.path() / "a" / "b" / "preferences.json";
  AppPreferences p = defaults();
  p.startupHiddenPanel = true;
  p.audio.inputDeviceName = "麦克风 \"USB\"";
  p.ai.rulePreset = RulePreset::ChatMessage;
  p.ai.customRule = "line1\nline2\t\x01";
  ASSERT_TRUE(save_preferences(path, p));
  std::string base = build::DEFAULT_AI_BASE_URL;
  std::string expect = "{\n"
                       "  \"startupHiddenPanel\": true,\n"
                       "  \"audio\": {\n"
                       "    \"inputDeviceName\": \"麦克风 \\\"USB\\\"\",\n"
                       "    \"interactionSoundEnabled\": false\n"
                       "  },\n"
                       "  \"ai\": {\n"
                       "    \"asrBaseUrl\": \"" + base + "\",\n"
                       "    \"asrModel\": \"qwen3-asr-flash\",\n"
                       "    \"polishBaseUrl\": \"" + base + "\",\n"
                       "    \"polishModel\": \"qwen-plus\",\n"
                       "    \"reuseAsrKeyForPolish\": true,\n"
                       "    \"rulePreset\": \"chat_message\",\n"
                       "    \"customRule\": \"line1\\nline2\\t\\u0001\"\n"
                       "  }\n"
                       "}";
  EXPECT_EQ(*files::read_file(path), expect);
  EXPECT_EQ(load_preferences(path), p);
  p.audio.inputDeviceName.reset();
  ASSERT_TRUE(save_preferences(path, p));
  EXPECT_NE(files::read_file(path)->find("\"inputDeviceName\": null,"), std::string::npos);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST(Preferences, SavedFilesLoadAndSaveToTheSameBytes) {
  fakes::TempDir dir;
  const auto path = dir.path() / "preferences.json";
  const std::string base = build::DEFAULT_AI_BASE_URL;
  auto file = [&](const std::string& device, const std::string& sound, const std::string& polish,
                  const std::string& preset, const std::string& rule) {
    return "{\n  \"startupHiddenPanel\": false,\n  \"audio\": {\n    \"inputDeviceName\": " + device +
           ",\n    \"interactionSoundEnabled\": " + sound + "\n  },\n  \"ai\": {\n    \"asrBaseUrl\": \"" + base +
           "\",\n    \"asrModel\": \"qwen3-asr-flash\",\n    \"polishBaseUrl\": \"" + base +
           "\",\n    \"polishModel\": \"" + polish + "\",\n    \"reuseAsrKeyForPolish\": true,\n    \"rulePreset\": \"" +
           preset + "\",\n    \"customRule\": \"" + rule + "\"\n  }\n}";
  };
  const std::string saved[] = {
      file("null", "false", "qwen-plus", "ai_coding_request", ""),
      file("\"\"", "true", "qwen-flash", "general", "  keep  "),
      file("\"麦克风 \\\"USB\\\" \\\\ \\u001f\"", "false", "qwen-plus", "chat_message", "中文\\r\\n\\b\\f/"),
  };
  for (const auto& bytes : saved) {
    ASSERT_TRUE(files::write_file_atomic(path, bytes));
    ASSERT_TRUE(save_preferences(path, load_preferences(path)));
    EXPECT_EQ(*files::read_file(path), bytes);
  }
  // A broken file reads as the defaults and loading leaves it as it was.
  const std::string broken[] = {
      "{\"startupHiddenPanel\":true,\"audio\":{}}",
      "{\"ai\":{\"rulePreset\":\"nope\"}}",
      "[true,{\"interactionSoundEnabled\":true},{},1]",
      "{\"startupHiddenPanel\":true}\n//",
      "\xEF\xBB\xBF{}",
  };
  for (const auto& bytes : broken) {
    ASSERT_TRUE(files::write_file_atomic(path, bytes));
    EXPECT_EQ(load_preferences(path), defaults()) << bytes;
    EXPECT_EQ(*files::read_file(path), bytes);
  }
}

TEST(Preferences, FailedWritesReportAndKeepTheOldFile) {
  fakes::TempDir dir;
  // The data folder cannot be created: a file stands where it should be.
  ASSERT_TRUE(files::write_file_atomic(dir.path() / "blocked", "x"));
  auto r = save_preferences(dir.path() / "blocked" / "preferences.json", defaults());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to create preferences directory: ")) << r.error();

  // The file cannot be replaced: a folder stands at its path.
  std::filesystem::create_directories(dir.path() / "d" / "preferences.json");
  r = save_preferences(dir.path() / "d" / "preferences.json", defaults());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to save preferences: ")) << r.error();
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "d" / "preferences.json"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "d"), {}), 1);

  // A save that fails part-way through its write leaves the old file as it was.
  const auto path = dir.path() / "e" / "preferences.json";
  AppPreferences old = defaults();
  old.startupHiddenPanel = true;
  ASSERT_TRUE(save_preferences(path, old));
  const std::string old_bytes = *files::read_file(path);
  {
#ifdef _WIN32
    std::ifstream hold(path);  // open without delete sharing: the file cannot be replaced
#else
    WritesFailAfter limit(40);  // a few lines of the new record get out, then the write fails
#endif
    r = save_preferences(path, defaults());
  }
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to save preferences: ")) << r.error();
  EXPECT_EQ(*files::read_file(path), old_bytes);
  EXPECT_EQ(load_preferences(path), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST(Preferences, ASaveClearsTemporaryFilesOfWritersThatAreGone) {
  fakes::TempDir dir;
  const auto path = dir.path() / "preferences.json";
  // An odd id is no Windows process, and one beyond 2^31 no POSIX process.
  const unsigned long gone = 4'294'967'293UL;
  const auto own = static_cast<unsigned long>(current_process_id());
  const std::filesystem::path stale[] = {files::temporary_path(path, gone, 0), files::temporary_path(path, gone, 17)};
  const std::filesystem::path kept[] = {
      files::temporary_path(path, own, 999'999),            // this process may be saving right now
      files::temporary_path(dir.path() / "hotkey.json", gone, 1),  // another file's: its own save clears it
      dir.path() / "preferences.json.tmp-x-1",
      dir.path() / "preferences.json.tmp-4294967293-1.bak",
      dir.path() / "preferences.json.tmp-4294967293-",
      dir.path() / "notes.txt",
  };
  for (const auto& f : stale) ASSERT_TRUE(files::write_file_atomic(f, "{\"startupHiddenPanel\":"));
  for (const auto& f : kept) ASSERT_TRUE(files::write_file_atomic(f, "x"));
  ASSERT_TRUE(save_preferences(path, defaults()));
  for (const auto& f : stale) EXPECT_FALSE(std::filesystem::exists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(std::filesystem::exists(f)) << f;
  EXPECT_EQ(load_preferences(path), defaults());
}

TEST(Preferences, NormalisePolishModel) {
  struct Case {
    std::string in, out;
  } cases[] = {{"qwen-flash", "qwen-flash"}, {"\u00a0qwen-flash\n", "qwen-flash"}, {"qwen-flash2", "qwen-plus"},
               {"QWEN-FLASH", "qwen-plus"},  {"", "qwen-plus"},                      {"qwen-max", "qwen-plus"}};
  for (const auto& c : cases) EXPECT_EQ(normalize_polish_model(c.in), c.out) << c.in;
}
