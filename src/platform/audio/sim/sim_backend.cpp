/*
 * Plays the sound devices for a test: virtual time stands still until advance() moves it, and
 * samples arrive when a test hands them over or a script carries them. The backend, its engines
 * and its taps share one State under one mutex. A successful start() enters an engine or tap
 * there, stop() or the destructor takes it out, and deliveries go to the one started last.
 * Callbacks run with that mutex released, so they may call back into the backend. A scripted hang
 * or delay sleeps on the virtual clock, so another thread has to advance it.
 */
#include "platform/audio/sim/sim_backend.hpp"

#include <thread>

namespace platform::audio::sim {

// ---- clock ----

SimClock::SimClock(std::uint64_t wall_start_ms) : wall_start_ms_(wall_start_ms) {}

std::uint64_t SimClock::wall_ms() {
  std::lock_guard lk(mutex_);
  // The division drops the rest: at 1'999'999 ns the answer is still one millisecond past the
  // start.
  return wall_start_ms_ + static_cast<std::uint64_t>(now_ns_ / 1'000'000);
}

std::chrono::system_clock::time_point SimClock::wall() {
  std::lock_guard lk(mutex_);
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(wall_start_ms_)) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(
             std::chrono::nanoseconds(now_ns_));
}

Clock::Mono SimClock::mono() {
  std::lock_guard lk(mutex_);
  return Mono(std::chrono::nanoseconds(now_ns_));
}

// Polls, because advance() notifies no condition variable: a round tests the predicate under the
// caller's lock, then the deadline, then sleeps up to 500 real microseconds with that lock
// released. As the predicate comes first, a wait whose deadline has already passed still answers
// true when its condition holds.
bool SimClock::wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                          Mono deadline, const std::function<bool()>& pred) {
  std::uint64_t id;
  {
    std::lock_guard g(mutex_);
    id = next_id_++;
    // Virtual time starts at 0, so -1 keeps settle() from counting this wait before its first
    // round has tested the predicate.
    waiters_[id] = Waiter{deadline, -1};
  }
  bool ok = false;
  while (true) {
    // Called without mutex_, which is not recursive, so the predicate may read this clock.
    if (pred()) {
      ok = true;
      break;
    }
    {
      std::lock_guard g(mutex_);
      if (Mono(std::chrono::nanoseconds(now_ns_)) >= deadline) break;
      waiters_[id].seen = now_ns_;
    }
    cv.wait_for(lk, std::chrono::microseconds(500));
  }
  std::lock_guard g(mutex_);
  waiters_.erase(id);
  return ok;
}

void SimClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lk(mutex_);
  now_ns_ += d.count();
}

// An advance makes every recorded `seen` stale until its waiter polls again. Take a wait for 10 ms
// parked at 0: after an advance of 4 ms its `seen` is 0 against 4'000'000, so it counts only once
// it has polled; after an advance of 10 ms it no longer counts, as its deadline is not ahead any
// more.
bool SimClock::settle(std::size_t n, std::chrono::milliseconds limit) {
  // Measured in real time, since virtual time may stand still here; a limit of zero answers false
  // without counting.
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lk(mutex_);
      std::size_t parked = 0;
      Mono now{std::chrono::nanoseconds(now_ns_)};
      for (auto& [id, w] : waiters_)
        if (w.seen == now_ns_ && w.deadline > now) ++parked;
      if (parked >= n) return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// ---- backend state ----

struct SimBackend::State {
  std::mutex mutex;
  SimEngineScript script;
  std::deque<SimEngineScript> queued;
  std::optional<std::string> default_input{"Sim Microphone"};
  std::map<std::uint64_t, std::function<void()>> observers;
  std::uint64_t next_observer = 1;
  int created = 0;
  // The value is null for an engine started without a tap.
  std::map<const void*, std::shared_ptr<TapCallback>> running_engines;
  // The keys of running_engines in the order of their starts; both change together under the
  // mutex. The last one gets the deliveries, so when the newer of two engines stops, they go to
  // the older again.
  std::vector<const void*> engine_order;

  std::string output_name = "Sim Output";
  StreamFormat output_format{48000, 1};
  std::optional<std::string> tap_error;
  std::optional<std::string> start_error;
  bool start_hang = false;
  struct RunningTap {
    std::shared_ptr<OutputTap::IoCallback> io;
    std::shared_ptr<std::function<void()>> ended;
    std::optional<Clock::Mono> next_capture;  // where the samples delivered so far end
  };
  std::map<const void*, RunningTap> taps;
  std::vector<const void*> tap_order;

  DeviceSnapshot devices;
};

namespace {

// Works from its own copy of the script, so later script changes do not reach it. It shares
// ownership of the State but only refers to the backend's clock: stopping or destroying it needs
// just the State, while a start that sleeps needs the backend alive.
class SimEngine final : public InputEngine {
 public:
  SimEngine(std::shared_ptr<SimBackend::State> st, SimClock& clock, SimEngineScript script,
            std::optional<std::string> description)
      : st_(std::move(st)),
        clock_(clock),
        script_(std::move(script)),
        description_(std::move(description)) {}
  ~SimEngine() override { stop(); }
  StreamFormat output_format() override { return script_.output; }
  StreamFormat input_format() override { return script_.input; }
  std::optional<std::string> description() override { return description_; }
  std::expected<void, std::string> install_tap(std::uint32_t, TapCallback tap) override {
    if (script_.tap_error) return std::unexpected(*script_.tap_error);
    // start() stores this pointer in running_engines, so the tap has to be installed before the
    // start for deliver_mic() to reach it.
    tap_ = std::make_shared<TapCallback>(std::move(tap));
    return {};
  }
  std::expected<void, std::string> remove_tap() override {
    const bool was_running = [&] {
      std::lock_guard lk(st_->mutex);
      return st_->running_engines.contains(this);
    }();
    // Comes before stop() and the reset, because deliver() needs tap_ and the engine should still
    // count as running during the call. An engine that is not running hands over nothing.
    if (was_running) deliver(script_.on_release);
    stop();
    tap_.reset();
    return {};
  }
  std::expected<void, std::string> start(std::chrono::milliseconds limit) override {
    if (script_.hang) {
      clock_.sleep_for(limit);
      return std::unexpected(std::string("start timed out"));
    }
    if (script_.start_error) return std::unexpected(*script_.start_error);
    if (script_.start_delay.count() > 0) {
      // Sleeps no longer than the caller allows: a delay of 300 ms under a limit of 200 ms sleeps
      // 200 ms and then fails, and a delay equal to the limit fails too.
      clock_.sleep_for(std::min(script_.start_delay, limit));
      if (script_.start_delay >= limit) return std::unexpected(std::string("start timed out"));
    }
    {
      std::lock_guard lk(st_->mutex);
      // Failed starts return before this point, so they are never counted or delivered to.
      st_->running_engines[this] = tap_;
      st_->engine_order.push_back(this);
    }
    // A device that hands over its first buffer before start has even returned.
    deliver(script_.on_start);
    return {};
  }
  void stop() override {
    std::lock_guard lk(st_->mutex);
    st_->running_engines.erase(this);
    std::erase(st_->engine_order, static_cast<const void*>(this));
  }

 private:
  std::shared_ptr<SimBackend::State> st_;
  SimClock& clock_;
  SimEngineScript script_;
  std::optional<std::string> description_;
  std::shared_ptr<TapCallback> tap_;

  // Passes the frames on interleaved, as one span with the channel count as stride: six floats in
  // two channels make three frames. The span borrows the script's vector, and no capture time is
  // set.
  void deliver(const std::vector<float>& frames) {
    if (frames.empty() || !tap_ || !*tap_) return;
    PcmBuffer b;
    b.stride = std::max<std::uint32_t>(1, script_.output.channels);
    b.frame_length = static_cast<std::uint32_t>(frames.size() / b.stride);
    b.channel_data.push_back(std::span<const float>(frames));
    b.sample_rate = script_.output.sample_rate;
    (*tap_)(b);
  }
};

class SimTap final : public OutputTap {
 public:
  SimTap(std::shared_ptr<SimBackend::State> st, SimClock& clock, std::string name, StreamFormat f,
         std::optional<std::string> start_error, bool start_hang)
      : st_(std::move(st)),
        clock_(clock),
        name_(std::move(name)),
        format_(f),
        start_error_(std::move(start_error)),
        start_hang_(start_hang) {}
  ~SimTap() override { stop(); }
  std::string device_name() override { return name_; }
  StreamFormat format() override { return format_; }
  std::expected<void, std::string> start(IoCallback io, std::function<void()> ended,
                                         Clock::Mono deadline) override {
    if (start_error_) return std::unexpected(*start_error_);
    if (start_hang_) {
      clock_.sleep_for(wait_end(clock_, std::chrono::seconds(5), deadline) - clock_.mono());
      return std::unexpected(std::string("device start: no answer from the audio server"));
    }
    std::lock_guard lk(st_->mutex);
    // The empty capture time makes a tap that is started again begin afresh instead of counting on
    // from its previous run.
    st_->taps[this] = {std::make_shared<IoCallback>(std::move(io)),
                       std::make_shared<std::function<void()>>(std::move(ended)), std::nullopt};
    st_->tap_order.push_back(this);
    return {};
  }
  void stop() override {
    std::lock_guard lk(st_->mutex);
    st_->taps.erase(this);
    std::erase(st_->tap_order, static_cast<const void*>(this));
  }

 private:
  std::shared_ptr<SimBackend::State> st_;
  SimClock& clock_;
  std::string name_;
  StreamFormat format_;
  std::optional<std::string> start_error_;
  bool start_hang_;
};

}  // namespace

SimBackend::SimBackend() : state_(std::make_shared<State>()) {}
SimBackend::~SimBackend() = default;

std::unique_ptr<InputEngine> SimBackend::new_input_engine(const std::optional<std::string>&) {
  std::lock_guard lk(state_->mutex);
  // Counts engines made, whether or not they are ever started.
  ++state_->created;
  SimEngineScript s = state_->script;
  if (!state_->queued.empty()) {
    s = state_->queued.front();
    state_->queued.pop_front();
  }
  // The engine keeps the input name of this moment; a later set_default_input_name() does not
  // rename it.
  return std::make_unique<SimEngine>(state_, clock_, s, state_->default_input);
}

std::optional<std::string> SimBackend::default_input_name() {
  std::lock_guard lk(state_->mutex);
  return state_->default_input;
}

std::uint64_t SimBackend::add_configuration_observer(std::function<void()> handler) {
  std::lock_guard lk(state_->mutex);
  auto id = state_->next_observer++;
  state_->observers[id] = std::move(handler);
  return id;
}

void SimBackend::remove_configuration_observer(std::uint64_t id) {
  std::lock_guard lk(state_->mutex);
  state_->observers.erase(id);
}

void SimBackend::set_engine_script(SimEngineScript s) {
  std::lock_guard lk(state_->mutex);
  state_->script = std::move(s);
}
void SimBackend::queue_engine(SimEngineScript s) {
  std::lock_guard lk(state_->mutex);
  state_->queued.push_back(std::move(s));
}
void SimBackend::set_default_input_name(std::optional<std::string> name) {
  std::lock_guard lk(state_->mutex);
  state_->default_input = std::move(name);
}

void SimBackend::route_change() {
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard lk(state_->mutex);
    // Copied so that handlers can add or remove observers without upsetting this loop or blocking
    // on the mutex. One removed after the copy is still called in this round.
    for (auto& [id, h] : state_->observers) handlers.push_back(h);
  }
  for (auto& h : handlers) h();
}

bool SimBackend::deliver_mic(const std::vector<float>& interleaved, std::uint32_t channels,
                             double rate, std::optional<Clock::Mono> captured) {
  std::shared_ptr<TapCallback> tap;
  {
    std::lock_guard lk(state_->mutex);
    if (state_->engine_order.empty()) return false;
    // The shared pointer keeps the callback alive if the engine stops during the call below.
    tap = state_->running_engines[state_->engine_order.back()];
  }
  if (!tap || !*tap) return false;
  PcmBuffer b;
  b.frame_length = channels ? static_cast<std::uint32_t>(interleaved.size() / channels) : 0;
  b.stride = channels;
  b.channel_data.push_back(std::span<const float>(interleaved));
  b.sample_rate = rate;
  b.capture_time = captured;
  (*tap)(b);
  return true;
}

int SimBackend::engines_created() {
  std::lock_guard lk(state_->mutex);
  return state_->created;
}
int SimBackend::engines_running() {
  std::lock_guard lk(state_->mutex);
  return static_cast<int>(state_->running_engines.size());
}
std::size_t SimBackend::observers() {
  std::lock_guard lk(state_->mutex);
  return state_->observers.size();
}

std::expected<std::unique_ptr<OutputTap>, std::string> SimBackend::create_output_tap(
    Clock::Mono, std::uint32_t rate) {
  std::lock_guard lk(state_->mutex);
  if (state_->tap_error) return std::unexpected(*state_->tap_error);
  auto format = state_->output_format;
  // Only the rate changes, not the channel count: an output at 44100 asked for 48000 reports
  // 48000. An output rate of zero stays zero whatever is asked.
  if (rate != 0 && format.sample_rate > 0) format.sample_rate = rate;  // the system converts
  return std::make_unique<SimTap>(state_, clock_, state_->output_name, format, state_->start_error,
                                  state_->start_hang);
}

void SimBackend::set_output_tap_error(std::optional<std::string> e) {
  std::lock_guard lk(state_->mutex);
  state_->tap_error = std::move(e);
}
// Read when a tap is created, so it has to be set before create_output_tap(); an existing tap
// keeps the outcome it was made with. The same holds for the hang.
void SimBackend::set_output_start_error(std::optional<std::string> e) {
  std::lock_guard lk(state_->mutex);
  state_->start_error = std::move(e);
}
void SimBackend::set_output_start_hang(bool hang) {
  std::lock_guard lk(state_->mutex);
  state_->start_hang = hang;
}

bool SimBackend::deliver_sys(std::span<const float> samples, std::uint32_t nominal_rate,
                             std::optional<Clock::Mono> captured, bool after_gap) {
  std::shared_ptr<OutputTap::IoCallback> io;
  {
    std::lock_guard lk(state_->mutex);
    if (state_->tap_order.empty()) return false;
    auto& tap = state_->taps[state_->tap_order.back()];
    io = tap.io;
    if (nominal_rate == 0)
      nominal_rate = static_cast<std::uint32_t>(state_->output_format.sample_rate);
    // With 480 samples at 48000 Hz (10 ms) first delivered at 1 s, the capture time is 0.99 s and
    // next_capture becomes 1 s, which the next delivery gets however late it comes. A time given
    // by the caller moves this chain along. The clock's lock is taken inside the State's here, so
    // the clock must never take them the other way round.
    if (!captured)
      captured =
          tap.next_capture.value_or(clock_.mono() - frames_duration(samples.size(), nominal_rate));
    tap.next_capture = *captured + frames_duration(samples.size(), nominal_rate);
  }
  (*io)(samples, nominal_rate, *captured, after_gap);
  return true;
}

// Only reports the end: the tap stays entered, and taps_running() counts it, until its stop(),
// which the callback may call itself.
void SimBackend::end_sys() {
  std::shared_ptr<std::function<void()>> ended;
  {
    std::lock_guard lk(state_->mutex);
    if (state_->tap_order.empty()) return;
    ended = state_->taps[state_->tap_order.back()].ended;
  }
  if (ended && *ended) (*ended)();
}

int SimBackend::taps_running() {
  std::lock_guard lk(state_->mutex);
  return static_cast<int>(state_->taps.size());
}

DeviceSnapshot SimBackend::device_snapshot() {
  std::lock_guard lk(state_->mutex);
  return state_->devices;
}
void SimBackend::set_devices(DeviceSnapshot s) {
  std::lock_guard lk(state_->mutex);
  state_->devices = std::move(s);
}

}  // namespace platform::audio::sim
