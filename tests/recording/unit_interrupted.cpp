// Recordings a crash ended: finished at the next start from what is on disk, then listed.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "recording/interrupted.hpp"
#include "recording/orphans.hpp"
#include "recording/recording_folders.hpp"

using namespace rectest;
namespace rc = recording_commands;

namespace {

// A track as a killed writer leaves it: the samples on disk, the header's sizes from its last
// update (here: none), and half a frame at the end.
void killed_track(const fs::path& p, double seconds, std::uint32_t rate, float amplitude,
                  double freq) {
  write_tone(p, seconds, rate, amplitude, freq);
  auto bytes = read_file(p);
  for (std::size_t at : {4u, 40u}) bytes.replace(at, 4, std::string(4, '\0'));
  write_file(p, bytes + "\x7f");
}

struct Interrupted : ::testing::Test {
  TempDir t;
  fs::path rec = t.path / "recordings";
  std::chrono::system_clock::time_point before = std::chrono::system_clock::now();
  fs::path session(const std::string& stamp, const std::string& name) {
    auto f = rec / ("session-" + stamp) / name;
    fs::create_directories(f);
    return f;
  }
  void age(const fs::path& folder) {
    for (auto& e : fs::directory_iterator(folder)) set_mtime(e.path(), before - 1h);
  }
};

TEST_F(Interrupted, TrackHeadersAreBroughtToWhatIsOnDisk) {
  fs::create_directories(rec);
  killed_track(rec / "mic.wav", 2, 16000, 0.5f, 440);
  auto repaired = rc::repair_track_header(rec / "mic.wav");
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_TRUE(*repaired);
  EXPECT_EQ(fs::file_size(rec / "mic.wav"), 44u + 2 * 32000) << "the torn frame is cut";
  auto reader = wav::Reader::open(rec / "mic.wav");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->frames(), 32000u);
  auto bytes = read_file(rec / "mic.wav");
  EXPECT_EQ(
      bytes,
      std::string(reinterpret_cast<const char*>(wav::pcm16_header(16000, 1, 64000).data()), 44) +
          bytes.substr(44));
  EXPECT_FALSE(rc::repair_track_header(rec / "mic.wav").value()) << "a whole file stays as it is";
  write_file(rec / "other.wav", "RIFF....WAVEjunk");
  EXPECT_FALSE(rc::repair_track_header(rec / "other.wav").value());
}

TEST_F(Interrupted, AKilledRecordingIsFinishedListedAndKeepsItsDestination) {
  LogCapture log;
  auto folder = session("20261217T100000", "2026-12-17-100000-weekly-sync");
  killed_track(folder / "mic.wav", 6.5, 16000, 0.5f, 440);
  killed_track(folder / "sys.wav", 6.5, 48000, 0.3f, 660);
  ASSERT_TRUE(rc::write_destination(folder, {"http://127.0.0.1:9", "anna@example.org"}));
  write_file(folder / "meta.json.tmp-123", "{");  // a write the crash cut off
  age(folder);

  EXPECT_EQ(rc::finish_interrupted(rec, before, std::nullopt), 1u);
  EXPECT_FALSE(fs::exists(folder / "meta.json.tmp-123"));
  auto meta = rc::meta_from_text(read_file(folder / "meta.json"));
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->title, "weekly sync");
  EXPECT_EQ(meta->started_at, "2026-12-17T10:00:00+00:00");
  EXPECT_EQ(meta->ended_at, "2026-12-17T10:00:06.500+00:00");
  EXPECT_DOUBLE_EQ(meta->duration_seconds, 6.5);
  EXPECT_EQ(meta->mic_sample_rate, 16000u);
  EXPECT_EQ(meta->sys_sample_rate, 48000u);
  ASSERT_TRUE(meta->mic_peak_dbfs);
  EXPECT_NEAR(*meta->mic_peak_dbfs, -6.0f, 0.1f);
  auto mixed = wav::Reader::open(folder / "mixed.wav");
  ASSERT_TRUE(mixed);
  EXPECT_NEAR(static_cast<double>(mixed->frames()) / mixed->format().sample_rate, 6.5, 0.01);
  EXPECT_TRUE(log.contains(
      R"(REC unterbrochene Aufnahme fertiggestellt — titel="weekly sync" in session-20261217T100000, 6.5s)"))
      << log.text();

  auto list = orphans::list_orphaned(rec, nullptr, std::chrono::system_clock::now());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].session_path, folder.string());
  ASSERT_TRUE(list[0].destination);
  EXPECT_EQ(list[0].destination->user_id, "anna@example.org");
  EXPECT_EQ(rc::finish_interrupted(rec, before, std::nullopt), 0u) << "finished once";
}

TEST_F(Interrupted, LeavesAloneWhatIsNotACrashedRecording) {
  struct Case {
    const char* name;
    std::function<fs::path()> make;
    bool kept_as_is;  // false: deleted
  };
  const std::vector<Case> cases{
      {"the running recording",
       [&] {
         auto f = session("20261217T110000", "2026-12-17-110000-laeuft");
         killed_track(f / "mic.wav", 6, 16000, 0.5f, 440);
         age(f);
         return f;
       },
       true},
      {"tracks written by this run",
       [&] {
         auto f = session("20261217T120000", "2026-12-17-120000-neu");
         killed_track(f / "mic.wav", 6, 16000, 0.5f, 440);
         return f;
       },
       true},
      {"uploaded",
       [&] {
         auto f = session("20261217T130000", "2026-12-17-130000-fertig");
         killed_track(f / "mic.wav", 6, 16000, 0.5f, 440);
         write_file(f / "uploaded.json", "{}");
         age(f);
         return f;
       },
       true},
      {"a voice sample's capture",
       [&] {
         auto f = rec / "voiceref-20261217T140000" / "2026-12-17-140000-voice-reference";
         fs::create_directories(f);
         killed_track(f / "mic.wav", 6, 16000, 0.5f, 440);
         age(f);
         return f;
       },
       true},
      {"a false start",
       [&] {
         auto f = session("20261217T150000", "2026-12-17-150000-kurz");
         killed_track(f / "mic.wav", 2, 16000, 0.5f, 440);
         age(f);
         return f;
       },
       false},
  };
  std::vector<fs::path> folders;
  for (const auto& c : cases) folders.push_back(c.make());
  EXPECT_EQ(rc::finish_interrupted(rec, before, folders[0]), 0u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(fs::exists(folders[i]), cases[i].kept_as_is);
    EXPECT_FALSE(fs::exists(folders[i] / "meta.json"));
    EXPECT_FALSE(fs::exists(folders[i] / "mixed.wav"));
  }
}

}  // namespace
