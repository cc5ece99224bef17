// The system-audio tap as a ring-buffered stream.
#include "audio/core_audio.hpp"

#include <algorithm>

#include "core/log.hpp"

namespace core_audio {
namespace {
constexpr const char* kTarget = "app_lib::audio::core_audio";
}

// One slot more than the capacity asked for, because one is left empty: head equal to tail then
// means empty and cannot also mean full. capacity() therefore answers one more than fits.
Ring::Ring(std::size_t capacity) : buf_(capacity + 1) {}

std::size_t Ring::push(std::span<const float> samples) {
  // The producer alone writes tail, so a relaxed load is enough. The acquire on head pairs with
  // pop's release: a slot counts as free only after its sample was copied out.
  std::size_t tail = tail_.load(std::memory_order_relaxed);
  std::size_t head = head_.load(std::memory_order_acquire);
  std::size_t cap = buf_.size();
  // Adding cap first keeps the unsigned sum from going below zero. With cap 5, head 1 and tail 3,
  // two slots are taken and (1 + 5 - 3 - 1) % 5 = 2 are free.
  std::size_t free = (head + cap - tail - 1) % cap;
  std::size_t n = samples.size() < free ? samples.size() : free;
  // The run may cross the end of the buffer: with cap 5, tail 4 and n 2, one sample goes to slot 4
  // and the other to slot 0.
  std::size_t first = std::min(n, cap - tail);
  std::copy_n(samples.data(), first, buf_.data() + tail);
  std::copy_n(samples.data() + first, n - first, buf_.data());
  // Published after the copies; an earlier store would let the consumer read slots not yet
  // written.
  tail_.store((tail + n) % cap, std::memory_order_release);
  return n;
}

std::size_t Ring::pop(std::span<float> out) {
  std::size_t head = head_.load(std::memory_order_relaxed);
  std::size_t tail = tail_.load(std::memory_order_acquire);
  std::size_t cap = buf_.size();
  std::size_t avail = (tail + cap - head) % cap;
  std::size_t n = out.size() < avail ? out.size() : avail;
  std::size_t first = std::min(n, cap - head);
  std::copy_n(buf_.data() + head, first, out.data());
  std::copy_n(buf_.data(), n - first, out.data() + first);
  head_.store((head + n) % cap, std::memory_order_release);
  return n;
}

std::size_t Ring::size() const {
  std::size_t cap = buf_.size();
  // A snapshot. When the producer asks, tail stands still and the consumer can only have made the
  // true count smaller since.
  return (tail_.load(std::memory_order_acquire) + cap - head_.load(std::memory_order_acquire)) %
         cap;
}

void push(AudioContext& ctx, std::span<const float> samples) {
  std::size_t written = ctx.ring.push(samples);
  // Counts what the ring took, not what was offered, so positions match the samples the consumer
  // pops.
  ctx.pushed.fetch_add(written);
  if (written < samples.size()) {
    std::uint32_t before = ctx.overflow_count.fetch_add(1);
    if (before >= 10) {
      ctx.terminate.store(true);
      // The consumer notices the end at its next wait time-out or wake.
      std::lock_guard lk(ctx.waker_mutex);
      ctx.cv.notify_all();
      return;
    }
  } else {
    ctx.overflow_count.store(0);
  }
  // At 1024 samples a block, an empty ring reaches the mark with the 15th block (15360); 14 blocks
  // make 14336.
  if (written == 0 || ctx.ring.size() < kWakeSamples) return;
  {
    std::lock_guard lk(ctx.waker_mutex);
    // Stays set until poll finds the ring empty, so a consumer that is behind is woken once, not
    // per block.
    if (ctx.notified) return;
    ctx.notified = true;
  }
  ctx.cv.notify_all();
}

namespace {
// Blocks whose capture times are this close to the ones before them follow on (the tap's clock
// estimate wobbles by fractions of a millisecond).
constexpr std::chrono::milliseconds kFollowsOn{1};
// Anchors kept while the consumer lags (it takes them away as it reads).
constexpr std::size_t kMaxAnchors = 256;
}  // namespace

// The time is compared with what the last anchor predicts, not with the previous block, so slow
// drift adds up until it reaches kFollowsOn and earns an anchor. At 48 kHz, a block 4800 samples
// after the anchor is due 100 ms later; at 100.4 ms it follows on, at 250 ms it is noted with
// moved = 150 ms.
void AudioContext::mark_captured(std::uint64_t position, platform::audio::Clock::Mono captured,
                                 bool after_gap) {
  std::lock_guard lk(anchor_mutex_);
  std::chrono::nanoseconds moved{0};
  if (!anchors_.empty()) {
    const auto& last = anchors_.back();
    moved = captured -
            platform::audio::frame_time(position, {last.position, last.at}, sample_rate.load());
    if (!after_gap && moved < kFollowsOn && moved > -kFollowsOn) return;
  }
  if (anchors_.size() >= kMaxAnchors) anchors_.pop_front();
  anchors_.push_back({position, captured, moved, after_gap});
}

std::optional<AudioContext::Captured> AudioContext::captured_from(std::uint64_t position) {
  std::lock_guard lk(anchor_mutex_);
  // Finds the first anchor after the position; the one before it governs. With anchors at 0 and
  // 9600, position 4800 is reckoned from 0 and holds until 9600.
  auto next = std::upper_bound(anchors_.begin(), anchors_.end(), position,
                               [](std::uint64_t p, const Anchor& a) { return p < a.position; });
  if (next == anchors_.begin()) {
    if (next == anchors_.end()) return std::nullopt;
    // Older than every anchor kept: reckoned back from the first.
    return Captured{
        platform::audio::frame_time(position, {next->position, next->at}, sample_rate.load()),
        std::chrono::nanoseconds{0}, false, next->position};
  }
  const Anchor& a = *std::prev(next);
  // The shift and the gap belong to the boundary alone; a read starting inside the block must not
  // see them again.
  const bool here = a.position == position;
  return Captured{platform::audio::frame_time(position, {a.position, a.at}, sample_rate.load()),
                  here ? a.moved : std::chrono::nanoseconds{0}, here && a.after_gap,
                  next == anchors_.end() ? UINT64_MAX : next->position};
}

// Drops an anchor once its successor also covers `position`. The last one stays, since later
// samples are still reckoned from it.
void AudioContext::taken_up_to(std::uint64_t position) {
  std::lock_guard lk(anchor_mutex_);
  while (anchors_.size() > 1 && anchors_[1].position <= position) anchors_.pop_front();
}

void io_proc(AudioContext& ctx, std::span<const float> samples, std::uint32_t nominal_rate,
             platform::audio::Clock::Mono captured, bool after_gap) {
  if (nominal_rate != 0 && nominal_rate != ctx.sample_rate.load())
    ctx.sample_rate.store(nominal_rate);
  // Noted before the push, so samples the consumer can pop already have their anchor. `pushed` is
  // still the position of this block's first sample.
  ctx.mark_captured(ctx.pushed.load(), captured, after_gap);
  push(ctx, samples);
}

// ctx_ may be set without a tap_ when stream() failed to start it.
CoreAudioStream::~CoreAudioStream() {
  MLOG_INFO(kTarget, "system audio stream dropped");
  if (ctx_) ctx_->terminate.store(true);
  if (tap_) {
    tap_->stop();
    tap_.reset();
  }
  ctx_.reset();
}

PollResult CoreAudioStream::poll(std::span<float> out, std::size_t& n) {
  n = ctx_->ring.pop(out);
  if (n > 0) return PollResult::Ready;
  if (!ctx_->terminate.load()) {
    std::lock_guard lk(ctx_->waker_mutex);
    // Cleared before the second pop: a later push that reaches the wake mark then finds it false
    // and wakes the consumer again.
    ctx_->notified = false;
    // A push between the pop and here set notified after writing; look again.
    n = ctx_->ring.pop(out);
    return n > 0 ? PollResult::Ready : PollResult::Pending;
  }
  if (!warned_) {
    warned_ = true;
    if (ctx_->device_gone.load()) {
      MLOG_WARN(kTarget, "system audio stream terminating (output device gone)");
    } else {
      MLOG_WARN(kTarget, "system audio stream terminating (buffer pressure)");
    }
  }
  // The producer may have written between the first pop and setting terminate; those samples go
  // out before Ended.
  n = ctx_->ring.pop(out);
  return n > 0 ? PollResult::Ready : PollResult::Ended;
}

void CoreAudioStream::wait(platform::audio::Clock& clock, std::chrono::nanoseconds timeout) {
  std::unique_lock lk(ctx_->waker_mutex);
  clock.wait_for(lk, ctx_->cv, timeout,
                 [&] { return ctx_->notified || ctx_->terminate.load() || interrupted_; });
  // One interrupt ends one wait, even if it came before the wait began.
  interrupted_ = false;
}

void CoreAudioStream::end_capture() {
  if (tap_) tap_->stop();
}

void CoreAudioStream::interrupt() {
  {
    std::lock_guard lk(ctx_->waker_mutex);
    interrupted_ = true;
  }
  ctx_->cv.notify_all();
}

std::expected<CoreAudioCapture, std::string> CoreAudioCapture::create(
    platform::audio::Backend& backend, platform::audio::Clock::Mono deadline, std::uint32_t rate) {
  MLOG_INFO(kTarget, "sound server: opening the monitor of the default output");
  auto tap = backend.create_output_tap(deadline, rate);
  if (!tap) return std::unexpected(tap.error());
  CoreAudioCapture cap;
  cap.tap_ = std::move(*tap);
  cap.device_name_ = cap.tap_->device_name();
  MLOG_INFO(kTarget, "sound server: default output device '{}'", cap.device_name_);
  auto f = cap.tap_->format();
  if (f.sample_rate > 0) {
    MLOG_INFO(kTarget, "sound server: monitor format {} Hz, {} ch", f.sample_rate, f.channels);
  } else {
    MLOG_WARN(kTarget, "sound server: monitor opened but its format unavailable");
  }
  return cap;
}

std::expected<std::unique_ptr<CoreAudioStream>, std::string> CoreAudioCapture::stream(
    CoreAudioCapture cap, platform::audio::Clock::Mono deadline) {
  auto f = cap.tap_->format();
  // Here a missing format is an error, while create() only logs it.
  if (!(f.sample_rate > 0))
    return std::unexpected("system audio: the format of „" + cap.device_name() +
                           "“ is unavailable");
  std::unique_ptr<CoreAudioStream> s(new CoreAudioStream());
  s->ctx_ = std::make_shared<AudioContext>(static_cast<std::uint32_t>(f.sample_rate));
  // The callbacks hold their own reference, so the context outlives the stream if the tap still
  // has them.
  auto ctx = s->ctx_;
  auto started =
      cap.tap_->start([ctx](std::span<const float> samples, std::uint32_t rate,
                            platform::audio::Clock::Mono captured,
                            bool after_gap) { io_proc(*ctx, samples, rate, captured, after_gap); },
                      [ctx] {
                        // Set before terminate, because poll reads device_gone only after seeing
                        // terminate and picks its warning by it.
                        ctx->device_gone.store(true);
                        ctx->terminate.store(true);
                        std::lock_guard lk(ctx->waker_mutex);
                        ctx->cv.notify_all();
                      },
                      deadline);
  if (!started) return std::unexpected(started.error());
  // Handed over only after a successful start; on failure the tap goes away with `cap`.
  s->tap_ = std::move(cap.tap_);
  return s;
}

}  // namespace core_audio
