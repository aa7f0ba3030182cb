#include "platform/shell.hpp"

#include "platform/main_thread_call.hpp"

namespace kestrova::platform {

void Shell::emit(std::string_view event, const json::OrderedJson& payload) {
  if (!routes_) return;
  for (std::string_view label : routes_(event)) emit_to(label, event, payload);
}

void Shell::run_on_main(std::function<void()> fn) {
  if (on_main_thread()) return fn();
  post_and_wait([this](std::function<void()> job) { post(std::move(job)); }, std::move(fn), quitting_);
}

void Shell::quit(int code) {
  quitting_ = true;
  end_loop(code);
}

}  // namespace kestrova::platform
