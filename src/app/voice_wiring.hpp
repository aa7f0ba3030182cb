#pragma once
// The voice input's seams filled with the real recorder, requests, text delivery, usage log and
// indicator.
#include "ai/ai_client.hpp"
#include "audio/recorder.hpp"
#include "indicator/voice_status_publisher.hpp"
#include "paste/text_delivery.hpp"
#include "platform/shell.hpp"
#include "settings/api_keys.hpp"
#include "usage/usage_log.hpp"
#include "voice/voice_ports.hpp"

namespace kestrova::app {

struct VoiceModules {
  audio::Recorder& recorder;
  paste::TextDelivery& delivery;
  indicator::VoiceStatusPublisher& indicator;
  platform::Shell& shell;
  const ai::AiClient& ai_client;
  settings::ApiKeys& keys;
  const usage::UsageLog& usage_log;
};

voice::VoiceDeps make_voice_deps(const VoiceModules& m);

}  // namespace kestrova::app
