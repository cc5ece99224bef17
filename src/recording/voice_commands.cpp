// The voice clip for dictation.
#include "recording/voice_commands.hpp"

#include <sodium.h>

#include <cmath>
#include <condition_variable>
#include <optional>

#include "audio/chunk.hpp"
#include "audio/mic_av.hpp"
#include "audio/wav.hpp"
#include "core/thread_name.hpp"
#include "platform/audio/audio_backend.hpp"
#include "platform/mic_auth/permissions.hpp"

namespace voice_commands {
namespace {

// Answer of voice_start, voice_stop and voice_cancel once poisoned_ is set. None of them clears
// the flag, so a poisoned VoiceState refuses from then on.
constexpr const char* kPoisoned = "poisoned lock: another task failed inside";
// Longest single wait of the collector for a chunk. Each timeout lets it look at the stop channel,
// so it notices a cancel within about half a second even when no sound arrives.
constexpr auto kCollectorWait = std::chrono::milliseconds(500);

// Meeting point of the collector thread and voice_stop, held by both through a shared pointer. The
// mutex guards samples and ended; cv is signalled once, when the collector leaves.
struct SampleBuffer {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<float> samples;
  bool ended = false;  // the collector has taken its last chunk
};

// How long a stop waits for the collector to take the microphone's last chunks once it is
// released (they are queued by then: the wait is for a thread switch, not for the device).
constexpr auto kLastChunksLimit = std::chrono::milliseconds(2000);

// The length libsodium gives counts the terminating NUL, so the last character is cut off again: 3
// bytes give a length of 5 and a text of 4 characters.
std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// One body serves both JSON types. With ordered_json the keys come out in the order they are
// assigned here.
template <typename J>
void start_to_json(J& j, const VoiceStartResult& r) {
  j = J::object();
  j["sample_rate"] = r.sample_rate;
  j["channels"] = r.channels;
  j["device"] = r.device;
}
template <typename J>
void stop_to_json(J& j, const VoiceStopResult& r) {
  j = J::object();
  j["wav_base64"] = r.wav_base64;
  j["duration_secs"] = r.duration_secs;
  j["sample_rate"] = r.sample_rate;
  j["channels"] = r.channels;
}

}  // namespace

// nlohmann finds these overloads by argument-dependent lookup, so they must stay in the namespace
// of the result types.
void to_json(nlohmann::ordered_json& j, const VoiceStartResult& r) { start_to_json(j, r); }
void to_json(nlohmann::json& j, const VoiceStartResult& r) { start_to_json(j, r); }
void to_json(nlohmann::ordered_json& j, const VoiceStopResult& r) { stop_to_json(j, r); }
void to_json(nlohmann::json& j, const VoiceStopResult& r) { stop_to_json(j, r); }

// One running clip. VoiceState::active_ owns it until voice_stop moves it out or voice_cancel
// destroys it; buffer and count are shared with the collector and may outlive it.
struct ActiveVoice {
  audio::StopSender stop;
  std::optional<mic_av::MicHandle> mic;
  platform::audio::Clock::Mono started;
  std::shared_ptr<SampleBuffer> buffer;
  // Samples stored so far, counted over all channels. It mirrors buffer->samples.size(), so the
  // collector can check the cap without taking the mutex.
  std::shared_ptr<std::atomic<std::size_t>> count;
  std::shared_ptr<std::atomic<bool>> paused;
  // The format the microphone delivers, which to_16k_mono needs; the finished clip has its own.
  std::uint32_t rate = 0;
  std::uint16_t channels = 1;

  // The stop channel goes first, so that the collector leaves at its next wake-up instead of
  // storing chunks the microphone's release may still hand on. After voice_stop the handle is
  // already empty and the second reset does nothing.
  ~ActiveVoice() {
    stop.reset();
    mic.reset();  // stops the microphone and waits for its supervisor
  }
};

VoiceState::VoiceState(std::shared_ptr<platform::audio::Backend> backend,
                       std::shared_ptr<platform::mic_auth::MicAuth> mic_auth)
    : backend_(std::move(backend)),
      mic_auth_(mic_auth ? std::move(mic_auth) : platform::mic_auth::system_mic_auth()) {}
// Defined here because the header only declares ActiveVoice, and unique_ptr needs the complete
// type to delete it.
VoiceState::~VoiceState() = default;

// Averages the channels of each frame, then resamples by linear interpolation between neighbouring
// samples. There is no filter before the rate is lowered. A channel count of 0 or 1 skips the
// mixing.
std::vector<float> to_16k_mono(std::vector<float> s, std::uint32_t rate, std::uint16_t channels) {
  if (channels > 1) {
    // The division drops an incomplete last frame: 7 stereo samples give 3 frames.
    std::size_t frames = s.size() / channels;
    std::vector<float> mono(frames);
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0.0f;
      for (std::size_t c = 0; c < channels; ++c) sum += s[f * channels + c];
      mono[f] = sum / static_cast<float>(channels);
    }
    s = std::move(mono);
  }
  // A rate of 0 would divide by zero below, so such samples go back unconverted.
  if (rate == 16000 || rate == 0 || s.empty()) return s;
  double ratio = 16000.0 / static_cast<double>(rate);
  std::size_t n = s.size();
  // From 48000 Hz the ratio is 1/3, so 9 samples become 3, read at positions 0, 3 and 6.
  auto out_len = static_cast<std::size_t>(std::llround(ratio * static_cast<double>(n)));
  std::vector<float> out;
  out.reserve(out_len);
  for (std::size_t j = 0; j < out_len; ++j) {
    double x = static_cast<double>(j) / ratio;
    auto i = static_cast<std::size_t>(std::floor(x));
    // Keeps s[i] in range whatever rounding does to x.
    if (i >= n) break;
    if (i + 1 < n) {
      // The fraction of x weighs the two neighbours. From 44100 Hz, output 1 lies at x = 2.75625:
      // about 0.244 of s[2] plus 0.756 of s[3].
      float f = static_cast<float>(x - static_cast<double>(i));
      out.push_back((1.0f - f) * s[i] + f * s[i + 1]);
    } else {
      // The last input sample has no right neighbour and is repeated.
      out.push_back(s[i]);
    }
  }
  return out;
}

std::expected<VoiceStartResult, std::string> voice_start(VoiceState& state) {
  auto permission = state.mic_auth_->status();
  switch (permission) {
    case permissions::MicPermission::NotDetermined:
      // The request does not start a clip: the call ends with an error text, and the caller has to
      // start again once the permission is given.
      state.mic_auth_->request();
      return std::unexpected(std::string(permissions::kAskedText));
    case permissions::MicPermission::Restricted:
      return std::unexpected(std::string("Mikrofon-Zugriff durch System-Policy eingeschränkt."));
    case permissions::MicPermission::Denied:
      return std::unexpected(std::string(permissions::kDeniedText));
    case permissions::MicPermission::Authorized:
    case permissions::MicPermission::NotApplicable:
      break;
  }
  // Held until the clip is stored, so two starts cannot both open the microphone, and a stop or
  // cancel waits for a complete clip.
  std::lock_guard lk(state.mutex_);
  if (state.poisoned_) return std::unexpected(std::string(kPoisoned));
  if (state.active_) return std::unexpected(std::string("Voice-Aufnahme läuft bereits"));
  try {
    auto [tx, rx] = audio::chunk_channel();
    auto paused = std::make_shared<std::atomic<bool>>(false);
    auto mic = mic_av::start(state.backend_, std::nullopt, std::move(tx), paused);
    // A microphone that fails to start is an ordinary error and leaves the state usable; an
    // exception poisons it.
    if (!mic) return std::unexpected("mic start: " + mic.error());
    auto v = std::make_unique<ActiveVoice>();
    // Read the format and name before the handle is moved into v.
    v->rate = mic->sample_rate();
    v->channels = mic->channels();
    std::string device = mic->device_name();
    v->mic.emplace(std::move(*mic));
    v->paused = paused;
    // Room for 60 seconds: 48000 Hz stereo gives 5,760,000 samples. The collector stores no more
    // than this, so its inserts never reallocate the reserved vector.
    const std::size_t cap = static_cast<std::size_t>(v->rate) * v->channels * 60;
    v->buffer = std::make_shared<SampleBuffer>();
    v->buffer->samples.reserve(cap);
    v->count = std::make_shared<std::atomic<std::size_t>>(0);
    auto [stop_tx, stop_rx] = audio::stop_channel();
    v->stop = std::move(stop_tx);

    // The collector keeps going through gaps in delivery; it ends at stop, cancel, the cap, or
    // when the microphone's channel closes.
    struct Job {
      audio::ChunkReceiver chunks;
      audio::StopReceiver stop;
      std::shared_ptr<SampleBuffer> buffer;
      std::shared_ptr<std::atomic<std::size_t>> count;
      std::size_t cap;
      std::shared_ptr<platform::audio::Backend> backend;  // its clock times the waits
    };
    // The thread shares ownership of the job, so the buffer, the counter and the backend whose
    // clock it uses live until it returns, even when the clip is gone.
    auto job = std::make_shared<Job>(
        Job{std::move(rx), std::move(stop_rx), v->buffer, v->count, cap, state.backend_});
    std::string error;
    bool spawned = threads::spawn_named(
        "voice-collector",
        [job] {
          // Announces the end on every way out of the loop; without it voice_stop would wait for
          // its full limit. The mutex is released before the notification.
          struct Ended {
            SampleBuffer& b;
            ~Ended() {
              {
                std::lock_guard g(b.mutex);
                b.ended = true;
              }
              b.cv.notify_all();
            }
          } ended{*job->buffer};
          while (true) {
            audio::Chunk chunk;
            auto st = job->chunks.recv_for(job->backend->clock(), kCollectorWait, chunk);
            if (st == audio::RecvStatus::Closed) return;
            // Checked before a timeout is skipped, otherwise a silent microphone would keep the
            // thread alive. A chunk that arrives together with a stop is dropped.
            if (job->stop.try_recv() || job->stop.closed()) return;
            if (st == audio::RecvStatus::Timeout) continue;
            std::size_t have = job->count->load();
            if (have >= job->cap) return;
            // The chunk that reaches the cap is cut: with room for 1000 samples, a chunk of 4096
            // adds its first 1000.
            std::size_t take = std::min(chunk.size(), job->cap - have);
            {
              std::lock_guard g(job->buffer->mutex);
              job->buffer->samples.insert(job->buffer->samples.end(), chunk.begin(),
                                          chunk.begin() + static_cast<std::ptrdiff_t>(take));
              job->count->store(job->buffer->samples.size());
            }
            if (job->count->load() >= job->cap) return;
          }
        },
        &error);
    if (!spawned) return std::unexpected("collector spawn: " + error);  // v's release stops the mic
    v->started = state.backend_->clock().mono();
    VoiceStartResult r{v->rate, v->channels, device};
    // Stored last, so an error return above leaves no active clip and the next start can try
    // again.
    state.active_ = std::move(v);
    return r;
  } catch (const std::exception& e) {
    state.poisoned_ = true;
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<VoiceStopResult, std::string> voice_stop(VoiceState& state) {
  std::unique_ptr<ActiveVoice> v;
  {
    std::lock_guard lk(state.mutex_);
    if (state.poisoned_) return std::unexpected(std::string(kPoisoned));
    // Taking the clip out under the lock gives it one owner: a second stop finds nothing. The slow
    // rest runs unlocked, so other commands need not wait for it.
    v = std::move(state.active_);
  }
  if (!v) return std::unexpected(std::string("Keine aktive Voice-Aufnahme"));
  // Measured before the release, so the wait for the last chunks does not count.
  double duration =
      std::chrono::duration<double>(state.backend_->clock().mono() - v->started).count();
  // The release hands on what the sound server still holds (the last word); the collector takes
  // it and ends when the microphone's channel closes. Only then are the samples complete.
  v->mic.reset();
  std::vector<float> samples;
  {
    std::unique_lock g(v->buffer->mutex);
    // Returns at once if the collector has already ended, for instance at the cap. When the limit
    // passes first, the stop goes on with the samples present.
    v->buffer->cv.wait_for(g, kLastChunksLimit, [&] { return v->buffer->ended; });
    // Copied under the mutex, since after a timed-out wait the collector may still append.
    samples = v->buffer->samples;
  }
  if (samples.empty())
    return std::unexpected(std::string("Keine Audio-Daten aufgenommen (Mikrofon stumm?)"));
  std::vector<float> s16k = to_16k_mono(std::move(samples), v->rate, v->channels);
  std::vector<std::uint8_t> bytes;
  try {
    bytes = wav::encode_pcm16(s16k, 16000, 1);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("wav encode: ") + e.what());
  }
  // The result keeps its default rate and channel count, which must match the 16000 and 1 given to
  // the encoder.
  VoiceStopResult r;
  r.wav_base64 = base64(bytes);
  r.duration_secs = duration;
  v.reset();
  return r;
}

std::expected<void, std::string> voice_cancel(VoiceState& state) {
  std::lock_guard lk(state.mutex_);
  if (state.poisoned_) return std::unexpected(std::string(kPoisoned));
  if (state.active_) {
    // The flag is shared with the microphone and is raised before the release. The lock stays held
    // meanwhile, so a new start waits until this microphone is let go.
    state.active_->paused->store(true);
    state.active_.reset();
  }
  return {};
}

}  // namespace voice_commands
