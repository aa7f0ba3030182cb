#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/ports.hpp"

namespace kestrova::fakes {

class RecordingEventSink final : public EventSink {
 public:
  void emit(std::string_view event, const json::OrderedJson& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, json::OrderedJson>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<json::OrderedJson> payloads(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<json::OrderedJson> out;
    for (const auto& [n, p] : events_)
      if (n == name) out.push_back(p);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, json::OrderedJson>> events_;
};

// Records every tray call in order, as "state N" and "text T".
class FakeTray final : public TrayStatus {
 public:
  void set_tray_state(TrayState tray_state) override {
    const int state = static_cast<int>(tray_state);
    std::lock_guard lock(mutex_);
    state_ = state;
    calls_.push_back("state " + std::to_string(state));
  }
  void set_tray_status_text(std::string_view text) override {
    std::lock_guard lock(mutex_);
    text_ = std::string(text);
    calls_.push_back("text " + text_);
  }
  int state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  mutable std::mutex mutex_;
  int state_ = 0;
  std::string text_;
  std::vector<std::string> calls_;
};

}  // namespace kestrova::fakes
