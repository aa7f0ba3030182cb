#pragma once
// The GTK 3 + WebKitGTK shell: every window is a frameless GtkWindow holding one WebKitWebView;
// all views share one ephemeral web context and one web process, and load the embedded page
// through the "kestrova" scheme (kestrova://app/index.html?window=...).
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/assets.hpp"
#include "platform/shell.hpp"

namespace kestrova::platform {

class GtkShell final : public Shell {
 public:
  // Main thread, after gtk_init.
  explicit GtkShell(ShellHandlers handlers);
  ~GtkShell() override;

  Result<Window*> create_window(const WindowSpec& spec) override;
  Window* window(std::string_view label) override;
  void emit_to(std::string_view label, std::string_view event, const json::OrderedJson& payload) override;
  void post(std::function<void()> fn) override;
  bool on_main_thread() const override;

  int run() override;

  struct Impl;

 protected:
  void end_loop(int code) override;

 private:
  std::unique_ptr<Impl> impl_;
};

// Opens the display (gtk_init) and makes the shell; fails when there is no display. Main thread.
Result<std::unique_ptr<Shell>> make_gtk_shell(ShellHandlers handlers);

}  // namespace kestrova::platform
