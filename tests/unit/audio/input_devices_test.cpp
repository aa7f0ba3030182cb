#include "audio/input_devices.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_audio_host.hpp"

namespace kestrova::audio {
namespace {

using fakes::FakeAudioDevice;
using fakes::FakeAudioHost;

FakeAudioDevice named(std::optional<std::string> name) {
  FakeAudioDevice d;
  d.name = std::move(name);
  return d;
}

TEST(DeviceIdSlug, MapsEveryCharacterOnce) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Microphone (Realtek(R) Audio)", "microphone-realtek-r-audio"},
      {"麦克风 (USB Audio)", "usb-audio"},
      {"耳机麦克风", ""},
      {"--USB__Mic 2--", "usb-mic-2"},
      {"Ärger", "rger"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(device_id_slug(c.in), c.out) << c.in;
}

TEST(ReadDeviceName, TrimsUnicodeWhiteSpace) {
  FakeAudioHost host;
  host.devices = {named("  Line In  "), named("\u3000Mic\u00a0"), named(" \u3000 "), named(std::nullopt)};
  auto devices = host.input_devices();
  ASSERT_TRUE(devices);
  EXPECT_EQ(read_device_name(*(*devices)[0]), "Line In");
  EXPECT_EQ(read_device_name(*(*devices)[1]), "Mic");
  EXPECT_EQ(read_device_name(*(*devices)[2]), std::nullopt);
  EXPECT_EQ(read_device_name(*(*devices)[3]), std::nullopt);
}

TEST(ListAudioInputDevices, RecordsInEnumerationOrder) {
  FakeAudioHost host;
  host.devices = {named("USB Mic"), named("Headset")};
  host.default_index = 1;
  auto list = list_audio_input_devices(host);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<AudioInputDevice>{{"input-0-usb-mic", "USB Mic", false},
                                                  {"input-1-headset", "Headset", true}}));
  EXPECT_EQ(to_json((*list)[1]).dump(), R"({"id":"input-1-headset","name":"Headset","isDefault":true})");
}

TEST(ListAudioInputDevices, UnreadableNamesUseUpTheirPosition) {
  FakeAudioHost host;
  host.devices = {named("A"), named(std::nullopt), named("  Line In  "), named("耳机麦克风")};
  auto list = list_audio_input_devices(host);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<AudioInputDevice>{{"input-0-a", "A", false},
                                                  {"input-2-line-in", "Line In", false},
                                                  {"input-3-", "耳机麦克风", false}}));
}

TEST(ListAudioInputDevices, DefaultFlag) {
  FakeAudioHost host;
  host.devices = {named("Mic"), named("Mic"), named(std::nullopt)};
  host.default_index = 0;
  auto shared = list_audio_input_devices(host);
  ASSERT_TRUE(shared);
  EXPECT_TRUE((*shared)[0].isDefault && (*shared)[1].isDefault);

  host.default_index = 2;  // default device's name unreadable
  auto unnamed = list_audio_input_devices(host);
  ASSERT_TRUE(unnamed);
  EXPECT_FALSE((*unnamed)[0].isDefault || (*unnamed)[1].isDefault);

  host.default_index.reset();
  EXPECT_EQ(list_audio_input_devices(host)->size(), 2u);
  host.devices.clear();
  EXPECT_TRUE(list_audio_input_devices(host)->empty());
}

TEST(ListAudioInputDevices, EnumerationFailure) {
  FakeAudioHost host;
  host.list_error = "server gone";
  EXPECT_EQ(list_audio_input_devices(host).error(), "failed to list microphone devices: server gone");
}

TEST(SelectInputDevice, Cases) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> devices;
    std::optional<std::size_t> default_index;
    std::optional<std::string> list_error;
    std::optional<std::string> preferred;
    // expected
    std::string result;  // the selected name, or the error text
    bool fallback;
    std::optional<std::size_t> device;  // index of the chosen device
  };
  const std::vector<std::optional<std::string>> two = {"USB Mic", "Headset"};
  const Case cases[] = {
      {"no preference", two, 1, {}, std::nullopt, "Headset", false, 1},
      {"empty preference", two, 1, {}, "", "Headset", false, 1},
      {"blank preference", two, 1, {}, "   ", "Headset", false, 1},
      {"exact match", two, 1, {}, "USB Mic", "USB Mic", false, 0},
      {"match is case-sensitive", two, 1, {}, "usb mic", "Headset", true, 1},
      {"preference is not trimmed", two, 1, {}, " USB Mic", "Headset", true, 1},
      {"unplugged", two, 1, {}, "Gone", "Headset", true, 1},
      {"matching preference without default", two, {}, {}, "USB Mic", "USB Mic", false, 0},
      {"no default", two, {}, {}, std::nullopt, "no microphone input device is available", false, {}},
      {"no default after failed match", two, {}, {}, "Gone", "no microphone input device is available", false, {}},
      {"default without name", {std::nullopt}, 0, {}, std::nullopt, "Default microphone", false, 0},
      {"unnamed device never matches", {std::nullopt, "Headset"}, 1, {}, "", "Headset", false, 1},
      {"listing fails with preference", two, 1, "boom", "USB Mic", "failed to list microphone devices: boom", false,
       {}},
      {"listing fails without preference", two, 1, "boom", std::nullopt, "Headset", false, 1},
  };
  for (const auto& c : cases) {
    FakeAudioHost host;
    for (const auto& d : c.devices) host.devices.push_back(named(d));
    host.default_index = c.default_index;
    host.list_error = c.list_error;
    auto selected = select_input_device(host, c.preferred);
    if (!c.device) {
      ASSERT_FALSE(selected) << c.name;
      EXPECT_EQ(selected.error(), c.result) << c.name;
      continue;
    }
    ASSERT_TRUE(selected) << c.name << ": " << selected.error();
    EXPECT_EQ(selected->name, c.result) << c.name;
    EXPECT_EQ(selected->fallback, c.fallback) << c.name;
    ASSERT_TRUE(selected->device) << c.name;
    EXPECT_EQ(read_device_name(*selected->device), c.devices[*c.device]) << c.name;
  }
}

TEST(SelectInputDevice, NoPreferenceDoesNotEnumerate) {
  FakeAudioHost host;
  host.devices = {named("Mic")};
  host.default_index = 0;
  ASSERT_TRUE(select_input_device(host, "  "));
  EXPECT_EQ(host.enumerations(), 0);
}

TEST(CurrentInputDeviceName, FollowsTheStoredPreference) {
  FakeAudioHost host;
  host.devices = {named("USB Mic"), named("Headset")};
  host.default_index = 1;
  settings::AudioPreferences prefs;
  InputDevices devices(host, [&] { return prefs; });
  EXPECT_EQ(devices.current_input_device_name(), "Headset");
  prefs.inputDeviceName = "USB Mic";
  EXPECT_EQ(devices.current_input_device_name(), "USB Mic");
  prefs.inputDeviceName = "Gone";
  EXPECT_EQ(devices.current_input_device_name(), "Headset");
  host.list_error = "boom";
  EXPECT_EQ(devices.current_input_device_name(), std::nullopt);
  prefs.inputDeviceName.reset();
  host.default_index.reset();
  EXPECT_EQ(devices.current_input_device_name(), std::nullopt);
}

}  // namespace
}  // namespace kestrova::audio
