// Start, pause, resume and cancel, and the voice sample, on the engine with the simulated backend.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "core/atomic_file.hpp"
#include "helpers.hpp"
#include "platform/audio/sim/sim_backend.hpp"
#include "platform/mic_auth/sim/sim.hpp"
#include "platform/network/sim/network_sim.hpp"
#include "recording/log_access.hpp"
#include "recording/orphans.hpp"
#include "recording/recording_commands.hpp"
#include "recording/recording_folders.hpp"
#include "recording/recording_state.hpp"
#include "recording/upload_retry.hpp"
#include "recording/voice_reference.hpp"
#include "support/log_capture.hpp"
#include "support/test_app.hpp"

using namespace rectest;
namespace rc = recording_commands;
using recording_state::RecordingState;

namespace {

// Runs the recording commands against the engine, with sound, microphone permission and network
// simulated, and checks the answers, the log lines and the folders left on disk. The Engine
// fixture keeps hold of the backend and permission objects it gives to the state, so a test
// scripts them first and then calls a command. Audio comes from the test itself, and a background
// thread pushes virtual time forward. Recordings lie under the cache folder of a headless app,
// each in a recording folder inside a session folder. The last tests check the access rights of
// files and folders, partly without the fixture.
struct Engine : ::testing::Test {
  std::shared_ptr<platform::audio::sim::SimBackend> backend =
      std::make_shared<platform::audio::sim::SimBackend>();
  std::shared_ptr<platform::mic_auth::sim::ScriptedMicAuth> mic =
      std::make_shared<platform::mic_auth::sim::ScriptedMicAuth>();
  std::shared_ptr<RecordingState> state = std::make_shared<RecordingState>(
      std::make_shared<recorder::RecordingManager>(backend), recording_state::UserSettings{}, mic);
  shell::headless::TestApp t;
  fs::path rec = t.app.paths().cache_dir / "recordings";
  // Keeps virtual time moving while the engine waits on it (the stop's settling pause).
  std::atomic<bool> ticking{true};
  // Declared last because the thread starts at once and uses backend and ticking, which must exist
  // by then.
  std::thread clock{[this] {
    while (ticking) {
      backend->sim_clock().advance(100ms);
      std::this_thread::sleep_for(2ms);
    }
  }};

  void SetUp() override { t.start(); }
  void TearDown() override {
    // The flag has to fall before the join, or the loop never ends; without the join, destroying
    // the running thread would terminate the program.
    ticking = false;
    clock.join();
  }
  // Loud (or silent) microphone audio of `secs` seconds at 48 kHz stereo.
  void speak(double secs, float amplitude) {
    // One block is 4800 frames, a tenth of a second at 48 kHz, so 4 seconds make 40 blocks. The
    // 300 Hz tone fits 30 whole periods into a block, and the blocks join without a jump.
    for (int block = 0; block < secs * 10; ++block) {
      std::vector<float> frames(4800 * 2);
      for (std::size_t i = 0; i < 4800; ++i)
        frames[2 * i] = frames[2 * i + 1] =
            amplitude * static_cast<float>(std::sin(2 * M_PI * 300 * (block * 4800 + i) / 48000.0));
      backend->deliver_mic(frames, 2, 48000);
    }
  }
};

TEST_F(Engine, PermissionRefusalsCreateNothing) {
  struct Case {
    permissions::MicPermission p;
    std::string start, voice;
  };
  const Case cases[] = {
      {permissions::MicPermission::NotDetermined,
       "Mikrofon-Zugriff wurde angefragt. Erlaube ihn im Dialog des Systems und versuche dann "
       "erneut.",
       std::string(permissions::kAskedText)},
      {permissions::MicPermission::Restricted,
       "Mikrofon-Zugriff durch System-Policy eingeschränkt (Kindersicherung / MDM).",
       "Mikrofon-Zugriff durch System-Policy eingeschränkt."},
      {permissions::MicPermission::Denied,
       "Mikrofon-Zugriff verweigert. Erlaube Marlix das Mikrofon in den Datenschutz-Einstellungen "
       "des "
       "Desktops und versuche dann erneut.",
       std::string(permissions::kDeniedText)},
  };
  for (const auto& c : cases) {
    mic->state = c.p;
    EXPECT_EQ(rc::rec_start(t.app, *state, "x", std::nullopt, std::nullopt).error(), c.start);
    EXPECT_EQ(rc::capture_voice_reference(t.app, *state, std::nullopt, std::nullopt,
                                          [](auto) { FAIL() << "nothing is recorded"; })
                  .error(),
              c.voice);
  }
  // Two and not six: three permission states meet two commands each, but only the undetermined one
  // leads to a request, once from the start and once from the voice sample.
  EXPECT_EQ(mic->requests, 2) << "the system is asked when it is undetermined";
  EXPECT_FALSE(fs::exists(rec));
}

// Every line that names a recording keeps the title out of the tail the pages upload, whatever
// the title holds.
TEST_F(Engine, TitlesInEveryLogLineAreHiddenInTheTail) {
  // The titles strain the log format: inner quotes, a line break, a backslash right before the
  // closing quote, text that looks like a second titel= field, and great length.
  const std::string titles[] = {
      "Geheim",
      "Geheim \"Q3\" Plan",
      "„Geheim“ Runde",
      "Geheim\nzweite Zeile",
      "Geheim\\",
      "x\" titel=\"Geheim",
      "Geheim " + std::string(5000, 'g'),
  };
  const upload::UploadRequest creds{"http://127.0.0.1:9/", "k", "u"};
  rc::rec_set_upload_credentials(*state, creds);
  for (const auto& title : titles) {
    // A fresh capture for each title. The steps that follow log the title in their own wordings: a
    // start, the orphan list, a retry that fails and one whose upload succeeds.
    test_support::LogCapture log;
    ASSERT_TRUE(rc::rec_start(t.app, *state, title, std::nullopt, std::nullopt));
    ASSERT_TRUE(rc::rec_cancel(t.app, *state));
    auto a = make_recording(rec / "session-x" / "rec", title, 10s);
    ASSERT_TRUE(rc::persist_meta(a.folder, a));
    ASSERT_TRUE(rc::write_destination(a.folder, rc::destination_of(creds)));
    (void)orphans::rec_list_orphaned(t.app, *state);
    rc::RetrySchedule schedule;
    platform::network::sim::SimulatedNetwork network;
    auto failed = rc::einen_offenen_upload_versuchen(
        t.app, *state,
        [](auto&&...) -> std::expected<upload::UploadResponse, upload::Error> {
          return std::unexpected(upload::Error{upload::ErrorKind::Transport, "offline"});
        },
        network);
    (void)schedule.after(failed);
    (void)rc::einen_offenen_upload_versuchen(
        t.app, *state,
        [](auto&&...) -> std::expected<upload::UploadResponse, upload::Error> {
          return upload::UploadResponse{"", "/docs/x.md", "", false};
        },
        network);
    // Removed so that the next title does not meet this recording in the list or in a retry.
    fs::remove_all(rec / "session-x");

    const char* shapes[] = {"REC start angefordert — titel=",
                            "Recording titel=",
                            "REC Liste: titel=",
                            "REC Auto-Wiederholung: versuche titel=",
                            "REC Auto-Wiederholung für titel=",
                            "REC Auto-Wiederholung: titel="};
    // Without this check a reworded log line could leave the loop below with nothing to test, and
    // it would still pass.
    for (const char* shape : shapes) EXPECT_TRUE(log.contains(shape)) << shape;
    for (const auto& line : log.lines()) {
      if (line.find("titel=") == std::string::npos) continue;
      // Redaction is given one line at a time, so a raw line break would carry the rest of the
      // title onto a line without titel=, which the loop above skips.
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      auto hidden = log_access::redact_line(line);
      EXPECT_EQ(hidden.find("Geheim"), std::string::npos) << hidden;
      EXPECT_NE(hidden.find("titel=\"<redigiert>\""), std::string::npos) << hidden;
    }
  }
}

// A refused start names what is wrong in a German sentence behind a fixed code; which one, the
// sound server's devices tell; the engine's own text goes to the log only.
TEST_F(Engine, AFailedStartSaysWhatIsWrongInGerman) {
  using platform::audio::DeviceInfo;
  using platform::audio::DeviceSnapshot;
  const std::vector<DeviceInfo> outputs{{"Lautsprecher", false, true}};
  struct Case {
    const char* name;
    DeviceSnapshot devices;
    bool mic_fails;  // else the system audio fails
    std::string answer;
  };
  // A default snapshot means no sound server, and that answer wins whichever side failed. An empty
  // microphone list next to an output means that the server answered but has no microphone; a
  // listed microphone that fails is reported as busy, by name. The system audio answer carries no
  // code in front.
  const std::vector<Case> cases = {
      {"no server", DeviceSnapshot{}, true,
       "no sound server: Kein Sound-Server erreichbar (PulseAudio/PipeWire). Melde dich neu an "
       "oder starte den Sound-Dienst neu und versuche es dann noch einmal."},
      {"no server for the system audio", DeviceSnapshot{}, false,
       "no sound server: Kein Sound-Server erreichbar (PulseAudio/PipeWire). Melde dich neu an "
       "oder starte den Sound-Dienst neu und versuche es dann noch einmal."},
      {"no microphone",
       DeviceSnapshot{std::nullopt, "Lautsprecher", std::vector<DeviceInfo>{}, outputs}, true,
       "no microphone: Kein Mikrofon gefunden. Schließe eines an oder wähle es in den "
       "Ton-Einstellungen des Desktops unter „Eingabe“."},
      {"busy",
       DeviceSnapshot{"Headset", "Lautsprecher", std::vector<DeviceInfo>{{"Headset", true, false}},
                      outputs},
       true,
       "device busy: Das Mikrofon „Headset“ lässt sich nicht öffnen — es ist belegt oder gestört. "
       "Schließe Programme, die es für sich allein nutzen, oder wähle ein anderes Mikrofon."},
      {"system audio",
       DeviceSnapshot{"Headset", "Lautsprecher", std::vector<DeviceInfo>{{"Headset", true, false}},
                      outputs},
       false,
       "Der Systemton lässt sich nicht aufnehmen. Prüfe in den Ton-Einstellungen des Desktops die "
       "Ausgabe und versuche es dann noch einmal."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // Built anew each round, so a start error from the previous case does not linger; exactly one
    // of the engine and the output tap fails.
    platform::audio::sim::SimEngineScript engine;
    if (c.mic_fails) engine.start_error = "engine says busy";
    backend->set_engine_script(engine);
    backend->set_output_tap_error(c.mic_fails ? std::nullopt
                                              : std::optional<std::string>("tap says no"));
    backend->set_devices(c.devices);
    EXPECT_EQ(rc::rec_start(t.app, *state, "x", std::nullopt, std::nullopt).error(), c.answer);
    EXPECT_TRUE(log.contains(c.mic_fails ? "engine says busy" : "tap says no"));
  }
  backend->set_output_tap_error(std::nullopt);
  backend->set_engine_script({});
  EXPECT_EQ(rc::rec_status(*state).state, recorder::RecordingState::Idle);
}

TEST_F(Engine, StartPauseResumeAndCancel) {
  LogCapture log;
  auto started =
      rc::rec_start(t.app, *state, "   ", std::string("  "), std::string("Lautsprecher"));
  ASSERT_TRUE(started) << started.error();
  // No audio has been delivered yet, so both rates are still zero in the answer.
  EXPECT_EQ(rc::to_json(*started).dump().find(R"("mic_sample_rate":0,"sys_sample_rate":0)") !=
                std::string::npos,
            true);
  auto meta = rc::rec_status(*state);
  EXPECT_EQ(meta.state, recorder::RecordingState::Recording);
  ASSERT_TRUE(meta.title);
  EXPECT_EQ(meta.title->rfind("Meeting ", 0), 0u) << *meta.title;
  // Only prefix and length are compared, since the generated title depends on the current time;
  // the word, a date and a time to the minute give 24 characters.
  EXPECT_EQ(meta.title->size(), std::string("Meeting 2026-03-05 09:07").size());
  EXPECT_TRUE(log.contains(
      "REC start angefordert — titel=\"   \", mic=Some(\"  \"), sys=Some(\"Lautsprecher\")"))
      << log.text();
  EXPECT_TRUE(log.contains("REC Mikrofon-Berechtigung: NotApplicable"));
  EXPECT_TRUE(log.contains("REC Capture gestartet in "));

  EXPECT_EQ(rc::rec_start(t.app, *state, "zweite", std::nullopt, std::nullopt).error(),
            "already recording: Es läuft bereits eine Aufnahme. Beende sie, bevor du die nächste "
            "startest.");
  ASSERT_TRUE(rc::rec_pause(*state));
  // Pausing a paused recording succeeds and leaves it paused.
  ASSERT_TRUE(rc::rec_pause(*state));
  EXPECT_EQ(rc::rec_status(*state).state, recorder::RecordingState::Paused);
  ASSERT_TRUE(rc::rec_resume(*state));
  EXPECT_EQ(rc::rec_status(*state).state, recorder::RecordingState::Recording);

  // The running recording's folders cannot be deleted.
  std::vector<fs::path> sessions;
  for (auto& e : fs::directory_iterator(rec)) sessions.push_back(e.path());
  ASSERT_EQ(sessions.size(), 1u) << "the refused second start leaves no folder behind";
  for (auto& s : sessions)
    if (!fs::is_empty(s)) {
      // The path handed over is the session folder, the parent of the running recording's own
      // folder, so the refusal has to cover that level too.
      EXPECT_FALSE(rc::rec_delete_orphan(t.app, *state, s.string()))
          << s << " state " << static_cast<int>(rc::rec_status(*state).state) << "\n"
          << log.text();
    }

  auto cancelled = rc::rec_cancel(t.app, *state);
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(rc::rec_status(*state).state, recorder::RecordingState::Idle);
  for (auto& s : sessions) {
    EXPECT_TRUE(fs::exists(s)) << "the session folder stays";
    EXPECT_TRUE(fs::is_empty(s)) << s;
  }
  EXPECT_TRUE(log.contains("REC abgebrochen — Aufnahme wird verworfen"));
}

TEST_F(Engine, VoiceSampleIsKeptUnlessANewOneIsGood) {
  // Six seconds unless asked otherwise, and requests are held between 3 and 15: 1 becomes 3, 60
  // becomes 15, 9 stays.
  ASSERT_EQ(rc::voice_capture_secs(std::nullopt), 6u);
  ASSERT_EQ(rc::voice_capture_secs(1), 3u);
  ASSERT_EQ(rc::voice_capture_secs(60), 15u);
  ASSERT_EQ(rc::voice_capture_secs(9), 9u);
  EXPECT_FALSE(rc::rec_has_voice_reference(t.app));
  EXPECT_FALSE(rc::rec_get_voice_reference(t.app));

  LogCapture log;
  std::uint64_t slept = 0;
  // The callback takes the place of the wait while the microphone records: with 1 second requested
  // it is told 3, returns without sleeping and supplies 4 seconds of tone.
  auto good =
      rc::capture_voice_reference(t.app, *state, std::nullopt, 1, [&](std::chrono::seconds s) {
        slept = s.count();
        speak(4, 0.5f);
      });
  ASSERT_TRUE(good) << good.error() << "\n" << log.text();
  EXPECT_EQ(slept, 3u);
  EXPECT_TRUE(rc::rec_has_voice_reference(t.app));
  auto sample = read_file(rec / "voice_reference.wav");
  auto b64 = rc::rec_get_voice_reference(t.app);
  ASSERT_TRUE(b64);
  // Base64 turns each started group of 3 bytes into 4 characters: 1000 bytes would give 334
  // groups, hence 1336.
  EXPECT_EQ(b64->size(), (sample.size() + 2) / 3 * 4);
  for (auto& e : fs::directory_iterator(rec))
    EXPECT_EQ(e.path().filename().string().rfind("voiceref-", 0), std::string::npos)
        << "the capture folder is removed";

  // Too quiet: the answer says so, and the good sample stays.
  auto quiet = rc::capture_voice_reference(t.app, *state, std::nullopt, std::nullopt,
                                           [&](std::chrono::seconds) { speak(4, 0.0f); });
  // These 4 seconds are as long as the tone that was accepted before, so here it is the level that
  // is refused.
  EXPECT_EQ(quiet.error(), "Zu leise oder zu kurz — bitte etwas länger sprechen.");
  EXPECT_EQ(read_file(rec / "voice_reference.wav"), sample);

  // A small file is reported as present but not handed out.
  write_file(rec / "voice_reference.wav", std::string(500, 'x'));
  EXPECT_TRUE(rc::rec_has_voice_reference(t.app));
  EXPECT_FALSE(rc::rec_get_voice_reference(t.app));
}

TEST_F(Engine, VoiceSampleDuringAMeetingIsRefused) {
  ASSERT_TRUE(rc::rec_start(t.app, *state, "Meeting", std::nullopt, std::nullopt));
  auto r = rc::capture_voice_reference(t.app, *state, std::nullopt, std::nullopt,
                                       [](auto) { FAIL() << "no capture runs"; });
  // The voice command returns the bare code, where rec_start adds a German sentence after it.
  EXPECT_EQ(r.error(), "already recording");
  ASSERT_TRUE(rc::rec_cancel(t.app, *state));
}

TEST_F(Engine, VoiceSampleStoppedMeanwhileLeavesTheNewMeetingAlone) {
  // While the sample runs, another command stops it and a meeting starts: when its time is up
  // the capture stops nothing and says so; the meeting records on.
  auto r = rc::capture_voice_reference(t.app, *state, std::nullopt, std::nullopt, [&](auto) {
    // The callback runs in the middle of the capture, which puts the swap at a fixed point instead
    // of leaving it to a race. A capture that only asked whether something is recording would now
    // stop the meeting.
    ASSERT_TRUE(state->manager()->stop());
    ASSERT_TRUE(rc::rec_start(t.app, *state, "Meeting", std::nullopt, std::nullopt));
    speak(1, 0.5f);
  });
  EXPECT_EQ(r.error(), "not recording");
  auto meta = state->manager()->meta();
  EXPECT_EQ(meta.state, recorder::RecordingState::Recording);
  EXPECT_EQ(meta.title, "Meeting");
  EXPECT_FALSE(rc::rec_has_voice_reference(t.app)) << "the meeting's microphone is no voice sample";
  ASSERT_TRUE(rc::rec_cancel(t.app, *state));
}

}  // namespace

namespace {

// Yields the permission bits alone; a path that cannot be examined gives 0, which no comparison
// here expects, so a missing folder fails the test.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Titles of any length start a recording whose folder name fits the file-name limit, and
// every folder on the way is the user's alone.
TEST_F(Engine, LongTitlesStartAndFoldersArePrivate) {
  // File-name limits count bytes, not letters: Ä takes two in UTF-8, so 200 times Ä and a space is
  // 400 characters but 600 bytes, and a cut by characters could still be too long.
  const std::vector<std::string> titles = {
      std::string(240, 'T'),
      [] {
        std::string s;
        for (int i = 0; i < 200; ++i) s += "Ä ";
        return s;
      }(),
      std::string(10000, 'x') + "!",
  };
  for (const auto& title : titles) {
    auto started = rc::rec_start(t.app, *state, title, std::nullopt, std::nullopt);
    ASSERT_TRUE(started) << started.error();
    fs::path folder;
    for (auto& session : fs::directory_iterator(rec))
      for (auto& f : fs::directory_iterator(session.path())) folder = f.path();
    ASSERT_FALSE(folder.empty());
    EXPECT_LT(folder.filename().string().size(), 240u);
    EXPECT_EQ(mode_of(rec), 0700u);
    EXPECT_EQ(mode_of(folder.parent_path()), 0700u);
    EXPECT_EQ(mode_of(folder), 0700u);
    ASSERT_TRUE(rc::rec_cancel(t.app, *state));
    // The search above must find a single folder in the next round, and rec has to be created
    // again so that its rights are tested for each title.
    fs::remove_all(rec);
  }
}

// What the program writes through its atomic writer is readable by the owner only; an older
// folder with wider rights is narrowed when it is used again.
TEST(PrivateFiles, WriterAndFolders) {
  TempDir d;
  ASSERT_TRUE(files::write_atomic(d.path / "settings.json", "{}"));
  EXPECT_EQ(mode_of(d.path / "settings.json"), 0600u);
  std::error_code ec;
  EXPECT_TRUE(files::create_private_dirs(d.path / "a" / "b" / "c", ec)) << ec.message();
  for (auto p : {d.path / "a", d.path / "a" / "b", d.path / "a" / "b" / "c"})
    EXPECT_EQ(mode_of(p), 0700u) << p;
  fs::create_directories(d.path / "old");
  // Set explicitly because the rights that create_directories leaves depend on the umask.
  fs::permissions(d.path / "old", fs::perms(0755));
  // False with a clear ec means that nothing had to be created, while the blocked path below gives
  // false with ec set. Callers have to look at ec to tell a failure from an existing folder.
  EXPECT_FALSE(files::create_private_dirs(d.path / "old", ec));
  EXPECT_FALSE(ec);
  EXPECT_EQ(mode_of(d.path / "old"), 0700u);
  write_file(d.path / "file", "x");
  EXPECT_FALSE(files::create_private_dirs(d.path / "file" / "sub", ec));
  EXPECT_TRUE(ec);
  auto saved =
      recording_state::save_user_settings_to(d.path / "data" / "recording-settings.json", {});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(mode_of(d.path / "data"), 0700u);
  EXPECT_EQ(mode_of(d.path / "data" / "recording-settings.json"), 0600u);
}

}  // namespace
