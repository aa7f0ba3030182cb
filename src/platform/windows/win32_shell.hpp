#pragma once
// The Win32 side of the desktop shell without a web view: the labelled windows as plain Win32
// windows with the styles their kind asks for (frameless, layered, topmost, no-activate, not in
// the taskbar), the main thread's message loop, the marshalling of calls onto it, and the end of
// the loop. No page is shown: WebView2 is not available to this build, so events have no page to
// reach and go to an optional listener instead, and page messages come in through
// deliver_page_message.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace kestrova::platform {

class Win32Shell final : public Shell {
 public:
  // On the thread that will run the loop (the main thread). Of the handlers only the page
  // messages and the event routes are used: there is no page to load.
  explicit Win32Shell(ShellHandlers handlers = {});
  ~Win32Shell() override;

  Result<Window*> create_window(const WindowSpec& spec) override;
  Window* window(std::string_view label) override;
  void emit_to(std::string_view label, std::string_view event, const json::OrderedJson& payload) override;
  void post(std::function<void()> fn) override;
  bool on_main_thread() const override;

  // The message loop until quit; answers the quit code. Main thread.
  int run() override;

  // Every event that would go to a page: the window label, name, payload; an emitted event comes
  // once for each window whose view listens to it. Called on the emitting thread.
  void set_event_listener(std::function<void(std::string_view label, std::string_view event,
                                             const json::OrderedJson& payload)> listener);
  // Hands a message to the program as the page of `window` would send it: on the main thread.
  // Any thread; returns at once.
  void deliver_page_message(std::string_view window, std::string_view text, std::function<void(std::string)> send);

  // The native window of a label (an HWND), 0 when there is none.
  std::uintptr_t native_window(std::string_view label) const;

  struct Impl;

 protected:
  // Posts the hiding of every window and the loop's end behind the jobs already queued.
  void end_loop(int code) override;

 private:
  std::unique_ptr<Impl> impl_;
};

// On the thread that will run the loop (the main thread).
std::unique_ptr<Win32Shell> make_win32_shell(ShellHandlers handlers = {});

}  // namespace kestrova::platform
