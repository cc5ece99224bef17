// The recording manager on the simulated audio system: states, pause accounting, silence,
// folders, start failures, and what stop leaves on disk.
#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "audio/recorder.hpp"
#include "audio/wav.hpp"
#include "sim_fixture.hpp"

using namespace audio_test;

class Recorder : public ::testing::Test {
 protected:
  std::shared_ptr<SimBackend> sim = std::make_shared<SimBackend>();
  platform::audio::sim::SimClock& clock = sim->sim_clock();
  recorder::RecordingManager mgr{sim};
  TempDir dir;
  LogCapture logs;

  void SetUp() override { sim->set_engine_script(engine(48000, 1)); }

  void start(const std::string& title = "Weekly Sync") {
    auto r = mgr.start(title, std::nullopt, std::nullopt, dir.path);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(clock.settle(2));  // supervisor and collector
  }
  // `secs` of both sources in 100 ms blocks while the clock moves; each block is the audio of
  // the 100 ms that follow its delivery.
  void run(double secs, float mic = 0.0f, float sys = 0.0f) {
    for (int i = 0; i < static_cast<int>(secs * 10 + 0.5); ++i) {
      sim->deliver_mic(std::vector<float>(4800, mic), 1, 48000, clock.mono());
      sim->deliver_sys(std::vector<float>(4800, sys), 0, clock.mono());
      clock.advance(100ms);
      ASSERT_TRUE(clock.settle(2));
    }
  }
};

TEST_F(Recorder, IdleAnswers) {
  nlohmann::ordered_json j = mgr.meta();
  EXPECT_EQ(
      j.dump(),
      R"({"state":"idle","title":null,"started_at":null,"elapsed_seconds":0,"mic_samples":0,"sys_samples":0,"mic_device":null,"sys_device":null})");
  EXPECT_EQ(mgr.stop().error(), "not recording");
  EXPECT_EQ(mgr.pause().error(), "not recording");
  EXPECT_EQ(mgr.resume().error(), "not recording");
  EXPECT_FALSE(mgr.silent_secs().has_value());
  EXPECT_FALSE(mgr.ever_had_signal().has_value());
  mgr.reset_silence();
}

TEST_F(Recorder, SecondStartIsRefusedAndMetaDescribesTheRecording) {
  start();
  EXPECT_EQ(mgr.start("other", std::nullopt, std::nullopt, dir.path).error(), "already recording");
  auto m = mgr.meta();
  EXPECT_EQ(m.state, recorder::RecordingState::Recording);
  EXPECT_EQ(m.title, "Weekly Sync");
  EXPECT_EQ(recorder::rfc3339(*m.started_at), "2025-03-04T09:15:00Z");
  EXPECT_EQ(m.mic_device, "Sim Microphone");
  EXPECT_EQ(m.sys_device, "Monitor of Sim Output (global)");
  EXPECT_TRUE(std::filesystem::exists(dir / "2025-03-04-091500-weekly-sync" / "mic.wav"));
  EXPECT_TRUE(
      logs.contains("Recording titel=\"Weekly Sync\" started → " +
                    (dir / "2025-03-04-091500-weekly-sync").string() +
                    " (mic=Sim Microphone@48000Hz, sys=Monitor of Sim Output (global)@48000Hz)"));
}

TEST_F(Recorder, PausedTimeIsNotCountedWhetherThePauseIsCurrentOrOver) {
  start();
  run(30);
  ASSERT_TRUE(mgr.pause().has_value());
  ASSERT_TRUE(mgr.pause().has_value());  // twice: counted once
  run(30);
  EXPECT_EQ(mgr.meta().state, recorder::RecordingState::Paused);
  clock.advance(30s);
  ASSERT_TRUE(clock.settle(2));
  EXPECT_EQ(mgr.meta().elapsed_seconds, 30u);  // 90 s wall, 60 s of it in the current pause
  ASSERT_TRUE(mgr.resume().has_value());
  clock.advance(29'999ms);
  ASSERT_TRUE(clock.settle(2));
  EXPECT_EQ(mgr.meta().elapsed_seconds, 59u);
  clock.advance(1ms);
  ASSERT_TRUE(clock.settle(2));
  EXPECT_EQ(mgr.meta().elapsed_seconds, 60u);  // 120 s wall, 60 s paused
  EXPECT_EQ(logs.count("Recording paused"), 1u);
  EXPECT_EQ(logs.count("Recording resumed"), 1u);
}

TEST_F(Recorder, PausingDropsAudioOfBothSources) {
  start();
  run(1.0, 0.5f, 0.5f);
  // The collector has handed on what it found at its last look (the rest follows later).
  ASSERT_TRUE(eventually(
      [&] { return mgr.meta().mic_samples == 48000 && mgr.meta().sys_samples >= 32768; }));
  ASSERT_TRUE(mgr.pause().has_value());
  run(2.0, 0.9f, 0.9f);
  ASSERT_TRUE(mgr.resume().has_value());
  run(1.0, 0.5f, 0.5f);
  auto art = mgr.stop();
  ASSERT_TRUE(art.has_value()) << art.error();
  auto mic = wav::read_mono_f32(art->mic_path);
  auto sys = wav::read_mono_f32(art->sys_path);
  ASSERT_TRUE(mic && sys);
  EXPECT_EQ(mic->size(), 96000u);
  EXPECT_EQ(sys->size(), 96000u);
  for (float v : *mic) ASSERT_LT(v, 0.6f);
  for (float v : *sys) ASSERT_LT(v, 0.6f);
}

// Audio reaches the engine a while after it was captured (long fragments, a busy server); a
// pause takes out what was captured while it lasted, not what arrived meanwhile.
TEST_F(Recorder, PauseTakesOutWhatWasCapturedDuringItWhenItArrivesLate) {
  start();
  using Mono = platform::audio::Clock::Mono;
  const Mono t0 = clock.mono();
  constexpr auto kLag = 350ms;
  // 100 ms blocks, each delivered kLag after its capture began (so that two of them straddle
  // the pause's ends); a sample is loud (0.9) if captured within the pause from 1.0 to 2.0 s,
  // else 0.5; the recording stops once 3.0 s are captured.
  for (int i = 0; i < 34; ++i) {
    const auto now = clock.mono() - t0;
    if (now == 1000ms) {
      ASSERT_TRUE(mgr.pause().has_value());
    }
    if (now == 2000ms) {
      ASSERT_TRUE(mgr.resume().has_value());
    }
    if (now >= kLag) {
      const Mono captured = clock.mono() - kLag;
      std::vector<float> block(4800);
      for (std::size_t k = 0; k < block.size(); ++k) {
        const auto ms = (captured - t0) / 1ms + static_cast<std::int64_t>(k) / 48;
        block[k] = ms >= 1000 && ms < 2000 ? 0.9f : 0.5f;
      }
      sim->deliver_mic(block, 1, 48000, captured);
      sim->deliver_sys(block, 0, captured);
    }
    clock.advance(100ms);
    ASSERT_TRUE(clock.settle(2));
  }
  auto art = mgr.stop();
  ASSERT_TRUE(art.has_value()) << art.error();
  for (const auto& path : {art->mic_path, art->sys_path}) {
    auto track = wav::read_mono_f32(path);
    ASSERT_TRUE(track) << path;
    // 3.0 s captured from 50 ms after the start on (those 50 ms silence), 1.0 s of it paused.
    EXPECT_EQ(track->size(), 98400u) << path;
    for (std::size_t i = 0; i < track->size(); ++i)
      ASSERT_LT((*track)[i], 0.6f) << path << " at " << i;
  }
}

TEST(PauseClockRuns, SamplesCapturedDuringAPauseAreLeftOut) {
  using Mono = recorder::PauseClock::Mono;
  const Mono t0{};
  auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
  using Runs = std::vector<std::pair<std::size_t, std::size_t>>;
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> pauses;  // ended pauses, ms; -1 as the end: still current
    int first_ms;                             // the block's first sample, 1000 samples at 1 kHz
    Runs kept;
  };
  const std::vector<Case> cases{
      {"no pause", {}, 0, {{0, 1000}}},
      {"the pause is later", {{2000, 2500}}, 0, {{0, 1000}}},
      {"the pause is over before", {{100, 200}}, 500, {{0, 1000}}},
      {"a pause begins within", {{700, -1}}, 0, {{0, 700}}},
      {"a pause ends within", {{100, 1250}}, 1000, {{250, 1000}}},
      {"a pause lies within", {{1200, 1300}}, 1000, {{0, 200}, {300, 1000}}},
      {"two pauses within",
       {{1100, 1200}, {1500, 1600}},
       1000,
       {{0, 100}, {200, 500}, {600, 1000}}},
      {"all of it paused", {{0, -1}}, 10, {}},
      {"a pause between two samples", {{1100, 1100}}, 1000, {{0, 1000}}},
      {"a pause ending between two samples",
       {{900, 1000}, {1200, 1300}},
       1000,
       {{0, 200}, {300, 1000}}},
  };
  for (const auto& c : cases) {
    recorder::PauseClock pc;
    for (auto [b, e] : c.pauses) {
      pc.begin(at(b));
      if (e >= 0) pc.end(at(e));
    }
    EXPECT_EQ(pc.unpaused_runs(at(c.first_ms), 1000, 1000), c.kept) << c.what;
  }
}

TEST_F(Recorder, SilenceCountsFromStartSoundResumeAndReset) {
  start();
  run(3.0);
  EXPECT_EQ(mgr.silent_secs(), 3u);
  EXPECT_EQ(mgr.ever_had_signal(), false);
  run(0.1, 0.0f, 0.5f);  // one loud block on the system track only
  run(0.5);              // the collector's next look hands it on
  ASSERT_TRUE(eventually([&] { return mgr.ever_had_signal() == true; }));
  EXPECT_EQ(mgr.silent_secs(), 0u);
  run(3.0);
  // The block's tail rides in the next 4096-sample chunk, which may count as sound too, and
  // reaches the writer up to a look of the collector and a wake of the writer later (each once
  // a second): the count runs from then, not from the start (6 s).
  EXPECT_GE(mgr.silent_secs().value_or(0), 1u);
  EXPECT_LE(mgr.silent_secs().value_or(9), 3u);
  ASSERT_TRUE(mgr.pause().has_value());
  clock.advance(60s);
  ASSERT_TRUE(clock.settle(2));
  EXPECT_EQ(mgr.silent_secs(), 0u);
  ASSERT_TRUE(mgr.resume().has_value());
  run(1.0);
  EXPECT_EQ(mgr.silent_secs(), 1u);
  mgr.reset_silence();
  EXPECT_EQ(mgr.silent_secs(), 0u);
  EXPECT_EQ(mgr.ever_had_signal(), true);
}

TEST_F(Recorder, StopMixesMeasuresAndLogsLevels) {
  start();
  run(1.0, 0.0f, 0.5f);
  auto art = mgr.stop();
  ASSERT_TRUE(art.has_value()) << art.error();
  EXPECT_EQ(mgr.meta().state, recorder::RecordingState::Idle);
  EXPECT_EQ(art->title, "Weekly Sync");
  EXPECT_EQ(art->mixed_path, art->folder / "mixed.wav");
  EXPECT_EQ(art->mic_sample_rate, 48000u);
  ASSERT_TRUE(art->mic_peak_dbfs.has_value());
  EXPECT_TRUE(std::isinf(*art->mic_peak_dbfs));
  ASSERT_TRUE(art->sys_peak_dbfs.has_value());
  EXPECT_NEAR(*art->sys_peak_dbfs, -6.0, 0.1);
  EXPECT_TRUE(logs.contains("mixed → " + art->mixed_path.string()));
  EXPECT_TRUE(logs.contains("Levels — mic: -inf dBFS, sys: -6.0 dBFS"));
  EXPECT_TRUE(logs.contains(
      "mic.wav is essentially silent (-inf). Check the input chosen in the sound settings."));
  EXPECT_TRUE(logs.contains("wav writer closed: " + art->mic_path.string()));
  EXPECT_TRUE(logs.contains("wav writer closed: " + art->sys_path.string()));
  auto mixed = wav::read_mono_f32(art->mixed_path);
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(mixed->size(), 48000u);
  EXPECT_NEAR((*mixed)[100], 0.707f * 0.5f, 1e-3);
  EXPECT_EQ(sim->engines_running(), 0);
  EXPECT_EQ(sim->taps_running(), 0);
}

// Each source's first audio comes some time after the start, or began a little before it (a
// source's latency); both tracks begin at the start all the same, so that a sound heard at one
// instant stands at the same place in both.
TEST_F(Recorder, BothTracksBeginAtTheStartWhenTheirFirstAudioComes) {
  struct Case {
    int mic_ms, sys_ms;  // when each source's first sample was captured, from the start
  };
  for (const Case c : {Case{30, 120}, Case{-40, 0}, Case{0, -25}, Case{85, -60}}) {
    SCOPED_TRACE(testing::Message() << "mic " << c.mic_ms << " ms, sys " << c.sys_ms << " ms");
    start();
    using Mono = platform::audio::Clock::Mono;
    const Mono t0 = clock.mono();
    constexpr auto kMark = 500ms;  // the sound both sources capture
    auto block = [&](Mono first) {
      std::vector<float> b(4800, 0.1f);
      for (std::size_t k = 0; k < b.size(); ++k)
        if (first + platform::audio::frames_duration(k, 48000) == t0 + kMark) b[k] = 0.5f;
      return b;
    };
    for (int i = 0; i < 12; ++i) {
      clock.advance(100ms);  // each block arrives once it has been captured
      const Mono mic = t0 + std::chrono::milliseconds(c.mic_ms) + i * 100ms;
      const Mono sys = t0 + std::chrono::milliseconds(c.sys_ms) + i * 100ms;
      sim->deliver_mic(block(mic), 1, 48000, mic);
      sim->deliver_sys(block(sys), 0, sys);
      ASSERT_TRUE(clock.settle(2));
    }
    auto art = mgr.stop();
    ASSERT_TRUE(art.has_value()) << art.error();
    for (const auto& [path, first_ms] :
         {std::pair{art->mic_path, c.mic_ms}, std::pair{art->sys_path, c.sys_ms}}) {
      auto track = wav::read_mono_f32(path);
      ASSERT_TRUE(track) << path;
      const auto mark =
          std::find_if(track->begin(), track->end(), [](float v) { return v > 0.3f; });
      EXPECT_EQ(mark - track->begin(), 24000) << path;
      // Silence up to the first audio; what came before the start is left out.
      const auto lead = static_cast<std::ptrdiff_t>(std::max(first_ms, 0) * 48);
      ASSERT_GT(track->size(), static_cast<std::size_t>(lead));
      EXPECT_TRUE(std::all_of(track->begin(), track->begin() + lead, [](float v) {
        return v == 0.0f;
      })) << path;
      EXPECT_GT((*track)[static_cast<std::size_t>(lead)], 0.05f) << path;
    }
  }
  EXPECT_TRUE(
      logs.contains("mic: first audio captured 30 ms after the start — silence in its place"));
  EXPECT_TRUE(logs.contains("sys: 25 ms captured before the start left out"));
}

TEST_F(Recorder, StopRightAfterStartLeavesValidTracks) {
  start();
  auto art = mgr.stop();
  ASSERT_TRUE(art.has_value()) << art.error();
  for (auto& p : {art->mic_path, art->sys_path, art->mixed_path}) {
    auto r = wav::read_mono_f32(p);
    ASSERT_TRUE(r.has_value()) << p;
    EXPECT_TRUE(r->empty());
  }
  EXPECT_FALSE(art->mic_peak_dbfs.has_value());
  EXPECT_TRUE(logs.contains("Levels — mic: — dBFS, sys: — dBFS"));
}

TEST_F(Recorder, MissingMicTrackMixesTheSystemTrack) {
  start();
  run(0.5, 0.5f, 0.5f);
  std::filesystem::remove(dir / "2025-03-04-091500-weekly-sync" / "mic.wav");
  auto art = mgr.stop();
  ASSERT_TRUE(art.has_value()) << art.error();
  EXPECT_TRUE(logs.contains("mic.wav missing after stop: " + art->mic_path.string()));
  auto mixed = wav::read_mono_f32(art->mixed_path);
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(mixed->size(), 24000u);
  EXPECT_NEAR((*mixed)[10], 0.707f * 0.5f, 1e-3);
}

TEST_F(Recorder, SystemOnlyMixCarriesTheRateItIsWrittenAt) {
  sim->set_engine_script(engine(16000, 1));  // the microphone runs at another rate
  start();
  for (int i = 0; i < 5; ++i) {
    sim->deliver_mic(std::vector<float>(1600, 0.5f), 1, 16000);
    sim->deliver_sys(std::vector<float>(4800, 0.5f));
    clock.advance(100ms);
    ASSERT_TRUE(clock.settle(2));
  }
  std::filesystem::remove(dir / "2025-03-04-091500-weekly-sync" / "mic.wav");
  auto art = mgr.stop();
  ASSERT_TRUE(art.has_value()) << art.error();
  auto reader = wav::Reader::open(art->mixed_path);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->format().sample_rate, 48000u);
  EXPECT_EQ(art->mic_sample_rate, 48000u) << "what meta.json and the upload report";
  EXPECT_EQ(art->sys_sample_rate, 48000u);
}

TEST_F(Recorder, MissingSystemTrackFallsBackToACopyOfTheMic) {
  start();
  run(0.5, 0.5f, 0.5f);
  std::filesystem::remove(dir / "2025-03-04-091500-weekly-sync" / "sys.wav");
  auto art = mgr.stop();
  ASSERT_TRUE(art.has_value()) << art.error();
  EXPECT_TRUE(logs.contains("sys.wav missing after stop: "));
  EXPECT_TRUE(logs.contains("); falling back to mic-only"));
  EXPECT_EQ(read_file(art->mixed_path), read_file(art->mic_path));
}

TEST_F(Recorder, SameTitleInTheSameSecondGetsItsOwnFolder) {
  start("Stand-up");
  run(0.2, 0.5f, 0.5f);
  auto first = mgr.stop();
  ASSERT_TRUE(first.has_value());
  auto before = read_file(first->mic_path);
  start("Stand-up");  // the virtual clock has not reached the next second
  auto second = mgr.stop();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->folder.filename(), "2025-03-04-091500-stand-up");
  EXPECT_EQ(second->folder.filename(), "2025-03-04-091500-stand-up-2");
  EXPECT_EQ(read_file(first->mic_path), before);
}

TEST_F(Recorder, AStartWaitingForTheMicrophoneHoldsUpNoStatusAndGivesUpInTime) {
  SimEngineScript hang = engine(48000);
  hang.hang = true;
  sim->set_engine_script(hang);
  auto starting = std::async(
      std::launch::async, [&] { return mgr.start("slow", std::nullopt, std::nullopt, dir.path); });
  // The start, the hanging engine and the system audio's collector (it started at once) wait on
  // the clock.
  ASSERT_TRUE(clock.settle(3));
  // What the window's event loop asks meanwhile answers at once, as idle.
  auto quick = std::async(std::launch::async, [&] {
    auto m = mgr.meta();
    mgr.reset_silence();
    return std::make_pair(m.state, mgr.pause().error());
  });
  ASSERT_EQ(quick.wait_for(5s), std::future_status::ready) << "status waited behind the start";
  EXPECT_EQ(quick.get(),
            std::make_pair(recorder::RecordingState::Idle, std::string("not recording")));
  // The start gives up at its 10 s, whatever the engine still does.
  clock.advance(10s);
  ASSERT_TRUE(clock.settle(3));  // ... and the start's wait for the supervisor to end
  clock.advance(400ms);
  ASSERT_EQ(starting.wait_for(5s), std::future_status::ready) << "the start outlived its limit";
  EXPECT_EQ(
      starting.get().error(),
      "mic start: the microphone „Sim Microphone“ did not start within 10s — the sound server "
      "(PulseAudio/PipeWire) did not answer or the device is busy; no permission is involved");
  clock.advance(2s);  // the hanging engine's own limit ends the supervisor
  EXPECT_TRUE(eventually([&] { return sim->observers() == 0; }));
}

TEST_F(Recorder, ASlowMicrophoneAndAHangingSystemAudioStartRunAtOnceWithinTheLimit) {
  SimEngineScript slow = engine(48000);
  slow.start_delay = 7s;  // the microphone takes most of the time
  sim->set_engine_script(slow);
  sim->set_output_start_hang(true);  // and the audio server does not answer for system audio
  auto starting = std::async(
      std::launch::async, [&] { return mgr.start("late", std::nullopt, std::nullopt, dir.path); });
  ASSERT_TRUE(clock.settle(3));  // the start, the slow engine and the system audio's start
  // A second start meanwhile answers at once instead of queueing behind this one.
  auto second = std::async(
      std::launch::async, [&] { return mgr.start("other", std::nullopt, std::nullopt, dir.path); });
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready)
      << "a second start waited behind the first";
  EXPECT_EQ(second.get().error(), "already recording");
  // System audio gives up at its own 5 s, both having waited at once; the start still waits for
  // the microphone.
  clock.advance(5s);
  ASSERT_TRUE(clock.settle(2));
  EXPECT_EQ(starting.wait_for(0s), std::future_status::timeout);
  clock.advance(2s);
  ASSERT_EQ(starting.wait_for(5s), std::future_status::ready)
      << "the start waited for the sources one by one";
  EXPECT_EQ(starting.get().error(), "sys start: device start: no answer from the audio server");
  // Nothing is left running, and the next start works.
  EXPECT_EQ(sim->engines_running(), 0);
  EXPECT_EQ(sim->taps_running(), 0);
  EXPECT_EQ(sim->observers(), 0u);
  EXPECT_EQ(mgr.meta().state, recorder::RecordingState::Idle);
  EXPECT_FALSE(mgr.active_folder().has_value());
  sim->set_engine_script(engine(48000, 1));
  sim->set_output_start_hang(false);
  start("next");
  run(0.5, 0.5f, 0.5f);
  auto art = mgr.stop();
  ASSERT_TRUE(art.has_value()) << art.error();
  EXPECT_EQ(art->title, "next");
}

TEST_F(Recorder, ASlowMicrophoneCostsTheSystemTrackNothing) {
  SimEngineScript slow = engine(48000);
  slow.start_delay = 3s;
  sim->set_engine_script(slow);
  const auto begins = clock.mono();
  auto starting = std::async(std::launch::async, [&] {
    return mgr.start("slow mic", std::nullopt, std::nullopt, dir.path);
  });
  ASSERT_TRUE(clock.settle(3));  // the start, the slow engine and the system audio's collector
  EXPECT_TRUE(sim->deliver_sys(std::vector<float>(48000, 0.5f), 0, begins))
      << "system audio records while the microphone starts";
  clock.advance(3s);
  ASSERT_EQ(starting.wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(starting.get().has_value());
  ASSERT_TRUE(clock.settle(2));
  run(0.5);
  auto art = mgr.stop();
  ASSERT_TRUE(art.has_value()) << art.error();
  auto sys = wav::read_mono_f32(art->sys_path);
  ASSERT_TRUE(sys.has_value());
  ASSERT_GE(sys->size(), 48000u);
  EXPECT_NEAR((*sys)[0], 0.5f, 1e-4);
  EXPECT_NEAR((*sys)[47999], 0.5f, 1e-4);
}

TEST_F(Recorder, AStartThatHasNoTimeLeftTouchesNoSource) {
  auto r = mgr.start("x", std::nullopt, std::nullopt, dir.path, clock.mono());
  EXPECT_EQ(
      r.error(),
      "mic start: the microphone did not start within 10s — the sound server (PulseAudio/PipeWire) "
      "did not answer or the device is busy; no permission is involved");
  EXPECT_EQ(sim->engines_running(), 0);
  EXPECT_EQ(sim->taps_running(), 0);
  EXPECT_TRUE(eventually([&] { return sim->observers() == 0; }));
  start();  // the manager takes the next one
}

TEST_F(Recorder, StartFailuresLeaveTheManagerIdleAndTheMicStopped) {
  SimEngineScript bad = engine(48000);
  bad.start_error = "busy";
  sim->set_engine_script(bad);
  EXPECT_EQ(mgr.start("x", std::nullopt, std::nullopt, dir.path).error(),
            "mic start: the microphone „Sim Microphone“ did not start: busy");
  sim->set_engine_script(engine(48000));
  sim->set_output_tap_error("default output device: none");
  EXPECT_EQ(mgr.start("x", std::nullopt, std::nullopt, dir.path).error(),
            "sys start: default output device: none");
  EXPECT_EQ(sim->engines_running(), 0);
  EXPECT_EQ(sim->observers(), 0u);
  EXPECT_EQ(mgr.meta().state, recorder::RecordingState::Idle);
  EXPECT_EQ(mgr.start("x", std::nullopt, std::nullopt, "/proc/no/such").has_value(), false);
}
