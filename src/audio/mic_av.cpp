// Microphone capture with the "mic-supervisor" thread.
#include "audio/mic_av.hpp"

#include <cmath>

#include "audio/recorder.hpp"
#include "core/log.hpp"
#include "core/thread_name.hpp"

namespace mic_av {
namespace {

constexpr const char* kTarget = "app_lib::audio::mic_av";
constexpr std::uint32_t kTapFrames = 4096;

using platform::audio::Backend;
using platform::audio::Clock;

// Where the microphone track stands against the stream's own timing, shared by every engine of
// one capture. The track's first sample stands for the instant `origin`; `sent` samples (fills
// included) have been handed on since. After a rebuild the new engine's first buffer says when
// it was captured, and the track is brought to exactly that point: the gap is filled with
// zeros, an overlap dropped. Measured against the capture times, the error of one rebuild does
// not carry into the next one, however many there are. A track given the instant it begins at
// is brought there by its first buffer the same way.
struct Timeline {
  std::mutex mutex;
  bool anchored = false;
  Clock::Mono origin{};
  std::uint64_t sent = 0;
  std::uint64_t trim = 0;  // samples still to drop after a rebuild found the track ahead
};

struct TapState {
  audio::ChunkSender chunks;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<recorder::PauseClock> pause_clock;
  std::shared_ptr<Timeline> timeline;
  bool realign = false;   // the first buffer of a rebuilt engine brings the track in step
  bool at_start = false;  // ... and that of the first engine, when the track's start is fixed
  std::uint32_t session_rate = 0;
  Resampler resampler;
  Clock* clock = nullptr;

  // Hands on one block captured at `captured` (its first sample), in step with the timeline.
  void pass(std::vector<float> block, Clock::Mono captured) {
    std::lock_guard lk(timeline->mutex);
    auto& t = *timeline;
    if (!t.anchored) {
      t.anchored = true;
      t.origin = captured;
    } else if (realign) {
      realign = false;
      // Samples of unpaused time from the origin to this buffer; a buffer captured before the
      // origin (a first one that began before the start) is ahead by its lead.
      std::uint64_t expected = 0, lead = 0;
      if (captured >= t.origin) {
        auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(captured - t.origin);
        const std::chrono::milliseconds paused(
            pause_clock ? pause_clock->paused_ms_between(t.origin, captured) : 0);
        expected = platform::audio::frames_in(since - paused, session_rate);
      } else {
        lead = platform::audio::frames_in(t.origin - captured, session_rate);
      }
      const auto ms = [&](std::uint64_t n) {
        return n * 1000 / std::max<std::uint32_t>(1, session_rate);
      };
      if (expected > t.sent) {
        std::uint64_t fill = expected - t.sent;
        if (at_start)
          MLOG_INFO(kTarget,
                    "mic: first audio captured {} ms after the start — silence in its place",
                    ms(fill));
        else
          MLOG_INFO(kTarget, "mic: {} ms Ausfall mit Stille aufgefüllt (Zeitachse bleibt synchron)",
                    ms(fill));
        const std::size_t max_block = std::max<std::size_t>(1, session_rate);
        while (fill > 0) {
          auto len = static_cast<std::size_t>(std::min<std::uint64_t>(fill, max_block));
          if (!chunks.send(std::vector<float>(len, 0.0f))) break;
          fill -= len;
          t.sent += len;
        }
      } else {
        t.trim = t.sent - expected + lead;
        if (at_start && t.trim > 0)
          MLOG_INFO(kTarget, "mic: {} ms captured before the start left out", ms(t.trim));
      }
    }
    if (t.trim > 0) {
      auto drop = static_cast<std::size_t>(std::min<std::uint64_t>(t.trim, block.size()));
      block.erase(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(drop));
      t.trim -= drop;
      if (block.empty()) return;
    }
    t.sent += block.size();
    (void)chunks.send(std::move(block));
  }
};

struct RunningEngine {
  std::unique_ptr<platform::audio::InputEngine> engine;
  std::uint32_t session_rate = 0;
  std::uint32_t hardware_rate = 0;
  std::shared_ptr<TapState> tap;

  void teardown() {
    if (!engine) return;
    if (auto r = engine->remove_tap(); !r)
      MLOG_WARN(kTarget, "remove_tap_on_bus failed: {}", r.error());
    engine->stop();
    engine.reset();
    tap.reset();
  }
};

struct Report {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::expected<std::uint32_t, std::string>> result;
  bool ended = false;
};

}  // namespace

void Shared::wake() {
  {
    std::lock_guard lk(mutex);
    woken = true;
  }
  cv.notify_all();
}

void Resampler::reset(std::uint32_t new_input_rate) {
  step = static_cast<double>(new_input_rate) / static_cast<double>(output_rate);
  position = 1.0;
  input_rate = new_input_rate;
  last_sample = 0.0f;
}

std::vector<float> Resampler::process(const std::vector<float>& block) {
  if (input_rate == output_rate) return block;
  if (block.empty()) return {};
  std::size_t n = block.size();
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(static_cast<double>(n) / step) + 2);
  auto e = [&](std::size_t i) { return i == 0 ? last_sample : block[i - 1]; };
  double p = position;
  while (p < static_cast<double>(n)) {
    auto j = static_cast<std::size_t>(std::floor(p));
    float f = static_cast<float>(p - static_cast<double>(j));
    out.push_back((1.0f - f) * e(j) + f * e(j + 1));
    p += step;
  }
  position = p - static_cast<double>(n);
  last_sample = block.back();
  return out;
}

std::vector<float> downmix_mono(const platform::audio::PcmBuffer& b) {
  if (b.frame_length == 0 || b.channel_data.empty() || b.channel_data[0].data() == nullptr)
    return {};
  std::vector<float> out;
  if (b.stride >= 2) {
    const auto& d = b.channel_data[0];
    std::size_t frames = std::min<std::size_t>(b.frame_length, d.size() / b.stride);
    out.resize(frames);
    float inv = 1.0f / static_cast<float>(b.stride);
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0.0f;
      for (std::size_t c = 0; c < b.stride; ++c) sum += d[f * b.stride + c];
      out[f] = sum * inv;
    }
    return out;
  }
  const auto& c0 = b.channel_data[0];
  std::size_t frames = std::min<std::size_t>(b.frame_length, c0.size());
  out.assign(c0.begin(), c0.begin() + static_cast<std::ptrdiff_t>(frames));
  if (b.channel_data.size() == 1) return out;
  std::size_t k = 1;
  for (std::size_t ch = 1; ch < b.channel_data.size(); ++ch) {
    const auto& d = b.channel_data[ch];
    if (d.data() == nullptr) continue;
    ++k;
    std::size_t m = std::min(d.size(), frames);
    for (std::size_t i = 0; i < m; ++i) out[i] += d[i];
  }
  float inv = 1.0f / static_cast<float>(k);
  for (float& s : out) s *= inv;
  return out;
}

std::string current_input_name(Backend& backend, std::uint32_t rate) {
  if (auto n = backend.default_input_name()) return *n;
  return "System default (" + std::to_string(rate) + " Hz, 1 ch)";
}

// The microphone as the messages name it: by the description of its source.
std::string input_text(const std::optional<std::string>& description) {
  return description ? "the microphone „" + *description + "“" : "the microphone";
}

struct Supervisor {
  std::shared_ptr<Backend> backend;
  std::shared_ptr<Shared> shared;
  audio::ChunkSender chunks;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<recorder::PauseClock> pause_clock;
  std::shared_ptr<Timeline> timeline = std::make_shared<Timeline>();
  bool start_fixed = false;  // the timeline's origin is the instant the track begins at
  std::shared_ptr<Report> report;
  std::thread thread;
  std::atomic<bool> finished{false};
  std::mutex finish_mutex;
  std::condition_variable finish_cv;
  std::optional<std::string> requested;  // the input the user chose (none: the default)
  std::mutex input_mutex;
  std::optional<std::string> input;  // the source of the last engine, for the start messages
  bool fell_back = false;            // input_mutex: the chosen input was not there

  std::optional<std::string> input_description() {
    std::lock_guard lk(input_mutex);
    return input;
  }
  // The input chosen while another one is recorded in its place.
  std::optional<std::string> fell_back_from() {
    std::lock_guard lk(input_mutex);
    return fell_back ? requested : std::nullopt;
  }

  Clock& clock() { return backend->clock(); }

  std::expected<RunningEngine, std::string> start_engine(bool restart, std::uint32_t prev_session,
                                                         std::chrono::milliseconds limit) {
    RunningEngine running;
    running.engine = backend->new_input_engine(requested);
    const auto description = running.engine->description();
    const bool instead = requested && description && *description != *requested;
    {
      std::lock_guard lk(input_mutex);
      input = description;
      if (instead && !fell_back)
        MLOG_WARN(kTarget,
                  "microphone „{}“ is not there — recording the default input „{}“ instead",
                  *requested, *description);
      else if (!instead && fell_back && description)
        MLOG_INFO(kTarget, "microphone „{}“ is back — recording it again", *description);
      if (description) fell_back = instead;
    }
    auto out = running.engine->output_format();
    double rate_f =
        out.sample_rate > 0 ? out.sample_rate : running.engine->input_format().sample_rate;
    auto rate = rate_f > 0 ? static_cast<std::uint32_t>(rate_f) : 0u;
    std::uint32_t channels = out.channels;
    if (rate == 0 || channels == 0) {
      const std::string format =
          " (" + std::to_string(rate) + " Hz, " + std::to_string(channels) + " ch)";
      if (auto why = running.engine->server_unreachable(); !description && why)
        return std::unexpected(
            "no microphone: the sound server (PulseAudio/PipeWire) cannot be reached (" + *why +
            ") — start the desktop's sound service or sign in again");
      if (!description)
        return std::unexpected(
            "no microphone: the sound server (PulseAudio/PipeWire) has no default input source" +
            format +
            " — connect one or choose it under Input in the desktop's sound settings; no "
            "permission is involved");
      return std::unexpected(input_text(description) + " reports no audio format" + format +
                             " — choose another input in the desktop's sound settings");
    }
    std::uint32_t session = restart ? prev_session : rate;
    MLOG_INFO(kTarget, "microphone: hardware {} Hz / {} ch → session {} Hz mono", rate, channels,
              session);
    auto tap = std::make_shared<TapState>();
    tap->chunks = chunks;
    tap->shared = shared;
    tap->paused = paused;
    tap->pause_clock = pause_clock;
    tap->timeline = timeline;
    tap->realign = restart || start_fixed;
    tap->at_start = !restart && start_fixed;
    tap->session_rate = session;
    tap->resampler = Resampler(session);
    tap->clock = &clock();
    auto installed =
        running.engine->install_tap(kTapFrames, [tap](const platform::audio::PcmBuffer& buf) {
          const auto delivered = tap->clock->mono();
          tap->shared->last_audio.store(tap->clock->wall_ms());
          // With a pause clock a pause takes out what was captured while it lasted (below);
          // without one, what arrives while the flag is set.
          if (!tap->pause_clock && tap->paused->load(std::memory_order_acquire)) return;
          auto mono = downmix_mono(buf);
          if (mono.empty()) return;
          // The buffer's first sample was captured one buffer length before it arrived (the
          // stream's latency is the same for every engine and cancels out).
          const double buf_rate = buf.sample_rate > 0 ? buf.sample_rate : tap->session_rate;
          const auto captured =
              buf.capture_time
                  ? *buf.capture_time
                  : delivered - std::chrono::duration_cast<Clock::Mono::duration>(
                                    std::chrono::duration<double>(mono.size() / buf_rate));
          if (buf.sample_rate > 0) {
            auto r = static_cast<std::uint32_t>(buf.sample_rate);
            if (r != 0 && r != tap->resampler.input_rate) {
              MLOG_INFO(kTarget,
                        "mic input rate changed {} Hz → {} Hz (resampling to session {} Hz)",
                        tap->resampler.input_rate, r, tap->resampler.output_rate);
              tap->resampler.reset(r);
            }
          }
          auto hand_on = [&](std::vector<float> block, Clock::Mono first) {
            // At the session rate the block goes on as it is (no copy).
            auto out = tap->resampler.input_rate == tap->resampler.output_rate
                           ? std::move(block)
                           : tap->resampler.process(block);
            if (!out.empty()) tap->pass(std::move(out), first);
          };
          if (!tap->pause_clock) return hand_on(std::move(mono), captured);
          auto runs = tap->pause_clock->unpaused_runs(captured, mono.size(),
                                                      static_cast<std::uint32_t>(buf_rate));
          if (runs.size() == 1 && runs[0].first == 0 && runs[0].second == mono.size())
            return hand_on(std::move(mono), captured);
          for (auto [b, e] : runs)
            hand_on(std::vector<float>(mono.begin() + static_cast<std::ptrdiff_t>(b),
                                       mono.begin() + static_cast<std::ptrdiff_t>(e)),
                    captured + std::chrono::duration_cast<Clock::Mono::duration>(
                                   std::chrono::duration<double>(b / buf_rate)));
        });
    if (!installed) {
      MLOG_ERROR(kTarget, "install_tap_on_bus failed: {}", installed.error());
      return std::unexpected("install_tap_on_bus: " + installed.error());
    }
    if (auto started = running.engine->start(limit); !started) {
      (void)running.engine->remove_tap();
      return std::unexpected(input_text(description) + " did not start: " + started.error());
    }
    shared->last_audio.store(clock().wall_ms());
    running.session_rate = session;
    running.hardware_rate = rate;
    running.tap = std::move(tap);
    return running;
  }

  void send_report(std::expected<std::uint32_t, std::string> r) {
    {
      std::lock_guard lk(report->mutex);
      report->result = std::move(r);
    }
    report->cv.notify_all();
  }

  void run() {
    auto observer = backend->add_configuration_observer([s = shared] {
      MLOG_INFO(kTarget,
                "microphone configuration changed (audio route switched) — rebuilding mic");
      s->route_changed.store(true);
      s->wake();
    });
    std::optional<RunningEngine> engine;
    {
      auto first = start_engine(false, 0, kEngineStartLimit);
      if (!first) {
        send_report(std::unexpected(first.error()));
        backend->remove_configuration_observer(observer);
        end();
        return;
      }
      engine = std::move(*first);
    }
    const std::uint32_t session = engine->session_rate;
    send_report(session);
    std::chrono::milliseconds backoff(1000);
    std::uint64_t outage_start = shared->last_audio.load();

    while (!shared->stop.load()) {
      {
        std::unique_lock lk(shared->mutex);
        clock().wait_for(lk, shared->cv, backoff, [&] { return shared->woken; });
        shared->woken = false;
      }
      if (shared->stop.load()) break;
      bool changed = shared->route_changed.exchange(false);
      if (engine) {
        bool is_paused = paused->load(std::memory_order_acquire);
        if (!changed) {
          if (is_paused) {
            backoff = std::chrono::milliseconds(1000);
            continue;
          }
          std::uint64_t now = clock().wall_ms();
          std::uint64_t last = shared->last_audio.load();
          std::uint64_t gap = now > last ? now - last : 0;
          if (gap <= kStallMs) {
            backoff = std::chrono::milliseconds(1000);
            continue;
          }
          MLOG_WARN(kTarget, "mic delivered no audio for {} ms — engine died silently, rebuilding",
                    gap);
        }
        outage_start = shared->last_audio.load();
        engine->teardown();
        engine.reset();
      }
      // Rebuild attempt.
      shared->last_audio.store(clock().wall_ms());
      auto next = start_engine(true, session, std::chrono::milliseconds(kStartLimit));
      if (!next) {
        backoff = std::min<std::chrono::milliseconds>(backoff * 2, kMaxBackoff);
        MLOG_WARN(kTarget, "mic engine restart failed: {} (retrying in {}s)", next.error(),
                  std::chrono::duration_cast<std::chrono::seconds>(backoff).count());
        continue;
      }
      engine = std::move(*next);
      std::uint32_t n = shared->restarts.fetch_add(1) + 1;
      std::uint64_t now = clock().wall_ms();
      std::uint64_t outage = now > outage_start ? now - outage_start : 0;
      MLOG_INFO(kTarget,
                "mic engine restarted (#{}) — now '{}' at {} Hz → session {} Hz (Ausfall {} ms)", n,
                input_description().value_or(current_input_name(*backend, session)),
                engine->hardware_rate, session, outage);
      // The new engine's first buffer brings the track in step (TapState::pass).
      backoff = std::chrono::milliseconds(1000);
    }
    if (engine) engine->teardown();
    backend->remove_configuration_observer(observer);
    end();
  }

  void end() {
    chunks.reset();
    {
      std::lock_guard lk(report->mutex);
      report->ended = true;
    }
    report->cv.notify_all();
    {
      std::lock_guard lk(finish_mutex);
      finished.store(true);
    }
    finish_cv.notify_all();
  }

  // Stops the supervisor; waits for it, or at most `limit` when given (a thread that does not end
  // in that time is left to end by itself), of the backend's clock or, with `real_time`, of the
  // machine's (a release waits for the system, whatever clock the backend keeps).
  void stop_and_wait(std::optional<std::chrono::milliseconds> limit, bool real_time = false) {
    shared->stop.store(true);
    shared->wake();
    if (!thread.joinable()) return;
    if (limit) {
      std::unique_lock lk(finish_mutex);
      auto ended = [&] { return finished.load(); };
      bool done = real_time ? finish_cv.wait_for(lk, *limit, ended)
                            : clock().wait_for(lk, finish_cv, *limit, ended);
      lk.unlock();
      if (!done) {
        thread.detach();
        return;
      }
    }
    thread.join();
  }
};

MicHandle::MicHandle(MicHandle&&) noexcept = default;
MicHandle& MicHandle::operator=(MicHandle&& o) noexcept {
  if (this != &o) {
    release();
    device_name_ = std::move(o.device_name_);
    fell_back_ = std::move(o.fell_back_);
    sample_rate_ = o.sample_rate_;
    sup_ = std::move(o.sup_);
  }
  return *this;
}
MicHandle::~MicHandle() { release(); }

std::uint32_t MicHandle::restarts() const { return sup_ ? sup_->shared->restarts.load() : 0; }

void MicHandle::release() {
  if (!sup_) return;
  auto sup = std::move(sup_);
  sup->stop_and_wait(kReleaseLimit, true);
  MLOG_INFO(kTarget, "microphone stopped ({} restart(s) during session)",
            sup->shared->restarts.load());
}

std::expected<MicHandle, std::string> start(std::shared_ptr<Backend> backend,
                                            const std::optional<std::string>& requested,
                                            audio::ChunkSender chunks,
                                            std::shared_ptr<std::atomic<bool>> paused,
                                            std::shared_ptr<recorder::PauseClock> pause_clock,
                                            Clock::Mono deadline,
                                            std::optional<Clock::Mono> begins_at) {
  auto timed_out = [](const std::optional<std::string>& description) {
    return input_text(description) +
           " did not start within 10s — the sound server (PulseAudio/PipeWire) did not answer or "
           "the device "
           "is busy; no permission is involved";
  };
  if (backend->clock().mono() >= deadline)
    return std::unexpected(timed_out(std::nullopt));  // no time left
  auto sup = std::make_shared<Supervisor>();
  sup->backend = backend;
  sup->shared = std::make_shared<Shared>(backend->clock().wall_ms());
  sup->chunks = std::move(chunks);
  sup->paused = std::move(paused);
  sup->pause_clock = std::move(pause_clock);
  sup->requested = requested;
  if (begins_at) {
    sup->timeline->anchored = true;
    sup->timeline->origin = *begins_at;
    sup->start_fixed = true;
  }
  sup->report = std::make_shared<Report>();
  try {
    sup->thread = std::thread([s = sup] {
      threads::set_name("mic-supervisor");
      s->run();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  auto report = sup->report;
  std::optional<std::expected<std::uint32_t, std::string>> result;
  {
    std::unique_lock lk(report->mutex);
    auto& clock = backend->clock();
    clock.wait_until(lk, report->cv, platform::audio::wait_end(clock, kStartLimit, deadline),
                     [&] { return report->result.has_value() || report->ended; });
    result = report->result;
  }
  if (!result || !*result) {
    // A supervisor stuck in a hanging start must not hold up the caller beyond the limits.
    sup->stop_and_wait(kSupervisorEndLimit);
    if (!result) return std::unexpected(timed_out(sup->input_description()));
    return std::unexpected(result->error());
  }
  MicHandle h;
  h.sample_rate_ = **result;
  // The track is named after the input it records.
  h.device_name_ = sup->input_description().value_or(current_input_name(*backend, h.sample_rate_));
  h.fell_back_ = sup->fell_back_from();
  h.sup_ = std::move(sup);
  return h;
}

}  // namespace mic_av
