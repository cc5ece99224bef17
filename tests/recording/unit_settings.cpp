// The device choice file and the shared recording state.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "helpers.hpp"
#include "platform/audio/sim/sim_backend.hpp"
#include "recording/recording_commands.hpp"
#include "recording/recording_state.hpp"

using namespace rectest;
using recording_state::UserSettings;

namespace {

// Covers the stored choice of microphone and output, and the state that the recording commands
// share: settings, marks on folders being sent, and upload credentials. Each state needs a
// recording manager, which here sits on a fresh simulated backend, so no sound hardware is
// involved. The settings tests pass a path in a temporary folder or point XDG_DATA_HOME there
// before a command runs. The mark tests go from one state in one process to a forked second
// process and then to competing threads.
std::shared_ptr<recorder::RecordingManager> sim_manager() {
  return std::make_shared<recorder::RecordingManager>(
      std::make_shared<platform::audio::sim::SimBackend>());
}

TEST(UserSettingsFile, WritesTheIndentedFormAndReadsItBack) {
  TempDir t;
  auto file = recording_state::settings_path_in(t.path);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, t.path / "com.tannerby.marlix" / "recording-settings.json");

  UserSettings s{"MacBook Mikrofon", std::nullopt};
  ASSERT_TRUE(recording_state::save_user_settings_to(file, s));  // creates the folder
  // The text is compared exactly: two-space indent, an unset device written as null rather than
  // left out, and no newline at the end.
  EXPECT_EQ(read_file(*file),
            "{\n  \"mic_device\": \"MacBook Mikrofon\",\n  \"sys_device\": null\n}");
  EXPECT_EQ(recording_state::load_user_settings_from(file), s);

  // This text is shorter than the first one, so the exact comparison also catches bytes left over
  // from an incomplete overwrite.
  ASSERT_TRUE(recording_state::save_user_settings_to(file, UserSettings{}));
  EXPECT_EQ(read_file(*file), "{\n  \"mic_device\": null,\n  \"sys_device\": null\n}");
  EXPECT_EQ(recording_state::save_user_settings_to(std::nullopt, s).error(), "no data dir");
}

TEST(UserSettingsFile, ReadsWhatItAcceptsAndTreatsEverythingElseAsNoFile) {
  struct Case {
    const char* text;
    UserSettings want;
  };
  // An array is read by position, microphone first, and a short one leaves the rest unset. A third
  // element, a repeated key or a wrong type discards the whole text: where mic_device is given as
  // "A" and again as "B", neither survives.
  const Case cases[] = {
      {R"({"sys_device": "Lautsprecher"})", {std::nullopt, "Lautsprecher"}},
      {R"({"sys_device": "B", "mic_device": "A", "extra": 3})", {"A", "B"}},
      {R"({"mic_device": ""})", {"", std::nullopt}},
      {R"(["A", "B"])", {"A", "B"}},
      {R"(["A"])", {"A", std::nullopt}},
      {R"([null, "B"])", {std::nullopt, "B"}},
      {R"({"mic_device": 5})", {}},
      {R"({"mic_device": "A", "mic_device": "B"})", {}},
      {R"(["A", "B", "C"])", {}},
      {R"("A")", {}},
      {"not json", {}},
  };
  TempDir t;
  auto file = t.path / "recording-settings.json";
  for (const auto& c : cases) {
    write_file(file, c.text);
    EXPECT_EQ(recording_state::load_user_settings_from(file), c.want) << c.text;
    EXPECT_EQ(read_file(file), c.text) << "an unreadable file is left as it is";
  }
  EXPECT_EQ(recording_state::load_user_settings_from(t.path / "missing.json"), UserSettings{});
}

TEST(UserSettingsCommands, SetKeepsMemoryAndFileTogetherAndReportsWriteErrors) {
  TempDir t;
  ::setenv("XDG_DATA_HOME", t.path.c_str(), 1);
  recording_state::RecordingState state(sim_manager());
  EXPECT_EQ(recording_commands::rec_get_user_settings(state), UserSettings{});

  ASSERT_TRUE(recording_commands::rec_set_user_settings(state, UserSettings{"Mic", "Out"}));
  EXPECT_EQ(recording_commands::rec_get_user_settings(state), (UserSettings{"Mic", "Out"}));
  EXPECT_EQ(recording_state::load_user_settings(), (UserSettings{"Mic", "Out"}));

  // A file in place of the application folder: the write fails, memory keeps the new value.
  fs::remove_all(t.path / "com.tannerby.marlix");
  write_file(t.path / "com.tannerby.marlix", "x");
  auto r = recording_commands::rec_set_user_settings(state, UserSettings{});
  EXPECT_FALSE(r);
  // Memory is not rolled back when the write fails, so after an error the new choice is in force
  // although the disk does not hold it.
  EXPECT_EQ(recording_commands::rec_get_user_settings(state), UserSettings{});
  ::unsetenv("XDG_DATA_HOME");
}

TEST(UserSettingsJson, CommandArgumentAndAnswerForms) {
  EXPECT_EQ(recording_state::to_json(UserSettings{}).dump(),
            R"({"mic_device":null,"sys_device":null})");
  EXPECT_EQ(recording_state::settings_from_json(nlohmann::json::object()).value(), UserSettings{});
  // A wrong type is an error here, where the file reader would quietly answer with defaults.
  EXPECT_FALSE(recording_state::settings_from_json(nlohmann::json{{"sys_device", true}}));
}

TEST(UploadingSet, IsATestAndSetOverResolvedPaths) {
  TempDir t;
  fs::create_directories(t.path / "rec");
  fs::create_symlink(t.path / "rec", t.path / "link");
  recording_state::RecordingState state(sim_manager());
  auto folder = t.path / "rec";

  EXPECT_TRUE(state.mark_uploading(folder));
  EXPECT_FALSE(state.mark_uploading(folder));
  EXPECT_FALSE(state.mark_uploading(t.path / "rec/")) << "same folder, other spelling";
  EXPECT_FALSE(state.mark_uploading(t.path / "link")) << "same folder through a link";
  EXPECT_TRUE(state.is_uploading(t.path / "link"));
  state.clear_uploading(folder);
  EXPECT_FALSE(state.is_uploading(folder));
  state.clear_uploading(folder);  // nothing to remove

  {
    auto mark = recording_state::UploadMark::take(state, folder);
    ASSERT_TRUE(mark);
    EXPECT_FALSE(recording_state::UploadMark::take(state, folder));
  }
  EXPECT_FALSE(state.is_uploading(folder)) << "the mark is given back when it goes";
}

// The mark holds across processes: while another process holds a folder's mark, this one
// sees the folder as being sent and cannot take it; a mark of the other process's parent
// folder does not cover its subfolders' marks, and every mark is given back when its holder
// ends (also when it is killed).
TEST(UploadingSet, TheMarkHoldsAcrossProcesses) {
  TempDir t;
  fs::create_directories(t.path / "session" / "rec");
  const auto folder = t.path / "session" / "rec";
  // Both states exist before the fork, but from then on the child works on its own copy of theirs.
  // What mine learns about the child's mark must therefore come from outside this process's
  // memory.
  recording_state::RecordingState mine(sim_manager());
  recording_state::RecordingState theirs(sim_manager());
  struct Case {
    const char* what;
    bool killed;
  };
  for (const Case& c : {Case{"ends by itself", false}, Case{"is killed", true}}) {
    // ready carries the child's result to the parent; go keeps the child waiting, mark in hand,
    // until the parent has finished its checks.
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t other = ::fork();
    if (other == 0) {
      auto mark = recording_state::UploadMark::take(theirs, folder);
      (void)!::write(ready[1], mark ? "1" : "0", 1);
      // _exit runs no destructors, so even when the child ends by itself the mark is released by
      // the end of the process and not by the guard.
      char x = 0;
      (void)!::read(go[0], &x, 1);
      ::_exit(0);
    }
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    ASSERT_EQ(got, '1') << c.what;
    EXPECT_TRUE(mine.is_uploading(folder)) << c.what;
    EXPECT_TRUE(mine.is_uploading(t.path / "session" / "rec/")) << c.what;
    EXPECT_FALSE(mine.is_uploading(t.path / "session")) << c.what;
    EXPECT_FALSE(recording_state::UploadMark::take(mine, folder)) << c.what;
    EXPECT_FALSE(mine.is_uploading(fs::path("/nonexistent/marlix-folder")));
    if (c.killed)
      ::kill(other, SIGKILL);
    else
      (void)!::write(go[1], "1", 1);
    ::waitpid(other, nullptr, 0);
    // Checked only after waitpid has reaped the child; before that the mark could still be held.
    EXPECT_FALSE(mine.is_uploading(folder)) << c.what;
    // The guard is a temporary that dies within this statement, leaving the folder free for the
    // next round.
    EXPECT_TRUE(recording_state::UploadMark::take(mine, folder)) << c.what;
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
  }
}

TEST(UploadingSet, OnlyOneOfManyRacersGetsTheMark) {
  recording_state::RecordingState state(sim_manager());
  std::atomic<int> winners{0};
  std::vector<std::thread> racers;
  for (int i = 0; i < 16; ++i)
    racers.emplace_back([&] {
      if (state.mark_uploading("/tmp/one-folder")) ++winners;
    });
  for (auto& r : racers) r.join();
  // Nobody clears the mark, so late threads are refused too and the count does not depend on
  // timing; two winners would mean that check and insertion can be split.
  EXPECT_EQ(winners.load(), 1);
}

TEST(UploadCredentials, KeepTheLastValueHandedOver) {
  recording_state::RecordingState state(sim_manager());
  EXPECT_FALSE(state.upload_credentials());
  recording_commands::rec_set_upload_credentials(state, {"http://a", "k1", "u1"});
  recording_commands::rec_set_upload_credentials(state, {"http://b", "k2", "u2"});
  auto c = state.upload_credentials();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->api_url, "http://b");
  EXPECT_EQ(c->api_key, "k2");
}

}  // namespace

namespace {

TEST(RecordingStateCreate, ReadsTheDeviceChoiceOfTheDataFolder) {
  TempDir t;
  shell::Paths paths;
  paths.data_dir = t.path / "com.tannerby.marlix";
  // Only the microphone is given, so the output must come back unset instead of failing the load.
  write_file(paths.data_dir / "recording-settings.json", R"({"mic_device":"USB"})");
  auto state = std::make_shared<recording_state::RecordingState>(
      recording_state::RecordingState::create(paths, sim_manager()));
  EXPECT_EQ(state->settings(), (UserSettings{"USB", std::nullopt}));
  ASSERT_TRUE(state->manager());
  EXPECT_EQ(state->manager()->meta().state, recorder::RecordingState::Idle);
  EXPECT_FALSE(state->upload_credentials());
}

}  // namespace
