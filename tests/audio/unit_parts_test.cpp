// Small parts: folder names, time stamps, level texts, the device list, capture health.
#include <gtest/gtest.h>

#include "audio/devices.hpp"
#include "audio/recorder.hpp"
#include "audio/silence.hpp"
#include "platform/audio/audio_backend.hpp"

using namespace std::chrono;

// Letters become lower case, umlauts and ß are spelled out, and other accents are dropped. Each
// run of other characters becomes one hyphen, with none left at the ends: "  Q3 -- Planung!! "
// gives "q3-planung". A title that leaves nothing becomes "session", and a stray byte that is not
// UTF-8 is skipped.
TEST(RecordingFolder, SlugAndName) {
  auto t = system_clock::time_point(seconds(1741079700));  // 2025-03-04 09:15:00 UTC
  struct Case {
    const char* title;
    const char* folder;
  } cases[] = {
      {"Weekly Sync", "2025-03-04-091500-weekly-sync"},
      {"  Q3 -- Planung!! ", "2025-03-04-091500-q3-planung"},
      {"Über Größe & Maß", "2025-03-04-091500-ueber-groesse-mass"},
      {"!!!", "2025-03-04-091500-session"},
      {"🎉🎉", "2025-03-04-091500-session"},
      {"", "2025-03-04-091500-session"},
      {"Café\xff", "2025-03-04-091500-cafe"},
  };
  for (auto c : cases) EXPECT_EQ(recorder::folder_name(t, c.title), c.folder) << c.title;
}

TEST(RecordingMeta, TimeStampsAndLevels) {
  auto t = system_clock::time_point(seconds(1741079700));
  EXPECT_EQ(recorder::rfc3339(t), "2025-03-04T09:15:00Z");
  // The fraction is left out when zero and otherwise takes three, six or nine digits, the fewest
  // that lose nothing.
  EXPECT_EQ(recorder::rfc3339(t + milliseconds(120)), "2025-03-04T09:15:00.120Z");
  EXPECT_EQ(recorder::rfc3339(t + microseconds(1)), "2025-03-04T09:15:00.000001Z");
  // This compiles only where system_clock counts in nanoseconds, as a finer time point does not
  // convert to a coarser one by itself.
  EXPECT_EQ(recorder::rfc3339(t + nanoseconds(5)), "2025-03-04T09:15:00.000000005Z");
  // No measurement and measured silence have different texts, so a log tells an empty track from a
  // silent one.
  EXPECT_EQ(recorder::level_text(std::nullopt), "—");
  EXPECT_EQ(recorder::level_text(-std::numeric_limits<float>::infinity()), "-inf");
  EXPECT_EQ(recorder::level_text(-23.44f), "-23.4");
  EXPECT_EQ(recorder::to_json_text(recorder::RecordingState::Paused), "paused");
  EXPECT_EQ(recorder::debug_name(recorder::RecordingState::Paused), "Paused");
  recorder::RecordingMeta m;
  m.state = recorder::RecordingState::Recording;
  m.title = "x";
  m.started_at = t;
  m.elapsed_seconds = 5;
  m.mic_samples = 7;
  m.mic_device = "M";
  // ordered_json keeps the order in which the fields were added, so the whole text can be
  // compared. The two fields not set above show their defaults, 0 and null.
  nlohmann::ordered_json j = m;
  EXPECT_EQ(
      j.dump(),
      R"({"state":"recording","title":"x","started_at":"2025-03-04T09:15:00Z","elapsed_seconds":5,"mic_samples":7,"sys_samples":0,"mic_device":"M","sys_device":null})");
}

TEST(DeviceList, FromTheSystemsDevices) {
  using platform::audio::DeviceInfo;
  platform::audio::DeviceSnapshot s;
  s.default_input_name = "Mic";
  // The unnamed input is left out and the repeated name stays.
  s.inputs = std::vector<DeviceInfo>{{"Headset", true, false},
                                     {"Mic", true, false},
                                     {std::nullopt, true, false},
                                     {"Mic", true, false}};
  s.outputs = std::vector<DeviceInfo>{{"Headset", false, true}, {"Speakers", false, true}};
  auto list = devices::from_snapshot(s);
  using devices::AudioDevice;
  using devices::DeviceKind;
  // The default is found by name, so both inputs called "Mic" carry the mark. The headset appears
  // once per direction, and no output is marked because the snapshot names no default output.
  EXPECT_EQ(list, (std::vector<AudioDevice>{{"Headset", DeviceKind::Input, false},
                                            {"Mic", DeviceKind::Input, true},
                                            {"Mic", DeviceKind::Input, true},
                                            {"Headset", DeviceKind::Output, false},
                                            {"Speakers", DeviceKind::Output, false}}));
  nlohmann::ordered_json j = list[1];
  EXPECT_EQ(j.dump(), R"({"name":"Mic","kind":"input","is_default":true})");
  platform::audio::DeviceSnapshot failed;
  // A snapshot with nothing filled in gives an empty list, not an error.
  EXPECT_TRUE(devices::from_snapshot(failed).empty());
}

TEST(CaptureHealth, DebugText) {
  // The values go in by position, both alive flags before both seen flags; mic and sys differ in
  // each pair, so swapping them would change the text.
  silence::CaptureHealth h{true, false, true, false};
  EXPECT_EQ(h.debug_text(),
            "CaptureHealth { mic_alive: true, sys_alive: false, mic_seen: true, sys_seen: false }");
}
