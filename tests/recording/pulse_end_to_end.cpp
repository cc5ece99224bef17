// A whole recording through the commands on a real PulseAudio daemon (scripts/pulse-env.sh):
// started, recorded from the virtual microphone and the default sink, stopped and sent to the
// fake knowledge server through broken connections, arriving byte for byte and exactly once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "fake_server/fake_server.hpp"
#include "helpers.hpp"
#include "platform/audio/linux/pulse_backend.hpp"
#include "platform/network/sim/network_sim.hpp"
#include "platform/pulse/connection.hpp"
#include "recording/recording_commands.hpp"
#include "recording/recording_folders.hpp"
#include "recording/recording_rows.hpp"
#include "recording/recording_state.hpp"
#include "recording/upload_retry.hpp"
#include "recording/voice_commands.hpp"
#include "recording/voice_reference.hpp"
#include "support/test_app.hpp"

using namespace rectest;
namespace rc = recording_commands;

namespace {

bool pulse_reachable() {
  const char* s = std::getenv("PULSE_SERVER");
  if (!s || !*s) return false;
  return std::system("pactl info >/dev/null 2>&1") == 0;
}

// The recording engine's backend as the program makes it (src/app/lib.cpp): on a connection of
// its own to the sound server.
std::shared_ptr<platform::audio::Backend> pulse_backend() {
  return std::make_shared<platform::audio::pulse::PulseBackend>(
      std::make_shared<platform::pulse::Connection>());
}

// paplay into a sink, ended by its id.
struct Player {
  pid_t pid = -1;
  Player(const fs::path& file, const std::string& sink) {
    pid = fork();
    if (pid == 0) {
      std::string dev = "--device=" + sink;
      execlp("paplay", "paplay", dev.c_str(), file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Player() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Without any sound server the user is told so, not that a server has no microphone.
TEST(PulseRecording, AStartWithoutASoundServerSaysSo) {
  const char* before = std::getenv("PULSE_SERVER");
  const std::string saved = before ? before : "";
  TempDir nowhere;
  setenv("PULSE_SERVER", ("unix:" + (nowhere.path / "native").string()).c_str(), 1);
  {
    auto state = std::make_shared<recording_state::RecordingState>(
        std::make_shared<recorder::RecordingManager>(pulse_backend()));
    shell::headless::TestApp t;
    t.start();
    auto r = rc::rec_start(t.app, *state, "ohne Server", std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().rfind("no sound server: Kein Sound-Server erreichbar (PulseAudio/PipeWire).", 0),
        0u)
        << r.error();
    t.stop();
  }
  if (before)
    setenv("PULSE_SERVER", saved.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
}

// A recording engine on the test daemon, the commands' state and a fake knowledge server.
struct PulseRig : ::testing::Test {
  std::shared_ptr<recording_state::RecordingState> state =
      std::make_shared<recording_state::RecordingState>(
          std::make_shared<recorder::RecordingManager>(pulse_backend()));
  shell::headless::TestApp t;
  fake_server::FakeServer server;
  void SetUp() override {
    if (!pulse_reachable()) GTEST_SKIP() << "no PulseAudio daemon (source scripts/pulse-env.sh)";
    t.start();
  }
};

TEST_F(PulseRig, ReachesTheServerIntactThroughBrokenConnectionsExactlyOnce) {
  // The first block loses its connection after 20000 bytes, and the client's own second try
  // of it meets a busy server.
  fake_server::Fault drop;
  drop.step = fake_server::Step::Block;
  drop.times = 1;
  drop.drop_after = 20000;
  server.add_fault(drop);
  fake_server::Fault busy;
  busy.step = fake_server::Step::Block;
  busy.status = 503;
  server.add_fault(busy);
  upload::UploadRequest req{server.url(), "pulse-key", "anna@example.org"};

  TempDir tones;
  write_tone(tones.path / "speech.wav", 8, 48000, 0.5f, 330);
  Player player(tones.path / "speech.wav", "marlix_both");

  auto started = rc::rec_start(t.app, *state, "Pulse Ende", std::nullopt, std::nullopt);
  ASSERT_TRUE(started) << started.error();
  std::this_thread::sleep_for(5500ms);
  auto stopped = rc::rec_stop_and_upload(t.app, *state, req);

  fs::path folder;
  for (auto& e : fs::recursive_directory_iterator(t.app.paths().cache_dir / "recordings"))
    if (e.path().filename() == "mixed.wav") folder = e.path().parent_path();
  ASSERT_FALSE(folder.empty());
  int attempts = 1;
  while (!stopped && attempts < 6) {
    ++attempts;
    stopped = rc::rec_retry_upload(t.app, *state, folder.string(), req);
  }
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_GT(attempts, 1) << "the broken connections made the first attempt fail";

  auto sessions = server.sessions();
  ASSERT_EQ(sessions.size(), 1u) << "one server session, resumed";
  EXPECT_EQ(sessions[0].complete_calls, 1);
  for (auto [track, file] : {std::pair{"audio", "mixed.wav"}, std::pair{"mic", "mic.wav"},
                             std::pair{"sys", "sys.wav"}}) {
    ASSERT_TRUE(sessions[0].tracks.count(track)) << track;
    EXPECT_EQ(sessions[0].tracks.at(track).sha256,
              fake_server::FakeServer::sha256_file(folder / file))
        << track;
    EXPECT_EQ(sessions[0].tracks.at(track).received, fs::file_size(folder / file)) << track;
  }
  EXPECT_TRUE(fs::exists(folder / "uploaded.json"));
  EXPECT_FALSE(state->is_uploading(folder));

  // Neither the retry task nor another retry sends it again.
  rc::rec_set_upload_credentials(*state, req);
  platform::network::sim::SimulatedNetwork network;
  EXPECT_EQ(
      rc::einen_offenen_upload_versuchen(t.app, *state, rc::app_uploader(t.app), network).kind,
      rc::RetryAttempt::Kind::Nothing);
  EXPECT_FALSE(rc::rec_retry_upload(t.app, *state, folder.string(), req));
  EXPECT_EQ(server.sessions().size(), 1u);
}

// The folder of the one recording below the recordings folder that holds "mixed.wav".
fs::path recorded_folder(const shell::headless::TestApp& t) {
  for (auto& e : fs::recursive_directory_iterator(t.app.paths().cache_dir / "recordings"))
    if (e.path().filename() == "mixed.wav" &&
        e.path().parent_path().parent_path().filename().string().starts_with("session-"))
      return e.path().parent_path();
  return {};
}

// A meeting recorded under one user whose upload failed waits while another user is signed in
// (neither the task nor "Senden" sends it with their credentials) and goes once its own is back.
// Meanwhile a new voice sample is recorded: the recording still sends the clip of its first
// attempt, in the session of its first attempt.
TEST_F(PulseRig, ALeftOverRecordingGoesOnlyToItsOwnUserWithTheClipOfItsFirstAttempt) {
  platform::network::sim::SimulatedNetwork network;
  const upload::UploadRequest anna{server.url(), "pulse-key", "anna@example.org"};
  const upload::UploadRequest bert{server.url(), "pulse-key", "bert@example.org"};
  rc::rec_set_upload_credentials(*state, anna);

  TempDir tones;
  write_tone(tones.path / "voice.wav", 12, 48000, 0.5f, 220);
  write_tone(tones.path / "speech.wav", 8, 48000, 0.5f, 330);
  {
    Player voice(tones.path / "voice.wav", "marlix_both");
    auto sample = recording_commands::rec_capture_voice_reference(t.app, *state, std::nullopt, 4);
    ASSERT_TRUE(sample) << sample.error();
  }
  const auto rec_dir = t.app.paths().cache_dir / "recordings";
  const auto first_sample = fake_server::FakeServer::sha256_file(rec_dir / "voice_reference.wav");

  // The first attempt: the clip and the tracks are announced, the first block meets a busy server.
  fake_server::Fault busy;
  busy.step = fake_server::Step::Block;
  busy.status = 503;
  server.add_fault(busy);
  {
    Player player(tones.path / "speech.wav", "marlix_both");
    auto started = rc::rec_start(t.app, *state, "Vertraulich A", std::nullopt, std::nullopt);
    ASSERT_TRUE(started) << started.error();
    std::this_thread::sleep_for(5500ms);
    ASSERT_FALSE(rc::rec_stop_and_upload(t.app, *state, anna));
  }
  const fs::path folder = recorded_folder(t);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(rc::read_destination(folder), (rc::Destination{server.url(), "anna@example.org"}));

  // Bert signs in, and records a new voice sample of his own.
  rc::rec_clear_upload_credentials(*state);
  rc::rec_set_upload_credentials(*state, bert);
  {
    Player voice(tones.path / "speech.wav", "marlix_both");
    auto sample = recording_commands::rec_capture_voice_reference(t.app, *state, std::nullopt, 6);
    ASSERT_TRUE(sample) << sample.error();
  }
  ASSERT_NE(fake_server::FakeServer::sha256_file(rec_dir / "voice_reference.wav"), first_sample);
  auto attempt =
      rc::einen_offenen_upload_versuchen(t.app, *state, rc::app_uploader(t.app), network);
  EXPECT_EQ(attempt.kind, rc::RetryAttempt::Kind::Nothing) << attempt.message;
  EXPECT_FALSE(rc::rec_retry_upload(t.app, *state, folder.string(), bert));
  for (const auto& r : server.requests())
    EXPECT_EQ(r.user_id, "anna@example.org") << r.method << " " << r.path;

  // Anna is back: the same session goes on, with the clip of the first attempt.
  rc::rec_clear_upload_credentials(*state);
  rc::rec_set_upload_credentials(*state, anna);
  attempt = rc::einen_offenen_upload_versuchen(t.app, *state, rc::app_uploader(t.app), network);
  ASSERT_EQ(attempt.kind, rc::RetryAttempt::Kind::Uploaded) << attempt.message;
  auto sessions = server.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].complete_calls, 1);
  EXPECT_EQ(sessions[0].tracks.at("mic_ref").sha256, first_sample);
  for (auto [track, file] :
       {std::pair{"audio", "mixed.wav"}, std::pair{"mic", "mic.wav"}, std::pair{"sys", "sys.wav"}})
    EXPECT_EQ(sessions[0].tracks.at(track).sha256,
              fake_server::FakeServer::sha256_file(folder / file))
        << track;
  EXPECT_EQ(
      rc::einen_offenen_upload_versuchen(t.app, *state, rc::app_uploader(t.app), network).message,
      "nichts offen");
  for (const auto& r : server.requests())
    EXPECT_EQ(r.user_id, "anna@example.org") << r.method << " " << r.path;
}

TEST(PulseRecording, DeviceListNamesTheVirtualMicrophoneAndSink) {
  if (!pulse_reachable()) GTEST_SKIP() << "no PulseAudio daemon (source scripts/pulse-env.sh)";
  // The page's call, listed by the recording engine's own backend.
  auto state = std::make_shared<recording_state::RecordingState>(
      std::make_shared<recorder::RecordingManager>(pulse_backend()));
  shell::headless::TestApp t([&](shell::Builder& b) {
    b.dispatcher(commands::dispatcher(recording_rows::recording_rows(state, nullptr)));
  });
  t.start();
  auto list = t.invoke("main", "rec_list_devices");
  ASSERT_TRUE(list.ok) << list.error();
  bool mic = false, out = false;
  for (const auto& d : list.value) {
    if (d["kind"] == "input" && d["name"] == "Marlix-Mic") mic = d["is_default"].get<bool>();
    if (d["kind"] == "output" && d["name"] == "Marlix-Out") out = d["is_default"].get<bool>();
    EXPECT_EQ(d["name"].get<std::string>().find(".monitor"), std::string::npos)
        << "no monitor sources";
  }
  EXPECT_TRUE(mic);
  EXPECT_TRUE(out);
}

TEST(PulseVoice, TheClipRunsUpToTheStop) {
  if (!pulse_reachable()) GTEST_SKIP() << "no PulseAudio daemon (source scripts/pulse-env.sh)";
  // Speech that goes on past the stop: the clip holds all of it up to the stop, its last
  // fragment too (which the sound server hands over only at the release).
  TempDir dir;
  const auto speech = dir.path / "speech.wav";
  write_tone(speech, 4.0, 48000, 0.5f);
  voice_commands::VoiceState voice(pulse_backend());
  ASSERT_TRUE(voice_commands::voice_start(voice).has_value());
  Player p(speech, "marlix_mic_src");
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  auto clip = voice_commands::voice_stop(voice);
  ASSERT_TRUE(clip.has_value()) << clip.error();
  std::vector<unsigned char> bytes(clip->wav_base64.size());
  std::size_t len = 0;
  ASSERT_EQ(sodium_base642bin(bytes.data(), bytes.size(), clip->wav_base64.data(),
                              clip->wav_base64.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  bytes.resize(len);
  ASSERT_GT(bytes.size(), 44u);
  const double clip_secs = static_cast<double>(bytes.size() - 44) / 2 / 16000.0;
  std::size_t last_loud = 0;
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2)
    if (std::abs(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8))) > 3000) last_loud = i;
  const double quiet_end = static_cast<double>(bytes.size() - last_loud) / 2 / 16000.0;
  std::printf("clip %.3f s of %.3f s from start to stop; the speech ends %.3f s before its end\n",
              clip_secs, clip->duration_secs, quiet_end);
  // The capture began as the start returned, a little before the time counted from there.
  EXPECT_GT(clip_secs, clip->duration_secs - 0.08) << "the clip lacks its end";
  EXPECT_LT(quiet_end, 0.05) << "the speech goes on to the clip's end";
}

}  // namespace
