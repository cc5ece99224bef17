// Unbounded multi-producer channel: the road of audio chunks from a capture source to its WAV
// writer, and of stop messages. The channel closes for the receiver once every sender is gone and
// the queue is drained; sends fail once the receiver is gone.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace audio {

namespace detail {
// How much a value weighs for a receiver that waits for a batch: a block of samples by its
// length, anything else as one.
template <typename T>
std::size_t weight(const T&) {
  return 1;
}
template <typename U, typename A>
std::size_t weight(const std::vector<U, A>& v) {
  return v.size();
}

template <typename T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  // While the receiver gathers a batch, a send wakes it only once the queue weighs this much.
  std::size_t gather_until = 0;
  std::size_t queued_weight = 0;  // counted while gathering
};
}  // namespace detail

enum class RecvStatus { Value, Timeout, Closed };

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
    if (core_) {
      std::lock_guard lk(core_->mutex);
      ++core_->senders;
    }
  }
  Sender(const Sender& other) : Sender(other.core_) {}
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    if (!core_) return false;
    bool wake = false;
    {
      std::lock_guard lk(core_->mutex);
      if (!core_->receiver_alive) return false;
      if (core_->gather_until > 0) {
        core_->queued_weight += detail::weight(value);
        wake = core_->queued_weight >= core_->gather_until;
      } else {
        wake = true;
      }
      core_->queue.push_back(std::move(value));
    }
    if (wake) core_->cv.notify_one();
    return true;
  }
  bool connected() const {
    if (!core_) return false;
    std::lock_guard lk(core_->mutex);
    return core_->receiver_alive;
  }
  // Releases this end; the last release closes the channel.
  void reset() {
    if (!core_) return;
    bool last = false;
    {
      std::lock_guard lk(core_->mutex);
      last = --core_->senders == 0;
    }
    if (last) core_->cv.notify_all();
    core_.reset();
  }
  explicit operator bool() const { return core_ != nullptr; }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // A waiting value, if any; never blocks.
  std::optional<T> try_recv() {
    if (!core_) return std::nullopt;
    std::lock_guard lk(core_->mutex);
    if (core_->queue.empty()) return std::nullopt;
    T v = std::move(core_->queue.front());
    core_->queue.pop_front();
    return v;
  }
  // True when every sender is gone and nothing is queued.
  bool closed() const {
    if (!core_) return true;
    std::lock_guard lk(core_->mutex);
    return core_->queue.empty() && core_->senders == 0;
  }
  // Waits up to `timeout` for a value.
  RecvStatus recv_for(std::chrono::nanoseconds timeout, T& out) {
    if (!core_) return RecvStatus::Closed;
    std::unique_lock lk(core_->mutex);
    core_->cv.wait_for(lk, timeout, [&] { return !core_->queue.empty() || core_->senders == 0; });
    if (!core_->queue.empty()) {
      out = std::move(core_->queue.front());
      core_->queue.pop_front();
      return RecvStatus::Value;
    }
    return core_->senders == 0 ? RecvStatus::Closed : RecvStatus::Timeout;
  }
  // Waits `period`, until what is queued weighs `enough` (a block of samples by its length), or
  // until every sender is gone, and takes everything queued then at once (appended to `out`).
  // Sends below that weight wake no one, so that a receiver which handles values in batches
  // costs one wake-up per batch instead of one per value. Answers Value when something was
  // taken, else Closed or Timeout.
  RecvStatus recv_batch_for(std::chrono::nanoseconds period, std::size_t enough,
                            std::vector<T>& out) {
    if (!core_) return RecvStatus::Closed;
    std::unique_lock lk(core_->mutex);
    core_->queued_weight = 0;
    for (const auto& v : core_->queue) core_->queued_weight += detail::weight(v);
    core_->gather_until = std::max<std::size_t>(1, enough);
    core_->cv.wait_for(lk, period, [&] {
      return core_->senders == 0 || core_->queued_weight >= core_->gather_until;
    });
    core_->gather_until = 0;
    if (core_->queue.empty()) return core_->senders == 0 ? RecvStatus::Closed : RecvStatus::Timeout;
    out.reserve(out.size() + core_->queue.size());
    for (auto& v : core_->queue) out.push_back(std::move(v));
    core_->queue.clear();
    return RecvStatus::Value;
  }
  // The same on a clock of the audio layer (virtual time in tests).
  template <typename ClockT>
  RecvStatus recv_for(ClockT& clock, std::chrono::nanoseconds timeout, T& out) {
    if (!core_) return RecvStatus::Closed;
    std::unique_lock lk(core_->mutex);
    clock.wait_for(lk, core_->cv, timeout,
                   [&] { return !core_->queue.empty() || core_->senders == 0; });
    if (!core_->queue.empty()) {
      out = std::move(core_->queue.front());
      core_->queue.pop_front();
      return RecvStatus::Value;
    }
    return core_->senders == 0 ? RecvStatus::Closed : RecvStatus::Timeout;
  }
  void close() {
    if (!core_) return;
    {
      std::lock_guard lk(core_->mutex);
      core_->receiver_alive = false;
      core_->queue.clear();
    }
    core_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  Sender<T> tx(core);
  Receiver<T> rx(core);
  return {std::move(tx), std::move(rx)};
}

}  // namespace audio
