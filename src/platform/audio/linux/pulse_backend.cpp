#include "platform/audio/linux/pulse_backend.hpp"

#include <pulse/pulseaudio.h>

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "core/log.hpp"
#include "platform/audio/pcm16.hpp"
#include "platform/pulse/connection.hpp"

namespace platform::audio {
std::shared_ptr<Backend> make_system_backend() {
  return std::make_shared<pulse::PulseBackend>(std::make_shared<::platform::pulse::Connection>());
}
}  // namespace platform::audio

namespace platform::audio::pulse {
namespace {

using ::platform::pulse::ServerInfo;
using ::platform::pulse::Session;
using ::platform::pulse::SinkInfo;
using ::platform::pulse::SourceInfo;
using ::platform::pulse::within;

constexpr const char* kTarget = "app_lib::audio::pulse";
constexpr auto kConnectLimit = std::chrono::milliseconds(5000);
// The device list gives up after this long, the connection included.
constexpr auto kListLimit = std::chrono::milliseconds(4000);

// Record fragments of 4096 frames (85 ms at 48 kHz) for both sources at first. With
// PA_STREAM_ADJUST_LATENCY the server sets the source latency to about half a fragment, so the
// first fragment, and with it the timing answer that says when the stream's first frame was
// captured (where the recording places each track's start), comes within a tenth of a second
// of the connection. (Streams that began at their steady fragments were placed tens of
// milliseconds off more often on the test devices, whose latency then changed under the first
// answer.) After the first fragment the stream goes on in fragments of kSteadyFragment: every
// fragment costs a wake-up of the mainloop thread (and the server's work grows with a shorter
// source latency), while a killed process loses what the server still holds, up to one fragment.
constexpr std::uint32_t kMicFragmentFrames = 4096;
constexpr std::uint32_t kFragmentFrames = 4096;
constexpr std::chrono::milliseconds kSteadyFragment{300};
constexpr auto kRecordFlags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
// Both streams are recorded in 16 bits, as the tracks are written: devices deliver that most
// often, so the server has nothing to convert, and a fragment is half as many bytes to carry and
// read as in floats. The samples reach the taps as floats that the writer turns back into
// exactly the server's values.
constexpr pa_sample_format_t kSampleFormat = PA_SAMPLE_S16LE;
constexpr std::uint32_t kSampleBytes = 2;
// How often the stream's timing is asked for, to follow the source's own clock (the library's
// automatic updates, several a second, cost more than all the reads).
constexpr std::chrono::seconds kTimingEvery{10};
// At the end, short fragments fetch what the server still holds; the wait for it is bounded.
constexpr std::chrono::milliseconds kDrainFragment{10};
constexpr std::chrono::milliseconds kDrainLimit{400};

class OutputTapImpl;

using Mono = Clock::Mono;

// Interleaved 16-bit samples as the server sent them.
struct Pcm16 {
  const std::uint8_t* bytes;
  std::size_t samples;
  // Samples [from, from + count) as floats into `out`.
  void to_float(std::size_t from, std::size_t count, float* out) const {
    pcm16le_to_float(bytes + kSampleBytes * from, count, out);
  }
};

// Sets the fragment size a record stream gets from now on; `done` (may be none) is called once
// the server has taken it. Answers the operation (none when the request could not be sent).
pa_operation* set_fragment(pa_stream* s, std::uint32_t bytes, pa_stream_success_cb_t done = nullptr,
                           void* userdata = nullptr) {
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = bytes;
  return pa_stream_set_buffer_attr(s, &attr, done, userdata);
}

std::uint32_t fragment_bytes(std::chrono::milliseconds length, std::uint32_t rate, std::uint32_t channels) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(rate) * length.count() / 1000) * channels * kSampleBytes;
}

// Where a record stream stands: how far it has been read, when a frame of it was captured,
// whether it has grown to its steady fragments, and whether a drain waits for its reads. All of
// it on the mainloop thread or with its lock held.
struct ReadState {
  std::uint32_t rate = 0;
  std::uint32_t channels = 1;
  bool grown = false;
  bool draining = false;
  int reads = 0;              // callbacks since the drain's fragment size was taken
  std::uint64_t frames = 0;   // frames read so far (holes included)
  // A frame's position and when it was captured, from the stream's latency in a fresh timing
  // answer; the frames around it follow at the stream's rate.
  std::optional<std::pair<std::uint64_t, Mono>> anchor;
  Mono timing_asked{};
  bool waking = false;  // the timing asked for places the first frames after a suspension
  bool slept = false;   // the next fragment is the first that the answer placed (or of a new output)
  pa_operation* timing = nullptr;  // the timing request under way
  bool unplaced = false;           // the first timing answer failed: times are guessed
  pa_stream_request_cb_t reader = nullptr;  // the owner's read callback, and the owner
  void* owner = nullptr;

  void reset(std::uint32_t stream_rate, std::uint32_t stream_channels) {
    cancel();
    *this = ReadState{};
    rate = stream_rate;
    channels = stream_channels;
  }
  // The stream is dropped: no answer may reach this any more.
  void cancel() {
    if (!timing) return;
    pa_operation_cancel(timing);
    pa_operation_unref(timing);
    timing = nullptr;
  }
  // Reads `s` through `on_read` (called with `self`), and follows the stream's source through
  // suspensions (an idle output, a device reconfigured): nothing is captured while it sleeps, so
  // the frames after it were captured that much later than counting on from before says. A
  // timing answer right after the wake-up says when.
  void attach(pa_stream* s, pa_stream_request_cb_t on_read, void* self) {
    reader = on_read;
    owner = self;
    pa_stream_set_read_callback(s, on_read, self);
    pa_stream_set_suspended_callback(s, &ReadState::on_suspended, this);
  }
  static void on_suspended(pa_stream* s, void* u) {
    auto* self = static_cast<ReadState*>(u);
    if (pa_stream_is_suspended(s) != 0) return;
    self->cancel();  // an answer under way may describe the stream before its sleep
    self->ask_timing(s);
    self->waking = true;
  }
  // Asks for the stream's timing now unless an answer is awaited (mainloop lock held): at the
  // first fragment, every kTimingEvery after it, and at once when the source wakes up.
  void ask_timing(pa_stream* s) {
    if (timing) return;
    timing_asked = std::chrono::steady_clock::now();
    timing = pa_stream_update_timing_info(s, &ReadState::on_timing, this);
  }

  // Hands the `readable` bytes the read callback announced, fragment by fragment, to `fn` as they
  // came (16-bit samples, which the owner converts where they are to go: one pass over them) with
  // the time its first frame was captured and whether it is the first placed after a suspension
  // of the source (holes are skipped). The server announces everything that waits, so the loop
  // ends once that much is read instead of with a peek that finds nothing: every call into the
  // library costs a system call (its check for a fork), and fragments come in pieces of a few
  // milliseconds. The samples handed on are valid until the next fragment.
  //
  // Nothing is read before the stream's first timing answer, which the first fragment asks for:
  // it places every frame from the first on, where a guess (captured just before it arrived)
  // could be off by as much as the source held before sending, a tenth of a second when it had
  // been idle; and a rebuilt microphone brings its track in step by its first block's time. The
  // answer reads what waited meanwhile. Only when there is no answer (the question could not be
  // sent, or it failed) or a drain cannot wait for it, a fragment counts as captured just before
  // it arrived.
  template <typename Fn>
  void read(pa_stream* s, std::size_t readable, Fn&& fn) {
    if (!anchor && !unplaced && !draining) {
      ask_timing(s);
      if (timing) return;
      unplaced = true;  // the question could not be sent
    }
    const std::size_t frame_bytes = static_cast<std::size_t>(channels) * kSampleBytes;
    const void* data = nullptr;
    size_t n = 0;
    while (readable > 0 && pa_stream_peek(s, &data, &n) == 0 && n > 0) {
      const std::uint64_t len = n / frame_bytes;
      const Mono captured =
          anchor ? frame_time(frames, *anchor, rate) : std::chrono::steady_clock::now() - frames_duration(len, rate);
      if (data)
        fn(Pcm16{static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(len) * channels}, captured,
           std::exchange(slept, false));
      frames += len;
      readable -= std::min(readable, n);
      pa_stream_drop(s);
    }
  }

  // After one callback's fragments (mainloop lock held).
  void after_read(pa_stream* s, ::platform::pulse::Session& session) {
    if (!grown) {
      grown = true;
      if (pa_operation* op = set_fragment(s, fragment_bytes(kSteadyFragment, rate, channels))) pa_operation_unref(op);
    }
    if (std::chrono::steady_clock::now() - timing_asked >= kTimingEvery) ask_timing(s);
    if (draining) {
      ++reads;
      session.signal();  // a drain waits for the reads
    }
  }
  // A fresh timing answer: the next frame to read was captured as long ago as the stream's
  // latency says (for a monitor, where the latency is negative, it is heard that much later).
  static void on_timing(pa_stream* s, int success, void* u) {
    auto* self = static_cast<ReadState*>(u);
    if (self->timing) {
      pa_operation_unref(self->timing);
      self->timing = nullptr;
    }
    if (std::exchange(self->waking, false)) self->slept = success != 0;
    const bool first = !self->anchor && !self->unplaced;
    pa_usec_t usec = 0;
    int negative = 0;
    if (success && pa_stream_get_latency(s, &usec, &negative) == 0) {
      const auto latency = std::chrono::microseconds(usec);
      const Mono now = std::chrono::steady_clock::now();
      self->anchor.emplace(self->frames, negative ? now + latency : now - latency);
    } else if (first) {
      self->unplaced = true;
    }
    // The fragments that waited for the first answer.
    if (first && self->reader) self->reader(s, pa_stream_readable_size(s), self->owner);
  }

  // Fetches what `s` has captured up to now and waits until it is read (mainloop lock held, not
  // on the mainloop thread); the read callback goes on handing the fragments on meanwhile. Once
  // the server has taken the short fragment size it sends what it holds at the source's next
  // block: the first read after that may still be one sent before, the second brings the rest.
  void drain_locked(pa_stream* stream, ::platform::pulse::Session& session) {
    if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY) return;
    // Its owner may replace the stream while this waits (the tap follows a new default sink).
    std::unique_ptr<pa_stream, decltype(&pa_stream_unref)> held(pa_stream_ref(stream), &pa_stream_unref);
    pa_stream* s = held.get();
    struct Taken {
      bool yes = false;
      ::platform::pulse::Session* session;
    } taken{false, &session};
    pa_operation* op = set_fragment(
        s, fragment_bytes(kDrainFragment, rate, channels),
        [](pa_stream*, int, void* u) {
          auto* t = static_cast<Taken*>(u);
          t->yes = true;
          t->session->signal();
        },
        &taken);
    if (!op) return;
    auto good = [&] { return pa_stream_get_state(s) == PA_STREAM_READY; };
    if (session.wait_locked([&] { return taken.yes || !good(); }, kDrainLimit) && good()) {
      reads = 0;
      draining = true;
      (void)session.wait_locked([&] { return reads >= 2 || !good(); }, kDrainLimit);
      draining = false;
    }
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
  }
};

// Ends a record stream: no callback reaches its owner any more (mainloop lock held).
void drop_record_stream(pa_stream*& stream, ReadState& read) {
  if (!stream) return;
  read.cancel();
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_moved_callback(stream, nullptr, nullptr);
  pa_stream_set_suspended_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  stream = nullptr;
}

}  // namespace

// The configuration-change handlers; they outlive a lost connection.
struct Observers {
  std::mutex mutex;  // also taken on the mainloop thread
  std::map<std::uint64_t, std::function<void()>> handlers;
  std::uint64_t next = 1;
  void notify() {
    std::vector<std::function<void()>> hs;
    {
      std::lock_guard lk(mutex);
      for (auto& [id, h] : handlers) hs.push_back(h);
    }
    for (auto& h : hs) h();
  }
};

// The audio side of one connection: the system-audio taps that follow its default sink, and the
// configuration observers its events reach.
struct Core final : ::platform::pulse::Listener {
  Core(std::shared_ptr<Session> s, std::shared_ptr<Observers> o) : session(std::move(s)), observers(std::move(o)) {
    session->add_listener(this);
  }
  ~Core() override { session->remove_listener(this); }

  std::shared_ptr<Session> session;
  std::shared_ptr<Observers> observers;
  std::set<OutputTapImpl*> taps;  // touched only with the mainloop lock held

  bool ensure_quiet() { return session->ready() || session->connect().has_value(); }
  void lock() { session->lock(); }
  void unlock() { session->unlock(); }
  pa_context* ctx() const { return session->context(); }
  bool wait_locked(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return session->wait_locked(done, limit);
  }
  std::string error_text() const { return session->error_text(); }
  void notify_observers() { observers->notify(); }

  std::optional<SourceInfo> default_source() {
    auto s = session->server_info();
    if (!s || s->default_source.empty()) return std::nullopt;
    auto list = session->sources(&s->default_source);
    if (!list || list->empty()) return std::nullopt;
    return list->front();
  }

  // (mainloop thread, lock held)
  void defaults_changed(const ServerInfo& before, const ServerInfo& now) override;
  void lost() override;
};

namespace {

// ---- microphone engine ----

class InputEngineImpl final : public InputEngine {
 public:
  explicit InputEngineImpl(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ~InputEngineImpl() override { stop(); }

  StreamFormat output_format() override {
    probe();
    if (!source_ || source_->is_monitor) return {};
    return {static_cast<double>(source_->rate), source_->channels};
  }
  StreamFormat input_format() override { return output_format(); }
  std::optional<std::string> description() override {
    probe();
    if (!source_ || source_->is_monitor) return std::nullopt;
    return source_->description.empty() ? source_->name : source_->description;
  }

  std::expected<void, std::string> install_tap(std::uint32_t buffer_frames, TapCallback tap) override {
    if (!core_->ensure_quiet()) return std::unexpected(core_->error_text());
    core_->lock();
    tap_ = std::move(tap);
    frames_ = std::max<std::uint32_t>(1, buffer_frames);
    if (source_) size_block();
    core_->unlock();
    return {};
  }
  std::expected<void, std::string> remove_tap() override {
    if (!core_->session->ready()) return {};
    core_->lock();
    // What was captured so far still belongs to the track: what the server holds, then what
    // was gathered here.
    if (tap_) read_.drain_locked(stream_, *core_->session);
    deliver_locked();
    tap_ = nullptr;
    core_->unlock();
    return {};
  }

  std::expected<void, std::string> start(std::chrono::milliseconds limit) override {
    probe();
    if (!source_ || source_->is_monitor) return std::unexpected(std::string("no microphone source"));
    pa_sample_spec ss{kSampleFormat, source_->rate, source_->channels};
    core_->lock();
    stream_ = pa_stream_new(core_->ctx(), "Marlix microphone", &ss, &source_->map);
    if (!stream_) {
      std::string e = core_->error_text();
      core_->unlock();
      return std::unexpected(e);
    }
    size_block();
    read_.reset(source_->rate, source_->channels);
    read_.attach(stream_, &InputEngineImpl::on_read, this);
    pa_stream_set_state_callback(stream_, &InputEngineImpl::on_state, this);
    pa_stream_set_moved_callback(stream_, &InputEngineImpl::on_moved, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = std::min<std::uint32_t>(frames_, kMicFragmentFrames) * source_->channels * kSampleBytes;
    auto flags = kRecordFlags;
    if (pa_stream_connect_record(stream_, source_->name.c_str(), &attr, flags) < 0) {
      std::string e = core_->error_text();
      drop_stream_locked();
      core_->unlock();
      return std::unexpected(e);
    }
    bool ok = core_->wait_locked([&] {
      auto st = pa_stream_get_state(stream_);
      return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
    }, limit);
    auto st = pa_stream_get_state(stream_);
    if (!ok || st != PA_STREAM_READY) {
      std::string e = ok ? core_->error_text()
                         : "no answer from the audio server within " + std::to_string(limit.count()) + " ms";
      drop_stream_locked();
      core_->unlock();
      return std::unexpected(e);
    }
    running_ = true;
    core_->unlock();
    return {};
  }

  void stop() override {
    if (!stream_) return;
    core_->lock();
    running_ = false;
    drop_stream_locked();
    core_->unlock();
  }

 private:
  void probe() {
    if (!probed_) {
      source_ = core_->default_source();
      probed_ = true;
    }
  }
  // An empty block of the tap's size for the source's channels (mainloop lock held).
  void size_block() {
    pending_size_ = static_cast<std::size_t>(frames_) * source_->channels;
    pending_ = std::make_unique_for_overwrite<float[]>(pending_size_);
    pending_used_ = 0;
  }
  void drop_stream_locked() { drop_record_stream(stream_, read_); }
  // Fragments are cut and gathered into buffers of the tap's size, so that the tap (and the
  // writer behind it) gets the same blocks whatever the fragments' length. They are converted
  // straight into the block being gathered.
  static void on_read(pa_stream* s, size_t readable, void* u) {
    auto* self = static_cast<InputEngineImpl*>(u);
    self->read_.read(s, readable, [&](Pcm16 fragment, Mono captured, bool) {
      if (self->tap_) self->gather(fragment, captured);
    });
    self->read_.after_read(s, *self->core_->session);
  }
  void gather(Pcm16 fragment, Mono captured) {
    const std::size_t ch = source_->channels;
    for (std::size_t at = 0; at < fragment.samples;) {
      if (pending_used_ == 0) pending_first_ = captured;
      const std::size_t take = std::min(pending_size_ - pending_used_, (fragment.samples - at) / ch * ch);
      if (take == 0) return;
      fragment.to_float(at, take, pending_.get() + pending_used_);
      pending_used_ += take;
      if (pending_used_ >= pending_size_) deliver_locked();
      at += take;
      captured += frames_duration(take / ch, source_->rate);
    }
  }
  // Hands the gathered samples to the tap (mainloop lock held).
  void deliver_locked() {
    if (pending_used_ > 0 && tap_) deliver(std::span<const float>(pending_.get(), pending_used_), pending_first_);
    pending_used_ = 0;
  }
  void deliver(std::span<const float> samples, Mono captured) {
    std::uint32_t ch = source_->channels;
    buffer_.frame_length = static_cast<std::uint32_t>(samples.size() / ch);
    buffer_.stride = ch;
    buffer_.channel_data.assign(1, samples);
    buffer_.sample_rate = source_->rate;
    buffer_.capture_time = captured;
    tap_(buffer_);
  }
  static void on_state(pa_stream* s, void* u) {
    auto* self = static_cast<InputEngineImpl*>(u);
    self->core_->session->signal();  // a start waits for the stream's state
    auto st = pa_stream_get_state(s);
    if (self->running_ && (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED)) {
      self->running_ = false;
      self->core_->notify_observers();
    }
  }
  static void on_moved(pa_stream*, void* u) { static_cast<InputEngineImpl*>(u)->core_->notify_observers(); }

  std::shared_ptr<Core> core_;
  bool probed_ = false;
  std::optional<SourceInfo> source_;
  pa_stream* stream_ = nullptr;
  TapCallback tap_;
  std::uint32_t frames_ = 4096;
  bool running_ = false;
  // The block being gathered: interleaved samples not yet handed to the tap (left uninitialised
  // beyond `pending_used_`, each written by the conversion before it is read).
  std::unique_ptr<float[]> pending_;
  std::size_t pending_size_ = 0;  // samples of a whole block
  std::size_t pending_used_ = 0;
  Mono pending_first_{};  // when the first of them was captured
  PcmBuffer buffer_;            // reused for every delivery
  ReadState read_;
};

// ---- output tap ----

class OutputTapImpl final : public OutputTap {
 public:
  OutputTapImpl(std::shared_ptr<Core> core, SinkInfo sink) : core_(std::move(core)), sink_(std::move(sink)) {}
  ~OutputTapImpl() override { stop(); }
  std::string device_name() override {
    if (!core_->session->mainloop()) return name_of(sink_);
    core_->lock();
    std::string name = name_of(sink_);
    core_->unlock();
    return name;
  }
  StreamFormat format() override { return {static_cast<double>(rate_ ? rate_ : sink_.rate), 1}; }

  std::expected<void, std::string> start(IoCallback io, std::function<void()> ended,
                                         Clock::Mono deadline) override {
    rate_ = sink_.rate;
    core_->lock();
    io_ = std::move(io);
    ended_ = std::move(ended);
    auto r = connect_locked(sink_.monitor, false);
    if (!r) {
      core_->unlock();
      return std::unexpected("device start: " + r.error());
    }
    bool ok = core_->wait_locked([&] {
      auto st = pa_stream_get_state(stream_);
      return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
    }, within(kConnectLimit, deadline));
    if (!ok || pa_stream_get_state(stream_) != PA_STREAM_READY) {
      std::string e = ok ? core_->error_text() : std::string("no answer from the audio server");
      drop_stream_locked(stream_, *read_);
      core_->unlock();
      return std::unexpected("device start: " + e);
    }
    active_ = true;
    core_->taps.insert(this);
    core_->unlock();
    return {};
  }

  void stop() override {
    if (!core_->session->mainloop()) return;
    core_->lock();
    // The output left last goes into the track before the one recorded now.
    retire_locked();
    if (active_ && io_) read_->drain_locked(stream_, *core_->session);
    active_ = false;
    core_->taps.erase(this);
    cancel_pending_locked();
    drop_stream_locked(stream_, *read_);
    core_->unlock();
  }

  // The connection is gone: the tap can deliver no more.
  void lose() {
    retire_locked();
    finish_locked();
  }

  // The default sink changed (mainloop thread): follow it, unless it is the one recorded.
  void follow(const std::string& sink_name) {
    if (!active_ || sink_name == sink_.name) return;
    keep_pending_locked(
        pa_context_get_sink_info_by_name(core_->ctx(), sink_name.c_str(), &OutputTapImpl::on_sink, this));
  }

 private:
  static std::string name_of(const SinkInfo& sink) { return sink.description.empty() ? "Unknown" : sink.description; }

  // The sink to record from now on (mainloop thread). The stream of the output left is read to
  // its end while the new one starts at once; the new one's first fragment says when it was
  // captured, and the collector places it there.
  static void on_sink(pa_context*, const pa_sink_info* i, int eol, void* u) {
    auto* self = static_cast<OutputTapImpl*>(u);
    if (eol != 0 || !i || !self->active_ || !i->monitor_source_name) return;
    if (!self->core_->taps.contains(self)) return;
    // Both the event of the new default and the end of the old stream lead here: one switch.
    if (self->sink_.name == i->name) return;
    MLOG_INFO(kTarget, "system audio follows the default output '{}'", i->description ? i->description : i->name);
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
    stream_ = pa_stream_new(core_->ctx(), "Marlix system audio", &ss, nullptr);
    if (!stream_) return std::unexpected(core_->error_text());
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
      std::string e = core_->error_text();
      drop_stream_locked(stream_, *read_);
      return std::unexpected(e);
    }
    return {};
  }

  static void drop_stream_locked(pa_stream*& stream, ReadState& read) { drop_record_stream(stream, read); }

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
    if (pa_operation* op = set_fragment(retiring_, fragment_bytes(kDrainFragment, rate_, 1))) keep_pending_locked(op);
    // As long as a stop's drain may wait: for the short size to be taken, then for the reads.
    const pa_usec_t limit = std::chrono::duration_cast<std::chrono::microseconds>(2 * kDrainLimit).count();
    retire_timer_ = pa_context_rttime_new(core_->ctx(), pa_rtclock_now() + limit, &OutputTapImpl::on_retire_time, this);
  }
  static void on_retire_time(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* u) {
    MLOG_INFO(kTarget, "system audio: the output left did not reach the new one's start within {} ms",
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
      retiring_read_->read(retiring_, pa_stream_readable_size(retiring_), [&](Pcm16 f, Mono captured, bool gap) {
        hand_on(f, captured, gap);
      });
    drop_stream_locked(retiring_, *retiring_read_);
    for (auto& h : held_)
      if (io_) io_(std::span<const float>(h.samples.data(), h.samples.size()), rate_, h.captured, h.after_gap);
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
    self->keep_pending_locked(
        pa_context_get_server_info(self->core_->ctx(), &OutputTapImpl::on_server_after_loss, self));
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
  std::vector<pa_operation*> pending_;  // mainloop lock
  std::unique_ptr<ReadState> read_ = std::make_unique<ReadState>();  // mainloop lock
  std::vector<float> floats_;           // the fragment at hand, converted (mainloop lock)
  // The output left, while its end is read, and the new output's fragments meanwhile.
  pa_stream* retiring_ = nullptr;
  std::unique_ptr<ReadState> retiring_read_ = std::make_unique<ReadState>();
  pa_time_event* retire_timer_ = nullptr;
  std::vector<Held> held_;
  std::optional<Mono> retiring_end_;  // capture time of the end of what the output left brought
  std::optional<Mono> new_first_;     // that of the new output's first frame
};

}  // namespace

void Core::defaults_changed(const ServerInfo& before, const ServerInfo& now) {
  if (now.default_sink != before.default_sink && !now.default_sink.empty())
    for (auto* t : taps) t->follow(now.default_sink);
  if (now.default_source != before.default_source) notify_observers();
}

void Core::lost() {
  auto gone = taps;
  for (auto* t : gone) t->lose();
  notify_observers();  // the microphone rebuilds on a new connection
}

PulseBackend::PulseBackend(std::shared_ptr<::platform::pulse::Connection> connection)
    : connection_(std::move(connection)), observers_(std::make_shared<Observers>()) {}

std::shared_ptr<Core> PulseBackend::core() {
  std::lock_guard lk(mutex_);
  // Streams of a lost connection keep their own; new ones go on the connection's new session.
  auto session = connection_->session();
  if (!core_ || core_->session != session) core_ = std::make_shared<Core>(std::move(session), observers_);
  return core_;
}
PulseBackend::~PulseBackend() = default;

Clock& PulseBackend::clock() { return system_clock(); }

std::unique_ptr<InputEngine> PulseBackend::new_input_engine() { return std::make_unique<InputEngineImpl>(core()); }

std::optional<std::string> PulseBackend::default_input_name() {
  auto s = core()->default_source();
  if (!s || s->is_monitor || s->description.empty()) return std::nullopt;
  return s->description;
}

std::uint64_t PulseBackend::add_configuration_observer(std::function<void()> handler) {
  (void)core()->ensure_quiet();  // the events come through the connection
  std::lock_guard lk(observers_->mutex);
  auto id = observers_->next++;
  observers_->handlers[id] = std::move(handler);
  return id;
}

void PulseBackend::remove_configuration_observer(std::uint64_t id) {
  std::lock_guard lk(observers_->mutex);
  observers_->handlers.erase(id);
}

std::expected<std::unique_ptr<OutputTap>, std::string> PulseBackend::create_output_tap(Clock::Mono deadline) {
  auto c = core();
  if (auto r = c->session->connect(deadline); !r) return std::unexpected("default output device: " + r.error().message);
  auto server = c->session->server_info(deadline);
  if (!server) return std::unexpected("default output device: " + server.error().message);
  if (server->default_sink.empty()) return std::unexpected(std::string("default output device: no default sink"));
  auto list = c->session->sinks(&server->default_sink, deadline);
  if (!list) return std::unexpected("default output device: " + list.error().message);
  if (list->empty()) return std::unexpected("default output device: " + c->error_text());
  SinkInfo sink = list->front();
  const std::string output = "default output device „" + (sink.description.empty() ? sink.name : sink.description) + "“";
  if (sink.monitor.empty()) return std::unexpected(output + " has no monitor source to record");
  if (sink.rate == 0) return std::unexpected(output + " reports no sample rate");
  return std::make_unique<OutputTapImpl>(c, std::move(sink));
}

DeviceSnapshot PulseBackend::device_snapshot() {
  DeviceSnapshot snap;
  auto c = core();
  // One limit for the whole listing, well inside the command's.
  const auto deadline = std::chrono::steady_clock::now() + kListLimit;
  auto server = c->session->server_info(deadline);
  auto srcs = c->session->sources(nullptr, deadline);
  auto snks = c->session->sinks(nullptr, deadline);
  if (srcs) {
    std::vector<DeviceInfo> in;
    for (auto& s : *srcs) {
      if (s.is_monitor) continue;
      in.push_back(DeviceInfo{s.description.empty() ? std::nullopt : std::optional(s.description), true, false});
      if (server && s.name == server->default_source && !s.description.empty()) snap.default_input_name = s.description;
    }
    snap.inputs = std::move(in);
  }
  if (snks) {
    std::vector<DeviceInfo> out;
    for (auto& s : *snks) {
      out.push_back(DeviceInfo{s.description.empty() ? std::nullopt : std::optional(s.description), false, true});
      if (server && s.name == server->default_sink && !s.description.empty()) snap.default_output_name = s.description;
    }
    snap.outputs = std::move(out);
  }
  return snap;
}

}  // namespace platform::audio::pulse
