// System audio: the overflow rule of the ring, the collector's chunks, pause, a device that goes
// away and a source that stops delivering, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio/core_audio.hpp"
#include "audio/sys.hpp"
#include "sim_fixture.hpp"

using namespace audio_test;

TEST(SysLabel, NamesTheMonitoredOutputAndTheRequestedDevice) {
  EXPECT_EQ(sys::label_for(std::nullopt, "Built-in Audio"), "Monitor of Built-in Audio (global)");
  EXPECT_EQ(sys::label_for(std::string(), "Built-in Audio"), "Monitor of Built-in Audio (global)");
  EXPECT_EQ(sys::label_for(std::string("Kopfhörer"), "Built-in Audio"),
            "Monitor of Built-in Audio (ref: Kopfhörer)");
}

TEST(SysStream, OverflowRuleEndsTheStreamAfterTheEleventhOverflowInARow) {
  SimBackend sim;
  LogCapture logs;
  auto cap = core_audio::CoreAudioCapture::create(sim, platform::audio::kNoDeadline);
  ASSERT_TRUE(cap.has_value());
  auto stream = core_audio::CoreAudioCapture::stream(std::move(*cap), platform::audio::kNoDeadline);
  ASSERT_TRUE(stream.has_value());
  auto& s = **stream;
  std::vector<float> full(core_audio::kRingCapacity, 0.1f), one(1, 0.2f),
      out(core_audio::kRingCapacity);
  sim.deliver_sys(full);
  for (int i = 0; i < 10; ++i) sim.deliver_sys(one);  // ten overflowing callbacks
  EXPECT_EQ(s.context().overflow_count.load(), 10u);
  EXPECT_FALSE(s.context().terminate.load());
  std::size_t n = 0;
  std::vector<float> few(10);
  ASSERT_EQ(s.poll(few, n), core_audio::PollResult::Ready);
  sim.deliver_sys(one);  // fits: the count starts again
  EXPECT_EQ(s.context().overflow_count.load(), 0u);
  for (int i = 0; i < 12; ++i) sim.deliver_sys(full);
  EXPECT_TRUE(s.context().terminate.load());
  // What the ring holds is still yielded, then the stream ends with one warning.
  std::size_t got = 0;
  while (s.poll(out, n) == core_audio::PollResult::Ready) got += n;
  EXPECT_EQ(got, core_audio::kRingCapacity);
  EXPECT_EQ(s.poll(out, n), core_audio::PollResult::Ended);
  EXPECT_EQ(logs.count("system audio stream terminating (buffer pressure)"), 1u);
  stream->reset();
  EXPECT_TRUE(logs.contains("system audio stream dropped"));
  EXPECT_EQ(sim.taps_running(), 0);
}

class SysCollector : public ::testing::Test {
 protected:
  std::shared_ptr<SimBackend> sim = std::make_shared<SimBackend>();
  platform::audio::sim::SimClock& clock = sim->sim_clock();
  std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
  audio::ChunkReceiver rx;
  LogCapture logs;

  std::optional<sys::SysHandle> handle;
  std::uint64_t delivered = 0;

  sys::SysHandle& start(std::optional<std::string> name = std::nullopt) {
    auto [tx, r] = audio::chunk_channel();
    rx = std::move(r);
    auto h = sys::start(sim, name, std::move(tx), paused);
    EXPECT_TRUE(h.has_value()) << (h ? "" : h.error());
    EXPECT_TRUE(clock.settle(1));
    handle.emplace(std::move(*h));
    return *handle;
  }
  // Delivers samples and waits until the collector has taken them all (less than a chunk's
  // worth does not wake it: it finds them at its poll time-out).
  void deliver(std::size_t n, float v,
               std::optional<platform::audio::Clock::Mono> captured = std::nullopt,
               bool after_sleep = false) {
    std::vector<float> s(n, v);
    sim->deliver_sys(s, 0, captured, after_sleep);
    delivered += n;
    if (n < core_audio::kWakeSamples) {
      clock.advance(sys::kPollTimeout);
      ASSERT_TRUE(clock.settle(1));
    }
    ASSERT_TRUE(eventually([&] { return handle->samples_taken() == delivered; }));
    clock.advance(10ms);
    ASSERT_TRUE(clock.settle(1));
  }
  // Every sample the track receives until its channel closes.
  std::vector<float> track() {
    std::vector<float> flat;
    EXPECT_TRUE(eventually([&] {
      for (auto& c : drain(rx)) flat.insert(flat.end(), c.begin(), c.end());
      return rx.closed();
    }));
    return flat;
  }
};

TEST_F(SysCollector, ChunksOf4096AndTheRestAtRelease) {
  auto& h = start(std::string("Headset"));
  EXPECT_EQ(h.label(), "Monitor of Sim Output (ref: Headset)");
  EXPECT_EQ(h.sample_rate(), 48000u);
  deliver(10000, 0.3f);
  // Two whole chunks go to the writer at once; the rest waits for more.
  std::vector<std::size_t> sizes;
  ASSERT_TRUE(eventually([&] {
    for (auto& c : drain(rx)) sizes.push_back(c.size());
    return sizes.size() >= 2;
  }));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4096, 4096}));
  h.release();
  // The remainder comes as the last chunk at the release.
  ASSERT_TRUE(eventually([&] {
    const bool closed = rx.closed();  // then everything sent is queued
    for (auto& c : drain(rx)) sizes.push_back(c.size());
    return closed;
  }));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4096, 4096, 10000 - 2 * 4096}));
  EXPECT_TRUE(eventually([&] { return logs.contains("sys capture thread exiting"); }));
  EXPECT_TRUE(eventually([&] { return logs.contains("system audio stream dropped"); }));
}

TEST_F(SysCollector, WhatWaitsInTheTapAtReleaseStillReachesTheTrack) {
  auto& h = start();
  deliver(5000, 0.1f);
  // Less than a chunk's worth, not yet taken: the collector is not woken for it before the stop.
  sim->deliver_sys(std::vector<float>(3000, 0.4f));
  h.release();
  auto flat = track();
  ASSERT_EQ(flat.size(), 8000u);
  EXPECT_EQ(flat[4999], 0.1f);
  EXPECT_EQ(flat[5000], 0.4f);
  EXPECT_EQ(flat[7999], 0.4f);
}

TEST_F(SysCollector, PausedSamplesAreDroppedAndTheChunkCompletedAfterResume) {
  auto& h = start();
  deliver(3000, 0.1f);
  paused->store(true);
  deliver(5000, 0.9f);
  paused->store(false);
  deliver(2000, 0.2f);
  h.release();
  auto flat = track();
  ASSERT_EQ(flat.size(), 5000u);
  EXPECT_EQ(flat[2999], 0.1f);
  EXPECT_EQ(flat[3000], 0.2f);
}

TEST_F(SysCollector, SilentSourceIsFilledSoTheTrackKeepsTime) {
  auto& h = start();
  const auto audio_end = clock.mono();  // the block's last sample was captured now
  deliver(4800, 0.1f);
  for (int i = 0; i < 30; ++i) {  // three seconds without a sample (a suspended output)
    clock.advance(100ms);
    ASSERT_TRUE(clock.settle(1));
  }
  // Noticed at the first look two seconds after the one that last found audio.
  EXPECT_TRUE(logs.contains("sys: no audio for 2010 ms — filling with silence"));
  const auto stopped_at = clock.mono();
  h.release();
  auto flat = track();
  // The block, then silence from its end to the stop.
  const auto silence = static_cast<std::size_t>((stopped_at - audio_end) / 1ms) * 48;
  ASSERT_EQ(flat.size(), 4800u + silence);
  EXPECT_EQ(flat[4799], 0.1f);
  EXPECT_TRUE(std::all_of(flat.begin() + 4800, flat.end(), [](float v) { return v == 0.0f; }));
}

// A block after a gap (its device slept, too briefly for the fill while nothing arrives, or the
// tap moved to another output) is placed by its capture time: silence stands for what the track
// missed, and what it already has (the output left overlapping the new one) is left out of the
// block, so that what follows keeps its place in time. Other steps in the capture times are the
// tap's estimate of its clock moving (the device's latency changed): they change nothing in the
// track, but a gap after them is measured from where they left the timeline.
TEST_F(SysCollector, ABlockAfterAGapIsPlacedByItsCaptureTime) {
  struct Case {
    std::chrono::milliseconds step, later;
    bool gap;
    std::ptrdiff_t change;  // silence before the third block, or (negative) what is left out of it
  };
  for (auto [step, later, gap, change] :
       {Case{0ms, 900ms, true, 43200}, Case{0ms, 50ms, true, 2400}, Case{0ms, 900ms, false, 0},
        Case{0ms, -300ms, true, -14400}, Case{0ms, -300ms, false, 0},
        Case{250ms, 900ms, true, 43200}, Case{-250ms, 900ms, true, 43200},
        Case{-250ms, -100ms, true, -4800}}) {
    SCOPED_TRACE(testing::Message() << step.count() << " ms, then " << later.count() << " ms");
    delivered = 0;
    auto& h = start();
    const auto first = clock.mono();
    deliver(24000, 0.1f, first);
    deliver(24000, 0.2f, first + 500ms + step);
    deliver(24000, 0.3f, first + 1000ms + step + later, gap);
    h.release();
    auto flat = track();
    const std::ptrdiff_t silence = std::max<std::ptrdiff_t>(change, 0);
    ASSERT_EQ(static_cast<std::ptrdiff_t>(flat.size()), 72000 + change);
    EXPECT_EQ(flat[47999], 0.2f);
    EXPECT_TRUE(std::all_of(flat.begin() + 48000, flat.begin() + 48000 + silence,
                            [](float v) { return v == 0.0f; }));
    EXPECT_EQ(flat[static_cast<std::size_t>(48000 + silence)], 0.3f);
    handle.reset();
  }
}

// The output sleeps for three seconds: the track is filled while it sleeps, and when the tap
// says afterwards what it missed, only the part not yet filled is added.
TEST_F(SysCollector, WhatWasFilledWhileTheOutputSleptIsNotGivenTwice) {
  auto& h = start();
  const auto first = clock.mono();
  deliver(24000, 0.1f, first);  // 0.5 s of audio
  for (int i = 0; i < 30; ++i) {
    clock.advance(100ms);
    ASSERT_TRUE(clock.settle(1));
  }
  ASSERT_TRUE(logs.contains("filling with silence"));
  // Captured from 4.0 s on, after the output woke up.
  deliver(24000, 0.2f, first + 4000ms, true);
  h.release();
  auto flat = track();
  // 0.5 s, silence to 4.0 s, 0.5 s.
  ASSERT_EQ(flat.size(), 4u * 48000 + 24000);
  EXPECT_EQ(flat[23999], 0.1f);
  EXPECT_EQ(flat[4 * 48000 - 1], 0.0f);
  EXPECT_EQ(flat[4 * 48000], 0.2f);
}

// The output's stream ends (the sound server restarted, the output was removed): the collector
// opens the default output again, and the new stream's first block is placed by its capture
// time, silence for what the track missed.
TEST_F(SysCollector, AnOutputGoneIsOpenedAgainWithSilenceForTheGap) {
  auto& h = start();
  const auto first = clock.mono();
  deliver(24000, 0.1f, first);  // 0.5 s
  sim->end_sys();
  ASSERT_TRUE(eventually([&] {
    clock.advance(100ms);
    (void)clock.settle(1);
    return logs.contains("sys: recording the default output 'Sim Output' again");
  }));
  EXPECT_TRUE(logs.contains("system audio stream terminating (output device gone)"));
  deliver(24000, 0.2f, first + 2000ms);
  h.release();
  auto flat = track();
  // 0.5 s, silence to 2.0 s, 0.5 s.
  ASSERT_EQ(flat.size(), 2u * 48000 + 24000);
  EXPECT_EQ(flat[23999], 0.1f);
  EXPECT_TRUE(
      std::all_of(flat.begin() + 24000, flat.begin() + 96000, [](float v) { return v == 0.0f; }));
  EXPECT_EQ(flat[96000], 0.2f);
}

TEST_F(SysCollector, StartErrorsAreReturnedAsTheyAre) {
  sim->set_output_tap_error("default output device: no default sink");
  auto [tx, r] = audio::chunk_channel();
  auto h = sys::start(sim, std::nullopt, std::move(tx), paused);
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error(), "default output device: no default sink");
  sim->set_output_tap_error(std::nullopt);
  sim->set_output_start_error("device start: refused");
  auto [tx2, r2] = audio::chunk_channel();
  auto h2 = sys::start(sim, std::nullopt, std::move(tx2), paused);
  ASSERT_FALSE(h2.has_value());
  EXPECT_EQ(h2.error(), "device start: refused");
  EXPECT_TRUE(logs.contains("sound server: opening the monitor of the default output"));
  EXPECT_TRUE(logs.contains("sound server: default output device 'Sim Output'"));
}
