// Stop and upload, the retry command and task, against the fake knowledge server on loopback.
#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <thread>

#include "fake_server/fake_server.hpp"
#include "helpers.hpp"
#include "platform/audio/sim/sim_backend.hpp"
#include "platform/network/sim/network_sim.hpp"
#include "recording/device_listing.hpp"
#include "recording/orphans.hpp"
#include "recording/recording_commands.hpp"
#include "recording/recording_folders.hpp"
#include "recording/recording_window.hpp"
#include "recording/upload_retry.hpp"
#include "support/test_app.hpp"

using namespace rectest;
namespace rc = recording_commands;
using recording_state::RecordingState;

namespace {

// Sets the step and the count and leaves the other fields at their defaults, so a test fills in
// status, body, track, delay or drop_after before it hands the fault to add_fault. The tests pass
// 1 for a fault that strikes once and -1 for one that has to last until clear_faults or the end of
// the test.
fake_server::Fault fault(fake_server::Step step, int times) {
  fake_server::Fault f;
  f.step = step;
  f.times = times;
  return f;
}

// Each test gets a fresh app, server and state. The order of the members matters, because they are
// initialised from top to bottom: req reads server.url() and rec reads t.app, so both have to be
// declared after what they use.
struct Env : ::testing::Test {
  // The manager runs on the simulated audio backend, so these tests can start and stop the engine
  // without a sound device.
  std::shared_ptr<RecordingState> state =
      std::make_shared<RecordingState>(std::make_shared<recorder::RecordingManager>(
          std::make_shared<platform::audio::sim::SimBackend>()));
  shell::headless::TestApp t;
  fake_server::FakeServer server;
  // The address carries a trailing "/" on purpose. A test further down expects the stored
  // destination to be shown without it, so both spellings have to mean the same server.
  upload::UploadRequest req{server.url() + "/", "service-key-123", "anna@example.org"};
  fs::path rec = rc::local_recordings_dir(t.app).value();
  platform::network::sim::SimulatedNetwork network;

  void SetUp() override { t.start(); }

  // Every event the windows got, in order, as "name payload".
  std::vector<std::string> events() {
    // dump() writes the payload as JSON, so a plain string keeps its quotes: the expected text is
    // transcription-progress "Fertig." with the quotes included.
    std::vector<std::string> out;
    for (auto& e : t.window("main")->events()) out.push_back(e.event + " " + e.payload.dump());
    return out;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (auto& e : t.window("main")->events()) out.push_back(e.event);
    return out;
  }
  // The steps of a stop that hands over `a`, sent through the app's uploader (or `send`).
  struct Steps final : rc::StopAndUploadSteps {
    Steps(shell::AppHandle app, recorder::RecordingArtifacts stopped, rc::UploadFn send)
        : app(std::move(app)), stopped(std::move(stopped)), send(std::move(send)) {}
    shell::AppHandle app;
    recorder::RecordingArtifacts stopped;
    // A plain member rather than a fixed call, so that a test can wrap it and look at the state
    // while an upload is under way.
    rc::UploadFn send;
    void emit(const std::string& e, const nlohmann::json& j) const override { app.emit(e, j); }
    // Hands over the prepared recording without asking the manager, so the engine stays idle and a
    // test needs no real capture to get past the stop.
    std::expected<recorder::RecordingArtifacts, std::string> stop() const override {
      return stopped;
    }
    rc::UploadResult upload(const std::string& session_path, const upload::UploadRequest& req,
                            const recorder::RecordingArtifacts& a) const override {
      return send(session_path, req, a);
    }
  };
  Steps parts(const recorder::RecordingArtifacts& a) {
    return Steps(t.app, a, rc::app_uploader(t.app));
  }
  // Builds two levels, session-<name>/<name>. The inner one becomes the recording's folder, the
  // outer one is the session folder that outlives a deleted false start. The default peaks of -12
  // and -20 are loud enough to pass the silence check; nullopt stands for a peak that was not
  // measured.
  recorder::RecordingArtifacts recording(const std::string& name, std::chrono::milliseconds length,
                                         std::optional<float> mic = -12.0f,
                                         std::optional<float> sys = -20.0f) {
    return make_recording(rec / ("session-" + name) / name, name, length, mic, sys);
  }
  // Adds up the complete calls instead of counting sessions, so one session completed twice gives
  // 2. A check for 1 therefore catches a double completion as well as a second session.
  int completed_sessions_titled(const std::string& title) {
    int n = 0;
    for (auto& s : server.sessions())
      if (s.fields.value("title", "") == title) n += s.complete_calls;
    return n;
  }
};

TEST_F(Env, AFalseStartIsDeletedWithoutAnyFurtherEvent) {
  // The length is compared before it is rounded for the text: 3900 ms is refused although the user
  // reads 4 s, while the next test gets past this check with 4000 ms. Rounding takes a half to the
  // even number, so 2500 ms reads as 2 and not 3.
  for (auto [length, rounded] : {std::pair{3900ms, "4"}, std::pair{2500ms, "2"}}) {
    auto a = recording("kurz", length);
    auto r = rc::stop_and_upload(*state, req, parts(a));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              std::string("Aufnahme zu kurz (") + rounded +
                  " s) — es wurde noch nichts aufgenommen.\n\nStarte die Aufnahme erneut "
                  "und lass sie ein paar Sekunden länger laufen.");
    EXPECT_FALSE(fs::exists(a.folder));
    EXPECT_TRUE(fs::exists(a.folder.parent_path())) << "the session folder stays";
  }
  // One progress event for each of the two recordings, the one sent at the stop. The refusal comes
  // back as the return value alone: no transcription-failed and no upload-ended, since no upload
  // had begun.
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"transcription-progress", "transcription-progress"}));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Env, BothTracksSilentKeepsTheRecordingUnsentAndListed) {
  // 4000 ms is long enough, so the silence check decides. An infinitely low peak, as digital
  // silence gives, has to be treated like any other low value and be shown as "still".
  auto a = recording("still", 4000ms, -55.0f, -INFINITY);
  auto r = rc::stop_and_upload(*state, req, parts(a));
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error(),
      "Keine Audio-Pegel erkannt.\n  Mic: Test Mic → still\n  Sys: Test Out → still\n\nDie "
      "Aufnahme wurde NICHT gelöscht — sie liegt in deiner Aufnahmen-Liste und kann von dort "
      "hochgeladen oder verworfen werden.\n\nFix: In den Ton-Einstellungen des Desktops unter "
      "„Eingabe“ dein echtes Mikrofon wählen (PulseAudio/PipeWire; eine Berechtigung braucht es "
      "dafür nicht).");
  // The description is on disk although nothing was sent. The user is promised the recording in
  // the list, so the refusal must leave behind what the list and a later retry need.
  EXPECT_TRUE(fs::exists(a.folder / "meta.json"));
  EXPECT_EQ(event_names(), std::vector<std::string>{"transcription-progress"});
  auto listed = orphans::rec_list_orphaned(t.app, *state);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].session_path, a.folder.string());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Env, AnUnmeasuredPeakIsNeverSilent) {
  // The microphone at -60 would count as silent, but the system track has no measured peak.
  // Recordings are held back only when both tracks are known to be silent; a missing value must
  // not be read as a low one.
  auto a = recording("halb", 5000ms, -60.0f, std::nullopt);
  EXPECT_TRUE(rc::stop_and_upload(*state, req, parts(a)));
  EXPECT_EQ(completed_sessions_titled("halb"), 1);
}

TEST_F(Env, StopWithoutARecordingAnswersTheEngine) {
  // Goes through the real command instead of Steps, so the answer comes from the engine. The
  // progress event is sent before the engine is asked, which is why it appears even though there
  // was nothing to stop.
  auto r = rc::rec_stop_and_upload(t.app, *state, req);
  EXPECT_EQ(r.error(), "not recording");
  EXPECT_EQ(events(), std::vector<std::string>{
                          "transcription-progress \"Aufnahme stoppen & finalisieren…\""});
  EXPECT_EQ(rc::rec_cancel(t.app, *state).error(), "not recording");
  EXPECT_EQ(rc::rec_pause(*state).error(), "not recording");
  EXPECT_EQ(rc::rec_status(*state).state, recorder::RecordingState::Idle);
  // Has no result to check. The call is here because the page may dismiss the warning at a moment
  // when nothing is being recorded.
  rc::rec_dismiss_silence(*state);
}

TEST_F(Env, ASuccessfulUploadReportsInOrderAndMarksTheFolderFirst) {
  server.set_response(
      {{"transcript", "Hallo"}, {"markdown_path", "/docs/Gut.md"}, {"audio_path", "/a/gut.wav"}});
  auto a = recording("gut", 6000ms);
  bool marker_before_done = false;
  // Samples the disk and the state at the moment of the event. A page that reloads its list on
  // transcription-done must already find the folder marked and no longer uploading, otherwise it
  // would show the recording as open.
  t.app.listen("transcription-done", [&](const nlohmann::json&) {
    marker_before_done = fs::exists(a.folder / "uploaded.json") && !state->is_uploading(a.folder);
  });
  bool uploading_while_sent = false;
  auto p = parts(a);
  auto upload = p.send;
  // The original function is captured by value, because p.send itself is being replaced: calling
  // p.send from inside the wrapper would call the wrapper again without end. During the send the
  // folder has to be claimed and described already.
  p.send = [&, upload](auto&&... args) {
    uploading_while_sent = state->is_uploading(a.folder) && fs::exists(a.folder / "meta.json");
    return upload(args...);
  };
  LogCapture log;
  auto r = rc::stop_and_upload(*state, req, p);
  ASSERT_TRUE(r) << r.error();
  // Compared as text, so the order of the keys counts too: markdown_path stands before audio_path,
  // which alphabetical sorting would turn round. The server's answer has no ingest_triggered, and
  // the result reports that as false.
  EXPECT_EQ(r->dump(),
            R"({"markdown_path":"/docs/Gut.md","audio_path":"/a/gut.wav","transcript":"Hallo",)"
            R"("ingest_triggered":false})");
  EXPECT_TRUE(uploading_while_sent);
  EXPECT_TRUE(marker_before_done);
  auto names = event_names();
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(events().front(), "transcription-progress \"Aufnahme stoppen & finalisieren…\"");
  EXPECT_EQ(events()[1], "transcription-progress \"Lade zum Orvix-Server hoch…\"");
  // The first two and the last three events are checked by name, and what lies between must be
  // upload progress. With 8 events the loop covers 2, 3 and 4. Writing i + 3 on the left avoids a
  // subtraction from an unsigned size.
  for (std::size_t i = 2; i + 3 < names.size(); ++i) EXPECT_EQ(names[i], "upload-progress");
  EXPECT_EQ(events()[names.size() - 3], "transcription-progress \"Fertig.\"");
  EXPECT_EQ(events()[names.size() - 2], "transcription-done \"/docs/Gut.md\"");
  // On success error is present and null rather than left out, so a page can read the same three
  // keys in both outcomes.
  EXPECT_EQ(events().back(), "upload-ended " + nlohmann::json({{"error", nullptr},
                                                               {"ok", true},
                                                               {"session_path", a.folder.string()}})
                                                   .dump());
  EXPECT_FALSE(state->is_uploading(a.folder));
  // The key and the header never reach the log or the events.
  EXPECT_FALSE(log.contains("service-key-123"));
  EXPECT_FALSE(log.contains("Bearer"));
  for (auto& e : events()) EXPECT_EQ(e.find("service-key-123"), std::string::npos);
  EXPECT_TRUE(log.contains("REC Upload OK nach "));
}

TEST_F(Env, AFailedUploadIsReportedAndLeftForTheList) {
  // The server refuses the very first step each time, so the client's own repeats cannot get past
  // it and the stop ends in a failure.
  auto refuse = fault(fake_server::Step::Init, -1);
  refuse.status = 500;
  refuse.body = "kaputt";
  server.add_fault(refuse);
  auto a = recording("fehler", 6000ms);
  auto r = rc::stop_and_upload(*state, req, parts(a));
  ASSERT_FALSE(r);
  auto ev = t.window("main")->events();
  ASSERT_FALSE(ev.empty());
  ASSERT_GE(ev.size(), 2u);
  // transcription-failed comes before upload-ended, and both carry the text the caller gets. That
  // text is the one for the user; the server's body "kaputt" is not in it.
  EXPECT_EQ(ev[ev.size() - 2].event, "transcription-failed");
  EXPECT_EQ(ev[ev.size() - 2].payload, r.error());
  EXPECT_EQ(r.error(),
            "Der Orvix-Server ist gerade nicht erreichbar. Die Aufnahme ist gespeichert und wird "
            "automatisch erneut hochgeladen.");
  EXPECT_EQ(ev.back().event, "upload-ended");
  EXPECT_EQ(
      ev.back().payload,
      nlohmann::json({{"session_path", a.folder.string()}, {"ok", false}, {"error", r.error()}}));
  EXPECT_FALSE(state->is_uploading(a.folder));
  // After a failure the folder has to be given back. If it stayed claimed, the list would show it
  // as uploading and later attempts would pass it by.
  auto listed = orphans::rec_list_orphaned(t.app, *state);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].uploading);
  EXPECT_FALSE(listed[0].uploaded);
}

// A retry from the pages and one of the background task that fail after the first track got
// through both end with "upload-ended" naming the folder, sent once the folder is free again; a
// retry refused because the folder is marked uploaded sends none.
TEST_F(Env, EveryUploadThatFailsAfterProgressEndsWithAnEventOnceTheFolderIsFree) {
  auto busy = fault(fake_server::Step::Block, -1);
  // The fault strikes the mic track alone, so another track gets through first and produces the
  // upload-progress events that this test needs before the failure.
  busy.track = "mic";
  busy.status = 503;
  server.add_fault(busy);
  // The background task takes the account from the state, whereas the retry command gets it with
  // the call. Without this line the task would answer that it has no credentials.
  rc::rec_set_upload_credentials(*state, req);
  auto a = recording("halbwegs", 6000ms);
  ASSERT_TRUE(rc::persist_meta(a.folder, a));
  std::vector<nlohmann::json> ended;
  bool free_when_ended = true;
  t.app.listen("upload-ended", [&](const nlohmann::json& p) {
    ended.push_back(p);
    // The flag is combined with its earlier value, so one event sent while the folder was still
    // claimed keeps it false, even if later events are in order.
    free_when_ended = free_when_ended && !state->is_uploading(a.folder);
  });
  // The retry by hand has to come before the task. No destination was written for this folder, and
  // the task leaves such recordings alone; sending by hand records the sender, and only then may
  // the task pick it up.
  auto retry = rc::rec_retry_upload(t.app, *state, a.folder.string(), req);
  ASSERT_FALSE(retry);
  auto attempt =
      rc::einen_offenen_upload_versuchen(t.app, *state, rc::app_uploader(t.app), network);
  EXPECT_EQ(attempt.kind, rc::RetryAttempt::Kind::Failed);
  auto names = event_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "upload-progress"), names.end())
      << "the first track was reported before the failure";
  ASSERT_EQ(ended.size(), 2u);
  for (const auto& p : ended) {
    EXPECT_EQ(p.at("session_path"), a.folder.string());
    EXPECT_EQ(p.at("ok"), false);
  }
  // The user reads what happened and what comes next; the server's answer goes to the log.
  EXPECT_EQ(retry.error(),
            "Der Orvix-Server ist gerade nicht erreichbar. Die Aufnahme ist gespeichert und wird "
            "automatisch erneut hochgeladen.");
  EXPECT_EQ(ended[0].at("error"), retry.error());
  EXPECT_EQ(ended[1].at("error"), retry.error());
  // The attempt's message keeps the technical cause, here the status 503, because it is meant for
  // the log. The events and the command's error carry the text for the user instead.
  EXPECT_NE(attempt.message.find("503"), std::string::npos) << attempt.message;
  EXPECT_TRUE(free_when_ended);

  server.clear_faults();
  ASSERT_TRUE(rc::rec_retry_upload(t.app, *state, a.folder.string(), req));
  ASSERT_EQ(ended.size(), 3u);
  EXPECT_EQ(ended[2].at("ok"), true);
  EXPECT_EQ(rc::rec_retry_upload(t.app, *state, a.folder.string(), req).error(),
            rc::kAlreadyUploaded);
  EXPECT_EQ(ended.size(), 3u) << "a refused retry is no upload";
}

TEST_F(Env, RetryCommandChecksThePathAndTheFolderBeforeSending) {
  auto a = recording("retry", 6000ms);
  ASSERT_TRUE(rc::persist_meta(a.folder, a));
  EXPECT_FALSE(rc::rec_retry_upload(t.app, *state, "/etc", req));
  // This path begins with the recordings folder when compared as text but resolves to its parent.
  // It has to be resolved before the check, or ".." would lead out of the folder.
  EXPECT_FALSE(rc::rec_retry_upload(t.app, *state, (rec / "..").string(), req));

  auto meta = read_file(a.folder / "meta.json");
  auto broken = meta;
  // 19 is the length of the date and time being replaced, so whatever follows it stays as it was.
  // The result is still valid JSON with a time that cannot be parsed, which tests the parsing of
  // the field and not of the file.
  broken.replace(broken.find("2025-03-04T09:15:06"), 19, "gestern");
  write_file(a.folder / "meta.json", broken);
  auto r = rc::rec_retry_upload(t.app, *state, a.folder.string(), req);
  // rfind with position 0 can match only at the start, so this checks that the error begins with
  // the name of the field. What follows depends on the parser and is left open.
  EXPECT_EQ(r.error().rfind("parse ended_at: ", 0), 0u) << r.error();
  EXPECT_TRUE(server.requests().empty());

  // With the description restored the same folder goes through, so the refused attempts neither
  // marked it nor kept it claimed.
  write_file(a.folder / "meta.json", meta);
  auto ok = rc::rec_retry_upload(t.app, *state, a.folder.string(), req);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(fs::exists(a.folder / "uploaded.json"));
  EXPECT_EQ(rc::rec_retry_upload(t.app, *state, a.folder.string(), req).error(),
            rc::kAlreadyUploaded);
  EXPECT_EQ(completed_sessions_titled("retry"), 1);
}

TEST_F(Env, BrokenConnectionsResumeAndTheBytesArriveIntact) {
  // The first attempt loses its connection inside the block, and the client's own second try
  // of it meets a busy server; the next attempt resumes.
  auto drop = fault(fake_server::Step::Block, 1);
  // The connection is cut after 3000 bytes, inside a block, so the server and the client can
  // disagree about how much arrived. Resuming has to settle that from what the server really
  // holds.
  drop.drop_after = 3000;
  server.add_fault(drop);
  auto busy = fault(fake_server::Step::Block, 1);
  busy.status = 503;
  server.add_fault(busy);
  auto a = recording("wackelig", 6000ms);
  auto first = rc::stop_and_upload(*state, req, parts(a));
  ASSERT_FALSE(first);
  auto second = rc::rec_retry_upload(t.app, *state, a.folder.string(), req);
  // A second retry is allowed, because the number of attempts is not the point here. What counts
  // is that they share one session and that the bytes are right in the end.
  if (!second) second = rc::rec_retry_upload(t.app, *state, a.folder.string(), req);
  ASSERT_TRUE(second) << second.error();
  auto sessions = server.sessions();
  ASSERT_EQ(sessions.size(), 1u) << "the stored session is continued";
  EXPECT_TRUE(sessions[0].completed);
  // The mixed file is sent as the track "audio". Equal hashes on both sides show that resuming
  // neither left out a part nor sent one twice into the file.
  EXPECT_EQ(sessions[0].tracks.at("audio").sha256,
            fake_server::FakeServer::sha256_file(a.mixed_path));
  EXPECT_EQ(sessions[0].tracks.at("sys").sha256, fake_server::FakeServer::sha256_file(a.sys_path));
  EXPECT_EQ(sessions[0].tracks.at("mic").sha256, fake_server::FakeServer::sha256_file(a.mic_path));
}

// The stop command, the retry command and the retry task go for one folder at the same moment;
// the server gets it exactly once, and the folder ends up marked and free.
TEST_F(Env, ExactlyOnceWhenStopRetryAndTheTaskRace) {
  auto slow = fault(fake_server::Step::Complete, -1);
  // Completing takes 150 ms, which keeps the winner's upload open while the other two arrive.
  // Without the delay the threads might run one after the other and never meet.
  slow.delay = 150ms;
  server.add_fault(slow);
  rc::rec_set_upload_credentials(*state, req);
  for (int round = 0; round < 4; ++round) {
    // Each round has its own title, so the sessions completed in earlier rounds do not count
    // towards this one.
    const std::string name = "rennen" + std::to_string(round);
    auto a = recording(name, 6000ms);
    ASSERT_TRUE(rc::persist_meta(a.folder, a));  // listed, as right after a stop's meta.json
    // Without a stored destination the task would skip the folder and the race would have two
    // runners instead of three.
    ASSERT_TRUE(rc::write_destination(a.folder, rc::destination_of(req)));
    // The three threads wait for each other here, so that creating them one by one gives none a
    // head start.
    std::barrier go(3);
    std::atomic<int> successes{0};
    std::thread stop([&] {
      go.arrive_and_wait();
      if (rc::stop_and_upload(*state, req, parts(a))) ++successes;
    });
    std::thread retry([&] {
      go.arrive_and_wait();
      if (rc::rec_retry_upload(t.app, *state, a.folder.string(), req)) ++successes;
    });
    std::thread task([&] {
      go.arrive_and_wait();
      auto attempt =
          rc::einen_offenen_upload_versuchen(t.app, *state, rc::app_uploader(t.app), network);
      if (attempt.kind == rc::RetryAttempt::Kind::Uploaded) ++successes;
      // Losing the race is not a failure. A task that finds the folder claimed or marked has to
      // pass it by; reporting Failed would put a healthy recording on a waiting time.
      EXPECT_NE(attempt.kind, rc::RetryAttempt::Kind::Failed) << attempt.message;
    });
    stop.join();
    retry.join();
    task.join();
    // Two checks that need each other: one caller was told of success, and the server completed
    // one session. Either alone would miss a caller that reports success for another's upload or a
    // second send that was reported as an error.
    EXPECT_EQ(successes.load(), 1) << name;
    EXPECT_EQ(completed_sessions_titled(name), 1) << name;
    EXPECT_TRUE(fs::exists(a.folder / "uploaded.json"));
    EXPECT_FALSE(state->is_uploading(a.folder));
    // Afterwards nobody sends it again.
    auto again =
        rc::einen_offenen_upload_versuchen(t.app, *state, rc::app_uploader(t.app), network);
    EXPECT_EQ(again.kind, rc::RetryAttempt::Kind::Nothing);
    EXPECT_EQ(completed_sessions_titled(name), 1) << name;
  }
  EXPECT_TRUE(server.classic_uploads().empty());
}

TEST_F(Env, RetryAttemptTakesTheNewestOpenRecordingWithTheStoredCredentials) {
  auto older = recording("aelter", 6000ms);
  ASSERT_TRUE(rc::persist_meta(older.folder, older));
  auto newer = recording("neuer", 6000ms);
  // Start and end move together, so the length stays at 6 s and just the age differs. The shift
  // has to be made before persist_meta, because the task compares what is written in the folders.
  newer.started_at += 24h;
  newer.ended_at += 24h;
  ASSERT_TRUE(rc::persist_meta(newer.folder, newer));
  for (const auto* a : {&older, &newer})
    ASSERT_TRUE(rc::write_destination(a->folder, rc::destination_of(req)));
  auto upload = rc::app_uploader(t.app);

  // Checked before the credentials are set: the answer names the missing account, and both
  // recordings are still open for the attempts below.
  EXPECT_EQ(rc::einen_offenen_upload_versuchen(t.app, *state, upload, network).message,
            "noch keine Zugangsdaten hinterlegt");
  rc::rec_set_upload_credentials(*state, req);
  auto first = rc::einen_offenen_upload_versuchen(t.app, *state, upload, network);
  EXPECT_EQ(first.kind, rc::RetryAttempt::Kind::Uploaded);
  EXPECT_EQ(first.title, "neuer");
  EXPECT_EQ(rc::einen_offenen_upload_versuchen(t.app, *state, upload, network).title, "aelter");
  EXPECT_EQ(rc::einen_offenen_upload_versuchen(t.app, *state, upload, network).message,
            "nichts offen");
  // Covers both uploads at once: each request carries the stored key as a bearer token and the
  // stored user.
  for (auto& r : server.requests()) {
    EXPECT_EQ(r.authorization, "Bearer service-key-123");
    EXPECT_EQ(r.user_id, "anna@example.org");
  }
}

TEST(RetrySchedule, LooksAgainAfterAMinuteAndLogsReasonsOnce) {
  LogCapture log;
  using K = rc::RetryAttempt::Kind;
  rc::RetrySchedule s;
  std::vector<std::uint64_t> waits;
  const std::string long_message(500, 'x');
  // The fourth value is the recording's own wait in seconds. It appears in the log, yet the
  // schedule still answers 60, since other recordings may be ready sooner.
  for (auto a : {rc::RetryAttempt{K::Nothing, "", "noch keine Zugangsdaten hinterlegt"},
                 rc::RetryAttempt{K::Nothing, "", "noch keine Zugangsdaten hinterlegt"},
                 rc::RetryAttempt{K::Failed, "A", long_message, 120},
                 rc::RetryAttempt{K::Failed, "A", "x", 240}, rc::RetryAttempt{K::Uploaded, "A", ""},
                 rc::RetryAttempt{K::Nothing, "", "noch keine Zugangsdaten hinterlegt"}})
    waits.push_back(s.after(a));
  // A failing recording waits on its own (RetryBackoff); the task looks again after a minute.
  EXPECT_EQ(waits, (std::vector<std::uint64_t>{60, 60, 60, 60, 60, 60}));
  // Six attempts, three of them with this reason: the first is logged, the second repeats it and
  // stays quiet, and the last is logged again because a failure and an upload came in between.
  EXPECT_EQ(log.count("REC Auto-Wiederholung: noch keine Zugangsdaten hinterlegt"), 2u)
      << "once, and again after the reason was cleared";
  // The message has 500 characters and is cut to 200. The line break right behind them proves the
  // cut; without it a longer text would match too.
  EXPECT_TRUE(log.contains("fehlgeschlagen: " + std::string(200, 'x') + "\n"));
  EXPECT_TRUE(log.contains("REC Auto-Wiederholung: nächster Versuch in 120s"));
  EXPECT_TRUE(log.contains("REC Auto-Wiederholung: nächster Versuch in 240s"));
}

TEST(RetryBackoff, EachRecordingDoublesUpToFifteenMinutesAndASuccessResetsIt) {
  rc::RetryBackoff b;
  const auto t0 = rc::RetryBackoff::Clock::now();
  std::vector<std::uint64_t> waits;
  // The time is passed in, so the test can move the clock without waiting. Failing five times at
  // the same moment gives 120, 240 and 480; the next doubling would be 960 and is held at 900, as
  // is the one after it.
  for (int i = 0; i < 5; ++i) waits.push_back(b.failed("/a", t0));
  EXPECT_EQ(waits, (std::vector<std::uint64_t>{120, 240, 480, 900, 900}));
  // The wait ends exactly at its last second: 899 s after the failure is too early, 900 s is due.
  EXPECT_FALSE(b.due("/a", t0 + std::chrono::seconds(899)));
  EXPECT_TRUE(b.due("/a", t0 + std::chrono::seconds(900)));
  EXPECT_TRUE(b.due("/b", t0)) << "another recording is not held back";
  b.succeeded("/a");
  // Success removes the wait altogether, so even t0, long before the end of the 900 s, is due
  // again. The next failure then starts over at 120.
  EXPECT_TRUE(b.due("/a", t0));
  EXPECT_EQ(b.failed("/a", t0), 120u);
}

TEST(RetryLoop, WaitsTwentyFiveSecondsFirstAndSurvivesAFailingAttempt) {
  std::vector<std::int64_t> sleeps;
  int attempts = 0;
  platform::network::sim::SimulatedNetwork network;
  rc::upload_retry_loop(
      [&]() -> rc::RetryAttempt {
        // The loop has to catch this. If the exception got out, the background task would end and
        // nothing would be repeated until the next start of the app; here it costs one ordinary
        // wait of 60 s.
        if (++attempts == 1) throw std::runtime_error("boom");
        return {rc::RetryAttempt::Kind::Nothing, "", "nichts offen"};
      },
      [&](std::chrono::seconds s) {
        sleeps.push_back(s.count());
        // Returning false ends the loop. The fourth sleep does so, after three attempts: 25 s, the
        // attempt that throws, 60 s, an attempt, 60 s, an attempt, 60 s.
        return sleeps.size() < 4;
      },
      network);
  EXPECT_EQ(sleeps, (std::vector<std::int64_t>{25, 60, 60, 60}));
}

TEST(RetryLoop, WaitsForTheNetworkInsteadOfTrying) {
  using K = rc::RetryAttempt::Kind;
  LogCapture log;
  platform::network::sim::SimulatedNetwork network;
  // A script of the world: what each attempt meets. "-" drops the network before the attempt.
  const std::vector<std::string> script{"fail", "fail", "-", "fail", "-", "ok", "fail"};
  std::size_t step = 0;
  std::vector<std::string> trace;  // sleeps, network waits and attempts, in order
  // Stands in for the moment the network returns: the loop's wait comes here, is noted, and finds
  // the network available afterwards.
  network.on_wait = [&] {
    trace.push_back("wait-for-network");
    network.set_available(true);
  };
  rc::upload_retry_loop(
      [&]() -> rc::RetryAttempt {
        // The "-" is used up here, and the attempt then returns Offline without taking the next
        // entry or leaving a trace. The entry after it is met by the attempt that follows the
        // wait.
        if (step < script.size() && script[step] == "-") {
          network.set_available(false);
          ++step;
        }
        // As the real attempt does: nothing is sent while the machine is offline.
        if (!network.available()) return {K::Offline, "A", ""};
        const std::string what = step < script.size() ? script[step++] : "ok";
        trace.push_back("attempt " + what);
        if (what == "fail")
          return {K::Failed, "A", "upload block audio @0: Couldn't connect to server", 120};
        return {K::Uploaded, "A", ""};
      },
      [&](std::chrono::seconds s) {
        trace.push_back("sleep " + std::to_string(s.count()));
        // The loop ends with the first sleep after the script is used up, which is why the trace
        // closes with a sleep and not an attempt.
        return step < script.size();
      },
      network);
  // After an offline attempt the loop waits for the network and tries again at once, with no sleep
  // in between. A failed attempt is followed by a sleep even if its text speaks of the connection:
  // the kind decides, not the message.
  EXPECT_EQ(trace, (std::vector<std::string>{"sleep 25", "attempt fail", "sleep 60", "attempt fail",
                                             "sleep 60", "wait-for-network", "attempt fail",
                                             "sleep 60", "wait-for-network", "attempt ok",
                                             "sleep 60", "attempt fail", "sleep 60"}));
  EXPECT_EQ(network.waits(), 2);
  EXPECT_EQ(log.count("REC Auto-Wiederholung: kein Netzwerk — warte, bis es wieder da ist"), 2u);
  EXPECT_EQ(log.count("REC Auto-Wiederholung: Netzwerk wieder da"), 2u);
}

TEST(RetryLoop, OnlyLoopbackServersAreReachedWithoutANetwork) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"http://127.0.0.1:8788", false},        {"http://localhost:8788/", false},
      {"https://LOCALHOST.", false},           {"http://[::1]:9000/api", false},
      {"http://user@127.0.0.2/x", false},      {"https://knowledge.example.org", true},
      {"https://127.0.0.1.example.org", true}, {"https://evil.com/?h=localhost", true},
      {"https://localhost@example.org", true}, {"http://[2001:db8::1]:80", true},
  };
  for (const auto& [url, needs] : cases) EXPECT_EQ(rc::needs_network(url), needs) << url;
}

TEST(UploadFailureText, TellsAnUnreachableServerFromARefusal) {
  using upload::ErrorKind;
  const std::string unreachable =
      "Der Orvix-Server ist gerade nicht erreichbar. Die Aufnahme ist gespeichert und wird "
      "automatisch erneut hochgeladen.";
  const std::string refused =
      "Der Orvix-Server hat die Aufnahme nicht angenommen. Sie ist gespeichert und wird "
      "automatisch erneut hochgeladen; Näheres steht im Protokoll.";
  struct Case {
    upload::Error error;
    // A reference to one of the two texts above, so those have to be declared before the cases and
    // live as long as they do.
    const std::string& text;
  };
  // No connection and a 503 both read as unreachable, because waiting may help. A 401 and an
  // answer without a session id mean the server was there and did not take the recording, so the
  // user is pointed to the log.
  const Case cases[] = {
      {{ErrorKind::Transport, "upload init: connection refused"}, unreachable},
      {{ErrorKind::Status, "upload init → 503 busy", 503}, unreachable},
      {{ErrorKind::Status, "upload init → 401", 401}, refused},
      {{ErrorKind::Answer, "upload init: no session id"}, refused},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rc::upload_failure_text(c.error), c.text) << c.error.message;
}

TEST_F(Env, RetryAttemptWithoutANetworkSendsNothingAndKeepsTheRecordingOpen) {
  auto a = recording("offline", 6000ms);
  ASSERT_TRUE(rc::persist_meta(a.folder, a));
  // The address must not be a loopback one. The fixture's own server is, and it may be reached
  // without a network, so with req the attempt would never be Offline.
  const upload::UploadRequest remote{"https://knowledge.example.org", "service-key-123", "anna"};
  ASSERT_TRUE(rc::write_destination(a.folder, rc::destination_of(remote)));
  rc::rec_set_upload_credentials(*state, remote);
  network.set_available(false);
  int uploads = 0;
  rc::UploadFn upload = [&](auto&&...) -> rc::UploadResult {
    ++uploads;
    return std::unexpected(upload::Error{upload::ErrorKind::Transport, "unreachable"});
  };
  auto attempt = rc::einen_offenen_upload_versuchen(t.app, *state, upload, network);
  EXPECT_EQ(attempt.kind, rc::RetryAttempt::Kind::Offline);
  EXPECT_EQ(attempt.title, "offline");
  // The upload function was not called at all, so being offline costs no failed attempt. The
  // folder is free too, and the next attempt, with the network back, does reach the function once.
  EXPECT_EQ(uploads, 0);
  EXPECT_FALSE(state->is_uploading(a.folder));
  network.set_available(true);
  EXPECT_EQ(rc::einen_offenen_upload_versuchen(t.app, *state, upload, network).kind,
            rc::RetryAttempt::Kind::Failed);
  EXPECT_EQ(uploads, 1);
}

// A recording belongs to the workspace and user it was stopped for: neither the task nor
// "Senden" sends it with anybody else's credentials; once its own user is back, it goes once.
TEST_F(Env, ARecordingIsSentOnlyToItsOwnWorkspaceAndUser) {
  fake_server::FakeServer other_server;
  auto busy = fault(fake_server::Step::Init, -1);
  busy.status = 503;
  server.add_fault(busy);
  auto a = recording("vertraulich", 6000ms);
  // The destination is written although the upload fails at its first step. Without it nobody
  // could later tell whose recording this is.
  ASSERT_FALSE(rc::stop_and_upload(*state, req, parts(a)));  // failed under anna
  server.clear_faults();
  // The stored destination names the server and the user; the key must stay out of the recording's
  // folder.
  EXPECT_EQ(read_file(a.folder / "destination.json").find("service-key-123"), std::string::npos);

  // Server and user have to match together: the first stranger differs in the user alone, the
  // second in the server and its key while the user is the same.
  const std::vector<upload::UploadRequest> strangers{
      {server.url(), "service-key-123", "bert@example.org"},  // another user, same server
      {other_server.url(), "other-key", "anna@example.org"},  // the same user elsewhere
  };
  for (const auto& b : strangers) {
    SCOPED_TRACE(b.api_url + " " + b.user_id);
    rc::rec_set_upload_credentials(*state, b);
    auto attempt =
        rc::einen_offenen_upload_versuchen(t.app, *state, rc::app_uploader(t.app), network);
    // The kind is Nothing and not Failed: a recording of another account is no error and must not
    // be given a waiting time.
    EXPECT_EQ(attempt.kind, rc::RetryAttempt::Kind::Nothing);
    EXPECT_EQ(attempt.message, "offene Aufnahmen gehören zu einem anderen Konto");
    auto by_hand = rc::rec_retry_upload(t.app, *state, a.folder.string(), b);
    ASSERT_FALSE(by_hand);
    EXPECT_EQ(
        by_hand.error(),
        "Diese Aufnahme gehört zu anna@example.org (" + server.url() +
            ") und wird nur dorthin gesendet. Melde dich mit diesem Konto an, um sie zu senden.");
  }
  EXPECT_TRUE(other_server.requests().empty());
  // The requests seen so far come from the first, failed stop. The attempts as bert ended before a
  // request was sent.
  for (const auto& r : server.requests()) EXPECT_EQ(r.user_id, "anna@example.org");
  EXPECT_EQ(completed_sessions_titled("vertraulich"), 0);

  // Signed out: nothing is held any more.
  rc::rec_clear_upload_credentials(*state);
  EXPECT_FALSE(state->upload_credentials());
  EXPECT_EQ(
      rc::einen_offenen_upload_versuchen(t.app, *state, rc::app_uploader(t.app), network).message,
      "noch keine Zugangsdaten hinterlegt");

  // Anna is back (her address written with a trailing "/", as the pages may hand it over).
  rc::rec_set_upload_credentials(*state, req);
  auto back = rc::einen_offenen_upload_versuchen(t.app, *state, rc::app_uploader(t.app), network);
  EXPECT_EQ(back.kind, rc::RetryAttempt::Kind::Uploaded) << back.message;
  EXPECT_EQ(completed_sessions_titled("vertraulich"), 1);
  EXPECT_EQ(
      rc::einen_offenen_upload_versuchen(t.app, *state, rc::app_uploader(t.app), network).message,
      "nichts offen");
  for (const auto& r : server.requests()) EXPECT_EQ(r.user_id, "anna@example.org");
}

// A recording kept before its destination was stored goes out only when a user sends it.
TEST_F(Env, ARecordingOfUnknownDestinationIsSentOnlyByHand) {
  auto a = recording("alt", 6000ms);
  ASSERT_TRUE(rc::persist_meta(a.folder, a));
  rc::rec_set_upload_credentials(*state, req);
  // An unknown destination is handled like a foreign one, down to the message. The task cannot
  // tell whose the recording is, so it does not guess from the account signed in now.
  EXPECT_EQ(
      rc::einen_offenen_upload_versuchen(t.app, *state, rc::app_uploader(t.app), network).message,
      "offene Aufnahmen gehören zu einem anderen Konto");
  EXPECT_TRUE(server.requests().empty());
  ASSERT_TRUE(rc::rec_retry_upload(t.app, *state, a.folder.string(), req));
  EXPECT_EQ(completed_sessions_titled("alt"), 1);
  EXPECT_EQ(rc::read_destination(a.folder), rc::destination_of(req)) << "the sender's from now on";
}

// The newest recording keeps failing; the older ones go meanwhile, and it is tried again when
// its own wait is over.
TEST_F(Env, AFailingRecordingWaitsOnItsOwnWhileTheOthersGo) {
  rc::rec_set_upload_credentials(*state, req);
  auto older = recording("aelter", 6000ms);
  auto newer = recording("kaputt", 6000ms);
  newer.started_at += 24h;
  newer.ended_at += 24h;
  for (const auto* a : {&older, &newer}) {
    ASSERT_TRUE(rc::persist_meta(a->folder, *a));
    ASSERT_TRUE(rc::write_destination(a->folder, rc::destination_of(req)));
  }
  auto real = rc::app_uploader(t.app);
  rc::UploadFn upload = [&](const std::optional<std::string>& path, const upload::UploadRequest& r,
                            const recorder::RecordingArtifacts& art) -> rc::UploadResult {
    // Fails by title, so the outcome depends on which recording was picked and not on how often
    // the function is called. The others go through the real uploader.
    if (art.title == "kaputt")
      return std::unexpected(
          upload::Error{upload::ErrorKind::Status, "upload block audio @0 → 400 Bad Request", 400});
    return real(path, r, art);
  };
  // The same object is passed to the three attempts, since it remembers the waits. The newest open
  // recording comes first; without this memory the failing one would be picked again and again and
  // the older one would never go.
  rc::RetryBackoff backoff;
  auto first = rc::einen_offenen_upload_versuchen(t.app, *state, upload, network, &backoff);
  EXPECT_EQ(first.kind, rc::RetryAttempt::Kind::Failed);
  EXPECT_EQ(first.title, "kaputt");
  EXPECT_EQ(first.retry_in, 120u);
  auto second = rc::einen_offenen_upload_versuchen(t.app, *state, upload, network, &backoff);
  EXPECT_EQ(second.kind, rc::RetryAttempt::Kind::Uploaded);
  EXPECT_EQ(second.title, "aelter");
  // The failing recording is still open but not due yet, so the answer speaks of waiting. "nichts
  // offen" would be wrong here, as it stands for an empty list.
  EXPECT_EQ(rc::einen_offenen_upload_versuchen(t.app, *state, upload, network, &backoff).message,
            "offene Aufnahmen warten auf ihren nächsten Versuch");
}

// A voice sample recorded while a recording waits for its next attempt: the attempt resumes the
// same session with the clip as it was at the first attempt, and completes once.
TEST_F(Env, ANewVoiceSampleNeverChangesWhatAWaitingRecordingSends) {
  write_tone(rec / "voice_reference.wav", 4, 16000, 0.5f);
  // Taken before the sample is replaced, because afterwards the first clip exists only as the
  // recording's own copy.
  const auto first_sample = fake_server::FakeServer::sha256_file(rec / "voice_reference.wav");
  // Strikes while data is being sent, so the session already exists on the server. The retry then
  // has something to resume, and a changed clip would no longer fit what was announced.
  auto busy = fault(fake_server::Step::Block, 1);
  busy.status = 503;
  server.add_fault(busy);
  auto a = recording("probe", 6000ms);
  ASSERT_FALSE(rc::stop_and_upload(*state, req, parts(a)));
  // Longer, quieter and at another pitch than the first sample, so both its size and its hash
  // would give it away if it were sent.
  write_tone(rec / "voice_reference.wav.tmp", 6, 16000, 0.3f, 300);
  fs::rename(rec / "voice_reference.wav.tmp",
             rec / "voice_reference.wav");  // as a capture saves it

  auto second = rc::rec_retry_upload(t.app, *state, a.folder.string(), req);
  ASSERT_TRUE(second) << second.error();
  auto sessions = server.sessions();
  ASSERT_EQ(sessions.size(), 1u) << "the session of the first attempt is resumed";
  EXPECT_EQ(sessions[0].complete_calls, 1);
  // The hash shows that the old clip was sent. The size is compared with mic_ref.wav in the
  // recording's folder, the copy that makes the recording independent of the shared sample.
  EXPECT_EQ(sessions[0].tracks.at("mic_ref").sha256, first_sample);
  EXPECT_EQ(sessions[0].tracks.at("mic_ref").received, fs::file_size(a.folder / "mic_ref.wav"));
}

// The server took the recording but its answer to the complete cannot be read: the recording
// counts as uploaded and is never sent again.
TEST_F(Env, AnAcceptedUploadWithAnUnreadableAnswerIsNeverSentAgain) {
  auto odd = fault(fake_server::Step::Complete, 1);
  // The status says success while the body is HTML where JSON is expected. The status has to win:
  // treating this as a failure would send the recording a second time.
  odd.status = 200;
  odd.body = "<html>ok</html>";
  server.add_fault(odd);
  auto a = recording("angenommen", 6000ms);
  auto r = rc::stop_and_upload(*state, req, parts(a));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::exists(a.folder / "uploaded.json"));
  EXPECT_EQ(rc::rec_retry_upload(t.app, *state, a.folder.string(), req).error(),
            rc::kAlreadyUploaded);
  rc::rec_set_upload_credentials(*state, req);
  EXPECT_EQ(
      rc::einen_offenen_upload_versuchen(t.app, *state, rc::app_uploader(t.app), network).kind,
      rc::RetryAttempt::Kind::Nothing);
  EXPECT_EQ(server.sessions().size(), 1u);
}

TEST_F(Env, DeleteAndMigrateCommandsWorkOnTheRecordingsFolder) {
  auto a = recording("weg", 6000ms);
  // The path resolves to a neighbour of the recordings folder. Deleting removes a whole folder, so
  // the check has to be made on the resolved path.
  EXPECT_FALSE(rc::rec_delete_orphan(t.app, *state, (rec / ".." / "cache").string()));
  EXPECT_TRUE(rc::rec_delete_orphan(t.app, *state, a.folder.string()));
  EXPECT_FALSE(fs::exists(a.folder));
  // A folder directly under the recordings folder, holding a mix and no description. Migrating
  // takes up exactly this one, hence the count of 1.
  write_tone(rec / "2025-03-04-091500-alt" / "mixed.wav", 1, 16000, 0.2f);
  EXPECT_EQ(rc::rec_migrate_orphans(t.app).value(), 1u);
}

TEST_F(Env, RecordingWindowIsOpenedOnceWithItsSizes) {
  ASSERT_TRUE(rc::rec_open_window(t.app));
  ASSERT_TRUE(rc::rec_open_window(t.app));
  auto w = t.window("recording");
  ASSERT_TRUE(w);
  auto cfg = w->config();
  EXPECT_EQ(cfg.url, "recording/");
  EXPECT_EQ(cfg.title, "Marlix · Meeting");
  EXPECT_EQ(cfg.width, 440);
  EXPECT_EQ(cfg.height, 720);
  EXPECT_EQ(cfg.min_width, 380);
  EXPECT_EQ(cfg.min_height, 420);
  EXPECT_EQ(cfg.max_width, 640);
  EXPECT_EQ(cfg.max_height, 1100);
  auto calls = w->calls();
  // The second call found the window open and brought it to the front instead of creating another.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set_focus"), calls.end());
  ASSERT_TRUE(rc::rec_close_window(t.app));
  // An empty task for the main thread: closing is done there, and waiting for this task lets the
  // close finish before the window is looked up.
  t.on_main([] {});
  EXPECT_FALSE(t.window("recording"));
  // Closing a window that is already gone counts as success, so callers need not check first.
  EXPECT_TRUE(rc::rec_close_window(t.app));
}

TEST_F(Env, DeviceListAnswersInTimeOrWithTheTimeoutText) {
  auto fast = rc::list_devices_within(
      t.app,
      [] {
        return std::vector<devices::AudioDevice>{{"Mic", devices::DeviceKind::Input, true}};
      },
      1s);
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->at(0).name, "Mic");
  // Keeps the query hanging until the test lets it go. The query holds its own shared future by
  // value, because it goes on running after list_devices_within has given up on it.
  auto release = std::make_shared<std::promise<void>>();
  auto hang = rc::list_devices_within(
      t.app,
      [f = release->get_future().share()] {
        f.wait();
        return std::vector<devices::AudioDevice>{};
      },
      50ms);
  // The text is fixed: it speaks of 6s although the limit passed here is 50 ms.
  EXPECT_EQ(hang.error(),
            "device enumeration timed out (6s) — Bluetooth profile likely negotiating");
  // Lets the abandoned query return, so no thread is left blocked behind the test.
  release->set_value();
}

TEST_F(Env, AHangingDeviceQueryHoldsOneThreadWhateverThePolls) {
  std::atomic<int> begun{0};
  auto release = std::make_shared<std::promise<void>>();
  rc::DeviceListing listing([&begun, f = release->get_future().share()] {
    ++begun;
    f.wait();
    return std::vector<devices::AudioDevice>{{"Mic", devices::DeviceKind::Input, true}};
  });
  // Each poll gives up after 20 ms while the query is still blocked. A thread for each poll would
  // leave five of them hanging on a device that does not answer.
  for (int poll = 0; poll < 5; ++poll) EXPECT_FALSE(listing.list(20ms)) << poll;
  EXPECT_EQ(begun.load(), 1) << "the polls wait for the query under way instead of starting more";
  release->set_value();
  // Once released, the query answers at once, and a poll that comes later gets its result. Earlier
  // timeouts do not spoil the listing for good.
  auto later = listing.list(5s);
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(later->at(0).name, "Mic");
}

}  // namespace

namespace {
// A stop on a full disk: the mix cannot be written, the stop fails. The user is told that the
// audio is kept; the retry task finishes the recording once there is space again and sends it.
TEST_F(Env, AStopThatFailsOnAFullDiskKeepsTheRecordingListedForTheRetry) {
  // The engine stops, but the disk had room only for the two tracks: no mix, no description.
  struct FullDisk final : rc::StopAndUploadSteps {
    FullDisk(Env& e, fs::path folder)
        : env(e), f(std::move(folder)), up(rc::app_uploader(e.t.app)) {}
    Env& env;
    fs::path f;
    rc::UploadFn up;
    void emit(const std::string& e, const nlohmann::json& j) const override {
      env.t.app.emit(e, j);
    }
    // The engine is really stopped, which frees the manager for the next case's start. The folder
    // is then brought to the state of a full disk: both tracks present, the mix and the
    // description removed.
    std::expected<recorder::RecordingArtifacts, std::string> stop() const override {
      (void)env.state->manager()->stop();
      write_tone(f / "mic.wav", 6, 16000, 0.5f);
      write_tone(f / "sys.wav", 6, 16000, 0.3f, 660);
      fs::remove(f / "mixed.wav");
      fs::remove(f / "meta.json");
      return std::unexpected(std::string("No space left on device"));
    }
    rc::UploadResult upload(const std::string& path, const upload::UploadRequest& r,
                            const recorder::RecordingArtifacts& a) const override {
      return up(path, r, a);
    }
  };
  auto upload = rc::app_uploader(t.app);
  // The list's entry for `folder`; none when it is not listed.
  auto entry = [&](const fs::path& folder) -> std::optional<orphans::PendingRecording> {
    // Compared after resolving, since the same folder may be spelled differently, for instance
    // through a link. The weak form also accepts a path that does not exist.
    for (auto& p : orphans::rec_list_orphaned(t.app, *state))
      if (fs::weakly_canonical(p.session_path) == fs::weakly_canonical(folder)) return p;
    return std::nullopt;
  };
  // Once space is back it goes out once: by the retry, or sent by hand from the list.
  const struct {
    const char* how;
    const char* session;
    std::function<void(const std::string&)> send;
  } cases[] = {
      {"the retry", "session-20261218T090000",
       [&](const std::string& path) {
         rc::rec_set_upload_credentials(*state, req);
         // Still no room for the mix (a folder in its place): it waits, listed, and is not
         // tried as if it could be sent.
         fs::create_directory(fs::path(path) / "mixed.wav");
         // No backoff is passed, so no waiting time can be the reason for the answer, and the
         // attempt after the space is back may follow at once.
         auto full = rc::einen_offenen_upload_versuchen(t.app, *state, upload, network, nullptr);
         EXPECT_EQ(full.kind, rc::RetryAttempt::Kind::Nothing) << full.message;
         // The recording stays on the list of those to be finished: a failed mix must not drop it,
         // or the next attempt would not know about it.
         EXPECT_EQ(state->to_finish().size(), 1u);
         EXPECT_TRUE(entry(path));
         fs::remove(fs::path(path) / "mixed.wav");
         auto a = rc::einen_offenen_upload_versuchen(t.app, *state, upload, network, nullptr);
         EXPECT_EQ(a.kind, rc::RetryAttempt::Kind::Uploaded) << a.message;
       }},
      {"by hand", "session-20261218T100000",
       [&](const std::string& path) {
         // The command gets the account with the call and has to write the missing mix and
         // description itself before it can send.
         auto r = rc::rec_retry_upload(t.app, *state, path, req);
         EXPECT_TRUE(r) << (r ? "" : r.error());
       }},
  };
  int sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_TRUE(state->manager()->start("Voll", std::nullopt, std::nullopt, rec / c.session));
    // Asked while the recording runs, because the stop inside stop_and_upload ends it and the path
    // is needed afterwards.
    auto folder = state->manager()->active_folder();
    ASSERT_TRUE(folder);
    FullDisk steps(*this, *folder);
    auto r = rc::stop_and_upload(*state, req, steps);
    ASSERT_FALSE(r);
    // The engine's own reason comes first, followed by the assurance that the audio is kept.
    EXPECT_EQ(r.error(), std::string("No space left on device\n\n") + rc::kStopFailedKept);
    EXPECT_TRUE(fs::exists(*folder / "mic.wav"));

    // Listed at once, open, for the account it was stopped for; the list writes nothing.
    EXPECT_EQ(orphans::rec_list_orphaned(t.app, *state).size(), static_cast<std::size_t>(sent + 1));
    auto listed = entry(*folder);
    ASSERT_TRUE(listed);
    const auto& kept = *listed;
    EXPECT_EQ(kept.title, "voll");
    EXPECT_FALSE(kept.uploaded);
    EXPECT_FALSE(kept.uploading);
    EXPECT_GT(kept.size_bytes, 0u);
    ASSERT_TRUE(kept.destination);
    EXPECT_EQ(kept.destination->user_id, req.user_id);
    // Looking at the list must not start the mix, which could fail again on a full disk or change
    // the folder while it is only being shown.
    EXPECT_FALSE(fs::exists(*folder / "mixed.wav"));

    c.send(kept.session_path);
    ++sent;
    EXPECT_TRUE(fs::exists(*folder / "uploaded.json"));
    // Once sent, the folder has to leave the list of unfinished recordings, or the retry would
    // finish and send it again.
    EXPECT_TRUE(state->to_finish().empty());
    // Listed as sent, and never sent again.
    EXPECT_EQ(orphans::rec_list_orphaned(t.app, *state).size(), static_cast<std::size_t>(sent));
    listed = entry(*folder);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->uploaded);
    rc::rec_set_upload_credentials(*state, req);
    auto again = rc::einen_offenen_upload_versuchen(t.app, *state, upload, network, nullptr);
    EXPECT_EQ(again.kind, rc::RetryAttempt::Kind::Nothing) << again.message;
    // The folder's slug: the start here is the engine's alone, without the command's title file.
    EXPECT_EQ(completed_sessions_titled("voll"), sent);
  }
}
}  // namespace
