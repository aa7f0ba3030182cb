// Fuzzes the strict JSON reader and the preferences record: whatever the bytes, reading never
// crashes, accepts only what the plain JSON parser accepts too, and an accepted record survives a
// write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.hpp"
#include "settings/preferences.hpp"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = json::parse_strict(text);
  if (parsed) {
    // Anything strict accepts is plain JSON too.
    if (!nlohmann::json::accept(text)) std::abort();
  }
  auto record = json::parse_record(text, settings::app_preferences_spec());
  if (record) {
    auto prefs = settings::app_preferences_from(*record);
    auto written = json::to_pretty(settings::to_json(prefs));
    auto again = json::parse_record(written, settings::app_preferences_spec());
    if (!again) std::abort();
    if (!(settings::app_preferences_from(*again) == prefs)) std::abort();
  }
  return 0;
}
