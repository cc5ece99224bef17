// Recording folders: "meta.json", "uploaded.json", the reference clip and the path guard.
#include <gtest/gtest.h>

#include <regex>

#include "core/rfc3339.hpp"
#include "helpers.hpp"
#include "recording/recording_commands.hpp"
#include "recording/recording_folders.hpp"

using namespace rectest;
namespace rc = recording_commands;

namespace {

TEST(MetaJson, WritesTheFileFormAndReadsItBack) {
  TempDir t;
  auto a = make_recording(t.path / "rec", "Weekly Sync", 125250ms, -23.4f, std::nullopt);
  ASSERT_TRUE(rc::persist_meta(a.folder, a));
  EXPECT_EQ(read_file(a.folder / "meta.json"),
            "{\n"
            "  \"title\": \"Weekly Sync\",\n"
            "  \"started_at\": \"2025-03-04T09:15:00+00:00\",\n"
            "  \"ended_at\": \"2025-03-04T09:17:05.250+00:00\",\n"
            "  \"mic_device\": \"Test Mic\",\n"
            "  \"sys_device\": \"Test Out\",\n"
            "  \"mic_sample_rate\": 16000,\n"
            "  \"sys_sample_rate\": 16000,\n"
            "  \"mic_peak_dbfs\": -23.4,\n"
            "  \"sys_peak_dbfs\": null,\n"
            "  \"duration_seconds\": 125.25\n"
            "}");
  auto back = rc::meta_from_text(read_file(a.folder / "meta.json"));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->title, "Weekly Sync");
  EXPECT_EQ(back->mic_peak_dbfs, -23.4f);
  EXPECT_FALSE(back->sys_peak_dbfs);
  EXPECT_DOUBLE_EQ(back->duration_seconds, 125.25);
  EXPECT_EQ(rfc3339::parse(back->ended_at).value(), a.ended_at);
}

TEST(MetaJson, DigitalSilenceIsStoredAsNull) {
  TempDir t;
  auto a = make_recording(t.path / "rec", "x", 5s, -INFINITY, -INFINITY);
  ASSERT_TRUE(rc::persist_meta(a.folder, a));
  auto m = rc::meta_from_text(read_file(a.folder / "meta.json"));
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->mic_peak_dbfs);
  EXPECT_FALSE(m->sys_peak_dbfs);
}

TEST(MetaJson, ReaderRules) {
  const std::string full =
      R"({"title":"T","started_at":"2025-03-04T09:15:00+00:00","ended_at":"2025-03-04T09:15:10+00:00",)"
      R"("mic_device":"m","sys_device":"s","mic_sample_rate":48000,"sys_sample_rate":44100,)";
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {full + R"("mic_peak_dbfs":-3.5,"sys_peak_dbfs":null,"duration_seconds":10.0})", ""},
      {full + R"("duration_seconds":10.0,"other":[1]})", ""},
      {full + R"("mic_peak_dbfs":null})", "missing field `duration_seconds`"},
      {full + R"("duration_seconds":null})", "invalid type for `duration_seconds`: expected f64"},
      {full + R"("duration_seconds":1,"title":"again"})", "duplicate field `title`"},
      {R"({"title":5})", "invalid type for `title`: expected a string"},
      {R"(["T","2025-03-04T09:15:00+00:00","x","m","s",1,2,null,-1.5,3.0])", ""},
      {R"(["T","a","b"])", "invalid length 3, expected 10 values"},
  };
  for (const auto& c : cases) {
    auto m = rc::meta_from_text(c.text);
    if (c.error.empty())
      EXPECT_TRUE(m) << c.text << " -> " << (m ? "" : m.error());
    else
      EXPECT_EQ(m ? std::string("accepted") : m.error(), c.error) << c.text;
  }
}

TEST(MetaJson, WriteErrorNamesTheFile) {
  TempDir t;
  auto a = make_recording(t.path / "rec", "x", 5s);
  auto r = rc::persist_meta(t.path / "missing-folder", a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("write meta.json: ", 0), 0u) << r.error();
}

TEST(UploadedMarker, IsCompactAndRewrittenByEveryUpload) {
  TempDir t;
  EXPECT_TRUE(rc::mark_uploaded(t.path, "/docs/Weekly.md"));
  auto first = read_file(t.path / "uploaded.json");
  EXPECT_TRUE(std::regex_match(
      first,
      std::regex(
          R"(\{"markdown_path":"/docs/Weekly.md","uploaded_at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00"\})")))
      << first;
  std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(rc::mark_uploaded(t.path, "/docs/Weekly.md"));
  EXPECT_NE(read_file(t.path / "uploaded.json"), first);
  EXPECT_FALSE(rc::mark_uploaded(t.path / "gone", "x"));
}

TEST(PathGuard, OnlyStrictDescendantsOfTheRecordingsFolderPass) {
  TempDir t;
  auto rec = t.path / "recordings";
  fs::create_directories(rec / "session-1" / "2025-03-04-091500-a");
  fs::create_directories(t.path / "recordings-old" / "x");
  fs::create_directories(t.path / "outside");
  fs::create_symlink(t.path / "outside", rec / "escape");
  fs::create_symlink(rec / "session-1", rec / "alias");
  fs::create_symlink(t.path, rec / "up");

  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {(rec / "session-1").string(), true},
      {(rec / "session-1" / "2025-03-04-091500-a").string(), true},
      {(rec / "session-1" / "2025-03-04-091500-a").string() + "/", true},
      {(rec / "not-there-yet").string(), true},
      {rec.string(), false},
      {rec.string() + "/", false},
      {(rec / "session-1" / ".." / "..").string(), false},
      {(rec / "session-1" / "..").string(), false},
      {(t.path / "recordings-old" / "x").string(), false},
      {(t.path / "outside").string(), false},
      {(rec / "escape").string(), false},
      {(rec / "up" / "outside").string(), false},
      {"recordings/session-1", false},
      {"", false},
      {"/", false},
  };
  for (const auto& c : cases) {
    auto r = rc::resolve_inside(rec, c.path);
    EXPECT_EQ(r.has_value(), c.ok) << c.path;
    if (!r) {
      EXPECT_EQ(r.error().rfind("Pfad liegt nicht im Aufnahmen-Ordner: ", 0), 0u);
    }
  }
  // A link that stays inside is answered as the link itself: deleting it never follows it.
  EXPECT_EQ(rc::resolve_inside(rec, (rec / "alias").string()).value(),
            fs::canonical(rec) / "alias");
}

TEST(ReferenceClip, PrefersTheSavedSampleThenAnEarlierClipThenCutsOne) {
  TempDir t;
  auto rec = t.path / "recordings";
  auto a = make_recording(rec / "s" / "r", "x", 10s);

  // Cut once, then found again without cutting.
  auto first = rc::referenz_clip_in(rec, a);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, a.folder / "mic_ref.wav");
  auto stamp = fs::last_write_time(*first);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(rc::referenz_clip_in(rec, a).value(), *first);
  EXPECT_EQ(fs::last_write_time(*first), stamp);

  // The saved sample wins over cutting and is copied into the folder: a sample recorded later
  // (renamed over the saved one) never changes the clip of a recording that was tried already.
  fs::remove(*first);
  write_tone(rec / "voice_reference.wav", 2, 16000, 0.5f);
  const auto saved = read_file(rec / "voice_reference.wav");
  EXPECT_EQ(rc::referenz_clip_in(rec, a).value(), a.folder / "mic_ref.wav");
  EXPECT_EQ(read_file(a.folder / "mic_ref.wav"), saved);
  write_tone(rec / "voice_reference.wav", 3, 16000, 0.3f);
  EXPECT_EQ(rc::referenz_clip_in(rec, a).value(), a.folder / "mic_ref.wav");
  EXPECT_EQ(read_file(a.folder / "mic_ref.wav"), saved);
  fs::remove(a.folder / "mic_ref.wav");

  // A silent microphone yields no clip, and no file is left behind.
  fs::remove(rec / "voice_reference.wav");
  write_tone(a.mic_path, 10, 16000, 0.0f);
  EXPECT_FALSE(rc::referenz_clip_in(rec, a));
  for (auto& e : fs::directory_iterator(a.folder))
    EXPECT_EQ(e.path().filename().string().find("mic_ref"), std::string::npos) << e.path();
}

TEST(DebugTexts, MatchTheLogLinesOfTheCommands) {
  EXPECT_EQ(rc::debug_option(std::nullopt), "None");
  EXPECT_EQ(rc::debug_option(std::string("Büro \"Mic\"\n")), "Some(\"Büro \\\"Mic\\\"\\n\")");
  EXPECT_EQ(rc::debug_level(-23.4f), "Some(-23.4)");
  EXPECT_EQ(rc::debug_level(-60.0f), "Some(-60.0)");
  EXPECT_EQ(rc::debug_level(-INFINITY), "Some(-inf)");
  EXPECT_EQ(rc::debug_level(std::nullopt), "None");
  EXPECT_FALSE(rc::non_blank(std::string("  \t")));
  EXPECT_EQ(rc::non_blank(std::string(" a ")).value(), " a ");
  EXPECT_EQ(rc::utc_stamp(utc(2025, 3, 4, 9, 15, 0)), "20250304T091500");
}

}  // namespace
