// The list of left-over recordings with its clean-up, and the maintenance commands.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "platform/audio/sim/sim_backend.hpp"
#include "recording/orphans.hpp"
#include "recording/recording_folders.hpp"

using namespace rectest;
namespace rc = recording_commands;

namespace {

struct LeftOvers : ::testing::Test {
  TempDir t;
  fs::path rec = t.path / "recordings";
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  recording_state::RecordingState state{std::make_shared<recorder::RecordingManager>(
      std::make_shared<platform::audio::sim::SimBackend>())};

  void SetUp() override { fs::create_directories(rec); }

  // "session-…/<recording>" with tracks and "meta.json", the top folder aged `age`.
  fs::path recording(const std::string& session, const std::string& title,
                     std::chrono::system_clock::time_point started, std::chrono::seconds age = 0s) {
    auto folder = rec / session / ("rec-" + title);
    auto a = make_recording(folder, title, 10s);
    a.started_at = started;
    a.ended_at = started + 10s;
    EXPECT_TRUE(rc::persist_meta(folder, a));
    set_mtime(rec / session, now - age);
    return folder;
  }
  void uploaded(const fs::path& folder, std::chrono::seconds ago) {
    rc::mark_uploaded(folder, "/docs/x.md");
    set_mtime(folder / "uploaded.json", now - ago);
  }
  std::vector<orphans::PendingRecording> list() { return orphans::list_orphaned(rec, &state, now); }
};

TEST_F(LeftOvers, ListsOpenRecordingsNewestFirstWithTheirStatus) {
  LogCapture log;
  auto older = recording("session-a", "Alt", utc(2025, 3, 3, 9, 0, 0));
  auto newer = recording("session-b", "Neu", utc(2025, 3, 4, 9, 0, 0));
  state.mark_uploading(newer);

  auto l = list();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].title, "Neu");
  EXPECT_TRUE(l[0].uploading);
  EXPECT_EQ(l[1].session_path, older.string());
  EXPECT_EQ(l[1].started_at, "2025-03-03T09:00:00+00:00");
  EXPECT_DOUBLE_EQ(l[1].duration_seconds, 10.0);
  EXPECT_EQ(l[1].size_bytes, fs::file_size(older / "mixed.wav"));
  EXPECT_FALSE(l[1].uploaded);
  EXPECT_EQ(orphans::to_json(l[1]).dump(),
            R"({"sessionPath":")" + older.string() +
                R"(","title":"Alt","startedAt":"2025-03-03T09:00:00+00:00","durationSeconds":10.0,)"
                R"("sizeBytes":)" +
                std::to_string(l[1].size_bytes) +
                R"(,"uploaded":false,"uploading":false,"destination":null})");
  // The destination stored with a recording names its workspace server and user, never a key.
  ASSERT_TRUE(rc::write_destination(
      newer, rc::destination_of({"https://orvix.example.org//", "key-1", "anna@example.org"})));
  EXPECT_EQ(read_file(newer / "destination.json"),
            R"({"api_url":"https://orvix.example.org","user_id":"anna@example.org"})");
  EXPECT_EQ(orphans::to_json(list()[0])["destination"].dump(),
            R"({"apiUrl":"https://orvix.example.org","userId":"anna@example.org"})");
  EXPECT_TRUE(log.contains(R"(REC Liste: titel="Alt" [offen], titel="Neu" [lädt])") ||
              log.contains(R"(REC Liste: titel="Neu" [lädt], titel="Alt" [offen])"))
      << log.text();
}

TEST_F(LeftOvers, UploadedRecordingsStayListedForHalfAnHourAndGoAfterAWeek) {
  auto fresh = recording("session-fresh", "Frisch", utc(2025, 3, 4, 9, 0, 0));
  uploaded(fresh, 10min);
  auto stale = recording("session-stale", "Alt", utc(2025, 3, 3, 9, 0, 0));
  uploaded(stale, 31min);
  auto week = recording("session-week", "Woche", utc(2025, 2, 1, 9, 0, 0), 7 * 24h);
  uploaded(week, 7 * 24h);
  set_mtime(rec / "session-week", now - 7 * 24h);

  auto l = list();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].title, "Frisch");
  EXPECT_TRUE(l[0].uploaded);
  EXPECT_TRUE(fs::exists(rec / "session-stale")) << "passed over, not deleted";
  EXPECT_FALSE(fs::exists(rec / "session-week"));
}

TEST_F(LeftOvers, EmptyFoldersGoAfterADayAndIncompleteOnesAreNotListed) {
  fs::create_directories(rec / "session-23h");
  set_mtime(rec / "session-23h", now - 23h);
  fs::create_directories(rec / "session-25h");
  set_mtime(rec / "session-25h", now - 25h);
  auto no_meta = rec / "session-c" / "rec";
  make_recording(no_meta, "ohne", 10s);
  auto no_duration = recording("session-d", "ohne Dauer", utc(2025, 3, 4, 9, 0, 0));
  auto text = read_file(no_duration / "meta.json");
  text.replace(text.find(",\n  \"duration_seconds\""), std::string::npos, "\n}");
  write_file(no_duration / "meta.json", text);
  write_file(rec / "voice_reference.wav", "RIFF");
  fs::create_symlink(rec / "session-d", rec / "link-to-d");

  LogCapture log;
  EXPECT_TRUE(list().empty());
  EXPECT_TRUE(fs::exists(rec / "session-23h"));
  EXPECT_FALSE(fs::exists(rec / "session-25h"));
  EXPECT_FALSE(log.contains("REC Liste")) << "an empty answer writes no line";
}

TEST_F(LeftOvers, DeleteRefusesWhatMustStayAndNeverFollowsLinks) {
  auto a = recording("session-a", "A", utc(2025, 3, 4, 9, 0, 0));
  auto b = recording("session-b", "B", utc(2025, 3, 4, 10, 0, 0));
  auto keep = t.path / "outside";
  write_file(keep / "precious.txt", "x");
  fs::create_symlink(keep, rec / "session-link");

  EXPECT_FALSE(orphans::delete_orphan(rec, state, std::nullopt, keep.string()));
  EXPECT_FALSE(orphans::delete_orphan(rec, state, std::nullopt, rec.string()));
  EXPECT_TRUE(orphans::delete_orphan(rec, state, std::nullopt, (rec / "gone").string()));

  // The link goes, what it points to stays.
  EXPECT_FALSE(orphans::delete_orphan(rec, state, std::nullopt, (rec / "session-link").string()))
      << "a link leading out is refused";
  EXPECT_TRUE(fs::exists(keep / "precious.txt"));

  // A folder being uploaded, and the folder around it, stay.
  ASSERT_TRUE(state.mark_uploading(a));
  EXPECT_FALSE(orphans::delete_orphan(rec, state, std::nullopt, a.string()));
  EXPECT_FALSE(orphans::delete_orphan(rec, state, std::nullopt, (rec / "session-a").string()));
  EXPECT_TRUE(fs::exists(a));
  state.clear_uploading(a);

  // The running recording's session folder and what is in it stay.
  auto active = std::optional<fs::path>(rec / "session-b");
  EXPECT_FALSE(orphans::delete_orphan(rec, state, active, b.string()));
  EXPECT_FALSE(orphans::delete_orphan(rec, state, active, (rec / "session-b").string()));
  EXPECT_TRUE(fs::exists(b));

  EXPECT_TRUE(orphans::delete_orphan(rec, state, active, (rec / "session-a").string()));
  EXPECT_FALSE(fs::exists(rec / "session-a"));
  EXPECT_FALSE(state.is_uploading(rec / "session-a")) << "the delete's own mark is given back";
}

TEST_F(LeftOvers, DeleteRemovesALinkInsideWithoutTouchingItsTarget) {
  auto b = recording("session-b", "B", utc(2025, 3, 4, 10, 0, 0));
  fs::create_symlink(rec / "session-b", rec / "alias");
  ASSERT_TRUE(orphans::delete_orphan(rec, state, std::nullopt, (rec / "alias").string()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(rec / "alias")));
  EXPECT_TRUE(fs::exists(b / "mixed.wav"));
  // The mark the delete held through the link is given back to the target it stood for.
  EXPECT_FALSE(state.is_uploading(rec / "session-b"));
  EXPECT_TRUE(state.mark_uploading(rec / "session-b"));
}

TEST_F(LeftOvers, MigrateWritesMetaFromTheFolderName) {
  write_tone(rec / "2025-03-04-091500-weekly-sync" / "mixed.wav", 2.5, 16000, 0.3f);
  write_tone(rec / "session-20250304T091500" / "mixed.wav", 1, 8000, 0.3f);
  auto stamp = utc(2025, 1, 2, 3, 4, 5);
  set_mtime(rec / "session-20250304T091500" / "mixed.wav", stamp);
  write_tone(rec / "2025-03-05-101500" / "mixed.wav", 1, 16000, 0.3f);
  recording("session-x", "hat schon", utc(2025, 3, 4, 9, 0, 0));

  LogCapture log;
  EXPECT_EQ(orphans::migrate_orphans(rec, now).value(), 3u);
  EXPECT_EQ(orphans::migrate_orphans(rec, now).value(), 0u);

  auto m =
      rc::meta_from_text(read_file(rec / "2025-03-04-091500-weekly-sync" / "meta.json")).value();
  EXPECT_EQ(m.title, "weekly sync");
  EXPECT_EQ(m.started_at, "2025-03-04T09:15:00+00:00");
  EXPECT_EQ(m.ended_at, "2025-03-04T09:15:02.500+00:00");
  EXPECT_EQ(m.mic_sample_rate, 16000u);
  EXPECT_EQ(m.sys_sample_rate, 0u);
  EXPECT_DOUBLE_EQ(m.duration_seconds, 2.5);
  EXPECT_EQ(m.mic_device, "");
  EXPECT_FALSE(m.mic_peak_dbfs);

  auto s = rc::meta_from_text(read_file(rec / "session-20250304T091500" / "meta.json")).value();
  EXPECT_EQ(s.title, "Aufnahme");
  EXPECT_EQ(s.started_at, "2025-01-02T03:04:05+00:00");
  EXPECT_EQ(rc::meta_from_text(read_file(rec / "2025-03-05-101500" / "meta.json"))->title,
            "Aufnahme");
  EXPECT_TRUE(log.contains("migrated orphan: titel=\"weekly sync\" in " + rec.string()))
      << log.text();
  EXPECT_FALSE(log.contains("weekly-sync")) << "the folder's slug is no title the log tail hides";
}

}  // namespace
