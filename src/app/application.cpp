#include "app/application.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "ai/ai_command_rows.hpp"
#include "ai/ai_client.hpp"
#include "ai/api_key_check.hpp"
#include "app/bridge.hpp"
#include "app/settings_window.hpp"
#include "app/shell_operations.hpp"
#include "app/startup.hpp"
#include "app/voice_wiring.hpp"
#include "app/window_layouts.hpp"
#include "audio/microphone_test.hpp"
#include "indicator/indicator.hpp"
#include "indicator/indicator_command_rows.hpp"
#include "paste/paste_command_rows.hpp"
#include "paste/text_delivery.hpp"
#include "common/runtime.hpp"
#include "platform/clock.hpp"
#include "platform/http_client.hpp"
#include "platform/environment.hpp"
#include "platform/linux/gio_opener.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/gtk_shell.hpp"
#include "platform/linux/gtk_tray_icon.hpp"
#include "platform/linux/libsecret_credential_store.hpp"
#include "platform/linux/pulse_audio_host.hpp"
#include "platform/linux/x11_desktop.hpp"
#include "platform/linux/x11_global_shortcuts.hpp"
#include "platform/linux/x11_keyboard_hook.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "platform/single_instance.hpp"
#include "settings/api_keys.hpp"
#include "settings/settings_command_rows.hpp"
#include "settings/settings_commands.hpp"
#include "tray/tray.hpp"
#include "tray/tray_command_rows.hpp"
#include "tray/tray_menu.hpp"
#include "common/build_config.hpp"
#include "update/update_command_rows.hpp"
#include "usage/usage_command_rows.hpp"
#include "voice/hotkey_capture.hpp"
#include "voice/readiness.hpp"
#include "voice/voice_command_rows.hpp"
#include "voice/voice_session.hpp"

namespace kestrova::app {

namespace {
constexpr std::size_t CONTEXT_STACK_BYTES = 8'388'608;

// Events sent before the shell exists have no page to reach.
class ShellEvents final : public EventSink {
 public:
  void attach(EventSink* shell) { shell_ = shell; }
  void emit(std::string_view event, const json::OrderedJson& payload) override {
    if (auto* s = shell_.load()) s->emit(event, payload);
  }

 private:
  std::atomic<EventSink*> shell_{nullptr};
};

class Application {
 public:
  explicit Application(const ProgramOptions& options)
      : options_(options),
        env_(platform::system_environment()),
        tray_(tray_menu_, [this] { (void)toggle_settings_window(*shell_); }),
        indicator_(events_, platform::system_clock(),
                   [this](std::chrono::milliseconds delay, std::function<void()> task) {
                     runtime_.run_after(delay, std::move(task));
                   }),
        readiness_(env_, platform::system_clock(), tray_, [] { return std::optional<std::string>(); }),
        credentials_(platform::make_libsecret_credential_store()),
        keys_(*credentials_, readiness_),
        settings_(env_, readiness_, events_),
        audio_host_(platform::make_pulse_audio_host()),
        input_devices_(*audio_host_, [this] { return settings_.get_audio_preferences(); }),
        recorder_(input_devices_, events_),
        microphone_test_(recorder_, [this] { return voice_recording_active(); }),
        autostart_(platform::make_xdg_autostart(env_, platform::current_executable())),
        opener_(platform::make_gio_opener()),
        usage_(env_, platform::system_clock(), events_),
        release_check_(platform::make_http_client, build::RELEASE_MANIFEST_URL) {
    readiness_.set_current_input_device_name([this] { return input_devices_.current_input_device_name(); });
  }

  // Main thread, after gtk_init. Builds the shell and its facilities, the settings window, the
  // command table, then runs the start-up step.
  Status start() {
    shell_ = std::make_unique<platform::GtkShell>(
        options_.assets,
        [this](std::string_view window, std::string_view text, std::function<void(std::string)> send) {
          bridge_->handle_message(window, text, std::move(send));
        },
        [this](std::string_view, const std::string& url) { (void)opener_->open_url(url); });
    events_.attach(shell_.get());
    clipboard_ = platform::make_gtk_clipboard(*shell_);
    desktop_ = platform::make_x11_desktop();
    delivery_ = std::make_unique<paste::TextDelivery>(*desktop_, *clipboard_, platform::system_clock());
    shortcuts_ = platform::make_x11_global_shortcuts();
    shortcuts_->set_handler([this](const std::string& canonical, platform::ShortcutState state) {
      if (state == platform::ShortcutState::Pressed && capture_) capture_->handle_hotkey_shortcut_pressed(canonical);
      on_global_shortcut(canonical, state, handle_hotkey_shortcut_);
    });
    start_voice();
    shell_operations_ = std::make_unique<ShellOperations>(*shell_, *autostart_, *opener_);
    add_commands();
    bridge_ = std::make_unique<Bridge>(table_, runtime_,
                                       [this](std::string_view w, std::string_view op, const json::Json& a) {
                                         return shell_operations_->call(w, op, a);
                                       });

    if (auto w = shell_->create_window(settings_window_spec()); !w) return fail(w.error());
    return setup_app(setup_steps());
  }

  int run() { return shell_->run(); }

  // Any thread, once started. Shown even when the preferences ask for a hidden start.
  void on_second_instance() {
    shell_->post([this] { (void)show_settings_window(*shell_); });
  }

 private:
  // RECORDING_ACTIVE of the voice session.
  bool voice_recording_active() const { return voice_ && voice_->recording_active(); }

  // The voice session, the hotkey and the hook procedure, once the shell's facilities exist.
  void start_voice() {
    hotkeys_ = std::make_unique<voice::Hotkeys>(
        env_, voice::ShortcutFacility{[this](std::string_view t) { return shortcuts_->register_shortcut(t); },
                                      [this](std::string_view t) { (void)shortcuts_->unregister_shortcut(t); }});
    voice_ = std::make_unique<voice::VoiceSession>(
        runtime_, readiness_, keys_, settings_,
        make_voice_deps({recorder_, *delivery_, indicator_, *shell_, ai_client_, keys_, usage_}));
    capture_ = std::make_unique<voice::HotkeyCapture>(*hotkeys_, *voice_);
    indicator_.set_current_phase_name([this] { return voice_->current_voice_phase_name(); });
    handle_hotkey_shortcut_ = [this](const std::string& text) { capture_->handle_hotkey_shortcut(text); };
  }

  // Every module's command rows.
  void add_commands() {
    settings::add_settings_commands(table_, settings_, keys_, readiness_);
    audio::add_audio_commands(table_, input_devices_, microphone_test_);
    add_settings_window_commands(table_, *shell_, [this] { return tray_menu_.hide_tray_menu_window(); });
    tray::add_tray_commands(table_, tray_menu_, [this] { shell_->quit(0); });
    indicator::add_indicator_commands(table_, indicator_);
    voice::add_voice_commands(table_, *voice_, *hotkeys_);
    paste::add_paste_commands(table_, delivery_->diagnostics(), env_, platform::system_clock());
    usage::add_usage_commands(table_, usage_);
    update::add_update_commands(table_, release_check_);
    ai::add_ai_commands(table_, key_check_);
    if (options_.extra_commands) options_.extra_commands(table_, *shell_);
  }

  // The start-up step's pieces from each module.
  SetupSteps setup_steps() {
    SetupSteps s;
    s.create_indicator_window = [this] {
      return indicator_.create_indicator_window([this] { return shell_->create_window(indicator_window_spec()); });
    };
    s.create_tray_menu_window = [this] {
      return tray_menu_.create_tray_menu_window([this] { return shell_->create_window(tray_menu_window_spec()); });
    };
    s.create_tray_icon = [this] {
      return tray_.create_tray_icon(
          platform::gtk_tray_icon_maker([this](std::function<void()> fn) { shell_->run_on_main(std::move(fn)); }));
    };
    s.get_startup_hidden_panel = [this] { return settings_.get_startup_hidden_panel(); };
    s.show_settings_window = [this] { return show_settings_window(*shell_); };
    s.install_keyboard_hook = [this] {
      capture_->install_keyboard_hook(keyboard_hook_, [this](std::function<void()> job) { shell_->post(std::move(job)); });
    };
    s.register_saved_hotkey = [this] { return hotkeys_->register_saved_hotkey(); };
    return s;
  }

  ProgramOptions options_;
  const platform::Environment& env_;
  Runtime runtime_;
  ShellEvents events_;
  tray::TrayMenu tray_menu_;
  tray::Tray tray_;
  indicator::Indicator indicator_;
  voice::Readiness readiness_;
  std::unique_ptr<platform::CredentialStore> credentials_;
  settings::ApiKeys keys_;
  settings::SettingsCommands settings_;
  std::unique_ptr<platform::AudioHost> audio_host_;
  audio::InputDevices input_devices_;
  audio::Recorder recorder_;  // before every holder of a recording
  audio::MicrophoneTest microphone_test_;
  std::unique_ptr<platform::Autostart> autostart_;
  std::unique_ptr<platform::Opener> opener_;
  usage::UsageLog usage_;
  update::ReleaseCheck release_check_;
  CommandTable table_;

  std::unique_ptr<platform::GtkShell> shell_;
  std::unique_ptr<platform::Clipboard> clipboard_;
  std::unique_ptr<platform::Desktop> desktop_;
  std::unique_ptr<paste::TextDelivery> delivery_;
  std::unique_ptr<platform::GlobalShortcuts> shortcuts_;
  std::unique_ptr<ShellOperations> shell_operations_;
  std::unique_ptr<Bridge> bridge_;
  std::function<void(const std::string&)> handle_hotkey_shortcut_;
  ai::AiClient ai_client_{platform::make_http_client};
  ai::ApiKeyCheck key_check_{settings_, keys_, readiness_, ai_client_,
                             [this] { return readiness_.current_input_device_name(); }};
  std::unique_ptr<voice::Hotkeys> hotkeys_;
  std::unique_ptr<voice::VoiceSession> voice_;
  std::unique_ptr<voice::HotkeyCapture> capture_;
  platform::X11KeyboardHook keyboard_hook_;  // after capture_: its thread calls into it until it ends
};

// Where a second launch reaches the application once it exists.
struct SecondLaunchRelay {
  std::mutex mutex;
  Application* app = nullptr;
  bool pending = false;

  void fire() {
    std::lock_guard lock(mutex);
    if (app) app->on_second_instance();
    else pending = true;
  }
  void attach(Application* a) {
    std::lock_guard lock(mutex);
    app = a;
    if (pending) a->on_second_instance();
  }
};

struct ContextJob {
  const ProgramOptions* options;
  std::unique_ptr<Application> app;
  std::string error;
};
}  // namespace

int run(const ProgramOptions& options) {
  platform::prepare_web_engine_environment();
  static SecondLaunchRelay relay;  // outlives the guard's thread
  platform::InstanceClaim claim;
  if (auto folder = platform::instance_folder(platform::system_environment(), APP_IDENTIFIER))
    claim = platform::claim_single_instance(*folder, [] { relay.fire(); });
  if (claim.handed_over) return 0;

  // The application context is built on a thread with an 8 MiB stack while this one waits.
  ContextJob job{&options, nullptr, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONTEXT_STACK_BYTES);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    auto* j = static_cast<ContextJob*>(p);
    try {
      j->app = std::make_unique<Application>(*j->options);
    } catch (const std::exception& e) {
      j->error = e.what();
    }
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &job) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.app) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n", job.error.c_str());
    return EXIT_CONTEXT_FAILED;
  }

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("error while running application: cannot open the display\n", stderr);
    return 1;
  }
  if (auto r = job.app->start(); !r) {
    std::fprintf(stderr, "%s%s\n", std::string(SETUP_FAILED_PREFIX).c_str(), r.error().c_str());
    return 1;
  }
  relay.attach(job.app.get());
  int code = job.app->run();
  (void)claim;
  return code;
}

}  // namespace kestrova::app
