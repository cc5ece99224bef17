// The microphone engine: a record stream on the default source (never a monitor), its fragments
// gathered into blocks of the tap's size.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/linux/backend_core.hpp"
#include "platform/audio/linux/record_stream.hpp"

namespace platform::audio::pulse {
namespace {

// ---- microphone engine ----

class InputEngineImpl final : public InputEngine {
 public:
  InputEngineImpl(std::shared_ptr<Core> core, std::optional<std::string> wanted)
      : core_(std::move(core)), wanted_(std::move(wanted)) {}
  ~InputEngineImpl() override { stop(); }

  StreamFormat output_format() override {
    probe();
    if (!source_ || source_->is_monitor) return {};
    return {static_cast<double>(source_->rate), source_->channels};
  }
  StreamFormat input_format() override { return output_format(); }
  std::optional<std::string> server_unreachable() override {
    probe();
    return unreachable_;
  }
  std::optional<std::string> description() override {
    probe();
    if (!source_ || source_->is_monitor) return std::nullopt;
    return source_->description.empty() ? source_->name : source_->description;
  }

  std::expected<void, std::string> install_tap(std::uint32_t buffer_frames,
                                               TapCallback tap) override {
    if (!core_->ensure_quiet()) return std::unexpected(core_->session->error_text());
    std::lock_guard lock(*core_->session);
    tap_ = std::move(tap);
    frames_ = std::max<std::uint32_t>(1, buffer_frames);
    if (source_) size_block();
    return {};
  }
  std::expected<void, std::string> remove_tap() override {
    if (!core_->session->ready()) return {};
    std::lock_guard lock(*core_->session);
    // What was captured so far still belongs to the track: what the server holds, then what
    // was gathered here.
    if (tap_) read_.drain_locked(stream_, *core_->session);
    deliver_locked();
    tap_ = nullptr;
    return {};
  }

  std::expected<void, std::string> start(std::chrono::milliseconds limit) override {
    probe();
    if (!source_ || source_->is_monitor)
      return std::unexpected(std::string("no microphone source"));
    pa_sample_spec ss{kSampleFormat, source_->rate, source_->channels};
    std::lock_guard lock(*core_->session);
    stream_ = pa_stream_new(core_->session->context(), "Marlix microphone", &ss, &source_->map);
    if (!stream_) return std::unexpected(core_->session->error_text());
    size_block();
    read_.reset(source_->rate, source_->channels);
    read_.attach(stream_, &InputEngineImpl::on_read, this);
    pa_stream_set_state_callback(stream_, &InputEngineImpl::on_state, this);
    pa_stream_set_moved_callback(stream_, &InputEngineImpl::on_moved, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize =
        std::min<std::uint32_t>(frames_, kMicFragmentFrames) * source_->channels * kSampleBytes;
    auto flags = kRecordFlags;
    if (pa_stream_connect_record(stream_, source_->name.c_str(), &attr, flags) < 0) {
      std::string e = core_->session->error_text();
      drop_stream_locked();
      return std::unexpected(e);
    }
    bool ok = wait_connected_locked(stream_, *core_->session, limit);
    auto st = pa_stream_get_state(stream_);
    if (!ok || st != PA_STREAM_READY) {
      std::string e =
          ok ? core_->session->error_text()
             : "no answer from the audio server within " + std::to_string(limit.count()) + " ms";
      drop_stream_locked();
      return std::unexpected(e);
    }
    running_ = true;
    return {};
  }

  void stop() override {
    if (!stream_) return;
    std::lock_guard lock(*core_->session);
    running_ = false;
    drop_stream_locked();
  }

 private:
  void probe() {
    if (probed_) return;
    probed_ = true;
    if (auto server = core_->session->server_info(); !server) {
      unreachable_ = server.error().message;
      return;
    }
    // The input asked for, by the name the device list shows (its description).
    if (wanted_)
      if (auto all = core_->session->sources(); all)
        for (auto& s : *all)
          if (!s.is_monitor && (s.description.empty() ? s.name : s.description) == *wanted_) {
            source_ = std::move(s);
            return;
          }
    source_ = core_->default_source();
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
      const std::size_t take =
          std::min(pending_size_ - pending_used_, (fragment.samples - at) / ch * ch);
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
    if (pending_used_ > 0 && tap_)
      deliver(std::span<const float>(pending_.get(), pending_used_), pending_first_);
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
      self->core_->observers->notify();
    }
  }
  static void on_moved(pa_stream*, void* u) {
    static_cast<InputEngineImpl*>(u)->core_->observers->notify();
  }

  std::shared_ptr<Core> core_;
  bool probed_ = false;
  std::optional<std::string> wanted_;       // the input asked for
  std::optional<std::string> unreachable_;  // why the server could not be asked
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
  PcmBuffer buffer_;      // reused for every delivery
  ReadState read_;
};

}  // namespace

std::unique_ptr<InputEngine> new_mic_stream(std::shared_ptr<Core> core,
                                            std::optional<std::string> wanted) {
  return std::make_unique<InputEngineImpl>(std::move(core), std::move(wanted));
}

}  // namespace platform::audio::pulse
