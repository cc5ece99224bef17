// Mixing, peak levels and the reference clip on small fixture files.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/wav.hpp"
#include "test_support.hpp"

using namespace audio_test;

namespace {

std::vector<std::uint8_t> float_data(const std::vector<float>& s) {
  std::vector<std::uint8_t> d;
  for (float f : s) {
    std::uint32_t u;
    // Copying the bytes keeps the float's bit pattern; a cast to an integer would convert the
    // value instead, turning 0.5 into 0.
    std::memcpy(&u, &f, 4);
    put32(d, u);
  }
  return d;
}

void write_float_wav(const std::filesystem::path& p, std::uint32_t rate,
                     const std::vector<float>& s) {
  // Format tag 3 marks IEEE float samples in a WAV header; one channel, 32 bits each.
  write_file(p, wav_bytes(3, 1, rate, 32, float_data(s)));
}

void write_pcm16(const std::filesystem::path& p, std::uint32_t rate, const std::vector<float>& s) {
  write_file(p, wav::encode_pcm16(s, rate, 1));
}

}  // namespace

// The microphone is silent, so each output sample is the system track alone at its mix weight of
// 0.707. The step is 44100 / 48000 = 0.91875 input samples per output sample, which turns 88200
// samples into 96000; the output runs on after the microphone ends at 48000.
TEST(Mix, StretchesA44100SystemTrackTo48000AndKeepsTheLongerLength) {
  TempDir dir;
  std::vector<float> mic(48000, 0.0f);  // 1 s at 48 kHz
  std::vector<float> sys(88200);        // 2 s at 44.1 kHz, a ramp
  for (std::size_t i = 0; i < sys.size(); ++i) sys[i] = static_cast<float>(i) / 100000.0f;
  write_float_wav(dir / "mic.wav", 48000, mic);
  write_float_wav(dir / "sys.wav", 44100, sys);
  ASSERT_TRUE(wav::mix_to_mono(dir / "mic.wav", dir / "sys.wav", dir / "mixed.wav").has_value());
  auto r = wav::Reader::open(dir / "mixed.wav");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->format().sample_rate, 48000u);
  EXPECT_EQ(r->format().bits_per_sample, 16);
  auto out = pcm16_samples(read_file(dir / "mixed.wav"));
  ASSERT_EQ(out.size(), 96000u);  // floor(88200 / (44100 / 48000))
  // Output i reads the system track at 0.91875 * i.
  for (std::size_t i : {0u, 1u, 48000u, 95999u}) {
    double x = 0.91875 * static_cast<double>(i);
    auto j = static_cast<std::size_t>(std::floor(x));
    // The right-hand neighbour is held at the last sample: for i = 95999, x is 88199.08125, so j
    // is 88199 and j + 1 would lie past the end.
    std::size_t k = std::min<std::size_t>(sys.size() - 1, j + 1);
    float f = static_cast<float>(x - static_cast<double>(j));
    float v = (1 - f) * sys[j] + f * sys[k];
    EXPECT_EQ(out[i], wav::to_pcm16(0.707f * v)) << i;
  }
}

TEST(Mix, FullScaleInPhaseSaturatesAndAMissingTrackIsAnError) {
  TempDir dir;
  std::vector<float> full(1000, 1.0f);
  write_pcm16(dir / "mic.wav", 16000, full);
  write_pcm16(dir / "sys.wav", 16000, full);
  ASSERT_TRUE(wav::mix_to_mono(dir / "mic.wav", dir / "sys.wav", dir / "mixed.wav").has_value());
  // One track alone comes out at 0.707 of full scale (see the single mix below), so 32767 shows
  // that both were added and that the sum stops at the top instead of wrapping to a negative
  // value.
  for (auto s : pcm16_samples(read_file(dir / "mixed.wav"))) ASSERT_EQ(s, 32767);
  // A mix of two needs both files; a caller that has only one must choose the single-track mix
  // itself.
  EXPECT_FALSE(wav::mix_to_mono(dir / "mic.wav", dir / "none.wav", dir / "m2.wav").has_value());
  // The system track alone, as a mix with a silent microphone.
  ASSERT_TRUE(wav::mix_single_to_mono(dir / "sys.wav", dir / "single.wav").has_value());
  auto single = pcm16_samples(read_file(dir / "single.wav"));
  ASSERT_EQ(single.size(), 1000u);
  // The lone track keeps the weight it has in a mix of two and is not raised to full scale.
  EXPECT_EQ(single[0], wav::to_pcm16(0.707f * (32767.0f / 32767.0f)));
}

TEST(PeakLevel, SilenceHalfScaleAndEmpty) {
  TempDir dir;
  write_pcm16(dir / "silent.wav", 48000, std::vector<float>(4800, 0.0f));
  std::vector<float> one(4800, 0.0f);
  // One sample among 4800 sets the result: 20 * log10(0.5) = -6.02. An average over the file would
  // lie far lower.
  one[100] = 0.5f;
  write_pcm16(dir / "half.wav", 48000, one);
  write_pcm16(dir / "empty.wav", 48000, {});
  auto s = wav::peak_dbfs(dir / "silent.wav");
  ASSERT_TRUE(s.has_value());
  // Silence is a measured level, the logarithm of zero, and so differs from the empty file below,
  // which has no level at all.
  EXPECT_TRUE(std::isinf(*s) && *s < 0);
  auto h = wav::peak_dbfs(dir / "half.wav");
  ASSERT_TRUE(h.has_value());
  EXPECT_NEAR(*h, -6.02, 0.01);
  EXPECT_FALSE(wav::peak_dbfs(dir / "empty.wav").has_value());
}

TEST(ReferenceClip, LoudestWindowOfTheFirstThreeMinutes) {
  TempDir dir;
  const std::uint32_t rate = 8000;
  std::vector<float> s(rate * 300, 0.0f);                             // 5 minutes, silent
  for (std::size_t i = rate * 100; i < rate * 104; ++i) s[i] = 0.3f;  // speech at 100 s
  // This part fills a whole 8 s window at three times the level, so it would win if the search
  // went past its limit.
  for (std::size_t i = rate * 200; i < rate * 210; ++i) s[i] = 0.9f;  // louder, but after 180 s
  write_pcm16(dir / "mic.wav", rate, s);
  auto r = wav::extract_reference_clip(dir / "mic.wav", dir / "ref.wav", 8.0f);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(*r);
  auto clip = wav::read_mono_f32(dir / "ref.wav");
  ASSERT_TRUE(clip.has_value());
  ASSERT_EQ(clip->size(), 8u * rate);
  // Windows start every quarter second; of the equally loud ones (96 s .. 100 s) the earliest wins.
  std::size_t loud = std::count_if(clip->begin(), clip->end(), [](float v) { return v > 0.25f; });
  // The window from 96 s to 104 s holds 4 s of silence and then all 4 s of speech. A clip from the
  // later, louder part would count 8 s as loud.
  EXPECT_EQ(loud, 4u * rate);
  EXPECT_EQ((*clip)[4 * rate - 1], 0.0f);
  EXPECT_GT((*clip)[4 * rate], 0.25f);
}

TEST(ReferenceClip, QuietShortAndUnsupported) {
  TempDir dir;
  // The file is 20 s long, so its level and not its length is what rules it out.
  write_pcm16(dir / "quiet.wav", 8000, std::vector<float>(8000 * 20, 0.019f));
  auto q = wav::extract_reference_clip(dir / "quiet.wav", dir / "q.wav", 8.0f);
  ASSERT_TRUE(q.has_value());
  // Too quiet is an answer, not an error: the result holds false and no clip is written.
  EXPECT_FALSE(*q);
  EXPECT_FALSE(std::filesystem::exists(dir / "q.wav"));
  write_pcm16(dir / "short.wav", 8000, std::vector<float>(8000 * 3, 0.5f));
  auto sh = wav::extract_reference_clip(dir / "short.wav", dir / "s.wav", 8.0f);
  ASSERT_TRUE(sh.has_value() && *sh);
  // With less audio than the 8 s asked for, the clip is the whole 3 s, without padding.
  EXPECT_EQ(wav::read_mono_f32(dir / "s.wav")->size(), 8000u * 3);
  write_file(dir / "8bit.wav", wav_bytes(1, 1, 8000, 8, {1, 2}));
  auto u = wav::extract_reference_clip(dir / "8bit.wav", dir / "u.wav", 8.0f);
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(u.error(), "unsupported bit depth: 8");
}
