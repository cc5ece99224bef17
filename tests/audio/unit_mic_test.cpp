// Microphone capture: downmix, resampling, the supervisor's stall and route handling, back-off,
// the silence fill and the start limits, in virtual time.
#include <gtest/gtest.h>

#include <future>

#include "audio/mic_av.hpp"
#include "audio/recorder.hpp"
#include "sim_fixture.hpp"

using namespace audio_test;

TEST(MicDownmix, InterleavedPlanarAndMissingChannels) {
  std::vector<float> inter = {1.0f,  0.0f, 0.5f, 0.5f,
                              -1.0f, 1.0f, 0.25f};  // 3 stereo frames + a stray sample
  platform::audio::PcmBuffer b;
  b.frame_length = 4;
  b.stride = 2;
  b.channel_data = {std::span<const float>(inter)};
  EXPECT_EQ(mic_av::downmix_mono(b), (std::vector<float>{0.5f, 0.5f, 0.0f}));

  std::vector<float> c0 = {1.0f, 1.0f, 1.0f}, c1 = {0.0f, 1.0f}, none;
  platform::audio::PcmBuffer p;
  p.frame_length = 3;
  p.channel_data = {std::span<const float>(c0), std::span<const float>(c1),
                    std::span<const float>()};
  EXPECT_EQ(mic_av::downmix_mono(p), (std::vector<float>{0.5f, 1.0f, 0.5f}));

  platform::audio::PcmBuffer empty;
  EXPECT_TRUE(mic_av::downmix_mono(empty).empty());
}

TEST(MicResampler, JoinsBlocksSeamlessly) {
  mic_av::Resampler r(48000);
  r.reset(44100);
  EXPECT_DOUBLE_EQ(r.step, 0.91875);
  std::vector<float> ramp(4410);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 4410.0f;
  // Two halves give exactly what the whole block gives.
  mic_av::Resampler whole = r;
  auto all = whole.process(ramp);
  auto a = r.process(std::vector<float>(ramp.begin(), ramp.begin() + 2205));
  auto b = r.process(std::vector<float>(ramp.begin() + 2205, ramp.end()));
  a.insert(a.end(), b.begin(), b.end());
  ASSERT_EQ(a.size(), all.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_FLOAT_EQ(a[i], all[i]) << i;
  EXPECT_FLOAT_EQ(all[0], ramp[0]);
  EXPECT_NEAR(static_cast<double>(all.size()), 4410 / 0.91875, 1.0);
  mic_av::Resampler same(16000);
  EXPECT_EQ(same.process({0.1f, 0.2f}), (std::vector<float>{0.1f, 0.2f}));
}

class MicSupervisor : public ::testing::Test {
 protected:
  std::shared_ptr<SimBackend> sim = std::make_shared<SimBackend>();
  platform::audio::sim::SimClock& clock = sim->sim_clock();
  audio::ChunkReceiver rx;
  std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
  LogCapture logs;

  mic_av::MicHandle start(std::shared_ptr<recorder::PauseClock> pc = {}) {
    auto [tx, r] = audio::chunk_channel();
    rx = std::move(r);
    auto h = mic_av::start(sim, std::nullopt, std::move(tx), paused, std::move(pc));
    EXPECT_TRUE(h.has_value()) << (h ? "" : h.error());
    EXPECT_TRUE(clock.settle(1));
    return std::move(*h);
  }
  // `secs` of audio in 100 ms buffers, the clock moving along.
  void speak(double secs, float value = 0.5f, double rate = 48000, std::uint32_t ch = 1) {
    auto frames = static_cast<std::size_t>(rate / 10);
    for (int i = 0; i < static_cast<int>(secs * 10 + 0.5); ++i) {
      sim->deliver_mic(std::vector<float>(frames * ch, value), ch, rate);
      clock.advance(100ms);
      ASSERT_TRUE(clock.settle(1));
    }
  }
  void silence_for(int secs) {
    for (int i = 0; i < secs * 10; ++i) {
      clock.advance(100ms);
      ASSERT_TRUE(clock.settle(1));
    }
  }
};

TEST_F(MicSupervisor, StalledEngineIsRebuiltAndTheOutageFilledBeforeNewAudio) {
  sim->set_engine_script(engine(48000, 2));
  auto h = start();
  // The rebuilt engine delivers its first buffer while the fill is still to be sent.
  auto rebuilt = engine(48000, 2);
  rebuilt.on_start.assign(4800 * 2, 0.75f);
  sim->queue_engine(rebuilt);
  EXPECT_EQ(h.sample_rate(), 48000u);
  EXPECT_EQ(h.device_name(), "Sim Microphone");
  speak(1.0, 0.5f, 48000, 2);  // last buffer at 0.9 s
  silence_for(5);
  EXPECT_EQ(logs.count("engine died silently"), 1u);
  EXPECT_TRUE(
      logs.contains("mic delivered no audio for 4100 ms — engine died silently, rebuilding"));
  EXPECT_TRUE(
      logs.contains("mic engine restarted (#1) — now 'Sim Microphone' at 48000 Hz → session 48000 "
                    "Hz (Ausfall 4100 ms)"));
  // The old engine's last buffer was captured from 0.8 to 0.9 s, the new engine's first one
  // from 4.9 to 5.0 s: the gap between them is 4.0 s, measured by capture, not by delivery.
  EXPECT_TRUE(
      logs.contains("mic: 4000 ms Ausfall mit Stille aufgefüllt (Zeitachse bleibt synchron)"));
  speak(0.2, 0.25f, 48000, 2);
  auto chunks = drain(rx);
  // 10 blocks of speech, the fill in blocks of at most one second, then the new engine's audio:
  // its first buffer and what followed.
  std::vector<float> flat;
  for (auto& c : chunks) flat.insert(flat.end(), c.begin(), c.end());
  ASSERT_EQ(flat.size(), 48000u + 192000u + 4800u + 9600u);
  for (std::size_t i = 0; i < 48000; ++i) ASSERT_EQ(flat[i], 0.5f);
  for (std::size_t i = 48000; i < 48000 + 192000; ++i) ASSERT_EQ(flat[i], 0.0f) << i;
  for (std::size_t i = 48000 + 192000; i < 48000 + 192000 + 4800; ++i)
    ASSERT_EQ(flat[i], 0.75f) << i;
  for (std::size_t i = 48000 + 192000 + 4800; i < flat.size(); ++i) ASSERT_EQ(flat[i], 0.25f);
  for (auto& c : chunks) EXPECT_LE(c.size(), 48000u);
  EXPECT_EQ(h.restarts(), 1u);
  h.release();
  EXPECT_TRUE(logs.contains("microphone stopped (1 restart(s) during session)"));
  EXPECT_EQ(sim->engines_running(), 0);
  EXPECT_EQ(sim->observers(), 0u);
}

TEST_F(MicSupervisor, OutageWhilePausedRebuildsWithoutFill) {
  auto pc = std::make_shared<recorder::PauseClock>();
  auto h = start(pc);
  speak(1.0);
  sim->deliver_mic(std::vector<float>(4800, 0.5f), 1, 48000);  // last audio at 1.0 s
  paused->store(true);
  pc->begin(clock.mono());
  silence_for(6);  // no stall check while paused
  EXPECT_FALSE(logs.contains("engine died silently"));
  sim->route_change();  // while paused only a route change rebuilds
  ASSERT_TRUE(eventually([&] { return logs.contains("mic engine restarted (#1)"); }));
  EXPECT_TRUE(
      logs.contains("microphone configuration changed (audio route switched) — rebuilding mic"));
  EXPECT_FALSE(logs.contains("Ausfall mit Stille"));
  EXPECT_EQ(total(drain(rx)), 52800u);
}

TEST_F(MicSupervisor, FillCoversOnlyTheUnpausedPartOfAnOutage) {
  auto pc = std::make_shared<recorder::PauseClock>();
  auto h = start(pc);
  speak(1.0);  // last audio at 0.9 s
  clock.advance(100ms);
  ASSERT_TRUE(clock.settle(1));
  // Paused from 1.0 s to 3.0 s, then the engine stays silent until the stall is noticed.
  paused->store(true);
  pc->begin(clock.mono());
  silence_for(2);
  paused->store(false);
  pc->end(clock.mono());
  silence_for(3);  // 5.0 s after the start: gap 4100 ms
  ASSERT_TRUE(logs.contains("mic engine restarted (#1)"));
  speak(0.1);  // the new engine's first buffer, captured from 6.0 s
  // 5.1 s between the old engine's last capture and the new one's first, 2.0 s of them paused.
  EXPECT_TRUE(logs.contains("mic: 3100 ms Ausfall mit Stille aufgefüllt"));
  EXPECT_EQ(total(drain(rx)), 48000u + 148800u + 4800u);
}

TEST_F(MicSupervisor, FailedRebuildsBackOffUpTo15Seconds) {
  sim->queue_engine(engine(48000));
  SimEngineScript bad = engine(48000);
  bad.start_error = "device busy";
  for (int i = 0; i < 5; ++i) sim->queue_engine(bad);
  sim->set_engine_script(engine(48000));
  auto h = start();
  speak(1.0);  // last audio 0.9 s
  sim->route_change();
  ASSERT_TRUE(eventually([&] { return logs.contains("(retrying in 2s)"); }));
  ASSERT_TRUE(clock.settle(1));
  // Attempts at +0, +2, +4 (6), +8 (14), +15 (29), +15 (44): five failures, then success.
  for (int s = 0; s < 45; ++s) {
    clock.advance(1s);
    ASSERT_TRUE(clock.settle(1));
  }
  auto lines = logs.lines();
  std::vector<std::string> waits;
  for (auto& l : lines)
    if (l.starts_with("mic engine restart failed: the microphone „Sim Microphone“ did not start: "
                      "device busy (retrying in "))
      waits.push_back(l.substr(l.rfind(' ') + 1));
  EXPECT_EQ(waits, (std::vector<std::string>{"2s)", "4s)", "8s)", "15s)", "15s)"}));
  EXPECT_EQ(logs.count("mic engine restarted (#1)"), 1u);
  EXPECT_EQ(h.restarts(), 1u);
  // The fill counts from the last delivered audio, not from the last attempt.
  speak(0.1);
  auto chunks = drain(rx);
  EXPECT_GT(total(chunks), 48000u + 43u * 48000u);
}

TEST_F(MicSupervisor, TrackStaysInStepThroughManyRebuilds) {
  // Eight route changes with outages of different lengths: after each, the microphone track
  // holds exactly as many samples as time has passed since its first capture.
  auto h = start();
  const auto t0 = clock.mono();
  speak(1.0);
  const double lengths[] = {0.3, 0.7, 0.2, 1.1, 0.4, 0.9, 0.5, 0.6};
  int n = 0;
  for (double gap : lengths) {
    sim->route_change();
    ASSERT_TRUE(eventually(
        [&] { return logs.count("mic engine restarted (#" + std::to_string(n + 1) + ")") == 1; }));
    ++n;
    for (int i = 0; i < static_cast<int>(gap * 10 + 0.5); ++i) {
      clock.advance(100ms);
      ASSERT_TRUE(clock.settle(1));
    }
    speak(1.0);
  }
  // From the first buffer's capture (0.1 s before t0) to the end of the last one (0.1 s before
  // now, when it arrived).
  const double expected = std::chrono::duration<double>(clock.mono() - t0).count();
  auto got = total(drain(rx)) / 48000.0;
  EXPECT_NEAR(got, expected, 0.05) << "after " << n << " rebuilds";
}

TEST_F(MicSupervisor, RouteChangeToAnotherRateKeepsTheSessionRate) {
  auto h = start();
  speak(0.5, 0.5f, 48000);
  sim->set_engine_script(engine(44100, 2));
  sim->route_change();
  ASSERT_TRUE(eventually([&] { return logs.contains("mic engine restarted (#1)"); }));
  ASSERT_TRUE(clock.settle(1));
  EXPECT_TRUE(logs.contains("microphone: hardware 44100 Hz / 2 ch → session 48000 Hz mono"));
  drain(rx);
  speak(1.0, 0.5f, 44100, 2);
  EXPECT_EQ(
      logs.count("mic input rate changed 48000 Hz → 44100 Hz (resampling to session 48000 Hz)"),
      1u);
  auto n = total(drain(rx));
  EXPECT_NEAR(static_cast<double>(n), 48000.0, 12.0);
  EXPECT_EQ(h.sample_rate(), 48000u);
}

TEST_F(MicSupervisor, StartFailuresCarryTheirTexts) {
  struct Case {
    SimEngineScript script;
    std::string error;
    std::optional<std::string> source = "Sim Microphone";  // the default input's description
  };
  SimEngineScript empty = engine(0, 0);
  SimEngineScript tap = engine(48000);
  tap.tap_error = "no node";
  SimEngineScript fails = engine(48000);
  fails.start_error = "-10868";
  std::vector<Case> cases = {
      {empty,
       "no microphone: the sound server (PulseAudio/PipeWire) has no default input source (0 Hz, 0 "
       "ch) — "
       "connect one or choose it under Input in the desktop's sound settings; no permission is "
       "involved",
       std::nullopt},
      {empty,
       "the microphone „Sim Microphone“ reports no audio format (0 Hz, 0 ch) — choose another "
       "input "
       "in the desktop's sound settings"},
      {tap, "install_tap_on_bus: no node"},
      {fails, "the microphone „Sim Microphone“ did not start: -10868"},
      {fails, "the microphone did not start: -10868", std::nullopt},
  };
  for (auto& c : cases) {
    sim->set_engine_script(c.script);
    sim->set_default_input_name(c.source);
    auto [tx, r] = audio::chunk_channel();
    auto h = mic_av::start(sim, std::nullopt, std::move(tx), paused);
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error(), c.error);
    EXPECT_EQ(sim->observers(), 0u);
    EXPECT_TRUE(r.closed()) << "the supervisor is gone";
  }
  EXPECT_TRUE(logs.contains("install_tap_on_bus failed: no node"));
}

TEST_F(MicSupervisor, HangingStartGivesUpAfterTenSecondsInsideTheLayerToo) {
  SimEngineScript hang = engine(48000);
  hang.hang = true;
  sim->set_engine_script(hang);
  auto [tx, r] = audio::chunk_channel();
  auto fut = std::async(std::launch::async, [&, tx = std::move(tx)]() mutable {
    return mic_av::start(sim, std::nullopt, std::move(tx), paused);
  });
  ASSERT_TRUE(clock.settle(2));  // the caller and the hanging engine start
  clock.advance(10s);
  ASSERT_TRUE(clock.settle(2));  // the caller now waits for the supervisor to end
  clock.advance(2s);             // the layer's own limit (12 s) ends the hanging start
  auto h = fut.get();
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(
      h.error(),
      "the microphone „Sim Microphone“ did not start within 10s — the sound server "
      "(PulseAudio/PipeWire) did not answer or the device is busy; no permission is involved");
  EXPECT_TRUE(eventually([&] { return sim->observers() == 0 && r.closed(); }));
}

// A release while the supervisor is stuck in a rebuild that hangs (the sound server stopped
// answering) returns after its own limit, of the machine's time; the supervisor ends by itself
// once the hanging start gives up.
TEST_F(MicSupervisor, AReleaseWaitsForAHangingRebuildNoLongerThanItsLimit) {
  auto h = start();
  speak(0.5);
  SimEngineScript hang = engine(48000);
  hang.hang = true;
  sim->set_engine_script(hang);
  sim->route_change();
  ASSERT_TRUE(eventually([&] { return sim->engines_created() == 2; }));
  ASSERT_TRUE(clock.settle(1));  // the supervisor waits in the hanging start
  const auto begun = std::chrono::steady_clock::now();
  h.release();
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_GE(took, mic_av::kReleaseLimit - 100ms);
  EXPECT_LT(took, mic_av::kReleaseLimit + 5s) << "the release waited for the hanging start";
  // The hanging start gives up at its limit, and the supervisor ends.
  clock.advance(mic_av::kStartLimit + 1s);
  EXPECT_TRUE(eventually([&] { return sim->observers() == 0; }));
}
