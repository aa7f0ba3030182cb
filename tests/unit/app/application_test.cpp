#include "app/application.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_audio_host.hpp"
#include "fakes/fake_clipboard.hpp"
#include "fakes/fake_credential_store.hpp"
#include "fakes/fake_desktop.hpp"
#include "fakes/fake_environment.hpp"
#include "fakes/fake_global_shortcuts.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/fake_tray_icon.hpp"
#include "fakes/temp_dir.hpp"
#ifdef _WIN32
#include "platform/windows/win32_clock.hpp"
#else
#include "platform/linux/posix_clock.hpp"
#endif
#include "settings/api_keys.hpp"

namespace kestrova::app {
namespace {
using namespace std::chrono_literals;

// The network: answers every request at once, except that one request may be held until the test
// lets it go.
class HeldHttp {
 public:
  // The next POST waits in the client until release().
  void hold_next() {
    std::lock_guard lock(mutex_);
    hold_next_ = true;
  }
  bool wait_until_held(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return holding_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int posts() const {
    std::lock_guard lock(mutex_);
    return posts_;
  }
  platform::HttpClientFactory factory() {
    return [this](const platform::HttpClientOptions&) -> std::unique_ptr<platform::HttpClient> {
      return std::make_unique<Client>(*this);
    };
  }

 private:
  using Answer = std::expected<platform::HttpResponse, platform::HttpError>;
  class Client final : public platform::HttpClient {
   public:
    explicit Client(HeldHttp& http) : http_(http) {}
    Answer post_json(std::string_view, std::string_view, std::string_view) override { return http_.post(); }
    Answer get(std::string_view) override { return platform::HttpResponse{404, "text/plain", ""}; }

   private:
    HeldHttp& http_;
  };

  Answer post() {
    std::unique_lock lock(mutex_);
    ++posts_;
    if (hold_next_) {
      hold_next_ = false;
      holding_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    return platform::HttpResponse{200, "application/json",
                                  R"({"choices":[{"message":{"role":"assistant","content":"你好世界"}}]})"};
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_next_ = false, holding_ = false, released_ = false;
  int posts_ = 0;
};

// The test's own clipboard behind the one the application owns, so it can be read after the
// application is gone.
class ForwardingClipboard final : public platform::Clipboard {
 public:
  explicit ForwardingClipboard(fakes::FakeClipboard& to) : to_(to) {}
  Status write_text(std::string_view text) override { return to_.write_text(text); }
  Status write_primary_text(std::string_view text) override { return to_.write_primary_text(text); }

 private:
  fakes::FakeClipboard& to_;
};

class NoAutostart final : public platform::Autostart {
 public:
  Result<bool> is_enabled() override { return false; }
  Status enable() override { return {}; }
  Status disable() override { return {}; }
};

class NoOpener final : public platform::Opener {
 public:
  Status open_url(std::string_view) override { return {}; }
};

// The whole application over fakes, driven through its real bridge as the settings page would.
struct AppHarness {
  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  HeldHttp http;
  fakes::FakeClipboard clipboard;
  std::mutex mutex;
  std::vector<std::string> replies;
  std::condition_variable replied;
  ShellHandlers handlers;
#ifdef _WIN32
  std::unique_ptr<platform::Clock> clock = platform::make_win32_clock();
#else
  std::unique_ptr<platform::Clock> clock = platform::make_posix_clock();
#endif
  fakes::FakeShell* shell = nullptr;
  fakes::FakeAudioHost* audio = nullptr;
  std::unique_ptr<Application> app;

  explicit AppHarness(std::function<void(CommandTable&, platform::Shell&)> extra_commands = {}) {
    env.set("LOCALAPPDATA", dir.path().string());
    auto folder = dir.path() / "Kestrova";
    std::filesystem::create_directories(folder);
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    std::ofstream(folder / "voice-health.json") << R"({"microphone_passed_at": )" << now.count()
                                                 << R"(, "microphone_device_name": "Desk Mic"})";

    PlatformFacilities f;
    f.run_on_large_stack = [](std::size_t, std::function<void()> body) { return body(), true; };
    f.environment = &env;
    f.clock = clock.get();
    f.make_credential_store = [] {
      auto store = std::make_unique<fakes::FakeCredentialStore>();
      store->put(settings::SECRET_SERVICE, settings::ASR_API_KEY, "sk-held");
      return store;
    };
    f.make_audio_host = [this] {
      auto host = std::make_unique<fakes::FakeAudioHost>();
      fakes::FakeAudioDevice mic;
      mic.name = "Desk Mic";
      mic.config = {1, 16'000, platform::SampleFormat::F32};
      host->devices.push_back(mic);
      host->default_index = 0;
      audio = host.get();
      return host;
    };
    f.make_autostart = [](const platform::Environment&) { return std::make_unique<NoAutostart>(); };
    f.make_opener = [] { return std::make_unique<NoOpener>(); };
    f.make_http_client = http.factory();
    f.make_shell = [this](ShellHandlers h) -> Result<std::unique_ptr<platform::Shell>> {
      handlers = std::move(h);
      auto s = std::make_unique<fakes::FakeShell>();
      shell = s.get();
      return s;
    };
    f.make_clipboard = [this](platform::Shell&) { return std::make_unique<ForwardingClipboard>(clipboard); };
    f.make_desktop = [](platform::Shell&) { return std::make_unique<fakes::FakeDesktop>(); };
    f.make_global_shortcuts = [] { return std::make_unique<fakes::FakeGlobalShortcuts>(); };
    f.make_keyboard_hook = [] { return nullptr; };
    f.tray_icon_maker = [](platform::Shell&) { return fakes::make_fake_tray_icon(std::make_shared<fakes::FakeTrayIcon>()); };
    app = std::make_unique<Application>(std::move(f), ProgramOptions{{}, std::move(extra_commands)});
    EXPECT_TRUE(app->open_shell());
    EXPECT_TRUE(app->start());
  }

  // One call of the settings page; answers the reply text.
  std::string call(int id, const std::string& cmd) {
    std::string message = R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":{}})";
    handlers.on_message("settings", message, [this](std::string reply) {
      std::lock_guard lock(mutex);
      replies.push_back(std::move(reply));
      replied.notify_all();
    });
    std::unique_lock lock(mutex);
    std::string prefix = R"({"id":)" + std::to_string(id) + ",";
    std::string found;
    replied.wait_for(lock, 5s, [&] {
      for (auto& r : replies)
        if (r.rfind(prefix, 0) == 0) found = r;
      return !found.empty();
    });
    return found;
  }

  bool usage_log_exists() const { return std::filesystem::exists(dir.path() / "Kestrova" / "usage-events.jsonl"); }
};

TEST(Application, QuitWhileTheRecognitionIsPendingDeliversNothingAndEndsCleanly) {
  AppHarness h;
  ASSERT_NE(h.call(1, "validate_asr_api_key").find(R"("ok":true)"), std::string::npos);
  ASSERT_NE(h.call(2, "voice_input_toggle").find(R"("phase":"recording")"), std::string::npos);
  ASSERT_TRUE(h.audio->wait_for_playing(1));
  h.audio->deliver(std::vector<float>(16'000, 0.25f));

  // The stop runs the pipeline on a worker, which waits inside the recognition request.
  h.http.hold_next();
  const int posts_before = h.http.posts();
  std::string message = R"({"id":3,"cmd":"voice_input_toggle","args":{}})";
  h.handlers.on_message("settings", message, [](std::string) {});
  ASSERT_TRUE(h.http.wait_until_held(5s));

  h.app->quit();
  EXPECT_EQ(h.shell->quit_code(), 0);

  // The request answers only while the application is being taken down: everything the worker
  // still touches must be alive, and nothing may be delivered or logged.
  std::thread late([&] {
    std::this_thread::sleep_for(100ms);
    h.http.release();
  });
  h.app.reset();
  late.join();

  EXPECT_EQ(h.clipboard.writes(), 0);
  EXPECT_FALSE(h.usage_log_exists());
  EXPECT_LE(h.http.posts(), posts_before + 2);  // the recognition, at most the polish
}

TEST(Application, NoTimerOrTaskStartsAfterQuit) {
  AppHarness h;
  // The preview runs as a task with timers of its own; after the quit none of its steps may reach
  // a window.
  h.app->quit();
  auto before = h.shell->events().size();
  std::string message = R"({"id":1,"cmd":"preview_indicator","args":{}})";
  h.handlers.on_message("settings", message, [](std::string) {});
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(h.shell->events().size(), before);
}

// The page keeps its own table of these commands; its test compares the two lists of names. This
// run writes the names of the table the application really builds, when a file is asked for.
TEST(Application, ExportsTheNamesOfItsCommands) {
  const char* out = std::getenv("KESTROVA_COMMAND_NAMES_OUT");
  if (out == nullptr) GTEST_SKIP() << "KESTROVA_COMMAND_NAMES_OUT names no file";
  std::vector<std::string> names;
  AppHarness h([&](CommandTable& table, platform::Shell&) { names = table.names(); });
  ASSERT_FALSE(names.empty());
  std::ofstream file(out);
  file << json::to_compact(json::OrderedJson(names)) << '\n';
  file.close();
  ASSERT_TRUE(file) << "cannot write " << out;
}

}  // namespace
}  // namespace kestrova::app
