/*
 * What the microphone engine and the output tap share in handling a record stream: sizing its
 * fragments, waiting for its connection and taking it down.
 */
#include "platform/audio/linux/record_stream.hpp"

namespace platform::audio::pulse {

pa_operation* set_fragment(pa_stream* s, std::uint32_t bytes, pa_stream_success_cb_t done,
                           void* userdata) {
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = bytes;
  return pa_stream_set_buffer_attr(s, &attr, done, userdata);
}

std::uint32_t fragment_bytes(std::chrono::milliseconds length, std::uint32_t rate,
                             std::uint32_t channels) {
  // Cut to whole frames before channels and sample size are multiplied in: 25 ms at 44100 Hz is
  // 1102 frames, not 1102.5.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(rate) * length.count() / 1000) *
         channels * kSampleBytes;
}

bool wait_connected_locked(pa_stream* s, ::platform::pulse::Session& session,
                           std::chrono::milliseconds limit) {
  return session.wait_locked(
      [&] {
        // A failed stream ends the wait too, so callers still check for READY.
        auto st = pa_stream_get_state(s);
        return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
      },
      limit);
}

void drop_record_stream(pa_stream*& stream, ReadState& read) {
  if (!stream) return;
  read.cancel();
  // Callbacks are cleared before disconnecting, so that the state change this causes does not
  // reach the owner.
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_moved_callback(stream, nullptr, nullptr);
  pa_stream_set_suspended_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  stream = nullptr;
}

}  // namespace platform::audio::pulse
