// The output tap: a mono record stream on the monitor of the default sink that follows the
// default sink, reading the output left to its end while the new one begins.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "platform/audio/linux/backend_core.hpp"
#include "platform/audio/linux/record_stream.hpp"

namespace platform::audio::pulse {
namespace {

using ::platform::pulse::within;

constexpr const char* kTarget = "app_lib::audio::pulse";
constexpr auto kConnectLimit = std::chrono::milliseconds(5000);

}  // namespace

// ---- output tap ----

class OutputTapImpl final : public OutputTap {
 public:
  OutputTapImpl(std::shared_ptr<Core> core, SinkInfo sink)
      : core_(std::move(core)), sink_(std::move(sink)) {}
  ~OutputTapImpl() override { stop(); }
  std::string device_name() override {
    if (!core_->session->mainloop()) return name_of(sink_);
    std::lock_guard lock(*core_->session);
    return name_of(sink_);
  }
  StreamFormat format() override { return {static_cast<double>(rate_ ? rate_ : sink_.rate), 1}; }

  std::expected<void, std::string> start(IoCallback io, std::function<void()> ended,
                                         Clock::Mono deadline) override {
    rate_ = sink_.rate;
    std::lock_guard lock(*core_->session);
    io_ = std::move(io);
    ended_ = std::move(ended);
    auto r = connect_locked(sink_.monitor, false);
    if (!r) return std::unexpected("device start: " + r.error());
    bool ok = wait_connected_locked(stream_, *core_->session, within(kConnectLimit, deadline));
    if (!ok || pa_stream_get_state(stream_) != PA_STREAM_READY) {
      std::string e =
          ok ? core_->session->error_text() : std::string("no answer from the audio server");
      drop_stream_locked(stream_, *read_);
      return std::unexpected("device start: " + e);
    }
    active_ = true;
    core_->taps.insert(this);
    return {};
  }

  void stop() override {
    if (!core_->session->mainloop()) return;
    std::lock_guard lock(*core_->session);
    // The output left last goes into the track before the one recorded now.
    retire_locked();
    // The drain below lets the mainloop run: a change of the default output answered meanwhile
    // would start a switch (a stream and a timer of this tap) that nothing ends any more. So the
    // tap follows nothing from here on, and no answer still under way reaches it.
    const bool was_active = active_;
    active_ = false;
    core_->taps.erase(this);
    cancel_pending_locked();
    if (was_active && io_) read_->drain_locked(stream_, *core_->session);
    retire_locked();
    drop_stream_locked(stream_, *read_);
  }

  // The connection is gone: the tap can deliver no more.
  void lose() {
    retire_locked();
    finish_locked();
  }

  // The default sink changed (mainloop thread): follow it, unless it is the one recorded.
  void follow(const std::string& sink_name) {
    if (!active_ || sink_name == sink_.name) return;
    keep_pending_locked(pa_context_get_sink_info_by_name(
        core_->session->context(), sink_name.c_str(), &OutputTapImpl::on_sink, this));
  }

 private:
  static std::string name_of(const SinkInfo& sink) {
    return sink.description.empty() ? "Unknown" : sink.description;
  }

  // The sink to record from now on (mainloop thread). The stream of the output left is read to
  // its end while the new one starts at once; the new one's first fragment says when it was
  // captured, and the collector places it there.
  static void on_sink(pa_context*, const pa_sink_info* i, int eol, void* u) {
    auto* self = static_cast<OutputTapImpl*>(u);
    if (eol != 0 || !i || !self->active_ || !i->monitor_source_name) return;
    if (!self->core_->taps.contains(self)) return;
    // Both the event of the new default and the end of the old stream lead here: one switch.
    if (self->sink_.name == i->name) return;
    MLOG_INFO(kTarget, "system audio follows the default output '{}'",
              i->description ? i->description : i->name);
    self->sink_.name = i->name;
    self->sink_.description = i->description ? i->description : "";
    self->sink_.monitor = i->monitor_source_name;
    self->retire_locked();  // a switch before the last one's end: that one is over now
    self->begin_retire_locked();
    if (auto r = self->connect_locked(self->sink_.monitor, true); !r) {
      MLOG_WARN(kTarget, "system audio cannot follow the default output: {}", r.error());
      self->retire_locked();
      self->finish_locked();
    }
  }

  std::expected<void, std::string> connect_locked(const std::string& monitor, bool after_switch) {
    pa_sample_spec ss{kSampleFormat, rate_, 1};
    stream_ = pa_stream_new(core_->session->context(), "Marlix system audio", &ss, nullptr);
    if (!stream_) return std::unexpected(core_->session->error_text());
    read_->reset(rate_, 1);
    // The first fragment of another output does not follow on from the last one of the old.
    read_->slept = after_switch;
    read_->attach(stream_, &OutputTapImpl::on_read, this);
    pa_stream_set_state_callback(stream_, &OutputTapImpl::on_state, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = kFragmentFrames * kSampleBytes;
    auto flags = kRecordFlags;
    if (pa_stream_connect_record(stream_, monitor.c_str(), &attr, flags) < 0) {
      std::string e = core_->session->error_text();
      drop_stream_locked(stream_, *read_);
      return std::unexpected(e);
    }
    return {};
  }

  static void drop_stream_locked(pa_stream*& stream, ReadState& read) {
    drop_record_stream(stream, read);
  }

  // ---- the stream of the output left ----
  // It goes on being read, on short fragments, until it has brought what was captured up to the
  // new stream's first frame (or twice kDrainLimit has passed); the new stream's fragments wait
  // meanwhile, so that the track gets the old output's end before the new one's start, and the
  // collector leaves out where the two overlap.
  void begin_retire_locked() {
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) {
      drop_stream_locked(stream_, *read_);
      return;
    }
    retiring_ = stream_;
    stream_ = nullptr;
    std::swap(read_, retiring_read_);
    retiring_read_->draining = true;  // reads what waits also without a timing answer
    retiring_end_.reset();
    new_first_.reset();
    if (pa_operation* op = set_fragment(retiring_, fragment_bytes(kDrainFragment, rate_, 1)))
      keep_pending_locked(op);
    // As long as a stop's drain may wait: for the short size to be taken, then for the reads.
    const pa_usec_t limit =
        std::chrono::duration_cast<std::chrono::microseconds>(2 * kDrainLimit).count();
    retire_timer_ = pa_context_rttime_new(core_->session->context(), pa_rtclock_now() + limit,
                                          &OutputTapImpl::on_retire_time, this);
  }
  static void on_retire_time(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* u) {
    MLOG_INFO(kTarget,
              "system audio: the output left did not reach the new one's start within {} ms",
              (2 * kDrainLimit).count());
    static_cast<OutputTapImpl*>(u)->retire_locked();
  }
  // The old output's stream is done with: what its reads left is in the track, and the new
  // stream's fragments follow it.
  void retire_locked() {
    if (retire_timer_) {
      pa_threaded_mainloop_get_api(core_->session->mainloop())->time_free(retire_timer_);
      retire_timer_ = nullptr;
    }
    if (!retiring_) return;
    if (pa_stream_get_state(retiring_) == PA_STREAM_READY)
      retiring_read_->read(retiring_, pa_stream_readable_size(retiring_),
                           [&](Pcm16 f, Mono captured, bool gap) { hand_on(f, captured, gap); });
    drop_stream_locked(retiring_, *retiring_read_);
    for (auto& h : held_)
      if (io_)
        io_(std::span<const float>(h.samples.data(), h.samples.size()), rate_, h.captured,
            h.after_gap);
    held_.clear();
  }

  void finish_locked() {
    if (!active_) return;
    active_ = false;
    core_->taps.erase(this);
    if (ended_) ended_();
  }

  void hand_on(Pcm16 fragment, Mono captured, bool after_gap) {
    if (!io_) return;
    if (floats_.size() < fragment.samples) floats_.resize(fragment.samples);
    fragment.to_float(0, fragment.samples, floats_.data());
    io_(std::span<const float>(floats_.data(), fragment.samples), rate_, captured, after_gap);
  }

  static void on_read(pa_stream* s, size_t readable, void* u) {
    auto* self = static_cast<OutputTapImpl*>(u);
    if (s == self->retiring_) {
      self->retiring_read_->read(s, readable, [&](Pcm16 f, Mono captured, bool gap) {
        self->hand_on(f, captured, gap);
        self->retiring_end_ = captured + frames_duration(f.samples, self->rate_);
      });
      self->retire_when_caught_up_locked();
      return;
    }
    self->read_->read(s, readable, [&](Pcm16 fragment, Mono captured, bool after_gap) {
      if (!self->retiring_) return self->hand_on(fragment, captured, after_gap);
      auto& h = self->held_.emplace_back();
      h.samples.resize(fragment.samples);
      fragment.to_float(0, fragment.samples, h.samples.data());
      h.captured = captured;
      h.after_gap = after_gap;
      if (!self->new_first_) self->new_first_ = captured;
    });
    self->read_->after_read(s, *self->core_->session);
    self->retire_when_caught_up_locked();
  }
  // The output left has been read up to where the new one begins.
  void retire_when_caught_up_locked() {
    if (retiring_ && new_first_ && retiring_end_ && *retiring_end_ >= *new_first_) retire_locked();
  }

  static void on_state(pa_stream* s, void* u) {
    auto* self = static_cast<OutputTapImpl*>(u);
    self->core_->session->signal();  // a start waits for the stream's state
    auto st = pa_stream_get_state(s);
    if (!self->active_ || (st != PA_STREAM_FAILED && st != PA_STREAM_TERMINATED)) return;
    if (s == self->retiring_) {
      self->retire_locked();  // the output left is gone before its end was read
      return;
    }
    // The sink went away: follow the default sink if there is another one, else end. (The dead
    // stream is replaced or dropped later, outside its own callback.)
    self->keep_pending_locked(pa_context_get_server_info(
        self->core_->session->context(), &OutputTapImpl::on_server_after_loss, self));
  }

  static void on_server_after_loss(pa_context* c, const pa_server_info* i, void* u) {
    auto* self = static_cast<OutputTapImpl*>(u);
    if (!self->active_ || !self->core_->taps.contains(self)) return;
    // The tap has moved on to the new default meanwhile.
    if (self->stream_ && PA_STREAM_IS_GOOD(pa_stream_get_state(self->stream_))) return;
    if (!i || !i->default_sink_name || self->sink_.name == i->default_sink_name) {
      MLOG_WARN(kTarget, "system audio output '{}' is gone", self->sink_.description);
      self->finish_locked();
      return;
    }
    self->keep_pending_locked(
        pa_context_get_sink_info_by_name(c, i->default_sink_name, &OutputTapImpl::on_sink, self));
  }

  // Queries whose answers call back into this tap are kept until they are done, so that a
  // stopped tap cancels them: no callback ever reaches a tap that is gone (mainloop lock held).
  void keep_pending_locked(pa_operation* op) {
    if (!op) return;
    std::erase_if(pending_, [](pa_operation* p) {
      if (pa_operation_get_state(p) == PA_OPERATION_RUNNING) return false;
      pa_operation_unref(p);
      return true;
    });
    pending_.push_back(op);
  }
  void cancel_pending_locked() {
    for (auto* p : pending_) {
      if (pa_operation_get_state(p) == PA_OPERATION_RUNNING) pa_operation_cancel(p);
      pa_operation_unref(p);
    }
    pending_.clear();
  }

  struct Held {
    std::vector<float> samples;
    Mono captured;
    bool after_gap;
  };

  std::shared_ptr<Core> core_;
  SinkInfo sink_;  // the sink recorded now (mainloop lock)
  std::uint32_t rate_ = 0;
  pa_stream* stream_ = nullptr;
  IoCallback io_;
  std::function<void()> ended_;
  bool active_ = false;
  std::vector<pa_operation*> pending_;                               // mainloop lock
  std::unique_ptr<ReadState> read_ = std::make_unique<ReadState>();  // mainloop lock
  std::vector<float> floats_;  // the fragment at hand, converted (mainloop lock)
  // The output left, while its end is read, and the new output's fragments meanwhile.
  pa_stream* retiring_ = nullptr;
  std::unique_ptr<ReadState> retiring_read_ = std::make_unique<ReadState>();
  pa_time_event* retire_timer_ = nullptr;
  std::vector<Held> held_;
  std::optional<Mono> retiring_end_;  // capture time of the end of what the output left brought
  std::optional<Mono> new_first_;     // that of the new output's first frame
};

void Core::defaults_changed(const ServerInfo& before, const ServerInfo& now) {
  if (now.default_sink != before.default_sink && !now.default_sink.empty())
    for (auto* t : taps) t->follow(now.default_sink);
  if (now.default_source != before.default_source) observers->notify();
}

void Core::lost() {
  auto gone = taps;
  for (auto* t : gone) t->lose();
  observers->notify();  // the microphone rebuilds on a new connection
}

std::unique_ptr<OutputTap> new_output_tap(std::shared_ptr<Core> core, SinkInfo sink) {
  return std::make_unique<OutputTapImpl>(std::move(core), std::move(sink));
}

}  // namespace platform::audio::pulse
