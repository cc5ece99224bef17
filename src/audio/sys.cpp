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

struct Collector {
  std::mutex stream_mutex;
  std::unique_ptr<core_audio::CoreAudioStream> stream;
  std::shared_ptr<platform::audio::Backend> backend;  // kept alive while the thread runs
  platform::audio::Clock* clock = nullptr;
  audio::ChunkSender chunks;
  audio::StopReceiver stop;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<recorder::PauseClock> pause_clock;  // none: the paused flag alone decides
  std::uint32_t rate = 0;
  std::atomic<std::uint64_t> taken{0};

  void interrupt() {
    std::lock_guard lk(stream_mutex);
    if (stream) stream->interrupt();
  }

  void run() {
    std::vector<float> buf;
    buf.reserve(kChunkSamples);
    auto last_delivery = clock->mono();
    bool in_gap = false;
    platform::audio::Clock::Mono gap_start{};
    std::uint64_t gap_filled = 0;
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

    // The n samples just read from the ring into the chunk, from index `at` on, taken at ring
    // position `position`: with a pause clock those captured during a pause are taken out again,
    // whenever they arrive; without one, those taken while paused.
    auto keep = [&](std::size_t at, std::size_t n, std::uint64_t position) {
      taken.fetch_add(n);
      auto first = pause_clock ? stream->context().captured_at(position) : std::nullopt;
      if (!first) {
        if (paused->load(std::memory_order_acquire)) buf.resize(at);
      } else {
        auto runs = pause_clock->unpaused_runs(*first, n, stream->sample_rate());
        if (runs.size() != 1 || runs[0].first != 0 || runs[0].second != n) {
          std::size_t to = at;
          for (auto [b, e] : runs) {
            std::copy(buf.begin() + static_cast<std::ptrdiff_t>(at + b), buf.begin() + static_cast<std::ptrdiff_t>(at + e),
                      buf.begin() + static_cast<std::ptrdiff_t>(to));
            to += e - b;
          }
          buf.resize(to);
        }
      }
      send_full();
    };

    bool stopped = false;
    while (!writer_gone) {
      if (stop.try_recv() || stop.closed()) {
        stopped = true;
        break;
      }
      // Straight from the ring into the chunk being filled.
      std::size_t n = 0;
      const std::size_t at = buf.size();
      buf.resize(kChunkSamples);
      auto r = stream->poll(std::span<float>(buf.data() + at, kChunkSamples - at), n);
      buf.resize(at + n);
      if (r == core_audio::PollResult::Ended) break;
      bool is_paused = paused->load(std::memory_order_acquire);
      if (r == core_audio::PollResult::Ready) {
        last_delivery = clock->mono();
        in_gap = false;
        keep(at, n, taken.load());
        continue;
      }
      stream->wait(*clock, kPollTimeout);
      auto now = clock->mono();
      if (is_paused) {
        in_gap = false;
        last_delivery = now;
        continue;
      }
      if (!in_gap && now - last_delivery >= kSilenceFillAfter) {
        in_gap = true;
        gap_start = last_delivery;
        gap_filled = 0;
        MLOG_INFO(kTarget, "sys: no audio for {} ms — filling with silence",
                  std::chrono::duration_cast<std::chrono::milliseconds>(now - last_delivery).count());
      }
      if (in_gap) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - gap_start).count();
        std::uint64_t target = ns > 0 ? static_cast<std::uint64_t>(ns) * rate / 1'000'000'000ULL : 0;
        if (target > gap_filled) {
          std::vector<float> zeros(static_cast<std::size_t>(target - gap_filled), 0.0f);
          gap_filled = target;
          append(zeros.data(), zeros.size());
        }
      }
    }
    if (stopped) {
      // What the tap captured before the stop still belongs to the track: the tap hands on what
      // the sound server still holds, and the ring is not drained after every fragment (less
      // than a chunk's worth waits there for the next wake).
      stream->end_capture();
      auto& ring = stream->context().ring;
      for (std::size_t left = ring.size(); left > 0 && !writer_gone;) {
        const std::size_t at = buf.size();
        buf.resize(std::min(kChunkSamples, at + left));
        std::size_t n = ring.pop(std::span<float>(buf.data() + at, buf.size() - at));
        buf.resize(at + n);
        if (n == 0) break;
        left -= n;
        keep(at, n, taken.load());
      }
    }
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
                                            platform::audio::Clock::Mono deadline) {
  // A failure after the deadline is the time limit's, whatever the step that ran out said.
  auto failed = [&](const std::string& error) {
    return std::unexpected(backend->clock().mono() >= deadline ? std::string(kStartTimedOut) : error);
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
  SysHandle h;
  h.label_ = label_for(requested, output);
  h.sample_rate_ = c->rate;
  std::string error;
  if (!threads::spawn_named("sys-capture", [c] { c->run(); }, &error)) return std::unexpected(error);
  h.stop_ = std::move(stop_tx);
  h.collector_ = std::move(c);
  return h;
}

}  // namespace sys
