// The recording subsystem's rows of the command table: names, argument keys and answer forms as
// a page sees them through the dispatcher.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "platform/audio/sim/sim_backend.hpp"
#include "recording/recording_rows.hpp"
#include "recording/recording_state.hpp"
#include "support/test_app.hpp"

using namespace rectest;
using shell::Json;

namespace {

struct Rows : ::testing::Test {
  TempDir data;
  std::shared_ptr<recording_state::RecordingState> state =
      std::make_shared<recording_state::RecordingState>(
          std::make_shared<recorder::RecordingManager>(
              std::make_shared<platform::audio::sim::SimBackend>()));
  shell::headless::TestApp t{[this](shell::Builder& b) {
    b.dispatcher(commands::dispatcher(recording_rows::recording_rows(state, nullptr)));
  }};
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data.path.c_str(), 1);
    t.start();
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
  shell::headless::Answer call(const std::string& cmd, Json args = Json::object()) {
    return t.invoke("main", cmd, std::move(args));
  }
};

TEST_F(Rows, AnswersInTheFormsThePagesRead) {
  auto status = call("rec_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value["state"], "idle");
  EXPECT_TRUE(status.value["title"].is_null());
  EXPECT_TRUE(call("rec_dismiss_silence").value.is_null());
  EXPECT_EQ(call("rec_pause").error(), "not recording");
  EXPECT_EQ(call("rec_cancel").error(), "not recording");

  EXPECT_EQ(call("rec_get_user_settings").value,
            (Json{{"mic_device", nullptr}, {"sys_device", nullptr}}));
  ASSERT_TRUE(call("rec_set_user_settings", {{"settings", Json::object()}}).ok);
  EXPECT_EQ(read_file(data.path / "com.tannerby.marlix" / "recording-settings.json"),
            "{\n  \"mic_device\": null,\n  \"sys_device\": null\n}");
  ASSERT_TRUE(call("rec_set_user_settings", {{"settings", {{"mic_device", "USB"}}}}).ok);
  EXPECT_EQ(call("rec_get_user_settings").value["mic_device"], "USB");

  ASSERT_TRUE(call("rec_set_upload_credentials",
                   {{"req", {{"apiUrl", "http://127.0.0.1:9"}, {"apiKey", "k"}, {"userId", "u"}}}})
                  .ok);
  EXPECT_EQ(state->upload_credentials()->user_id, "u");

  EXPECT_EQ(call("rec_log_tail", {{"maxBytes", nullptr}}).value, "");
  EXPECT_EQ(call("rec_log_tail").value, "");
  EXPECT_TRUE(call("rec_log_path").value.get<std::string>().ends_with("/marlix.log"));
  EXPECT_EQ(call("rec_has_voice_reference").value, false);
  EXPECT_TRUE(call("rec_get_voice_reference").value.is_null());
  EXPECT_EQ(call("rec_list_orphaned").value, Json::array());
  EXPECT_EQ(call("rec_migrate_orphans").value, 0);
  EXPECT_TRUE(call("rec_delete_orphan", {{"sessionPath", "/nirgendwo"}})
                  .error()
                  .starts_with("Pfad liegt nicht im Aufnahmen-Ordner"));
}

TEST_F(Rows, BadArgumentsNeverReachTheBody) {
  struct Case {
    const char* cmd;
    Json args;
  };
  const Case cases[] = {
      {"rec_start", Json::object()},
      {"rec_start", {{"title", 5}}},
      {"rec_capture_voice_reference", {{"seconds", 6.5}}},
      {"rec_log_tail", {{"maxBytes", -1}}},
      {"rec_set_user_settings", {{"settings", {{"mic_device", 5}}}}},
      {"rec_set_user_settings", Json::object()},
      {"rec_stop_and_upload", {{"req", {{"apiUrl", "x"}}}}},
      {"rec_retry_upload", {{"req", {{"apiUrl", "x"}, {"apiKey", "k"}, {"userId", "u"}}}}},
      {"rec_set_upload_credentials", {{"req", "x"}}},
  };
  for (const auto& c : cases) {
    auto a = call(c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd << " " << c.args.dump();
  }
  EXPECT_EQ(state->settings(), recording_state::UserSettings{});
  EXPECT_FALSE(state->upload_credentials());
  EXPECT_FALSE(fs::exists(t.app.paths().cache_dir / "recordings")) << "no start ran";
  EXPECT_FALSE(call("Rec_start", {{"title", "x"}}).ok);
}

}  // namespace
