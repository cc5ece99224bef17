// File-level work after a recording: whole-file reading, streaming mix, peak level, reference clip.
#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/wav.hpp"

namespace wav {
namespace {

// Reads finished tracks block by block and turns them into a mono mix, a peak level, a sample
// vector or a short clip. For a mix, write_mix walks the output from 0 to the longer track's
// length, takes the microphone samples as they are and asks StretchedSource for the same span of
// the system track at the output rate. Each file is read forward once, so spans must be asked for
// in rising order without gaps.
constexpr std::size_t kBlock = 16384;

float clamp1(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

// The system track at the microphone rate, produced block by block: at position x = r * i the
// track is interpolated between samples floor(x) and the one after it (the last one at the end).
class StretchedSource {
 public:
  StretchedSource(Reader& r, std::uint32_t mic_rate) : r_(r) {
    std::uint32_t s = r.format().sample_rate;
    len_in_ = r.frames();
    // Equal rates, a rate of 0 and an empty track take the plain path; the empty case would also
    // make len_in_ - 1 in fill wrap around.
    if (s != mic_rate && mic_rate != 0 && s != 0 && len_in_ != 0) {
      stretch_ = true;
      // Input samples per output sample: a 24000 Hz track mixed at 48000 Hz gives 0.5, so 5 input
      // frames become 10 output frames.
      ratio_ = static_cast<double>(s) / static_cast<double>(mic_rate);
      len_ = static_cast<std::uint64_t>(std::floor(static_cast<double>(len_in_) / ratio_));
    } else {
      len_ = len_in_;
    }
  }
  std::uint64_t length() const { return len_; }

  // Output samples [i, i + out.size()); 0 past the end.
  void fill(std::uint64_t i, std::span<float> out) {
    if (!stretch_) {
      std::size_t got = i < len_ ? read_fully(out) : 0;
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), 0.0f);
      return;
    }
    for (std::size_t n = 0; n < out.size(); ++n) {
      std::uint64_t o = i + n;
      if (o >= len_) {
        out[n] = 0.0f;
        continue;
      }
      double x = ratio_ * static_cast<double>(o);
      auto j = static_cast<std::uint64_t>(std::floor(x));
      // With ratio 0.5 and 5 input frames, output 3 sits at x = 1.5 and averages samples 1 and 2.
      // Output 9 sits at 4.5; j + 1 = 5 is past the end, so k stays 4 and the last sample repeats.
      std::uint64_t k = std::min(len_in_ - 1, j + 1);
      float f = static_cast<float>(x - static_cast<double>(j));
      out[n] = (1.0f - f) * at(j) + f * at(k);
    }
  }

 private:
  std::size_t read_fully(std::span<float> out) {
    std::size_t got = 0;
    while (got < out.size()) {
      std::size_t n = r_.read_mono(out.subspan(got));
      if (n == 0) break;
      got += n;
    }
    return got;
  }
  // Input sample `idx`; indices only grow, so a window of the last block and the next suffices.
  float at(std::uint64_t idx) {
    // Loads blocks until idx is inside the window. When it holds samples 0 to 16383 and 16384 is
    // asked for, sample 16383 stays as the first entry with base_ = 16383 and new ones follow. It
    // must survive because the next output position can fall between the same two samples.
    while (idx >= base_ + win_.size()) {
      if (ended_) return 0.0f;
      // Keep the last sample (the interpolation's left neighbour), drop the rest.
      if (!win_.empty()) {
        float last = win_.back();
        base_ += win_.size() - 1;
        win_.assign(1, last);
      }
      std::size_t old = win_.size();
      win_.resize(old + kBlock);
      std::size_t got = read_fully(std::span<float>(win_.data() + old, kBlock));
      win_.resize(old + got);
      if (got == 0) ended_ = true;
    }
    if (idx < base_) return 0.0f;
    return win_[static_cast<std::size_t>(idx - base_)];
  }

  Reader& r_;
  bool stretch_ = false;
  double ratio_ = 1.0;
  std::uint64_t len_in_ = 0;
  std::uint64_t len_ = 0;
  std::vector<float> win_;
  std::uint64_t base_ = 0;
  bool ended_ = false;
};

std::expected<void, std::string> write_mix(Reader* mic, Reader* sys, std::uint32_t rate,
                                           const std::filesystem::path& out) {
  auto w = Writer::create(out, rate, 1);
  if (!w) return std::unexpected(w.error());
  std::uint64_t mic_len = mic ? mic->frames() : 0;
  std::optional<StretchedSource> sys_src;
  std::uint64_t sys_len = 0;
  if (sys) {
    sys_src.emplace(*sys, rate);
    sys_len = sys_src->length();
  }
  std::uint64_t total = std::max(mic_len, sys_len);
  std::vector<float> a(kBlock), b(kBlock);
  for (std::uint64_t i = 0; i < total; i += kBlock) {
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, total - i));
    std::size_t got = 0;
    if (mic && i < mic_len) {
      while (got < n) {
        std::size_t r = mic->read_mono(std::span<float>(a.data() + got, n - got));
        if (r == 0) break;
        got += r;
      }
    }
    // Covers a missing, shorter or early-ending microphone track. Without it the previous block's
    // finished mix, still held in a, would be mixed in again.
    std::fill(a.begin() + static_cast<std::ptrdiff_t>(got),
              a.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
    if (sys_src)
      sys_src->fill(i, std::span<float>(b.data(), n));
    else
      std::fill(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
    // The gain also applies where one track is missing or over: 0.9 alone becomes about 0.636,
    // while 0.9 on both gives about 1.273 and is clamped to 1.
    for (std::size_t k = 0; k < n; ++k) a[k] = clamp1(0.707f * a[k] + 0.707f * b[k]);
    auto r = w->write(std::span<const float>(a.data(), n));
    if (!r) return std::unexpected(r.error());
  }
  return w->finalize();
}

}  // namespace

std::expected<std::vector<float>, std::string> read_mono_f32(const std::filesystem::path& path) {
  auto r = Reader::open(path);
  if (!r) return std::unexpected(r.error());
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(r->frames()));
  std::vector<float> block(kBlock);
  while (std::size_t n = r->read_mono(block))
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

std::expected<void, std::string> mix_to_mono(const std::filesystem::path& mic,
                                             const std::filesystem::path& sys,
                                             const std::filesystem::path& out) {
  // Both tracks are opened before write_mix creates the output, so one that cannot be opened
  // leaves out untouched.
  auto m = Reader::open(mic);
  if (!m) return std::unexpected(m.error());
  auto s = Reader::open(sys);
  if (!s) return std::unexpected(s.error());
  return write_mix(&*m, &*s, m->format().sample_rate, out);
}

std::expected<void, std::string> mix_single_to_mono(const std::filesystem::path& track,
                                                    const std::filesystem::path& out) {
  auto s = Reader::open(track);
  if (!s) return std::unexpected(s.error());
  // Passed as the system side at its own rate, the track is not stretched but still gets the mix
  // gain.
  return write_mix(nullptr, &*s, s->format().sample_rate, out);
}

std::optional<float> peak_dbfs(const std::filesystem::path& path) {
  auto r = Reader::open(path);
  if (!r) return std::nullopt;
  std::vector<float> block(kBlock);
  float peak = 0.0f;
  bool any = false;
  while (std::size_t n = r->read_mono(block)) {
    any = true;
    for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(block[i]));
  }
  // nullopt means unreadable or without samples; minus infinity means samples were there but
  // practically zero. A peak of 0.5 gives about -6.0.
  if (!any) return std::nullopt;
  if (peak <= 1e-9f) return -std::numeric_limits<float>::infinity();
  return 20.0f * std::log10(peak);
}

std::expected<bool, std::string> extract_reference_clip(const std::filesystem::path& source,
                                                        const std::filesystem::path& dest,
                                                        float seconds) {
  auto r = Reader::open(source);
  if (!r) return std::unexpected(r.error());
  std::uint32_t rate = r->format().sample_rate;
  if (rate == 0) return false;
  std::uint64_t k = std::max<std::uint64_t>(1, r->format().channels);
  // Only the first 180 seconds are searched, which bounds the memory: 8,640,000 samples at 48000
  // Hz.
  std::uint64_t max_frames = static_cast<std::uint64_t>(static_cast<float>(rate) * 180.0f);
  (void)k;  // read_mono reads whole frames of k samples
  std::vector<float> samples;
  samples.reserve(static_cast<std::size_t>(std::min(max_frames, r->frames())));
  std::vector<float> block(kBlock);
  while (samples.size() < max_frames) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, max_frames - samples.size()));
    std::size_t n = r->read_mono(std::span<float>(block.data(), want));
    if (n == 0) break;
    samples.insert(samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
  }
  if (samples.empty()) return false;
  std::size_t total = samples.size();
  std::size_t n =
      static_cast<std::size_t>(std::max(1.0f, std::trunc(seconds * static_cast<float>(rate))));
  std::size_t start = 0, len = total;
  if (n < total) {
    // prefix[i] is the energy of the first i samples, so each window costs one subtraction instead
    // of n additions.
    std::vector<double> prefix(total + 1, 0.0);
    for (std::size_t i = 0; i < total; ++i)
      prefix[i + 1] = prefix[i] + static_cast<double>(samples[i]) * static_cast<double>(samples[i]);
    // Windows start a quarter of a second apart, 12000 samples at 48000 Hz. A step of 0 at tiny
    // rates would loop forever.
    std::size_t step = rate > 7 ? rate / 4 : 1;
    double best = -1.0;
    for (std::size_t s = 0; s + n <= total; s += step) {
      double e = prefix[s + n] - prefix[s];
      // Starting from -1 accepts the first window even at zero energy, and the strict comparison
      // keeps the earliest of equal ones.
      if (e > best) {
        best = e;
        start = s;
      }
    }
    len = n;
  }
  float peak = 0.0f;
  for (std::size_t i = start; i < start + len; ++i) peak = std::max(peak, std::fabs(samples[i]));
  // The limit, about -34 dBFS, looks at the chosen window only. It is checked before the writer is
  // created, so this false leaves dest untouched.
  if (peak < 0.02f) return false;
  auto w = Writer::create(dest, rate, 1);
  if (!w) return std::unexpected(w.error());
  auto wr = w->write(std::span<const float>(samples.data() + start, len));
  if (!wr) return std::unexpected(wr.error());
  auto fin = w->finalize();
  if (!fin) return std::unexpected(fin.error());
  return true;
}

}  // namespace wav
