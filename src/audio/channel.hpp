// Unbounded multi-producer channel: the road of audio chunks from a capture source to its WAV
// writer, and of stop messages. The channel closes for the receiver once every sender is gone and
// the queue is drained; sends fail once the receiver is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace audio {

namespace detail {
template <typename T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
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
    {
      std::lock_guard lk(core_->mutex);
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(value));
    }
    core_->cv.notify_one();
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
  // The same on a clock of the audio layer (virtual time in tests).
  template <typename ClockT>
  RecvStatus recv_for(ClockT& clock, std::chrono::nanoseconds timeout, T& out) {
    if (!core_) return RecvStatus::Closed;
    std::unique_lock lk(core_->mutex);
    clock.wait_for(lk, core_->cv, timeout, [&] { return !core_->queue.empty() || core_->senders == 0; });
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
