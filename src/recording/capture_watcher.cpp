/*
 * Watches one recording through periodic ticks and turns what it reads into events, each condition
 * being announced once when it begins and once when it clears. A tick first decides whether the
 * watcher still has a recording to look at, then whether the clocks can be trusted, then updates
 * the progress of both tracks and judges stall, missing signal and silence in that order. The
 * flags kept between ticks make the events edge-triggered, so one Watcher has to see its ticks in
 * sequence from a single thread. It only sends events: even the auto-stop is a message, after
 * which the loop ends.
 */
#include "recording/capture_watcher.hpp"

#include <thread>

#include "core/log.hpp"

namespace capture_watcher {
namespace {
constexpr const char* kLog = "app_lib::capture_watcher";

class ManagerSource final : public Source {
 public:
  explicit ManagerSource(std::shared_ptr<recorder::RecordingManager> m) : m_(std::move(m)) {}
  recorder::RecordingMeta meta() override { return m_->meta(); }
  std::optional<std::uint64_t> silent_secs() override { return m_->silent_secs(); }
  std::optional<bool> ever_had_signal() override { return m_->ever_had_signal(); }
  void reset_silence() override { m_->reset_silence(); }
  recorder::RecordingManager::WriteErrors write_errors() override { return m_->write_errors(); }
  std::optional<std::string> recording_id() override {
    auto folder = m_->active_folder();
    if (!folder) return std::nullopt;
    return folder->string();
  }

 private:
  std::shared_ptr<recorder::RecordingManager> m_;
};

// A track is alive while its count grew less than 10 s ago: progress at 50000 is alive at 59999
// and dead at 60000. A clock set back gives a negative distance, which counts as 0.
bool alive(std::int64_t now, std::int64_t progress) {
  auto d = now - progress;
  if (d < 0) d = 0;
  return d < Watcher::kAliveMs;
}
}  // namespace

std::shared_ptr<Source> manager_source(std::shared_ptr<recorder::RecordingManager> manager) {
  return std::make_shared<ManagerSource>(std::move(manager));
}

// Both progress clocks begin at the start time, so a track that has delivered nothing yet still
// counts as alive for the first 10 s.
Watcher::Watcher(std::shared_ptr<Source> source, Emit emit, std::int64_t start_ms,
                 std::optional<std::string> recording)
    : source_(std::move(source)),
      emit_(std::move(emit)),
      start_ms_(start_ms),
      recording_(std::move(recording)),
      last_tick_ms_(start_ms),
      mic_progress_ms_(start_ms),
      sys_progress_ms_(start_ms) {}

bool Watcher::tick(std::int64_t now) {
  auto send = [&](const char* event, const nlohmann::json& payload) {
    try {
      if (emit_) emit_(event, payload);
    } catch (...) {
      // An event that cannot be sent is dropped; the watcher goes on.
    }
  };

  auto meta = source_->meta();
  if (meta.state == recorder::RecordingState::Idle) return false;
  // The recording it was started for has ended and another one runs: that one has its own.
  if (recording_ && source_->recording_id() != recording_) return false;
  auto silent = source_->silent_secs();
  if (!silent) return false;

  auto gap = now - last_tick_ms_;
  if (gap < 0) gap = 0;
  last_tick_ms_ = now;
  // With ticks about 3 s apart, a gap of 60 s means the process did not run. Without this branch
  // both tracks would look dead at once and the silent time could trigger the auto-stop. The tick
  // ends here, before the counts are read, so the next one judges with fresh clocks.
  if (gap >= kSleepGapMs) {
    MLOG_INFO(kLog, "Watcher: {} s Lücke zwischen Ticks — System schlief, Uhren zurückgesetzt",
              gap / 1000);
    source_->reset_silence();
    mic_progress_ms_ = now;
    sys_progress_ms_ = now;
    return true;
  }

  if (meta.mic_samples > mic_count_) {
    mic_count_ = meta.mic_samples;
    mic_progress_ms_ = now;
  }
  if (meta.sys_samples > sys_count_) {
    sys_count_ = meta.sys_samples;
    sys_progress_ms_ = now;
  }
  // A pause keeps both clocks fresh, so standing counts raise no stall and each track has its full
  // 10 s again after resuming.
  if (meta.state == recorder::RecordingState::Paused) {
    mic_progress_ms_ = now;
    sys_progress_ms_ = now;
  }

  health_.mic_alive = alive(now, mic_progress_ms_);
  health_.sys_alive = alive(now, sys_progress_ms_);
  health_.mic_seen = mic_count_ > 0;
  health_.sys_seen = sys_count_ > 0;
  const auto& h = health_;

  ++ticks_;
  if (ticks_ % 10 == 0)
    MLOG_INFO(kLog, "REC läuft {}s — mic={} sys={} samples, still seit {}s, {}",
              meta.elapsed_seconds, meta.mic_samples, meta.sys_samples, *silent,
              recorder::debug_name(meta.state));

  // A track that cannot be written (a full disk) stops its count as well; the user is told the
  // write error itself, not a silent source.
  const auto failed = source_->write_errors();
  // Setting `stalled_` here as well keeps the general stall branch below from sending a second
  // event for the same failure. Once the errors are gone and the tracks deliver, that branch sends
  // the recovery.
  if ((failed.mic || failed.sys) && !write_failed_) {
    write_failed_ = true;
    stalled_ = true;
    std::string text = "Aufnahme kann nicht gespeichert werden: ";
    if (failed.mic) text += "mic.wav: " + *failed.mic;
    if (failed.mic && failed.sys) text += "; ";
    if (failed.sys) text += "sys.wav: " + *failed.sys;
    MLOG_WARN(kLog, "{}", text);
    send("rec-source-stalled",
         {{"mic", failed.mic.has_value()}, {"sys", failed.sys.has_value()}, {"error", text}});
  } else if (!failed.mic && !failed.sys && write_failed_) {
    write_failed_ = false;
  }

  const bool mic_lost = !h.mic_alive && h.mic_seen;
  const bool sys_lost = !h.sys_alive && h.sys_seen;
  const bool none_alive = !h.mic_alive && !h.sys_alive;
  // One dead track counts only if it delivered before: with mic alive and sys at 0 samples since
  // the start there is no stall, but sys stopping after 48000 samples is one. Both dead is a stall
  // in any case.
  const bool stalled =
      write_failed_ || none_alive || (h.mic_alive != h.sys_alive && (mic_lost || sys_lost));
  if (stalled && !stalled_) {
    stalled_ = true;
    MLOG_WARN(kLog, "Capture ausgefallen — {} (mic={} samples, sys={} samples)", h.debug_text(),
              mic_count_, sys_count_);
    send("rec-source-stalled", {{"mic", none_alive || mic_lost}, {"sys", none_alive || sys_lost}});
  } else if (!stalled && stalled_) {
    stalled_ = false;
    MLOG_INFO(kLog, "Capture liefert wieder Daten");
    send("rec-source-recovered", nullptr);
  }

  const bool any_alive = h.mic_alive || h.sys_alive;
  // An unknown answer counts as signal, so no warning rests on missing data.
  const bool signal = source_->ever_had_signal().value_or(true);
  if (any_alive && !signal) {
    if (now - start_ms_ >= kNoSignalMs && !no_signal_) {
      no_signal_ = true;
      send("rec-no-signal", nullptr);
    }
  } else if (no_signal_) {
    no_signal_ = false;
    send("rec-no-signal-cleared", nullptr);
  }

  // Silence is judged only while a track delivers; otherwise the stall is the message and a
  // standing silence warning is withdrawn. The warning at 300 s announces 30 s, which leads to the
  // auto-stop at 330 s.
  if (any_alive) {
    if (*silent >= kAutoStopSecs) {
      send("rec-auto-stop", nullptr);
      return false;
    }
    if (*silent < kSilenceWarnSecs) {
      if (silence_) {
        silence_ = false;
        send("rec-silence-cleared", nullptr);
      }
    } else if (!silence_) {
      silence_ = true;
      send("rec-silence-warning", {{"countdownSecs", 30}});
    }
  } else if (silence_) {
    silence_ = false;
    send("rec-silence-cleared", nullptr);
  }
  return true;
}

std::int64_t wall_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : ms;
}

Clock system_clock() {
  return Clock{wall_ms, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

void run(Watcher& watcher, const Clock& clock) {
  constexpr std::chrono::milliseconds kPause{3000};
  clock.sleep(kPause);
  while (watcher.tick(clock.now_ms())) clock.sleep(kPause);
}

void spawn(const shell::AppHandle& app, std::shared_ptr<recorder::RecordingManager> manager,
           std::int64_t start_ms) {
  // The id is read before the task is spawned: read inside it, a quick stop and restart could tie
  // this watcher to the next recording.
  auto source = manager_source(std::move(manager));
  // The recording running now is this watcher's; taken here, right after its start.
  auto recording = source->recording_id();
  app.spawn_task("capture-watcher", [app, source, start_ms, recording] {
    Watcher w(
        source, [app](const std::string& e, const nlohmann::json& p) { app.emit(e, p); }, start_ms,
        recording);
    run(w, system_clock());
  });
}

}  // namespace capture_watcher
