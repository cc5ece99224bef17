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

struct TapState {
  audio::ChunkSender chunks;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<std::atomic<bool>> paused;
  // Closed until the outage fill has been sent. Audio that arrives meanwhile is held back and
  // sent right after the fill, so nothing the new engine hears is lost and the order stays.
  std::atomic<bool> gate_open{false};
  std::mutex held_mutex;
  std::vector<std::vector<float>> held;
  std::size_t held_samples = 0;
  std::size_t held_limit = 0;  // at most this many samples are held (30 s at the session rate)

  // Sends a block at once, or holds it back while the gate is closed.
  void pass(std::vector<float> block) {
    if (!gate_open.load(std::memory_order_acquire)) {
      std::lock_guard lk(held_mutex);
      if (!gate_open.load(std::memory_order_relaxed)) {
        if (held_samples + block.size() <= held_limit) {
          held_samples += block.size();
          held.push_back(std::move(block));
        }
        return;
      }
    }
    (void)chunks.send(std::move(block));
  }
  // Sends what was held back and lets the new engine's audio through from now on.
  void open_gate() {
    std::lock_guard lk(held_mutex);
    for (auto& block : held) (void)chunks.send(std::move(block));
    held.clear();
    held_samples = 0;
    gate_open.store(true, std::memory_order_release);
  }
  Resampler resampler;
  Clock* clock = nullptr;
};

struct RunningEngine {
  std::unique_ptr<platform::audio::InputEngine> engine;
  std::uint32_t session_rate = 0;
  std::uint32_t hardware_rate = 0;
  std::shared_ptr<TapState> tap;

  void teardown() {
    if (!engine) return;
    if (auto r = engine->remove_tap(); !r) MLOG_WARN(kTarget, "remove_tap_on_bus failed: {}", r.error());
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
  if (b.frame_length == 0 || b.channel_data.empty() || b.channel_data[0].data() == nullptr) return {};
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

struct Supervisor {
  std::shared_ptr<Backend> backend;
  std::shared_ptr<Shared> shared;
  audio::ChunkSender chunks;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<recorder::PauseClock> pause_clock;
  std::shared_ptr<Report> report;
  std::thread thread;
  std::atomic<bool> finished{false};
  std::mutex finish_mutex;
  std::condition_variable finish_cv;

  Clock& clock() { return backend->clock(); }

  std::expected<RunningEngine, std::string> start_engine(bool restart, std::uint32_t prev_session,
                                                         std::chrono::milliseconds limit) {
    RunningEngine running;
    running.engine = backend->new_input_engine();
    auto out = running.engine->output_format();
    double rate_f = out.sample_rate > 0 ? out.sample_rate : running.engine->input_format().sample_rate;
    auto rate = rate_f > 0 ? static_cast<std::uint32_t>(rate_f) : 0u;
    std::uint32_t channels = out.channels;
    if (rate == 0 || channels == 0)
      return std::unexpected("AVAudioEngine returned empty format (" + std::to_string(rate) + " Hz, " +
                             std::to_string(channels) + " ch). Is microphone permission granted?");
    std::uint32_t session = restart ? prev_session : rate;
    MLOG_INFO(kTarget, "AVAudioEngine mic: hardware {} Hz / {} ch → session {} Hz mono", rate, channels,
              session);
    auto tap = std::make_shared<TapState>();
    tap->chunks = chunks;
    tap->shared = shared;
    tap->paused = paused;
    tap->resampler = Resampler(session);
    tap->clock = &clock();
    tap->gate_open.store(!restart);
    tap->held_limit = static_cast<std::size_t>(session) * 30;
    auto installed = running.engine->install_tap(kTapFrames, [tap](const platform::audio::PcmBuffer& buf) {
      tap->shared->last_audio.store(tap->clock->wall_ms());
      if (tap->paused->load(std::memory_order_acquire)) return;
      auto mono = downmix_mono(buf);
      if (mono.empty()) return;
      if (buf.sample_rate > 0) {
        auto r = static_cast<std::uint32_t>(buf.sample_rate);
        if (r != 0 && r != tap->resampler.input_rate) {
          MLOG_INFO(kTarget, "mic input rate changed {} Hz → {} Hz (resampling to session {} Hz)",
                    tap->resampler.input_rate, r, tap->resampler.output_rate);
          tap->resampler.reset(r);
        }
      }
      // At the session rate the block goes on as it is (no copy).
      auto out = tap->resampler.input_rate == tap->resampler.output_rate ? std::move(mono)
                                                                          : tap->resampler.process(mono);
      if (!out.empty()) tap->pass(std::move(out));
    });
    if (!installed) {
      MLOG_ERROR(kTarget, "install_tap_on_bus failed: {}", installed.error());
      return std::unexpected("install_tap_on_bus: " + installed.error());
    }
    if (auto started = running.engine->start(limit); !started) {
      (void)running.engine->remove_tap();
      return std::unexpected("AVAudioEngine start: " + started.error());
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
      MLOG_INFO(kTarget, "AVAudioEngine configuration changed (audio route switched) — rebuilding mic");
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
    const std::size_t fill_block = std::max<std::size_t>(1, session);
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
          MLOG_WARN(kTarget, "mic delivered no audio for {} ms — engine died silently, rebuilding", gap);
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
      MLOG_INFO(kTarget, "mic engine restarted (#{}) — now '{}' at {} Hz → session {} Hz (Ausfall {} ms)", n,
                current_input_name(*backend, session), engine->hardware_rate, session, outage);
      // Only the unpaused part of the outage belongs on the track.
      std::uint64_t fill_ms = outage;
      if (pause_clock) {
        auto mono_now = clock().mono();
        auto from = mono_now - std::chrono::milliseconds(outage);
        std::uint64_t p = pause_clock->paused_ms_between(from, mono_now);
        fill_ms = p >= outage ? 0 : outage - p;
      } else if (paused->load(std::memory_order_acquire)) {
        fill_ms = 0;
      }
      std::uint64_t fill = fill_ms * session / 1000;
      if (fill > 0) {
        MLOG_INFO(kTarget, "mic: {} ms Ausfall mit Stille aufgefüllt (Zeitachse bleibt synchron)", fill_ms);
        std::uint64_t remaining = fill;
        while (remaining > 0) {
          auto len = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, fill_block));
          if (!chunks.send(std::vector<float>(len, 0.0f))) break;
          remaining -= len;
        }
      }
      // The new engine's audio follows the fill.
      engine->tap->open_gate();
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
  // in that time is left to end by itself).
  void stop_and_wait(std::optional<std::chrono::milliseconds> limit) {
    shared->stop.store(true);
    shared->wake();
    if (!thread.joinable()) return;
    if (limit) {
      std::unique_lock lk(finish_mutex);
      bool done = clock().wait_for(lk, finish_cv, *limit, [&] { return finished.load(); });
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
  sup->stop_and_wait(std::nullopt);
  MLOG_INFO(kTarget, "AVAudioEngine mic stopped ({} restart(s) during session)", sup->shared->restarts.load());
}

std::expected<MicHandle, std::string> start(std::shared_ptr<Backend> backend,
                                            const std::optional<std::string>& requested,
                                            audio::ChunkSender chunks,
                                            std::shared_ptr<std::atomic<bool>> paused,
                                            std::shared_ptr<recorder::PauseClock> pause_clock) {
  (void)requested;  // the system default input is always recorded
  auto sup = std::make_shared<Supervisor>();
  sup->backend = backend;
  sup->shared = std::make_shared<Shared>(backend->clock().wall_ms());
  sup->chunks = std::move(chunks);
  sup->paused = std::move(paused);
  sup->pause_clock = std::move(pause_clock);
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
    backend->clock().wait_for(lk, report->cv, kStartLimit,
                              [&] { return report->result.has_value() || report->ended; });
    result = report->result;
  }
  if (!result || !*result) {
    // A supervisor stuck in a hanging start must not hold up the caller beyond the limits.
    sup->stop_and_wait(kSupervisorEndLimit);
    if (!result)
      return std::unexpected(
          std::string("AVAudioEngine did not start within 10s — microphone busy or permission missing"));
    return std::unexpected(result->error());
  }
  MicHandle h;
  h.sample_rate_ = **result;
  h.device_name_ = current_input_name(*backend, h.sample_rate_);
  h.sup_ = std::move(sup);
  return h;
}

}  // namespace mic_av
