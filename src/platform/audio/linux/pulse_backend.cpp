#include "platform/audio/linux/pulse_backend.hpp"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "build_settings.hpp"
#include "core/log.hpp"

namespace platform::audio {
std::shared_ptr<Backend> make_system_backend() { return std::make_shared<pulse::PulseBackend>(); }
}  // namespace platform::audio

namespace platform::audio::pulse {
namespace {

constexpr const char* kTarget = "app_lib::audio::pulse";
constexpr auto kConnectLimit = std::chrono::milliseconds(5000);
constexpr auto kQueryLimit = std::chrono::milliseconds(5000);

// How long a wait of at most `limit` may take so that it is over by `deadline` (rounded up:
// a wait cut short by the deadline ends when it has passed).
std::chrono::milliseconds allowed(std::chrono::milliseconds limit, Clock::Mono deadline) {
  auto& clock = system_clock();
  const auto left = wait_end(clock, limit, deadline) - clock.mono();
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left));
}
// Record fragments of 4096 frames (85 ms at 48 kHz) for both sources. With PA_STREAM_ADJUST_LATENCY
// the server sets the source latency to about half a fragment, and a new stream's first sample can
// lie up to one such source block before the moment it was connected; so half a fragment (43 ms)
// bounds the offset between the two tracks, while every fragment costs a wake-up of the mainloop
// thread (8192 frames already showed an 85 ms offset now and then).
constexpr std::uint32_t kMicFragmentFrames = 4096;
constexpr std::uint32_t kFragmentFrames = 4096;
constexpr auto kRecordFlags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);

struct SourceInfo {
  std::string name, description;
  bool is_monitor = false;
  std::uint32_t rate = 0;
  std::uint8_t channels = 0;
  pa_channel_map map{};
};
struct SinkInfo {
  std::string name, description, monitor;
  std::uint32_t rate = 0;
};
struct ServerInfo {
  std::string default_source, default_sink;
};

class OutputTapImpl;

// Hands every readable fragment of a float stream to `fn` (holes are skipped). The peek itself
// says when nothing is left: asking for the readable size first would be one more call into the
// library per fragment, and each of them costs a system call (its check for a fork).
template <typename Fn>
void for_each_fragment(pa_stream* s, Fn&& fn) {
  const void* data = nullptr;
  size_t n = 0;
  while (pa_stream_peek(s, &data, &n) == 0 && n > 0) {
    if (data) fn(std::span<const float>(static_cast<const float*>(data), n / 4));
    pa_stream_drop(s);
  }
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

struct Core {
  explicit Core(std::shared_ptr<Observers> o) : observers(std::move(o)) {}
  std::timed_mutex connect_mutex;  // the connection set-up
  std::shared_ptr<Observers> observers;
  std::atomic<bool> lost{false};  // the server went away after the connection was made
  pa_threaded_mainloop* ml = nullptr;
  pa_context* ctx = nullptr;
  std::atomic<bool> ready{false};
  std::string last_error;
  std::set<OutputTapImpl*> taps;  // touched only with the mainloop lock held
  ServerInfo server;              // last seen defaults, mainloop lock

  ~Core() {
    if (ml) pa_threaded_mainloop_stop(ml);
    if (ctx) {
      // Our own disconnect is no loss: it must not reach the state handler.
      pa_context_set_state_callback(ctx, nullptr, nullptr);
      pa_context_set_subscribe_callback(ctx, nullptr, nullptr);
      pa_context_disconnect(ctx);
      pa_context_unref(ctx);
    }
    if (ml) pa_threaded_mainloop_free(ml);
  }

  void lock() { pa_threaded_mainloop_lock(ml); }
  void unlock() { pa_threaded_mainloop_unlock(ml); }

  // The cause of the last failure: our own (a time-out) when we gave up, else the server's.
  std::string error_text() {
    if (!last_error.empty()) return last_error;
    int e = ctx ? pa_context_errno(ctx) : 0;
    return e != 0 ? std::string(pa_strerror(e)) : std::string("the audio server gave no reason");
  }

  void notify_observers() { observers->notify(); }
  static void on_context_state(pa_context* c, void* u);

  // Waits (mainloop lock held) for `done` while the loop runs; false on time-out.
  template <typename Pred>
  bool wait_locked(Pred done, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      lock();
    }
    return true;
  }

  bool wait_op(pa_operation* op, std::chrono::milliseconds limit) {
    last_error.clear();
    if (!op) return false;
    bool ok = wait_locked([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, limit);
    if (!ok) {
      pa_operation_cancel(op);
      last_error = "no answer from the audio server within " + std::to_string(limit.count()) + " ms";
    }
    pa_operation_unref(op);
    return ok;
  }

  // Connects once; answers the error text when the server cannot be reached.
  std::unexpected<std::string> fail(std::string e) {
    last_error = e;
    return std::unexpected(std::move(e));
  }

  std::expected<void, std::string> ensure(Clock::Mono deadline = kNoDeadline) {
    // Another thread may be connecting right now (to a server that does not answer).
    std::unique_lock lk(connect_mutex, std::defer_lock);
    if (deadline == kNoDeadline) lk.lock();
    else if (!lk.try_lock_until(deadline)) return std::unexpected(std::string("connection timed out"));
    if (ready) {
      lock();
      auto st = pa_context_get_state(ctx);
      unlock();
      if (st == PA_CONTEXT_READY) return {};
      return fail("connection to the audio server lost");
    }
    ml = pa_threaded_mainloop_new();
    if (!ml) return fail("cannot create the audio main loop");
    pa_threaded_mainloop_set_name(ml, "pulse-mainloop");
    pa_proplist* pl = pa_proplist_new();
    pa_proplist_sets(pl, PA_PROP_APPLICATION_NAME, build_settings::kAppName);
    pa_proplist_sets(pl, PA_PROP_APPLICATION_ID, build_settings::kAppId);
    ctx = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(ml), build_settings::kAppName, pl);
    pa_proplist_free(pl);
    if (!ctx || pa_threaded_mainloop_start(ml) < 0) {
      teardown_locked_free();
      return fail("cannot start the audio main loop");
    }
    lock();
    if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      std::string e = pa_strerror(pa_context_errno(ctx));
      unlock();
      teardown_locked_free();
      return fail(e);
    }
    bool ok = wait_locked([&] {
      auto st = pa_context_get_state(ctx);
      return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
    }, allowed(kConnectLimit, deadline));
    auto st = pa_context_get_state(ctx);
    if (!ok || st != PA_CONTEXT_READY) {
      std::string e = ok ? pa_strerror(pa_context_errno(ctx)) : std::string("connection timed out");
      unlock();
      teardown_locked_free();
      return fail(e);
    }
    pa_context_set_subscribe_callback(ctx, &Core::on_event, this);
    pa_context_set_state_callback(ctx, &Core::on_context_state, this);
    pa_operation* op = pa_context_subscribe(
        ctx, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE |
                                                 PA_SUBSCRIPTION_MASK_SINK),
        nullptr, nullptr);
    if (op) pa_operation_unref(op);
    ready = true;
    unlock();
    if (auto s = server_info(deadline)) {
      lock();
      server = *s;
      unlock();
    }
    return {};
  }

  void teardown_locked_free() {
    if (ml) pa_threaded_mainloop_stop(ml);
    if (ctx) {
      pa_context_set_state_callback(ctx, nullptr, nullptr);
      pa_context_disconnect(ctx);
      pa_context_unref(ctx);
      ctx = nullptr;
    }
    if (ml) pa_threaded_mainloop_free(ml);
    ml = nullptr;
    ready = false;
  }

  std::optional<ServerInfo> server_info(Clock::Mono deadline = kNoDeadline) {
    if (!ensure_quiet(deadline)) return std::nullopt;
    struct R {
      bool done = false;
      ServerInfo info;
    } r;
    lock();
    auto* op = pa_context_get_server_info(
        ctx,
        [](pa_context*, const pa_server_info* i, void* u) {
          auto* r = static_cast<R*>(u);
          if (i) {
            r->info.default_source = i->default_source_name ? i->default_source_name : "";
            r->info.default_sink = i->default_sink_name ? i->default_sink_name : "";
          }
          r->done = true;
        },
        &r);
    bool ok = wait_op(op, allowed(kQueryLimit, deadline)) && r.done;
    unlock();
    if (!ok) return std::nullopt;
    return r.info;
  }

  bool ensure_quiet(Clock::Mono deadline = kNoDeadline) { return ready || ensure(deadline).has_value(); }

  static SourceInfo convert(const pa_source_info* i) {
    SourceInfo s;
    s.name = i->name ? i->name : "";
    s.description = i->description ? i->description : "";
    s.is_monitor = i->monitor_of_sink != PA_INVALID_INDEX;
    s.rate = i->sample_spec.rate;
    s.channels = i->sample_spec.channels;
    s.map = i->channel_map;
    return s;
  }
  static SinkInfo convert(const pa_sink_info* i) {
    SinkInfo s;
    s.name = i->name ? i->name : "";
    s.description = i->description ? i->description : "";
    s.monitor = i->monitor_source_name ? i->monitor_source_name : "";
    s.rate = i->sample_spec.rate;
    return s;
  }

  // One list query (all entries, or the one named): waits for the end of the list.
  template <typename Info, typename PaInfo, typename ByName, typename All>
  std::optional<std::vector<Info>> list(const std::string* only, ByName by_name, All all, Clock::Mono deadline) {
    if (!ensure_quiet(deadline)) return std::nullopt;
    struct R {
      bool done = false;
      std::vector<Info> list;
    } r;
    auto cb = [](pa_context*, const PaInfo* i, int eol, void* u) {
      auto* r = static_cast<R*>(u);
      if (eol != 0) {
        r->done = true;
        return;
      }
      r->list.push_back(convert(i));
    };
    lock();
    pa_operation* op = only ? by_name(ctx, only->c_str(), cb, &r) : all(ctx, cb, &r);
    bool ok = wait_op(op, allowed(kQueryLimit, deadline)) && r.done;
    unlock();
    if (!ok) return std::nullopt;
    return r.list;
  }

  std::optional<std::vector<SourceInfo>> sources(const std::string* only = nullptr) {
    return list<SourceInfo, pa_source_info>(only, pa_context_get_source_info_by_name, pa_context_get_source_info_list,
                                            kNoDeadline);
  }
  std::optional<std::vector<SinkInfo>> sinks(const std::string* only = nullptr, Clock::Mono deadline = kNoDeadline) {
    return list<SinkInfo, pa_sink_info>(only, pa_context_get_sink_info_by_name, pa_context_get_sink_info_list,
                                        deadline);
  }

  std::optional<SourceInfo> default_source() {
    auto s = server_info();
    if (!s || s->default_source.empty()) return std::nullopt;
    auto list = sources(&s->default_source);
    if (!list || list->empty()) return std::nullopt;
    return list->front();
  }

  // ---- events (mainloop thread, lock held) ----
  static void on_event(pa_context* c, pa_subscription_event_type_t t, std::uint32_t, void* u) {
    auto* self = static_cast<Core*>(u);
    if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER) {
      pa_operation* op = pa_context_get_server_info(c, &Core::on_server_info, self);
      if (op) pa_operation_unref(op);
    }
  }
  static void on_server_info(pa_context*, const pa_server_info* i, void* u);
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
    pending_.clear();
    core_->unlock();
    return {};
  }
  std::expected<void, std::string> remove_tap() override {
    if (!core_->ready) return {};
    core_->lock();
    deliver_locked();  // what was gathered so far still belongs to the track
    tap_ = nullptr;
    core_->unlock();
    return {};
  }

  std::expected<void, std::string> start(std::chrono::milliseconds limit) override {
    probe();
    if (!source_ || source_->is_monitor) return std::unexpected(std::string("no microphone source"));
    pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, source_->rate, source_->channels};
    core_->lock();
    stream_ = pa_stream_new(core_->ctx, "Marlix microphone", &ss, &source_->map);
    if (!stream_) {
      std::string e = core_->error_text();
      core_->unlock();
      return std::unexpected(e);
    }
    pending_.reserve((static_cast<std::size_t>(frames_) + kMicFragmentFrames) * source_->channels);
    pa_stream_set_read_callback(stream_, &InputEngineImpl::on_read, this);
    pa_stream_set_state_callback(stream_, &InputEngineImpl::on_state, this);
    pa_stream_set_moved_callback(stream_, &InputEngineImpl::on_moved, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = std::min<std::uint32_t>(frames_, kMicFragmentFrames) * source_->channels * 4;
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
  void drop_stream_locked() {
    if (!stream_) return;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  // Fragments are gathered into buffers of the tap's size, so that the tap (and the writer behind
  // it) runs a few times a second instead of once per fragment.
  static void on_read(pa_stream* s, size_t, void* u) {
    auto* self = static_cast<InputEngineImpl*>(u);
    for_each_fragment(s, [&](std::span<const float> samples) {
      if (!self->tap_) return;
      std::size_t ch = self->source_->channels;
      std::size_t want = static_cast<std::size_t>(self->frames_) * ch;
      if (self->pending_.empty() && samples.size() >= want) {
        self->deliver(samples);
        return;
      }
      self->pending_.insert(self->pending_.end(), samples.begin(), samples.end());
      if (self->pending_.size() >= want) self->deliver_locked();
    });
  }
  // Hands the gathered samples to the tap (mainloop lock held).
  void deliver_locked() {
    if (!pending_.empty() && tap_) deliver(pending_);
    pending_.clear();
  }
  void deliver(std::span<const float> samples) {
    std::uint32_t ch = source_->channels;
    buffer_.frame_length = static_cast<std::uint32_t>(samples.size() / ch);
    buffer_.stride = ch;
    buffer_.channel_data.assign(1, samples);
    buffer_.sample_rate = source_->rate;
    tap_(buffer_);
  }
  static void on_state(pa_stream* s, void* u) {
    auto* self = static_cast<InputEngineImpl*>(u);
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
  std::vector<float> pending_;  // interleaved samples not yet handed to the tap
  PcmBuffer buffer_;            // reused for every delivery
};

// ---- output tap ----

class OutputTapImpl final : public OutputTap {
 public:
  OutputTapImpl(std::shared_ptr<Core> core, SinkInfo sink) : core_(std::move(core)), sink_(std::move(sink)) {}
  ~OutputTapImpl() override { stop(); }
  std::string device_name() override { return sink_.description.empty() ? "Unknown" : sink_.description; }
  StreamFormat format() override { return {static_cast<double>(rate_ ? rate_ : sink_.rate), 1}; }

  std::expected<void, std::string> start(IoCallback io, std::function<void()> ended,
                                         Clock::Mono deadline) override {
    rate_ = sink_.rate;
    core_->lock();
    io_ = std::move(io);
    ended_ = std::move(ended);
    auto r = connect_locked(sink_.monitor);
    if (!r) {
      core_->unlock();
      return std::unexpected("device start: " + r.error());
    }
    bool ok = core_->wait_locked([&] {
      auto st = pa_stream_get_state(stream_);
      return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
    }, allowed(kConnectLimit, deadline));
    if (!ok || pa_stream_get_state(stream_) != PA_STREAM_READY) {
      std::string e = ok ? core_->error_text() : std::string("no answer from the audio server");
      drop_stream_locked();
      core_->unlock();
      return std::unexpected("device start: " + e);
    }
    active_ = true;
    core_->taps.insert(this);
    core_->unlock();
    return {};
  }

  void stop() override {
    if (!core_->ml) return;
    core_->lock();
    active_ = false;
    core_->taps.erase(this);
    cancel_pending_locked();
    drop_stream_locked();
    core_->unlock();
  }

  // The default sink changed (mainloop thread): follow it.
  // The connection is gone: the tap can deliver no more.
  void lose() { finish_locked(); }

  void follow(const std::string& sink_name) {
    if (!active_ || sink_name == sink_.name) return;
    keep_pending_locked(
        pa_context_get_sink_info_by_name(core_->ctx, sink_name.c_str(), &OutputTapImpl::on_sink, this));
  }

 private:
  static void on_sink(pa_context*, const pa_sink_info* i, int eol, void* u) {
    auto* self = static_cast<OutputTapImpl*>(u);
    if (eol != 0 || !i || !self->active_ || !i->monitor_source_name) return;
    if (!self->core_->taps.contains(self)) return;
    MLOG_INFO(kTarget, "system audio follows the default output '{}'", i->description ? i->description : i->name);
    self->sink_.name = i->name;
    self->sink_.description = i->description ? i->description : "";
    self->sink_.monitor = i->monitor_source_name;
    self->drop_stream_locked();
    if (auto r = self->connect_locked(self->sink_.monitor); !r) {
      MLOG_WARN(kTarget, "system audio cannot follow the default output: {}", r.error());
      self->finish_locked();
    }
  }

  std::expected<void, std::string> connect_locked(const std::string& monitor) {
    pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, rate_, 1};
    stream_ = pa_stream_new(core_->ctx, "Marlix system audio", &ss, nullptr);
    if (!stream_) return std::unexpected(core_->error_text());
    pa_stream_set_read_callback(stream_, &OutputTapImpl::on_read, this);
    pa_stream_set_state_callback(stream_, &OutputTapImpl::on_state, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = kFragmentFrames * 4;
    auto flags = kRecordFlags;
    if (pa_stream_connect_record(stream_, monitor.c_str(), &attr, flags) < 0) {
      std::string e = core_->error_text();
      drop_stream_locked();
      return std::unexpected(e);
    }
    return {};
  }

  void drop_stream_locked() {
    if (!stream_) return;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  void finish_locked() {
    if (!active_) return;
    active_ = false;
    core_->taps.erase(this);
    if (ended_) ended_();
  }

  static void on_read(pa_stream* s, size_t, void* u) {
    auto* self = static_cast<OutputTapImpl*>(u);
    for_each_fragment(s, [&](std::span<const float> samples) {
      if (self->io_) self->io_(samples, self->rate_);
    });
  }

  static void on_state(pa_stream* s, void* u) {
    auto* self = static_cast<OutputTapImpl*>(u);
    auto st = pa_stream_get_state(s);
    if (!self->active_ || (st != PA_STREAM_FAILED && st != PA_STREAM_TERMINATED)) return;
    // The sink went away: follow the default sink if there is another one, else end. (The dead
    // stream is replaced or dropped later, outside its own callback.)
    self->keep_pending_locked(
        pa_context_get_server_info(self->core_->ctx, &OutputTapImpl::on_server_after_loss, self));
  }

  static void on_server_after_loss(pa_context* c, const pa_server_info* i, void* u) {
    auto* self = static_cast<OutputTapImpl*>(u);
    if (!self->active_ || !self->core_->taps.contains(self)) return;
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

  std::shared_ptr<Core> core_;
  SinkInfo sink_;
  std::uint32_t rate_ = 0;
  pa_stream* stream_ = nullptr;
  IoCallback io_;
  std::function<void()> ended_;
  bool active_ = false;
  std::vector<pa_operation*> pending_;  // mainloop lock
};

}  // namespace

void Core::on_server_info(pa_context*, const pa_server_info* i, void* u) {
  auto* self = static_cast<Core*>(u);
  if (!i) return;
  std::string src = i->default_source_name ? i->default_source_name : "";
  std::string sink = i->default_sink_name ? i->default_sink_name : "";
  bool source_changed = src != self->server.default_source;
  bool sink_changed = sink != self->server.default_sink;
  self->server = ServerInfo{src, sink};
  if (sink_changed && !sink.empty())
    for (auto* t : self->taps) t->follow(sink);
  if (source_changed) self->notify_observers();
}

void Core::on_context_state(pa_context* c, void* u) {
  auto* self = static_cast<Core*>(u);
  auto st = pa_context_get_state(c);
  if (PA_CONTEXT_IS_GOOD(st) || self->lost.exchange(true)) return;
  const int e = pa_context_errno(c);
  MLOG_WARN(kTarget, "connection to the audio server lost: {}",
            e != 0 ? pa_strerror(e) : "the server closed the connection");
  auto taps = self->taps;
  for (auto* t : taps) t->lose();
  self->notify_observers();  // the microphone rebuilds on a new connection
}

PulseBackend::PulseBackend()
    : observers_(std::make_shared<Observers>()), core_(std::make_shared<Core>(observers_)) {}

std::shared_ptr<Core> PulseBackend::core() {
  std::lock_guard lk(mutex_);
  // Streams of a lost connection keep their own; new ones get a new connection.
  if (core_->lost.load()) core_ = std::make_shared<Core>(observers_);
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
  if (auto r = c->ensure(deadline); !r) return std::unexpected("default output device: " + r.error());
  auto server = c->server_info(deadline);
  if (!server) return std::unexpected("default output device: " + c->error_text());
  if (server->default_sink.empty()) return std::unexpected(std::string("default output device: no default sink"));
  auto list = c->sinks(&server->default_sink, deadline);
  if (!list || list->empty()) return std::unexpected("default output device: " + c->error_text());
  SinkInfo sink = list->front();
  const std::string output = "default output device „" + (sink.description.empty() ? sink.name : sink.description) + "“";
  if (sink.monitor.empty()) return std::unexpected(output + " has no monitor source to record");
  if (sink.rate == 0) return std::unexpected(output + " reports no sample rate");
  return std::make_unique<OutputTapImpl>(c, std::move(sink));
}

DeviceSnapshot PulseBackend::device_snapshot() {
  DeviceSnapshot snap;
  auto c = core();
  auto server = c->server_info();
  auto srcs = c->sources();
  auto snks = c->sinks();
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
