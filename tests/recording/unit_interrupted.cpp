// Recordings a crash ended: finished at the next start from what is on disk, then listed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helpers.hpp"
#include "platform/audio/sim/sim_backend.hpp"
#include "recording/interrupted.hpp"
#include "recording/orphans.hpp"
#include "recording/recording_commands.hpp"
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

namespace {
// A recording the user threw away whose deletion was cut short (the process died, or the disk
// refused) is never finished, listed, migrated or sent: every path that meets it completes
// the deletion instead.
TEST_F(Interrupted, ADiscardCutShortStaysDiscardedOnEveryPath) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder)> make;  // the state the discard left
    std::function<void(const fs::path& folder)> meet;  // the path that finds it
  };
  recording_state::RecordingState state{std::make_shared<recorder::RecordingManager>(
      std::make_shared<platform::audio::sim::SimBackend>())};
  int sent = 0;
  auto send = [&]() -> rc::UploadResult {
    ++sent;
    return upload::UploadResponse{};
  };
  auto crashed = [&](const fs::path& f) {
    killed_track(f / "mic.wav", 6.5, 16000, 0.5f, 440);
    killed_track(f / "sys.wav", 6.5, 16000, 0.3f, 660);
    age(f);
  };
  auto complete = [&](const fs::path& f) {
    auto a = make_recording(f, "weg", 10s);
    ASSERT_TRUE(rc::persist_meta(f, a));
  };
  auto mark = [](const fs::path& where) { write_file(where / rc::kDiscardedMarker, ""); };
  const std::vector<Case> cases{
      {"a crashed recording, then the next start's recovery",
       [&](const fs::path& f) { crashed(f), mark(f); },
       [&](const fs::path&) { EXPECT_EQ(rc::finish_interrupted(rec, before, std::nullopt), 0u); }},
      {"a complete recording, then the list", [&](const fs::path& f) { complete(f), mark(f); },
       [&](const fs::path&) {
         EXPECT_TRUE(orphans::list_orphaned(rec, &state, std::chrono::system_clock::now()).empty());
       }},
      {"a session folder thrown away from the list, then the list",
       [&](const fs::path& f) { complete(f), mark(f.parent_path()); },
       [&](const fs::path&) {
         EXPECT_TRUE(orphans::list_orphaned(rec, &state, std::chrono::system_clock::now()).empty());
       }},
      {"a complete recording, then a retry", [&](const fs::path& f) { complete(f), mark(f); },
       [&](const fs::path& f) {
         auto r = rc::upload_exclusively(state, f, true, send);
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().kind, upload::ErrorKind::Discarded);
       }},
      {"a mix without its description, then the migration",
       [&](const fs::path& f) {
         write_tone(f / "mixed.wav", 5, 16000, 0.4f);
         mark(f);
       },
       [&](const fs::path&) { EXPECT_EQ(orphans::migrate_orphans(rec, before), 0u); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(rec);
    // The migration looks at top-level folders, the rest at a session's recording.
    const bool top = std::string(c.what).find("migration") != std::string::npos;
    auto f =
        top ? rec / "2026-12-17-120000-weg" : session("20261217T120000", "2026-12-17-120000-weg");
    fs::create_directories(f);
    c.make(f);
    c.meet(f);
    EXPECT_FALSE(fs::exists(f)) << c.what << ": the deletion is completed";
    EXPECT_FALSE(fs::exists(f / "meta.json")) << c.what;
  }
  EXPECT_EQ(sent, 0);
}

// The discard itself: the marker goes in first and out last, so a deletion that fails halfway
// leaves it in place (and the folder out of the list); a later look completes it.
TEST_F(Interrupted, ADiscardThatFailsHalfwayKeepsItsMarker) {
  auto f = session("20261217T130000", "2026-12-17-130000-weg");
  auto a = make_recording(f, "weg", 10s);
  ASSERT_TRUE(rc::persist_meta(f, a));
  fs::create_directories(f / "stuck");
  write_file(f / "stuck" / "part", "x");
  fs::permissions(f / "stuck", fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() != 0) {
    EXPECT_FALSE(rc::discard_folder(f));
  } else {
    // Folder rights do not bind root: the discard runs in a child as an unprivileged user who
    // owns the whole tree, as a user's own process would.
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::lchown(t.path.c_str(), kNobody, kNobody), 0);
    for (const auto& e : fs::recursive_directory_iterator(t.path)) {
      ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
    }
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
      ::_exit(rc::discard_folder(f) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the discard must fail on the folder it cannot empty";
  }
  EXPECT_TRUE(fs::exists(f / rc::kDiscardedMarker));
  EXPECT_TRUE(orphans::list_orphaned(rec, nullptr, std::chrono::system_clock::now()).empty());
  // Once the folder can be emptied (at once where the list runs as root), a look completes it.
  std::error_code ec;
  fs::permissions(f / "stuck", fs::perms::owner_all, ec);
  EXPECT_TRUE(orphans::list_orphaned(rec, nullptr, std::chrono::system_clock::now()).empty());
  EXPECT_FALSE(fs::exists(f));
}
}  // namespace

namespace {
// A recording finished after a crash carries the title given at its start, not its folder's slug;
// without a readable title file (none, blank, not UTF-8, too long) the slug stands in.
TEST_F(Interrupted, AFinishedRecordingKeepsTheTitleGivenAtTheStart) {
  struct Case {
    const char* what;
    std::optional<std::string> file;  // "title.txt", none: not written
    std::string title;
  };
  const std::vector<Case> cases{
      {"the title as given", "Ärger mit „Nordlicht“: Q4?", "Ärger mit „Nordlicht“: Q4?"},
      {"no title file", std::nullopt, "absturz test aerger"},
      {"a blank one", " \n", "absturz test aerger"},
      {"not UTF-8", std::string("\xff\xfe"), "absturz test aerger"},
      {"longer than 4 KiB", std::string(5000, 'x'), "absturz test aerger"},
  };
  for (const auto& c : cases) {
    fs::remove_all(rec);
    auto folder = session("20261217T140000", "2026-12-17-140000-absturz-test-aerger");
    killed_track(folder / "mic.wav", 6.5, 16000, 0.5f, 440);
    killed_track(folder / "sys.wav", 6.5, 16000, 0.3f, 660);
    if (c.file) write_file(folder / "title.txt", *c.file);
    age(folder);
    EXPECT_EQ(rc::finish_interrupted(rec, before, std::nullopt), 1u) << c.what;
    auto meta = rc::meta_from_text(read_file(folder / "meta.json"));
    ASSERT_TRUE(meta) << c.what;
    EXPECT_EQ(meta->title, c.title) << c.what;
  }
  // What the start writes is what a later finish reads.
  auto folder = rec / "plain";
  fs::create_directories(folder);
  ASSERT_TRUE(rc::write_start_title(folder, "Weekly: Team A"));
  EXPECT_EQ(rc::read_start_title(folder), "Weekly: Team A");
}
}  // namespace
