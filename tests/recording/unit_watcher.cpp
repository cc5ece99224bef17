// The capture watcher's events, driven tick by tick with a scripted recording and clock.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "recording/capture_watcher.hpp"

using namespace rectest;
using capture_watcher::Watcher;
using recorder::RecordingState;

namespace {

// Answers the watcher's questions from plain fields, so a test sets the next state of the
// recording simply by assigning to them between ticks. The defaults describe a healthy recording:
// running, with signal, no silence and no write errors.
struct FakeSource : capture_watcher::Source {
  recorder::RecordingMeta m = [] {
    recorder::RecordingMeta x;
    x.state = RecordingState::Recording;
    return x;
  }();
  // An empty optional means there is no silence value to give, which the watcher takes as the end
  // of the recording.
  std::optional<std::uint64_t> silent = 0;
  std::optional<bool> signal = true;
  int resets = 0;
  recorder::RecordingMeta meta() override { return m; }
  std::optional<std::uint64_t> silent_secs() override { return silent; }
  std::optional<bool> ever_had_signal() override { return signal; }
  void reset_silence() override { ++resets; }
  recorder::RecordingManager::WriteErrors failed;
  recorder::RecordingManager::WriteErrors write_errors() override { return failed; }
  std::optional<std::string> id = "/rec/session-1/eins";
  std::optional<std::string> recording_id() override { return id; }
};

// Holds a watcher together with its source, its time and the events it sent. The event callback
// captures this, so an instance must stay where it was built. src and now are declared before w
// because the watcher's constructor reads them.
struct Ticks {
  std::shared_ptr<FakeSource> src = std::make_shared<FakeSource>();
  std::vector<std::string> events;
  std::int64_t now = 1'000'000;
  Watcher w{src,
            [this](const std::string& e, const nlohmann::json& p) {
              // An event without payload is kept as its bare name, otherwise name, space and JSON.
              // nlohmann::json sorts object keys, which fixes the order in the expected strings:
              // error, mic, sys.
              events.push_back(p.is_null() ? e : e + " " + p.dump());
            },
            now};
  // One tick 3 s later; the counters grow by the given amounts.
  bool tick(std::uint64_t mic, std::uint64_t sys) {
    now += 3000;
    src->m.mic_samples += mic;
    src->m.sys_samples += sys;
    return w.tick(now);
  }
  // Empties the list as it returns it, so each expectation sees just the events since the previous
  // one.
  std::vector<std::string> take() { return std::exchange(events, {}); }
};

using V = std::vector<std::string>;

// A stop and a new start between two ticks: the first recording's watcher ends at its next tick
// and says nothing about the new recording, which has a watcher of its own.
TEST(CaptureWatcher, EndsWhenAnotherRecordingRunsInPlaceOfItsOwn) {
  auto src = std::make_shared<FakeSource>();
  std::vector<std::string> events;
  std::int64_t now = 1'000'000;
  Watcher w(
      src, [&](const std::string& e, const nlohmann::json&) { events.push_back(e); }, now,
      "/rec/session-1/eins");
  // Six ticks of 3 s bring the first recording to 18 s, beyond the time at which a missing signal
  // is reported.
  for (int i = 0; i < 6; ++i) {
    now += 3000;
    src->m.mic_samples += 4800;
    src->m.sys_samples += 4800;
    ASSERT_TRUE(w.tick(now));
  }
  // The next recording: nothing delivered and no sound yet, 18 s after the first one's start.
  src->id = "/rec/session-2/zwei";
  src->m.mic_samples = src->m.sys_samples = 0;
  // These values would bring a no-signal event from a watcher that still took the recording for
  // its own. The empty event list therefore shows that the id is compared before anything is
  // reported.
  src->signal = false;
  now += 3000;
  EXPECT_FALSE(w.tick(now));
  EXPECT_EQ(events, std::vector<std::string>{});
}

TEST(CaptureWatcher, AMicrophoneThatNeverDeliversIsNoStallButSilenceIsNoSignal) {
  Ticks r;
  r.src->signal = false;
  for (int i = 0; i < 3; ++i) r.tick(0, 4800);
  EXPECT_EQ(r.take(), V{}) << "9 s: too early for the no-signal event";
  // The fourth tick reaches 12 s, so the limit lies above 9 s and no higher than 12 s.
  r.tick(0, 4800);
  EXPECT_EQ(r.take(), V{"rec-no-signal"});
  // The microphone counter has not moved for nine ticks by the end of this loop, yet no stall is
  // reported, because it never delivered anything to begin with.
  for (int i = 0; i < 5; ++i) r.tick(0, 4800);
  EXPECT_EQ(r.take(), V{}) << "sent once";
  r.src->signal = true;
  r.tick(0, 4800);
  EXPECT_EQ(r.take(), V{"rec-no-signal-cleared"});
}

TEST(CaptureWatcher, ASourceThatStopsAfterDeliveringStallsOnceAndRecoversOnce) {
  Ticks r;
  // One tick with samples from both sources marks them as seen, which a later stall depends on.
  r.tick(4800, 4800);
  r.tick(0, 4800);
  r.tick(0, 4800);
  EXPECT_EQ(r.take(), V{}) << "6 s without microphone samples is not yet a stall";
  // Together with the two ticks before, the microphone is now 12 s without samples; the stall is
  // announced once within these two ticks.
  r.tick(0, 4800);
  r.tick(0, 4800);
  EXPECT_EQ(r.take(), V{R"(rec-source-stalled {"mic":true,"sys":false})"});
  // A stalled source is no longer alive but stays seen: the first follows the current delivery,
  // the second remembers that there was any.
  EXPECT_FALSE(r.w.health().mic_alive);
  EXPECT_TRUE(r.w.health().mic_seen);
  r.tick(0, 4800);
  EXPECT_EQ(r.take(), V{});
  r.tick(4800, 4800);
  EXPECT_EQ(r.take(), V{"rec-source-recovered"});
}

TEST(CaptureWatcher, AFullDiskIsSaidAsTheWriteErrorAtOnceAndOnce) {
  Ticks r;
  r.tick(4800, 4800);
  r.src->failed.mic = "No space left on device";
  r.tick(0, 4800);
  // The cause is prefixed with the file it concerns and travels in the same event as an ordinary
  // stall, so a listener needs no second event name.
  EXPECT_EQ(
      r.take(),
      V{R"(rec-source-stalled {"error":"Aufnahme kann nicht gespeichert werden: mic.wav: No space left on device","mic":true,"sys":false})"})
      << "at the first tick, not after the stall limit, and with the cause";
  // These 15 s outlast the ordinary stall limit as well, so the time-based check must not announce
  // the same source again.
  for (int i = 0; i < 5; ++i) r.tick(0, 4800);
  EXPECT_EQ(r.take(), V{}) << "no second event while the disk stays full";
  r.src->failed.mic.reset();
  r.tick(4800, 4800);
  EXPECT_EQ(r.take(), V{"rec-source-recovered"});
}

TEST(CaptureWatcher, BothSourcesStoppingClearsTheOtherWarningsInTheSameTick) {
  Ticks r;
  r.src->signal = false;
  // Twelve seconds without signal raise the first warning; the silence value of 301 set next
  // raises the second.
  for (int i = 0; i < 4; ++i) r.tick(4800, 4800);
  r.src->silent = 301;
  r.tick(4800, 4800);
  EXPECT_EQ(r.take(), (V{"rec-no-signal", R"(rec-silence-warning {"countdownSecs":30})"}));
  // After 12 s without samples both sources stall. The stall comes first in the list, then the two
  // older warnings are withdrawn.
  for (int i = 0; i < 4; ++i) r.tick(0, 0);
  EXPECT_EQ(r.take(), (V{R"(rec-source-stalled {"mic":true,"sys":true})", "rec-no-signal-cleared",
                         "rec-silence-cleared"}));
}

TEST(CaptureWatcher, APausedRecordingNeverStalls) {
  Ticks r;
  r.tick(4800, 4800);
  r.src->m.state = RecordingState::Paused;
  // A full minute without samples, far beyond the stall limit, yet both counters are expected to
  // stand still during a pause.
  for (int i = 0; i < 20; ++i) r.tick(0, 0);
  EXPECT_EQ(r.take(), V{});
  EXPECT_TRUE(r.w.health().mic_alive);
}

TEST(CaptureWatcher, LongSilenceWarnsClearsAndFinallyEndsTheWatcher) {
  Ticks r;
  // Traces the limits: 299 is quiet, 300 warns, 310 does not repeat the warning, and 12 means
  // sound has returned and clears it.
  r.src->silent = 299;
  r.tick(1, 1);
  r.src->silent = 300;
  r.tick(1, 1);
  r.src->silent = 310;
  r.tick(1, 1);
  r.src->silent = 12;
  r.tick(1, 1);
  EXPECT_EQ(r.take(), (V{R"(rec-silence-warning {"countdownSecs":30})", "rec-silence-cleared"}));
  // Going straight to 329 warns anew, as the earlier warning was cleared. At 330, the 300 s limit
  // plus the 30 s countdown, the watcher sends its stop event and tick returns false.
  r.src->silent = 329;
  EXPECT_TRUE(r.tick(1, 1));
  r.src->silent = 330;
  EXPECT_FALSE(r.tick(1, 1));
  EXPECT_EQ(r.take(), (V{R"(rec-silence-warning {"countdownSecs":30})", "rec-auto-stop"}));
}

TEST(CaptureWatcher, AGapOfAMinuteIsSleepAndResetsTheClocksWithoutEvents) {
  LogCapture log;
  Ticks r;
  r.tick(4800, 4800);
  r.now += 600'000;  // ten minutes with the lid closed
  // 600 s of silence would otherwise be past the 330 s at which the watcher stops the recording,
  // so the gap has to be recognised before the silence is judged.
  r.src->silent = 600;
  r.src->signal = false;
  EXPECT_TRUE(r.tick(0, 0));
  EXPECT_EQ(r.take(), V{});
  EXPECT_EQ(r.src->resets, 1);
  // The 603 s are the 600 s added by hand plus the 3 s that tick adds itself.
  EXPECT_TRUE(
      log.contains("Watcher: 603 s Lücke zwischen Ticks — System schlief, Uhren zurückgesetzt"))
      << log.text();
}

TEST(CaptureWatcher, EndsWhenTheRecordingIsGoneAndWritesTheStatusLineEveryTenTicks) {
  LogCapture log;
  Ticks r;
  r.src->m.elapsed_seconds = 30;
  // Ten ticks add up to 1000 and 2000 samples. The 30 s in the line are the recording's own
  // elapsed time from its meta data, not the watcher's clock.
  for (int i = 0; i < 10; ++i) r.tick(100, 200);
  EXPECT_EQ(log.count("REC läuft "), 1u);
  EXPECT_TRUE(log.contains("REC läuft 30s — mic=1000 sys=2000 samples, still seit 0s, Recording"))
      << log.text();
  // Without a silence value the watcher ends even though the state still reads Recording.
  r.src->silent = std::nullopt;
  EXPECT_FALSE(r.tick(0, 0));
  r.src->m.state = RecordingState::Idle;
  EXPECT_FALSE(r.tick(0, 0));
}

TEST(CaptureWatcher, TheLoopSleepsThreeSecondsBeforeEveryTick) {
  auto src = std::make_shared<FakeSource>();
  std::int64_t now = 0;
  std::vector<std::int64_t> sleeps;
  int ticks = 0;
  // The loop reads this clock after each sleep. The third reading turns the recording idle, so the
  // third tick ends the loop; three recorded sleeps prove that a sleep comes before the first tick
  // too.
  capture_watcher::Clock clock{[&] {
                                 if (++ticks == 3) src->m.state = RecordingState::Idle;
                                 return now;
                               },
                               [&](std::chrono::milliseconds d) {
                                 sleeps.push_back(d.count());
                                 now += d.count();
                               }};
  Watcher w(src, {}, 0);
  capture_watcher::run(w, clock);
  EXPECT_EQ(sleeps, (std::vector<std::int64_t>{3000, 3000, 3000}));
}

}  // namespace
