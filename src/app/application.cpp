#include "app/application.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "ai/ai_client.hpp"
#include "ai/ai_command_rows.hpp"
#include "ai/api_key_check.hpp"
#include "app/bridge.hpp"
#include "app/dispatch.hpp"
#include "app/settings_window.hpp"
#include "app/shell_operations.hpp"
#include "app/startup.hpp"
#include "app/voice_wiring.hpp"
#include "app/window_layouts.hpp"
#include "audio/input_devices.hpp"
#include "audio/microphone_test.hpp"
#include "audio/recorder.hpp"
#include "common/build_config.hpp"
#include "common/runtime.hpp"
#include "indicator/indicator.hpp"
#include "indicator/indicator_command_rows.hpp"
#include "paste/paste_command_rows.hpp"
#include "paste/text_delivery.hpp"
#include "readiness/readiness.hpp"
#include "settings/api_keys.hpp"
#include "settings/data_folder.hpp"
#include "settings/settings_command_rows.hpp"
#include "settings/settings_commands.hpp"
#include "tray/tray.hpp"
#include "tray/tray_command_rows.hpp"
#include "tray/tray_menu.hpp"
#include "update/release_check.hpp"
#include "update/update_command_rows.hpp"
#include "usage/usage_command_rows.hpp"
#include "usage/usage_log.hpp"
#include "voice/hotkey.hpp"
#include "voice/hotkey_capture.hpp"
#include "voice/voice_command_rows.hpp"
#include "voice/voice_session.hpp"

namespace kestrova::app {

namespace {
constexpr std::size_t CONTEXT_STACK_BYTES = 8'388'608;
// How long a quit lets a delivery that is already sending its keys finish (it breaks off at its
// next wait, so this is rarely used up).
constexpr std::chrono::milliseconds QUIT_COMMIT_LIMIT{300};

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

template <class T>
T& made(std::unique_ptr<T>& p, const char* what) {
  if (!p) throw std::runtime_error(std::string("failed to create ") + what);
  return *p;
}
}  // namespace

// Members are built in declaration order; the runtime comes first and is stopped and joined in
// ~Application before anything else goes.
struct Application::Modules {
  Modules(Application& app, PlatformFacilities f, ProgramOptions o)
      : facilities(std::move(f)),
        options(std::move(o)),
        env(*facilities.environment),
        clock(*facilities.clock),
        tray(tray_menu, [this] { (void)toggle_settings_window(*shell); }),
        indicator(events, clock,
                  [this](std::chrono::milliseconds delay, std::function<void()> task) {
                    runtime.run_after(delay, std::move(task));
                  }),
        readiness(settings::data_folder_lookup(env), clock, tray, [] { return std::optional<std::string>(); }),
        credentials(facilities.make_credential_store()),
        keys(made(credentials, "the credential store"), readiness),
        settings(env, readiness, events),
        audio_host(facilities.make_audio_host()),
        input_devices(made(audio_host, "the audio host"), [this] { return settings.get_audio_preferences(); }),
        recorder(input_devices, events),
        microphone_test(recorder, [this] { return voice && voice->recording_active(); }),
        autostart(facilities.make_autostart(env)),
        opener(facilities.make_opener()),
        usage(env, clock, events),
        release_check(facilities.make_http_client, build::RELEASE_MANIFEST_URL),
        ai_client(facilities.make_http_client),
        key_check(settings, keys, readiness, ai_client),
        app_(app) {
    (void)made(autostart, "the autostart switch");
    (void)made(opener, "the link opener");
    readiness.set_current_input_device_name([this] { return input_devices.current_input_device_name(); });
  }

  Status open_shell();
  Status start();
  void start_voice();
  void add_commands();
  SetupSteps setup_steps();

  PlatformFacilities facilities;
  ProgramOptions options;
  const platform::Environment& env;
  platform::Clock& clock;
  Runtime runtime;
  ShellEvents events;
  tray::TrayMenu tray_menu;
  tray::Tray tray;
  indicator::Indicator indicator;
  readiness::Readiness readiness;
  std::unique_ptr<platform::CredentialStore> credentials;
  settings::ApiKeys keys;
  settings::SettingsCommands settings;
  std::unique_ptr<platform::AudioHost> audio_host;
  audio::InputDevices input_devices;
  audio::Recorder recorder;  // before every holder of a recording
  audio::MicrophoneTest microphone_test;
  std::unique_ptr<platform::Autostart> autostart;
  std::unique_ptr<platform::Opener> opener;
  usage::UsageLog usage;
  update::ReleaseCheck release_check;
  ai::AiClient ai_client;
  ai::ApiKeyCheck key_check;
  CommandTable table;

  // Made in start(), on the main thread.
  std::unique_ptr<platform::Shell> shell;
  std::unique_ptr<platform::Clipboard> clipboard;
  std::unique_ptr<platform::Desktop> desktop;
  std::unique_ptr<paste::TextDelivery> delivery;
  std::unique_ptr<platform::GlobalShortcuts> shortcuts;
  std::unique_ptr<ShellOperations> shell_operations;
  std::unique_ptr<Bridge> bridge;
  std::function<void(const std::string&)> handle_hotkey_shortcut;
  std::unique_ptr<voice::Hotkeys> hotkeys;
  std::unique_ptr<voice::VoiceSession> voice;
  std::unique_ptr<voice::HotkeyCapture> capture;
  std::unique_ptr<platform::KeyboardHook> keyboard_hook;

  Application& app_;
};

Status Application::Modules::open_shell() {
  ShellHandlers handlers{
      options.assets,
      [this](std::string_view window, std::string_view text, std::function<void(std::string)> send) {
        bridge->handle_message(window, text, std::move(send));
      },
      [this](std::string_view, const std::string& url) { (void)opener->open_url(url); }, windows_listening_to};
  auto made_shell = facilities.make_shell(std::move(handlers));
  if (!made_shell) return fail(made_shell.error());
  shell = std::move(*made_shell);
  events.attach(shell.get());
  return {};
}

Status Application::Modules::start() {
  clipboard = facilities.make_clipboard(*shell);
  desktop = facilities.make_desktop(*shell);
  delivery = std::make_unique<paste::TextDelivery>(*desktop, *clipboard, clock, [this] { return runtime.stopping(); });
  shortcuts = facilities.make_global_shortcuts();
  shortcuts->set_handler([this](const std::string& canonical, platform::ShortcutState state) {
    if (state == platform::ShortcutState::Pressed && capture) capture->handle_hotkey_shortcut_pressed(canonical);
    on_global_shortcut(canonical, state, handle_hotkey_shortcut);
  });
  keyboard_hook = facilities.make_keyboard_hook();
  start_voice();
  shell_operations = std::make_unique<ShellOperations>(*shell, *autostart, *opener);
  add_commands();
  bridge = std::make_unique<Bridge>(table, runtime, [this](std::string_view w, std::string_view op, const json::Json& a) {
    return shell_operations->call(w, op, a);
  });

  if (auto w = shell->create_window(settings_window_spec()); !w) return fail(w.error());
  return setup_app(setup_steps());
}

// The voice session, the hotkey and the hook procedure, once the shell's facilities exist.
void Application::Modules::start_voice() {
  hotkeys = std::make_unique<voice::Hotkeys>(
      env, voice::ShortcutFacility{[this](std::string_view t) { return shortcuts->register_shortcut(t); },
                                   [this](std::string_view t) { (void)shortcuts->unregister_shortcut(t); }});
  voice = std::make_unique<voice::VoiceSession>(
      runtime, readiness, keys, settings,
      make_voice_deps({recorder, *delivery, indicator, *shell, ai_client, keys, usage}));
  capture = std::make_unique<voice::HotkeyCapture>(*hotkeys, *voice);
  indicator.set_current_phase_name([this] { return voice->current_voice_phase_name(); });
  handle_hotkey_shortcut = [this](const std::string& text) { capture->handle_hotkey_shortcut(text); };
}

// Every module's command rows.
void Application::Modules::add_commands() {
  settings::add_settings_commands(table, settings, keys, readiness);
  audio::add_audio_commands(table, input_devices, microphone_test);
  add_settings_window_commands(table, *shell, [this] { return tray_menu.hide_tray_menu_window(); });
  tray::add_tray_commands(table, tray_menu, [this] { app_.quit(); });
  indicator::add_indicator_commands(table, indicator);
  voice::add_voice_commands(table, *voice, *hotkeys);
  paste::add_paste_commands(table, delivery->diagnostics(), env, clock);
  usage::add_usage_commands(table, usage);
  update::add_update_commands(table, release_check);
  ai::add_ai_commands(table, key_check);
  if (options.extra_commands) options.extra_commands(table, *shell);
}

// The start-up step's pieces from each module.
SetupSteps Application::Modules::setup_steps() {
  SetupSteps s;
  s.create_indicator_window = [this] {
    return indicator.create_indicator_window([this] { return shell->create_window(indicator_window_spec()); });
  };
  s.create_tray_menu_window = [this] {
    return tray_menu.create_tray_menu_window([this] { return shell->create_window(tray_menu_window_spec()); });
  };
  s.create_tray_icon = [this] { return tray.create_tray_icon(facilities.tray_icon_maker(*shell)); };
  s.get_startup_hidden_panel = [this] { return settings.get_startup_hidden_panel(); };
  s.show_settings_window = [this] { return show_settings_window(*shell); };
  s.install_keyboard_hook = [this] {
    if (keyboard_hook)
      capture->install_keyboard_hook(*keyboard_hook, [this](std::function<void()> job) { shell->post(std::move(job)); });
  };
  s.register_saved_hotkey = [this] { return hotkeys->register_saved_hotkey(); };
  return s;
}

Application::Application(PlatformFacilities facilities, ProgramOptions options)
    : m_(std::make_unique<Modules>(*this, std::move(facilities), std::move(options))) {}

Application::~Application() {
  m_->runtime.request_stop();
  m_->runtime.shutdown();
}

Status Application::open_shell() { return m_->open_shell(); }
Status Application::start() { return m_->start(); }

int Application::run() { return m_->shell->run(); }

void Application::quit() {
  m_->runtime.request_stop();
  m_->shell->quit(0);
  (void)m_->runtime.wait_for_commits(QUIT_COMMIT_LIMIT);
}

void Application::on_second_instance() {
  m_->shell->post([this] { (void)show_settings_window(*m_->shell); });
}

namespace {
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
}  // namespace

int run(PlatformFacilities facilities, const ProgramOptions& options) {
  if (facilities.prepare_process) facilities.prepare_process();
  static SecondLaunchRelay relay;  // outlives the guard's thread
  platform::InstanceClaim claim = facilities.claim_single_instance(APP_IDENTIFIER, [] { relay.fire(); });
  if (claim.handed_over) return 0;

  // The application context is built on a thread with an 8 MiB stack while this one waits.
  // Neither it nor the guard is ever destroyed: the process ends with them alive.
  Application* app = nullptr;
  std::string error;
  auto run_on_large_stack = facilities.run_on_large_stack;
  bool ran = run_on_large_stack(CONTEXT_STACK_BYTES, [&] {
    try {
      app = new Application(std::move(facilities), options);
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  if (!ran) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  if (!app) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n", error.c_str());
    return EXIT_CONTEXT_FAILED;
  }
  (void)claim.guard.release();

  if (auto r = app->open_shell(); !r) {
    std::fprintf(stderr, "error while running application: %s\n", r.error().c_str());
    return 1;
  }
  if (auto r = app->start(); !r) {
    std::fprintf(stderr, "%s%s\n", std::string(SETUP_FAILED_PREFIX).c_str(), r.error().c_str());
    return 1;
  }
  relay.attach(app);
  return app->run();
}

}  // namespace kestrova::app
