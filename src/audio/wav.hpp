// WAV files: the track writer threads, a streaming reader (16/24/32-bit integer and 32-bit float,
// any channel count), a 16-bit PCM writer for files and memory, and the file-level work after a
// recording: mixing, peak levels and the reference clip.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/chunk.hpp"
#include "audio/silence.hpp"
#include "platform/audio/clock.hpp"

namespace wav {

// One float sample as 16-bit PCM: clamped to -1..1, times 32767, cut toward zero (NaN gives 0).
std::int16_t to_pcm16(float sample);
// The same for a block of samples, `out` as long as `in`; with `squares`, the sum of the
// samples' squares (in double precision, as the level of a chunk is measured) is added to it.
void to_pcm16(std::span<const float> in, std::int16_t* out, double* squares = nullptr);

// The 44-byte header of a 16-bit PCM file with `data_bytes` of samples.
std::vector<std::uint8_t> pcm16_header(std::uint32_t sample_rate, std::uint16_t channels,
                                       std::uint32_t data_bytes);
// A whole 16-bit PCM WAV file in memory.
std::vector<std::uint8_t> encode_pcm16(std::span<const float> samples, std::uint32_t sample_rate,
                                       std::uint16_t channels);

// A 16-bit PCM file being written through a buffer of two seconds of samples (at least 8 KiB),
// which goes out in one write call when it is full or flushed. The header's size fields are set
// by sync_header() and finalize(); until then they describe what was last synchronised.
class Writer {
 public:
  static std::expected<Writer, std::string> create(const std::filesystem::path& path,
                                                   std::uint32_t sample_rate,
                                                   std::uint16_t channels);
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  Writer(const Writer&) = delete;
  ~Writer();  // finalises when still open (errors dropped)

  // Answers the number of samples taken; an error when the file refused them. With `squares`,
  // the sum of the squares of the samples converted is added to it on the way (the chunk's
  // level, without a second pass over samples that came from another thread).
  std::expected<std::size_t, std::string> write(std::span<const float> samples,
                                                double* squares = nullptr);
  // Writes the buffered samples.
  std::expected<void, std::string> flush();
  // Writes the buffered samples and brings the header's sizes up to date (crash safety).
  std::expected<void, std::string> sync_header();
  std::expected<void, std::string> finalize();
  std::uint64_t samples_written() const { return samples_; }
  // Samples taken so far: written, or waiting in the buffer for the next write.
  std::uint64_t samples_accepted() const { return samples_ + used_; }

 private:
  Writer() = default;
  int fd_ = -1;
  // The samples converted for the next write: left uninitialised beyond `used_`, since every
  // sample is written by the conversion before it is read (zeroing them first cost a pass).
  std::unique_ptr<std::int16_t[]> buffer_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;  // samples the buffer holds before it is written
  std::uint64_t samples_ = 0;
  std::uint16_t channels_ = 1;
  std::uint32_t sample_rate_ = 0;
};

struct Format {
  std::uint16_t format_tag = 0;  // 1 PCM, 3 IEEE float (extensible files report their sub-format)
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint16_t block_align = 0;
};

// Streaming reader. A data chunk whose declared size is short (a track of a killed recording)
// or unset is read up to the end of the file.
class Reader {
 public:
  static std::expected<Reader, std::string> open(const std::filesystem::path& path);
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  Reader(const Reader&) = delete;
  ~Reader();

  const Format& format() const { return format_; }
  // Whole frames in the data chunk.
  std::uint64_t frames() const { return frames_; }
  // Reads up to out.size() samples (interleaved, as floats). 0 at the end.
  std::size_t read_samples(std::span<float> out);
  // Reads up to out.size() mono frames (the mean of each frame's channels). 0 at the end.
  std::size_t read_mono(std::span<float> out);

 private:
  Reader() = default;
  std::FILE* file_ = nullptr;
  Format format_;
  std::uint64_t frames_ = 0;
  std::uint64_t samples_left_ = 0;
  std::vector<std::uint8_t> raw_;
  std::vector<float> interleaved_;
};

// Mono samples of the whole file.
std::expected<std::vector<float>, std::string> read_mono_f32(const std::filesystem::path& path);
// Mixes the two tracks into one mono 16-bit track at the microphone rate, streaming (constant
// memory whatever the length).
std::expected<void, std::string> mix_to_mono(const std::filesystem::path& mic,
                                             const std::filesystem::path& sys,
                                             const std::filesystem::path& out);
// The system track alone, as it would sound in a mix with a silent microphone (at its own rate).
std::expected<void, std::string> mix_single_to_mono(const std::filesystem::path& track,
                                                    const std::filesystem::path& out);
// Peak level in dBFS; minus infinity for digital silence; absent when unreadable or empty.
std::optional<float> peak_dbfs(const std::filesystem::path& path);
// Writes the loudest `seconds` of the first 180 s; false when there was nothing worth writing.
std::expected<bool, std::string> extract_reference_clip(const std::filesystem::path& source,
                                                        const std::filesystem::path& dest,
                                                        float seconds);

// ---- writer thread ----

namespace detail {
struct WriterDone;
struct WriteFailure;
}  // namespace detail

// What the recording manager keeps of a running writer thread.
class WavWriterHandle {
 public:
  WavWriterHandle();
  WavWriterHandle(WavWriterHandle&&) noexcept;
  WavWriterHandle& operator=(WavWriterHandle&&) noexcept;
  ~WavWriterHandle();

  const std::filesystem::path& path() const { return path_; }
  // Samples written to the file so far.
  std::shared_ptr<std::atomic<std::uint64_t>> sample_counter() const { return counter_; }
  std::uint64_t samples() const { return counter_ ? counter_->load() : 0; }
  // Asks the writer to end (the recording engine never does: writers end when their chunk
  // channel closes).
  void send_stop() const;
  // A waiter that survives the handle: true once the file is finished, false on time-out.
  std::function<bool(std::chrono::milliseconds)> finished_waiter() const;
  // Why the file takes no more audio right now (a full disk); none while writes succeed.
  std::optional<std::string> write_error() const;

 private:
  friend std::expected<WavWriterHandle, std::string> spawn_writer(
      const std::filesystem::path&, audio::ChunkReceiver, std::uint32_t, std::uint16_t,
      std::shared_ptr<silence::SilenceTracker>, std::shared_ptr<platform::audio::Clock>);
  audio::StopSender stop_;
  std::filesystem::path path_;
  std::shared_ptr<std::atomic<std::uint64_t>> counter_;
  std::shared_ptr<detail::WriterDone> done_;
  std::shared_ptr<detail::WriteFailure> failure_;
};

// Starts the thread "wav-writer:<path>" that writes the chunks into the file until the chunk
// channel is closed and drained, bringing the header up to date after each batch of about a
// second of audio. Sound times for the silence tracker come from `clock` (the system clock when
// none is given).
std::expected<WavWriterHandle, std::string> spawn_writer(
    const std::filesystem::path& path, audio::ChunkReceiver chunks, std::uint32_t sample_rate,
    std::uint16_t channels, std::shared_ptr<silence::SilenceTracker> silence,
    std::shared_ptr<platform::audio::Clock> clock = {});

}  // namespace wav
