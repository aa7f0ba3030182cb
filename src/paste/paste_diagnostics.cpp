#include "paste/paste_diagnostics.hpp"

#include <chrono>

#include "common/local_time.hpp"
#include "common/record.hpp"
#include "common/record_file.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "paste/paste_target.hpp"
#include "platform/files.hpp"
#include "settings/data_folder.hpp"

namespace kestrova::paste {

namespace {
std::string target_kind(platform::Desktop& desktop, platform::WindowHandle window) {
  if (window == 0 || !desktop.is_window(window)) return "invalid";
  if (desktop.window_process_id(window) == desktop.current_process_id()) return "own-window";
  if (desktop.is_desktop_shell(window)) return "desktop-shell";
  return "external-window";
}

const json::Record<PasteDiagnosticEvent>& paste_diagnostic_record() {
  using json::field;
  using E = PasteDiagnosticEvent;
  static const json::Record<PasteDiagnosticEvent> record{
      "PasteDiagnosticEvent",
      {
          field("timestampMs", &E::timestampMs),
          field("phase", &E::phase),
          field("event", &E::event),
          field("targetSource", &E::targetSource),
          field("targetKind", &E::targetKind),
          field("windowTitleHash", &E::windowTitleHash),
          field("processName", &E::processName),
          field("className", &E::className),
          field("pasteStrategy", &E::pasteStrategy),
          field("success", &E::success),
          field("reason", &E::reason),
      }};
  return record;
}

}  // namespace

json::OrderedJson to_json(const PasteDiagnosticEvent& event) { return paste_diagnostic_record().to_json(event); }

std::optional<std::string> hash_window_title(std::string_view title) {
  std::string trimmed = text::trim(title);
  if (trimmed.empty()) return std::nullopt;
  return "sha256:" + sha256_hex(trimmed).substr(0, 12);
}

void PasteDiagnostics::record_paste_event(std::string_view event, std::string_view target_source,
                                          platform::WindowHandle window, std::string_view paste_strategy, bool success,
                                          std::string_view reason) {
  PasteDiagnosticEvent e;
  e.event = event;
  e.targetSource = target_source;
  e.pasteStrategy = paste_strategy;
  e.success = success;
  e.reason = reason;
  if (window == 0) {
    e.targetKind = "missing";
  } else {
    e.targetKind = target_kind(desktop_, window);
    if (auto title = desktop_.window_title(window)) e.windowTitleHash = hash_window_title(*title);
    if (auto name = desktop_.class_name(window); name && !name->empty()) e.className = std::move(*name);
  }
  push_paste_diagnostic(std::move(e));
}

void PasteDiagnostics::push_paste_diagnostic(PasteDiagnosticEvent event) {
  if (event.timestampMs == 0) {
    auto ms = std::chrono::floor<std::chrono::milliseconds>(clock_.now()).time_since_epoch().count();
    event.timestampMs = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  }
  std::lock_guard lock(mutex_);
  while (ring_.size() >= CAPACITY) ring_.pop_front();
  ring_.push_back(std::move(event));
}

std::vector<PasteDiagnosticEvent> PasteDiagnostics::snapshot_paste_diagnostics() const {
  std::lock_guard lock(mutex_);
  return {ring_.begin(), ring_.end()};
}

Result<std::string> export_paste_diagnostics(const PasteDiagnostics& diagnostics, const platform::Environment& env,
                                             const platform::Clock& clock) {
  std::string name = "kestrova-diagnostics-" + format_file_stamp(local_now(clock)) + ".json";
  auto folder = settings::app_data_folder(env);
  if (!folder) return fail("failed to resolve the application data folder: no home folder is known");
  auto path = *folder / name;
  json::OrderedJson list = json::OrderedJson::array();
  for (const auto& e : diagnostics.snapshot_paste_diagnostics()) list.push_back(to_json(e));
  if (auto saved = json::save_record_file(path, list, {}); !saved) return fail(saved.error());
  return text::to_valid_utf8(files::path_to_utf8(path));
}

}  // namespace kestrova::paste
