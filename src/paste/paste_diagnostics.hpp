#pragma once
// The in-memory ring of paste diagnostics: one small record per decision of the target tracking
// and per step of the paste sequence, the last 200 kept, exportable as a JSON file. Titles never
// leave the process in clear, only a short hash of them.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/clock.hpp"
#include "platform/desktop.hpp"
#include "platform/environment.hpp"

namespace kestrova::paste {

struct PasteDiagnosticEvent {
  std::uint64_t timestampMs = 0;  // stamped when stored
  std::string phase = "paste";
  std::string event;
  std::string targetSource;
  std::string targetKind;
  std::optional<std::string> windowTitleHash;
  std::optional<std::string> processName;  // always none
  std::optional<std::string> className;
  std::string pasteStrategy;
  bool success = false;
  std::string reason;
};

// The record as a JSON object, keys in their fixed order.
json::OrderedJson to_json(const PasteDiagnosticEvent& event);

// "sha256:" and the first 12 hex digits of the SHA-256 of the trimmed title's UTF-8 bytes; none
// when the title is empty after trimming.
std::optional<std::string> hash_window_title(std::string_view title);

class PasteDiagnostics {
 public:
  static constexpr std::size_t CAPACITY = 200;

  PasteDiagnostics(platform::Desktop& desktop, const platform::Clock& clock) : desktop_(desktop), clock_(clock) {}

  // Builds one record, reading the window's kind, title and class live (before the lock), and
  // stores it. `window` 0 means a record without a window. Never fails.
  void record_paste_event(std::string_view event, std::string_view target_source, platform::WindowHandle window,
                          std::string_view paste_strategy, bool success, std::string_view reason);

  // Stamps the record (when its timestamp is 0) and appends it, dropping the oldest beyond 200.
  void push_paste_diagnostic(PasteDiagnosticEvent event);

  // A copy of every stored record, oldest first.
  std::vector<PasteDiagnosticEvent> snapshot_paste_diagnostics() const;

 private:
  platform::Desktop& desktop_;
  const platform::Clock& clock_;
  mutable std::mutex mutex_;
  std::deque<PasteDiagnosticEvent> ring_;
};

// Writes the ring as a pretty-printed JSON array to "kestrova-diagnostics-YYYYMMDD-HHMMSS.json"
// (local time) in the roaming application-data folder; answers the file's full path, or the
// cause's own error text. Runs on the main thread; the file is replaced whole.
Result<std::string> export_paste_diagnostics(const PasteDiagnostics& diagnostics, const platform::Environment& env,
                                             const platform::Clock& clock);

}  // namespace kestrova::paste
