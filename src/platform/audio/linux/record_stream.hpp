// What the microphone stream and the output tap share: the record streams' format and fragment
// sizes, and how a record stream is read, placed in time, drained and dropped (PulseAudio
// backend only).
#pragma once

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "platform/audio/clock.hpp"
#include "platform/audio/pcm16.hpp"
#include "platform/pulse/connection.hpp"

namespace platform::audio::pulse {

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
constexpr auto kRecordFlags =
    static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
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
                           void* userdata = nullptr);

std::uint32_t fragment_bytes(std::chrono::milliseconds length, std::uint32_t rate,
                             std::uint32_t channels);

// Where a record stream stands: how far it has been read, when a frame of it was captured,
// whether it has grown to its steady fragments, and whether a drain waits for its reads. All of
// it on the mainloop thread or with its lock held.
struct ReadState {
  std::uint32_t rate = 0;
  std::uint32_t channels = 1;
  bool grown = false;
  bool draining = false;
  int reads = 0;             // callbacks since the drain's fragment size was taken
  std::uint64_t frames = 0;  // frames read so far (holes included)
  // A frame's position and when it was captured, from the stream's latency in a fresh timing
  // answer; the frames around it follow at the stream's rate.
  std::optional<std::pair<std::uint64_t, Mono>> anchor;
  Mono timing_asked{};
  bool waking = false;  // the timing asked for places the first frames after a suspension
  bool slept = false;  // the next fragment is the first that the answer placed (or of a new output)
  pa_operation* timing = nullptr;           // the timing request under way
  bool unplaced = false;                    // the first timing answer failed: times are guessed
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
      const Mono captured = anchor ? frame_time(frames, *anchor, rate)
                                   : std::chrono::steady_clock::now() - frames_duration(len, rate);
      if (data)
        fn(Pcm16{static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(len) * channels},
           captured, std::exchange(slept, false));
      frames += len;
      readable -= std::min(readable, n);
      pa_stream_drop(s);
    }
  }

  // After one callback's fragments (mainloop lock held).
  void after_read(pa_stream* s, ::platform::pulse::Session& session) {
    if (!grown) {
      grown = true;
      if (pa_operation* op = set_fragment(s, fragment_bytes(kSteadyFragment, rate, channels)))
        pa_operation_unref(op);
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
    std::unique_ptr<pa_stream, decltype(&pa_stream_unref)> held(pa_stream_ref(stream),
                                                                &pa_stream_unref);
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

// Waits (mainloop lock held) until a record stream being connected is ready or has failed, at
// most `limit`; answers whether it came to either. Its state callback signals the session.
bool wait_connected_locked(pa_stream* s, ::platform::pulse::Session& session,
                           std::chrono::milliseconds limit);

// Ends a record stream: no callback reaches its owner any more (mainloop lock held).
void drop_record_stream(pa_stream*& stream, ReadState& read);

}  // namespace platform::audio::pulse
