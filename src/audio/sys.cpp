// System-audio capture: the "sys-capture" collector.
#include "audio/sys.hpp"

#include <algorithm>
#include <cmath>

#include "audio/core_audio.hpp"
#include "audio/recorder.hpp"
#include "core/log.hpp"
#include "core/thread_name.hpp"

namespace sys {
namespace {
constexpr const char* kTarget = "app_lib::audio::sys";
}

// After the tap's output is gone (the sound server restarted, the output removed) the collector
// opens the default output again, first after this long, then at doubling waits up to the
// longest; each try gives up after kReopenLimit, so that a stop waits for no more.
constexpr std::chrono::milliseconds kReopenFirst{1000};
constexpr std::chrono::milliseconds kReopenLongest{15'000};
constexpr std::chrono::milliseconds kReopenLimit{2000};

struct Collector {
  std::mutex stream_mutex;
  std::unique_ptr<core_audio::CoreAudioStream> stream;
  std::condition_variable idle_cv;  // wakes a collector that waits without a stream (stream_mutex)
  bool interrupted = false;         // stream_mutex
  std::optional<std::string> requested;
  std::vector<std::string> outputs;  // the outputs recorded, in order (stream_mutex)
  std::shared_ptr<platform::audio::Backend> backend;  // kept alive while the thread runs
  platform::audio::Clock* clock = nullptr;
  audio::ChunkSender chunks;
  audio::StopReceiver stop;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<recorder::PauseClock> pause_clock;  // none: the paused flag alone decides
  std::optional<platform::audio::Clock::Mono>
      begins_at;  // the instant the track's first sample stands for
  std::uint32_t rate = 0;
  std::atomic<std::uint64_t> taken{0};

  void interrupt() {
    {
      std::lock_guard lk(stream_mutex);
      interrupted = true;
      if (stream) stream->interrupt();
    }
    idle_cv.notify_all();
  }

  // Notes the output the stream records now, when it is another one than the last.
  void note_output() {
    std::lock_guard lk(stream_mutex);
    if (!stream) return;
    std::string name = stream->device_name();
    if (outputs.empty() || outputs.back() != name) outputs.push_back(std::move(name));
  }
  std::string label() {
    std::lock_guard lk(stream_mutex);
    std::string joined;
    for (auto& o : outputs) joined += (joined.empty() ? "" : " → ") + o;
    return label_for(requested, joined);
  }

  // Opens the default output again (the collector's thread); answers whether it runs. It
  // records at the track's rate whatever the output's is now (a server restarted at another
  // rate): the track's header, its mix and its other side stay at that rate.
  bool reopen() {
    const auto deadline = clock->mono() + kReopenLimit;
    auto cap = core_audio::CoreAudioCapture::create(*backend, deadline, rate);
    if (!cap) {
      MLOG_WARN(kTarget, "sys: the default output cannot be opened again: {}", cap.error());
      return false;
    }
    auto s = core_audio::CoreAudioCapture::stream(std::move(*cap), deadline);
    if (!s) {
      MLOG_WARN(kTarget, "sys: the default output cannot be opened again: {}", s.error());
      return false;
    }
    MLOG_INFO(kTarget, "sys: recording the default output '{}' again", (*s)->device_name());
    std::lock_guard lk(stream_mutex);
    stream = std::move(*s);
    return true;
  }

  void run() {
    using Mono = platform::audio::Clock::Mono;
    std::vector<float> buf, got(kChunkSamples);
    const std::vector<float> zeros(kChunkSamples, 0.0f);
    buf.reserve(kChunkSamples);
    const Mono started = clock->mono();
    auto last_delivery = started;
    bool in_gap = false;
    bool writer_gone = false;

    // A full chunk goes to the writer.
    auto send_full = [&] {
      if (buf.size() < kChunkSamples) return;
      if (!chunks.send(std::move(buf))) writer_gone = true;
      buf = std::vector<float>();
      buf.reserve(kChunkSamples);
    };
    auto append = [&](const float* p, std::size_t n) {
      while (n > 0 && !writer_gone) {
        std::size_t take = std::min(n, kChunkSamples - buf.size());
        buf.insert(buf.end(), p, p + take);
        p += take;
        n -= take;
        send_full();
      }
    };
    auto append_silence = [&](std::uint64_t n) {
      for (; n > 0 && !writer_gone;) {
        auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, kChunkSamples));
        append(zeros.data(), take);
        n -= take;
      }
    };
    // Of n samples whose first was captured at `first` (none: not known), the runs the track
    // keeps: with a pause clock those captured outside its pauses, whenever they arrive;
    // without one, all of them unless the recording is paused now.
    auto kept_runs = [&](std::optional<Mono> first,
                         std::size_t n) -> std::vector<std::pair<std::size_t, std::size_t>> {
      if (pause_clock && first) return pause_clock->unpaused_runs(*first, n, rate);
      if (paused->load(std::memory_order_acquire)) return {};
      return {{0, n}};
    };

    // The track's timeline: its first sample stands for the capture time `origin`, and
    // `covered` samples of that time have gone by since, each of them taken from the stream,
    // filled with silence, or left out as paused.
    std::optional<Mono> origin = begins_at;
    std::uint64_t covered = 0;
    bool begun = false;          // a piece with a capture time has been kept
    std::uint64_t left_out = 0;  // samples captured before the start
    std::uint64_t overlap = 0;   // samples still to leave out, captured before the track's end
    bool reopened = false;       // the next block is the first of a reopened output
    std::uint64_t base = 0;      // samples taken before the current stream's first
    auto track_end = [&] { return *origin + platform::audio::frames_duration(covered, rate); };
    // Brings the track up to capture time `to` with silence; answers the samples of time that
    // took (the paused ones included).
    auto silence_until = [&](Mono to) -> std::uint64_t {
      if (!origin) origin = started;
      const Mono end = track_end();
      if (to <= end) return 0;
      const auto n = platform::audio::frames_in(to - end, rate);
      for (auto [b, e] : kept_runs(end, static_cast<std::size_t>(n))) append_silence(e - b);
      covered += n;
      return n;
    };

    // The n samples just read from the ring (`got`), taken at ring position `position`, in
    // pieces that each follow on in capture time; before a piece the tap captured later than
    // the track has reached, silence stands for what it missed.
    auto keep = [&](std::size_t n, std::uint64_t position) {
      taken.fetch_add(n);
      auto& ctx = stream->context();
      for (std::size_t off = 0; off < n && !writer_gone;) {
        const std::uint64_t at = position + off;
        auto c = ctx.captured_from(at);
        std::size_t len = n - off;
        if (c && c->until - at < len) len = static_cast<std::size_t>(c->until - at);
        if (c && !begun && begins_at) {
          // The track begins at the start: what the tap captured before it is left out, and
          // silence stands for the time from it to the first audio.
          if (const auto lead = platform::audio::frames_in(*begins_at - c->at, rate); lead > 0) {
            const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(lead, len));
            left_out += skip;
            if (skip == lead)
              MLOG_INFO(kTarget, "sys: {} ms captured before the start left out",
                        left_out * 1000 / rate);
            off += skip;
            continue;
          }
          if (silence_until(c->at) > 0)
            MLOG_INFO(
                kTarget, "sys: first audio captured {} ms after the start — silence in its place",
                std::chrono::duration_cast<std::chrono::milliseconds>(c->at - *begins_at).count());
        } else if (c && !origin) {
          origin = c->at;
        } else if (c && (c->after_gap || in_gap || reopened)) {
          // Placed by its capture time alone: silence for what the track missed, what it
          // already has (an overlap with the output left, a fill that ran ahead) left out.
          if (auto filled = silence_until(c->at); filled > 0) {
            MLOG_INFO(kTarget, "sys: {} ms without audio from the output — silence in its place",
                      filled * 1000 / rate);
          } else if (c->at < track_end()) {
            overlap = platform::audio::frames_in(track_end() - c->at, rate);
            MLOG_INFO(kTarget, "sys: {} ms of the output's audio overlap the track — left out",
                      overlap * 1000 / rate);
          }
          reopened = false;
        } else if (c) {
          // The tap's estimate of its clock moved (the device's latency changed, its clock
          // drifts): the timeline follows, so that a later sleep is measured from where it stands.
          *origin += c->moved;
        }
        if (c && c->after_gap) note_output();  // the tap may have moved to another output
        in_gap = false;
        if (c) begun = true;
        if (overlap > 0) {
          const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(overlap, len));
          overlap -= skip;
          off += skip;
          continue;
        }
        for (auto [b, e] : kept_runs(c ? std::optional(c->at) : std::nullopt, len))
          append(got.data() + off + b, e - b);
        covered += len;
        off += len;
      }
      ctx.taken_up_to(position + n);
    };

    bool stopped = false;
    bool have_stream = true;
    auto backoff = kReopenFirst;
    Mono reopen_at{};
    while (!writer_gone) {
      if (stop.try_recv() || stop.closed()) {
        stopped = true;
        break;
      }
      if (!have_stream && clock->mono() >= reopen_at) {
        if (reopen()) {
          have_stream = true;
          reopened = true;
          base = taken.load();
          backoff = kReopenFirst;
          note_output();
        } else {
          backoff = std::min(backoff * 2, kReopenLongest);
          reopen_at = clock->mono() + backoff;
        }
      }
      if (have_stream) {
        std::size_t n = 0;
        auto r = stream->poll(got, n);
        if (r == core_audio::PollResult::Ended) {
          // Buffer pressure ends the track; an output gone is opened again, silence meanwhile.
          if (!stream->context().device_gone.load()) break;
          {
            std::lock_guard lk(stream_mutex);
            stream.reset();
          }
          have_stream = false;
          reopen_at = clock->mono() + backoff;
          MLOG_INFO(kTarget, "sys: the output is gone — opening the default output again");
          continue;
        }
        if (r == core_audio::PollResult::Ready) {
          last_delivery = clock->mono();
          keep(n, taken.load() - base);
          continue;
        }
      }
      // Nothing waits: a stream silent for long enough is filled up to a little before now
      // (before the wait, so that what arrives during it is taken first).
      const auto now = clock->mono();
      if (paused->load(std::memory_order_acquire) && !pause_clock) {
        in_gap = false;
        last_delivery = now;
      } else if (now - last_delivery >= kSilenceFillAfter) {
        if (!in_gap) {
          in_gap = true;
          MLOG_INFO(
              kTarget, "sys: no audio for {} ms — filling with silence",
              std::chrono::duration_cast<std::chrono::milliseconds>(now - last_delivery).count());
        }
        (void)silence_until(now - kFillLag);
      }
      if (have_stream) {
        stream->wait(*clock, kPollTimeout);
      } else {
        std::unique_lock lk(stream_mutex);
        clock->wait_for(lk, idle_cv, kPollTimeout,
                        [&] { return std::exchange(interrupted, false); });
      }
    }
    if (stopped && have_stream) {
      // What the tap captured before the stop still belongs to the track: the tap hands on what
      // the sound server still holds, and the ring is not drained after every fragment (less
      // than a second's worth waits there for the next wake).
      stream->end_capture();
      auto& ring = stream->context().ring;
      for (std::size_t left = ring.size(); left > 0 && !writer_gone;) {
        std::size_t n = ring.pop(std::span<float>(got.data(), std::min(kChunkSamples, left)));
        if (n == 0) break;
        left -= n;
        keep(n, taken.load() - base);
      }
    }
    // Stopped while the output slept or was gone: the track lasts until now all the same.
    if (stopped && (in_gap || !have_stream)) (void)silence_until(clock->mono());
    if (!buf.empty() && !writer_gone) (void)chunks.send(std::move(buf));
    MLOG_INFO(kTarget, "sys capture thread exiting");
    {
      std::lock_guard lk(stream_mutex);
      stream.reset();
    }
    stop.close();
    chunks.reset();
  }
};

std::string label_for(const std::optional<std::string>& requested, const std::string& output) {
  const std::string source = "Monitor of " + output;
  if (!requested || requested->empty()) return source + " (global)";
  return source + " (ref: " + *requested + ")";
}

SysHandle::SysHandle(SysHandle&&) noexcept = default;
SysHandle& SysHandle::operator=(SysHandle&& o) noexcept {
  if (this != &o) {
    release();
    stop_ = std::move(o.stop_);
    collector_ = std::move(o.collector_);
    label_ = std::move(o.label_);
    sample_rate_ = o.sample_rate_;
  }
  return *this;
}
SysHandle::~SysHandle() { release(); }

std::string SysHandle::label() const { return collector_ ? collector_->label() : label_; }

std::uint64_t SysHandle::samples_taken() const { return collector_ ? collector_->taken.load() : 0; }

void SysHandle::release() {
  stop_.reset();
  if (collector_) {
    collector_->interrupt();
    collector_.reset();
  }
}

std::expected<SysHandle, std::string> start(std::shared_ptr<platform::audio::Backend> backend,
                                            const std::optional<std::string>& requested,
                                            audio::ChunkSender chunks,
                                            std::shared_ptr<std::atomic<bool>> paused,
                                            std::shared_ptr<recorder::PauseClock> pause_clock,
                                            platform::audio::Clock::Mono deadline,
                                            std::optional<platform::audio::Clock::Mono> begins_at) {
  // A failure after the deadline is the time limit's, whatever the step that ran out said.
  auto failed = [&](const std::string& error) {
    return std::unexpected(backend->clock().mono() >= deadline ? std::string(kStartTimedOut)
                                                               : error);
  };
  if (backend->clock().mono() >= deadline) return std::unexpected(std::string(kStartTimedOut));
  auto cap = core_audio::CoreAudioCapture::create(*backend, deadline);
  if (!cap) return failed(cap.error());
  const std::string output = cap->device_name();
  auto stream = core_audio::CoreAudioCapture::stream(std::move(*cap), deadline);
  if (!stream) return failed(stream.error());
  auto [stop_tx, stop_rx] = audio::stop_channel();
  auto c = std::make_shared<Collector>();
  c->rate = (*stream)->sample_rate();
  c->stream = std::move(*stream);
  c->clock = &backend->clock();
  c->backend = backend;
  c->chunks = std::move(chunks);
  c->stop = std::move(stop_rx);
  c->paused = std::move(paused);
  c->pause_clock = std::move(pause_clock);
  c->begins_at = begins_at;
  c->requested = requested;
  c->outputs.push_back(output);
  SysHandle h;
  h.label_ = label_for(requested, output);
  h.sample_rate_ = c->rate;
  std::string error;
  if (!threads::spawn_named(
          "sys-capture", [c] { c->run(); }, &error))
    return std::unexpected(error);
  h.stop_ = std::move(stop_tx);
  h.collector_ = std::move(c);
  return h;
}

}  // namespace sys
