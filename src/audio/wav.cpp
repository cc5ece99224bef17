// WAV reader, 16-bit writer and in-memory encoder.
#include "audio/wav.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "platform/audio/pcm16.hpp"

namespace wav {
namespace {

// Converts float samples to 16-bit PCM and writes and reads WAV files. Samples for a file pass
// through the conversion into the writer's buffer, reach the disk with flush(), and are covered by
// the header's sizes after sync_header(); finalize() does both and closes the file. In the other
// direction, open() walks the chunks up to the data chunk and leaves the file position at its
// first sample, where read_samples() and read_mono() carry on. Each writer or reader owns its open
// file alone: a move leaves -1 or null behind, which the destructors take as nothing to close.
constexpr std::size_t kMinBufferSamples = 4096;  // 8 KiB of 16-bit samples

// Low byte first by shifting, whatever the byte order of the host: 44100 (0xAC44) goes out as 44
// AC.
void put_u16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x & 0xff));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void put_u32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>((x >> (8 * i)) & 0xff));
}
// Copies exactly four characters and no terminating zero, so a shorter tag needs its space, as in
// "fmt ".
void put_tag(std::vector<std::uint8_t>& v, const char* tag) { v.insert(v.end(), tag, tag + 4); }

std::uint16_t get_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened before its shift: as a signed int, a top byte of 0x80 or more would not fit
// after moving up by 24 bits.
std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Takes the error number as an argument, so that a caller can save it before another call changes
// errno.
std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The size fields of a WAV header have 32 bits. A larger size stays at 0xffffffff instead of
// wrapping to a small one, and Reader::open() reads a data size of that value as "up to the end of
// the file".
std::uint32_t clamp_u32(std::uint64_t v) {
  return v > 0xffffffffULL ? 0xffffffffU : static_cast<std::uint32_t>(v);
}

}  // namespace

// The scale is the same on both sides, so -1 gives -32767 and -32768 never comes out. 0.5 gives
// 16383.5, cut to 16383.
std::int16_t to_pcm16(float sample) {
  // Without branches or a library call, so that a block converts in a tight loop: NaN (unequal
  // to itself) becomes 0, and the conversion to an integer cuts toward zero.
  float c = sample == sample ? sample : 0.0f;
  // The clamp has to come before the cast: converting a float outside the integer's range is
  // undefined, and infinities end here as well.
  c = c < -1.0f ? -1.0f : c;
  c = c > 1.0f ? 1.0f : c;
  return static_cast<std::int16_t>(static_cast<std::int32_t>(c * 32767.0f));
}

// The vector loop and the plain loop share `i`: of 20 samples the first takes 16 and the second
// the last 4, or all 20 where SSE2 is absent. Both must give the same values, so a change to one
// conversion belongs in the other too.
void to_pcm16(std::span<const float> in, std::int16_t* out, double* squares) {
  std::size_t i = 0;
  double sum = 0.0;
#if defined(__SSE2__)
  // Eight samples at a time, step for step as above: NaN masked to 0, the clamp (max, then min:
  // with NaN gone they agree with the comparisons), the product, the cut toward zero; the
  // saturating pack changes nothing, the values lying within ±32767 already. The squares are
  // taken of the samples as they came, in four running sums of double precision.
  const __m128 lo = _mm_set1_ps(-1.0f), hi = _mm_set1_ps(1.0f), scale = _mm_set1_ps(32767.0f);
  __m128d acc[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
  auto four = [&](const float* p) {
    __m128 x = _mm_loadu_ps(p);
    if (squares) {
      // The widening to double takes only the lower two floats of a register, so the upper two are
      // moved down for the second half.
      __m128d a = _mm_cvtps_pd(x), b = _mm_cvtps_pd(_mm_movehl_ps(x, x));
      acc[0] = _mm_add_pd(acc[0], _mm_mul_pd(a, a));
      acc[1] = _mm_add_pd(acc[1], _mm_mul_pd(b, b));
    }
    x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
    x = _mm_min_ps(_mm_max_ps(x, lo), hi);
    return _mm_cvttps_epi32(_mm_mul_ps(x, scale));
  };
  // Loads and stores are the unaligned kind, because write() passes positions in the middle of its
  // buffer and of the caller's span.
  for (; i + 8 <= in.size(); i += 8) {
    __m128i packed = _mm_packs_epi32(four(in.data() + i), four(in.data() + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
  }
  // Folds the four running sums into one: the two registers are added, then the lower and upper
  // half of the result.
  const __m128d both = _mm_add_pd(acc[0], acc[1]);
  sum = _mm_cvtsd_f64(both) + _mm_cvtsd_f64(_mm_unpackhi_pd(both, both));
#endif
  for (; i < in.size(); ++i) {
    const double s = in[i];
    sum += s * s;
    out[i] = to_pcm16(in[i]);
  }
  // Added to, not assigned: write() may convert one block in several pieces and hands the same sum
  // to each.
  if (squares) *squares += sum;
}

std::vector<std::uint8_t> pcm16_header(std::uint32_t sample_rate, std::uint16_t channels,
                                       std::uint32_t data_bytes) {
  std::vector<std::uint8_t> h;
  h.reserve(44);
  std::uint16_t block_align = static_cast<std::uint16_t>(channels * 2);
  put_tag(h, "RIFF");
  // The RIFF size counts what follows its own field, that is 44 header bytes less 8, plus the
  // data: 96000 bytes of samples give 96036. The sum is taken in 64 bits so that it clamps instead
  // of wrapping.
  put_u32(h, clamp_u32(36ULL + data_bytes));
  put_tag(h, "WAVE");
  put_tag(h, "fmt ");
  // Length of the fmt fields that follow, up to the bits per sample: 2 + 2 + 4 + 4 + 2 + 2 bytes.
  put_u32(h, 16);
  put_u16(h, 1);
  put_u16(h, channels);
  put_u32(h, sample_rate);
  // Bytes per second: 48000 Hz in stereo has frames of 4 bytes and gives 192000.
  put_u32(h, sample_rate * block_align);
  put_u16(h, block_align);
  put_u16(h, 16);
  put_tag(h, "data");
  put_u32(h, data_bytes);
  return h;
}

std::vector<std::uint8_t> encode_pcm16(std::span<const float> samples, std::uint32_t sample_rate,
                                       std::uint16_t channels) {
  std::vector<std::uint8_t> out =
      pcm16_header(sample_rate, channels, clamp_u32(2ULL * samples.size()));
  out.reserve(44 + 2 * samples.size());
  for (float s : samples) put_u16(out, static_cast<std::uint16_t>(to_pcm16(s)));
  return out;
}

// ---- Writer ----

std::expected<Writer, std::string> Writer::create(const std::filesystem::path& path,
                                                  std::uint32_t sample_rate,
                                                  std::uint16_t channels) {
  Writer w;
  w.fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (w.fd_ < 0) return std::unexpected(errno_text(errno));
  // The samples go out from a buffer of our own, one write call per buffer. A track's writer
  // flushes it after each batch (about a second of audio, which the two seconds hold whole) and
  // then brings the header up to date, so a killed process leaves what the batches before had.
  w.sample_rate_ = sample_rate;
  // A channel count of 0 counts as mono, which keeps the frame size in the header from being 0.
  w.channels_ = channels == 0 ? 1 : channels;
  // 48000 Hz mono gives 96000 samples; 1000 Hz would give 2000 and is raised to 4096. The lower
  // bound also keeps the capacity above zero at a rate of 0, without which the loop in write()
  // would never advance.
  w.capacity_ = std::max<std::size_t>(kMinBufferSamples,
                                      2 * static_cast<std::size_t>(sample_rate) * w.channels_);
  w.buffer_ = std::make_unique_for_overwrite<std::int16_t[]>(w.capacity_);
  // Written at once with a data size of 0, so that the samples start at byte 44 and sync_header()
  // can later replace the same 44 bytes in place.
  const auto header = pcm16_header(sample_rate, w.channels_, 0);
  if (auto r = files::write_fully(
          w.fd_, std::span(reinterpret_cast<const char*>(header.data()), header.size()));
      r.error != 0) {
    ::close(w.fd_);
    // Keeps the destructor of `w` from finalising a descriptor that is already closed.
    w.fd_ = -1;
    return std::unexpected(errno_text(r.error));
  }
  return w;
}

Writer::Writer(Writer&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      buffer_(std::move(o.buffer_)),
      used_(std::exchange(o.used_, 0)),
      capacity_(o.capacity_),
      samples_(o.samples_),
      channels_(o.channels_),
      sample_rate_(o.sample_rate_) {}

Writer& Writer::operator=(Writer&& o) noexcept {
  if (this != &o) {
    // The file held so far is finished first, while its buffer and counts are still there;
    // afterwards its waiting samples would be lost.
    if (fd_ >= 0) (void)finalize();
    fd_ = std::exchange(o.fd_, -1);
    buffer_ = std::move(o.buffer_);
    used_ = std::exchange(o.used_, 0);
    capacity_ = o.capacity_;
    samples_ = o.samples_;
    channels_ = o.channels_;
    sample_rate_ = o.sample_rate_;
  }
  return *this;
}

Writer::~Writer() {
  if (fd_ >= 0) (void)finalize();
}

std::expected<void, std::string> Writer::flush() {
  if (fd_ < 0) return std::unexpected(std::string("file is closed"));
  if (used_ == 0) return {};
  static_assert(std::endian::native == std::endian::little, "samples are written in host order");
  const auto w =
      files::write_fully(fd_, std::span(reinterpret_cast<const char*>(buffer_.get()), used_ * 2));
  // Counted before the error is looked at, since part of the buffer may have gone out. If 1001
  // bytes were written, 500 samples count and the odd byte is stepped back over, to be overwritten
  // by the next write.
  samples_ += w.bytes / 2;
  // The buffer is emptied after a failure too: samples the file refused are not tried again, and
  // write() finds room on its next call.
  used_ = 0;
  if (w.error != 0) {
    // Keep the file aligned to whole samples for the next write.
    if (w.bytes % 2) (void)::lseek(fd_, -1, SEEK_CUR);
    return std::unexpected(errno_text(w.error));
  }
  return {};
}

std::expected<std::size_t, std::string> Writer::write(std::span<const float> samples,
                                                      double* squares) {
  if (fd_ < 0) return std::unexpected(std::string("file is closed"));
  // Written and waiting samples together, so the difference at the end holds across flushes. With
  // 4000 of 4096 places used, 200 new samples fill 96, go out, and leave 104 waiting: 4096 + 104 -
  // 4000 = 200.
  std::uint64_t before = samples_ + used_;
  std::size_t i = 0;
  while (i < samples.size()) {
    // At least 1 each time round, because a buffer that becomes full is flushed below before the
    // next pass.
    std::size_t n = std::min(capacity_ - used_, samples.size() - i);
    to_pcm16(samples.subspan(i, n), buffer_.get() + used_, squares);
    used_ += n;
    i += n;
    if (used_ >= capacity_) {
      auto r = flush();
      // The samples after this piece are neither converted nor added to `squares`.
      if (!r) return std::unexpected(r.error());
    }
  }
  return static_cast<std::size_t>(samples_ + used_ - before);
}

std::expected<void, std::string> Writer::sync_header() {
  // The flush comes first because the header counts only samples that reached the file; if it
  // fails, the header keeps its earlier sizes.
  if (auto r = flush(); !r) return r;
  // The whole header anew in one positioned write: the file's position stays at the end, and a
  // second's update costs one system call.
  const auto header = pcm16_header(sample_rate_, channels_, clamp_u32(samples_ * 2));
  // A short write sets no errno. Clearing it first keeps an old value from being reported, and EIO
  // stands in.
  errno = 0;
  if (::pwrite(fd_, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
    return std::unexpected(errno_text(errno ? errno : EIO));
  return {};
}

std::expected<void, std::string> Writer::finalize() {
  if (fd_ < 0) return std::unexpected(std::string("file is closed"));
  auto r = sync_header();
  int rc = ::close(fd_);
  // Saved straight after the close. The descriptor is given up whatever the outcome, so a second
  // call answers "file is closed", and an error from the header update takes precedence over one
  // from closing.
  int err = errno;
  fd_ = -1;
  if (!r) return r;
  if (rc != 0) return std::unexpected(errno_text(err));
  return {};
}

// ---- Reader ----

std::expected<Reader, std::string> Reader::open(const std::filesystem::path& path) {
  Reader r;
  r.file_ = std::fopen(path.c_str(), "rb");
  if (!r.file_) return std::unexpected(fmt::format("{}: {}", path.string(), errno_text(errno)));
  // Needs no close of its own: on each failing return the destructor of `r` closes the file.
  auto fail = [&](std::string msg) -> std::expected<Reader, std::string> {
    return std::unexpected(std::move(msg));
  };
  std::error_code ec;
  std::uint64_t file_size = std::filesystem::file_size(path, ec);
  if (ec) return fail(fmt::format("{}: {}", path.string(), ec.message()));

  std::uint8_t hdr[12];
  if (std::fread(hdr, 1, 12, r.file_) != 12 || std::memcmp(hdr, "RIFF", 4) != 0 ||
      std::memcmp(hdr + 8, "WAVE", 4) != 0)
    return fail("not a RIFF/WAVE file");
  // The file position where the header says the RIFF content ends; its size field does not count
  // the first 8 bytes.
  std::uint64_t riff_end = 8ULL + get_u32(hdr + 4);

  bool have_fmt = false;
  std::uint64_t pos = 12;
  while (true) {
    std::uint8_t ch[8];
    if (std::fread(ch, 1, 8, r.file_) != 8)
      return fail(have_fmt ? "no data chunk" : "no fmt chunk");
    // `pos` follows the read position by hand and here points at the chunk's content.
    pos += 8;
    std::uint32_t size = get_u32(ch + 4);
    // Every chunk lies inside the file: a size from the header is never trusted further.
    const std::uint64_t in_file = file_size > pos ? file_size - pos : 0;
    if (std::memcmp(ch, "fmt ", 4) == 0) {
      // Checked before the allocation, so a damaged size cannot ask for more memory than the file
      // has bytes. The 16 bytes cover the last fixed field, read at offset 14.
      if (size < 16 || size > in_file) return fail("fmt chunk too short");
      std::vector<std::uint8_t> f(size);
      if (std::fread(f.data(), 1, size, r.file_) != size) return fail("fmt chunk too short");
      r.format_.format_tag = get_u16(&f[0]);
      r.format_.channels = get_u16(&f[2]);
      r.format_.sample_rate = get_u32(&f[4]);
      r.format_.bits_per_sample = get_u16(&f[14]);
      // In an extensible header the sub-format begins at offset 24, and its first two bytes hold
      // the actual tag.
      if (r.format_.format_tag == 0xFFFE && size >= 40) r.format_.format_tag = get_u16(&f[24]);
      pos += size;
      // Chunks are padded to an even length, and the declared size leaves the padding byte out.
      if (size % 2) {
        std::fseek(r.file_, 1, SEEK_CUR);
        ++pos;
      }
      have_fmt = true;
      continue;
    }
    if (std::memcmp(ch, "data", 4) == 0) {
      if (!have_fmt) return fail("no fmt chunk");
      std::uint64_t remaining = file_size > pos ? file_size - pos : 0;
      // In a file from this writer the RIFF end equals the data end (96036 + 8 = 44 + 96000), so
      // its data is read to the end of the file. The declared size holds when the RIFF content
      // goes on after the data, as with a further chunk.
      std::uint64_t data_bytes = size;
      // A killed recording leaves the sizes of its last header update: the data then runs to the
      // end of the file. So does a size that was never set or overshoots the file.
      if (data_bytes > remaining || size == 0xffffffffU || riff_end <= pos + data_bytes)
        data_bytes = remaining;
      const Format& fm = r.format_;
      if (fm.channels == 0) return fail("invalid channel count: 0");
      bool is_int = fm.format_tag == 1;
      bool is_float = fm.format_tag == 3;
      if (!is_int && !is_float)
        return fail(fmt::format("unsupported format tag: {}", fm.format_tag));
      if (is_int && fm.bits_per_sample != 16 && fm.bits_per_sample != 24 &&
          fm.bits_per_sample != 32)
        return fail(fmt::format("unsupported bit depth: {}", fm.bits_per_sample));
      // Rounded up to whole bytes. A float file may still declare 0 bits here, which the next
      // check turns away before the division below.
      std::uint32_t bytes_per_sample = (fm.bits_per_sample + 7) / 8;
      if (bytes_per_sample == 0)
        return fail(fmt::format("unsupported bit depth: {}", fm.bits_per_sample));
      // Computed from depth and channels instead of taken from the file's own field.
      r.format_.block_align = static_cast<std::uint16_t>(bytes_per_sample * fm.channels);
      if (is_float && fm.bits_per_sample != 32) {
        r.samples_left_ = 0;  // other float widths yield no samples
      } else {
        r.samples_left_ = data_bytes / bytes_per_sample;
      }
      // Whole frames only: 7 samples in stereo are 3 frames.
      r.frames_ = r.samples_left_ / fm.channels;
      return r;
    }
    // Any other chunk is skipped.
    std::uint64_t skip = size + (size % 2);
    if (skip > in_file) return fail("no data chunk");
    if (std::fseek(r.file_, static_cast<long>(skip), SEEK_CUR) != 0) return fail("no data chunk");
    pos += skip;
  }
}

Reader::Reader(Reader&& o) noexcept
    : file_(o.file_),
      format_(o.format_),
      frames_(o.frames_),
      samples_left_(o.samples_left_),
      raw_(std::move(o.raw_)),
      interleaved_(std::move(o.interleaved_)) {
  o.file_ = nullptr;
}

Reader& Reader::operator=(Reader&& o) noexcept {
  if (this != &o) {
    if (file_) std::fclose(file_);
    file_ = o.file_;
    o.file_ = nullptr;
    format_ = o.format_;
    frames_ = o.frames_;
    samples_left_ = o.samples_left_;
    raw_ = std::move(o.raw_);
    interleaved_ = std::move(o.interleaved_);
  }
  return *this;
}

Reader::~Reader() {
  if (file_) std::fclose(file_);
}

std::size_t Reader::read_samples(std::span<float> out) {
  if (!file_ || samples_left_ == 0 || out.empty()) return 0;
  std::size_t want =
      out.size() < samples_left_ ? out.size() : static_cast<std::size_t>(samples_left_);
  std::size_t bps = (format_.bits_per_sample + 7) / 8;
  raw_.resize(want * bps);
  // The division drops a sample cut off by the end of the file.
  std::size_t got = std::fread(raw_.data(), 1, raw_.size(), file_) / bps;
  if (got < want)
    samples_left_ = 0;  // file ended early: the rest cannot be decoded
  else
    samples_left_ -= got;
  const std::uint8_t* p = raw_.data();
  // Float files go to case 0 whatever their depth; open() leaves samples to read only in those of
  // 32 bits.
  switch (format_.format_tag == 3 ? 0 : format_.bits_per_sample) {
    case 0:
      for (std::size_t i = 0; i < got; ++i) {
        float f;
        std::uint32_t u = get_u32(p + 4 * i);
        std::memcpy(&f, &u, 4);
        out[i] = f;
      }
      break;
    case 16:
      platform::audio::pcm16le_to_float(p, got, out.data());
      break;
    case 24:
      for (std::size_t i = 0; i < got; ++i) {
        const std::uint8_t* b = p + 3 * i;
        std::uint32_t u = static_cast<std::uint32_t>(b[0]) |
                          (static_cast<std::uint32_t>(b[1]) << 8) |
                          (static_cast<std::uint32_t>(b[2]) << 16);
        // Moves the 24 bits to the top and back down, which copies the sign into the upper byte:
        // 0xFFFFFF becomes 0xFFFFFF00 and then -1.
        std::int32_t v = static_cast<std::int32_t>(u << 8) >> 8;
        out[i] = static_cast<float>(v) / 8388607.0f;
      }
      break;
    case 32:
      for (std::size_t i = 0; i < got; ++i)
        out[i] = static_cast<float>(static_cast<std::int32_t>(get_u32(p + 4 * i))) / 2147483648.0f;
      break;
    default:
      return 0;
  }
  return got;
}

std::size_t Reader::read_mono(std::span<float> out) {
  std::size_t k = format_.channels;
  if (k <= 1) return read_samples(out);
  // `out` counts frames, so it takes `k` times as many samples. Asking for whole frames keeps the
  // next call at the start of a frame; a caller that mixes in read_samples() has to take multiples
  // of `k` as well.
  interleaved_.resize(out.size() * k);
  std::size_t got = read_samples(interleaved_);
  std::size_t frames = got / k;  // an incomplete last frame is dropped
  // Holds the channel count itself, by which the sum is divided: 0.5 and -0.1 in stereo give 0.2.
  float inv = static_cast<float>(k);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < k; ++c) sum += interleaved_[f * k + c];
    out[f] = sum / inv;
  }
  return frames;
}

}  // namespace wav
