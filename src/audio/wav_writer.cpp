// The writer thread of one track.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>

#include "audio/wav.hpp"
#include "core/log.hpp"
#include "core/thread_name.hpp"

namespace wav {

namespace detail {
struct WriterDone {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  void set() {
    {
      std::lock_guard lk(mutex);
      done = true;
    }
    cv.notify_all();
  }
};
// The writer's current write error, read by the recording's status.
struct WriteFailure {
  std::mutex mutex;
  std::optional<std::string> text;
  void set(std::optional<std::string> t) {
    std::lock_guard lk(mutex);
    text = std::move(t);
  }
  std::optional<std::string> get() {
    std::lock_guard lk(mutex);
    return text;
  }
};
}  // namespace detail

namespace {

constexpr const char* kTarget = "app_lib::audio::wav";
// The writer takes what came at least this often, and at once when this much audio waits.
constexpr auto kRecvTimeout = std::chrono::milliseconds(500);

struct WriterJob {
  std::filesystem::path path;
  audio::ChunkReceiver chunks;
  audio::StopReceiver stop;
  std::uint32_t rate;
  std::uint16_t channels;
  std::shared_ptr<silence::SilenceTracker> silence;
  std::shared_ptr<std::atomic<std::uint64_t>> counter;
  std::shared_ptr<detail::WriterDone> done;
  std::shared_ptr<platform::audio::Clock> clock;
  std::shared_ptr<detail::WriteFailure> failure;

  std::optional<Writer> w;

  // The counter shows what the file took; it never goes back (a failed flush loses what was
  // buffered, and the count stays where it was).
  void publish() {
    std::uint64_t v = w->samples_accepted();
    if (v > counter->load()) counter->store(v);
  }

  // The writer wakes once half a second of audio is queued (or its receive period of half a
  // second is over) and takes every chunk that came meanwhile: a recording's chunks (a dozen a
  // second from each source) then cost two wake-ups, two writes of the file and two header
  // updates a second instead of one of each per chunk; a thread's wake-up costs about as much as
  // converting a tenth of a second of audio. The last sender gone ends the wait at once. The
  // header is brought up to date after every batch, so a killed process leaves a file that
  // counts all it was given but what still waited in the channel (up to half a second): with
  // what the sound server and the capture still held, about a second of each track.
  void run() {
    const std::size_t batch_samples =
        std::max<std::size_t>(1, static_cast<std::size_t>(rate) * channels / 2);
    bool sync_failed = false;
    std::vector<audio::Chunk> batch;
    while (true) {
      if (stop.try_recv()) break;
      batch.clear();
      audio::RecvStatus st = chunks.recv_batch_for(kRecvTimeout, batch_samples, batch);
      std::optional<std::string> error;
      for (auto& chunk : batch) {
        if (chunk.empty()) continue;
        double squares = 0.0;
        auto r = w->write(chunk, silence ? &squares : nullptr);
        // A write that failed may have stopped short of the chunk's end: its level from a pass
        // of its own then.
        if (silence && (r ? silence::counts_as_sound(squares, chunk.size())
                          : silence::counts_as_sound(chunk.data(), chunk.size())))
          silence->mark_sound(clock->wall_ms());
        if (!r) {
          MLOG_ERROR(kTarget, "wav writer write: {}", r.error());
          error = r.error();
        }
      }
      if (!batch.empty()) {
        if (auto r = w->flush(); !r) {
          MLOG_ERROR(kTarget, "wav writer write: {}", r.error());
          error = r.error();
        }
        if (st != audio::RecvStatus::Closed) {
          // A failing header update is told once, until it works again.
          auto r = w->sync_header();
          if (!r && !sync_failed) MLOG_ERROR(kTarget, "wav writer write: {}", r.error());
          sync_failed = !r;
          if (!r && !error) error = r.error();
        }
        failure->set(std::move(error));
        publish();
      }
      if (st == audio::RecvStatus::Closed) break;
    }
    auto fin = w->finalize();
    if (fin) {
      MLOG_INFO(kTarget, "wav writer closed: {}", path.string());
    } else {
      MLOG_ERROR(kTarget, "wav writer finalize: {}", fin.error());
    }
    done->set();
  }
};

}  // namespace

WavWriterHandle::WavWriterHandle() = default;
WavWriterHandle::WavWriterHandle(WavWriterHandle&&) noexcept = default;
WavWriterHandle& WavWriterHandle::operator=(WavWriterHandle&&) noexcept = default;
WavWriterHandle::~WavWriterHandle() = default;

void WavWriterHandle::send_stop() const { stop_.send(audio::StopMessage{}); }

std::optional<std::string> WavWriterHandle::write_error() const {
  return failure_ ? failure_->get() : std::nullopt;
}

std::function<bool(std::chrono::milliseconds)> WavWriterHandle::finished_waiter() const {
  auto done = done_;
  return [done](std::chrono::milliseconds limit) {
    if (!done) return true;
    std::unique_lock lk(done->mutex);
    return done->cv.wait_for(lk, limit, [&] { return done->done; });
  };
}

std::expected<WavWriterHandle, std::string> spawn_writer(
    const std::filesystem::path& path, audio::ChunkReceiver chunks, std::uint32_t sample_rate,
    std::uint16_t channels, std::shared_ptr<silence::SilenceTracker> silence,
    std::shared_ptr<platform::audio::Clock> clock) {
  auto [stop_tx, stop_rx] = audio::stop_channel();
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto done = std::make_shared<detail::WriterDone>();
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  auto job = std::make_shared<WriterJob>(
      WriterJob{path, std::move(chunks), std::move(stop_rx), sample_rate, channels,
                std::move(silence), counter, done,
                clock ? std::move(clock)
                      : std::shared_ptr<platform::audio::Clock>(std::shared_ptr<void>(),
                                                                &platform::audio::system_clock()),
                std::make_shared<detail::WriteFailure>(), std::nullopt});
  WavWriterHandle h;
  h.stop_ = std::move(stop_tx);
  h.path_ = path;
  h.counter_ = std::move(counter);
  h.done_ = std::move(done);
  h.failure_ = job->failure;
  // The file exists from the start on, so that even a killed recording leaves its track. A file
  // that cannot be created leaves the track out; the recording goes on without it.
  auto w = Writer::create(path, sample_rate, channels);
  if (!w) {
    MLOG_ERROR(kTarget, "wav writer create '{}': {}", path.string(), w.error());
    job->chunks.close();
    job->done->set();
    return h;
  }
  job->w.emplace(std::move(*w));
  std::string error;
  if (!threads::spawn_named(
          "wav-writer:" + path.string(), [job] { job->run(); }, &error)) {
    job->w.reset();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return std::unexpected(error);
  }
  return h;
}

}  // namespace wav
