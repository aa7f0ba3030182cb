#pragma once
#include <mutex>
#include <vector>

#include "indicator/voice_status_publisher.hpp"

namespace kestrova::fakes {

// Remembers every published status in order.
class RecordingVoiceStatusPublisher final : public indicator::VoiceStatusPublisher {
 public:
  void emit_voice_status(const voice::VoiceInputStatus& status) override {
    std::lock_guard lock(mutex_);
    statuses_.push_back(status);
  }
  std::vector<voice::VoiceInputStatus> statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    statuses_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<voice::VoiceInputStatus> statuses_;
};

}  // namespace kestrova::fakes
