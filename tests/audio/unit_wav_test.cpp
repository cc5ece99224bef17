// The WAV writer's conversion and header, the reader's formats, and the crash-safe header rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/wav.hpp"
#include "platform/audio/pcm16.hpp"
#include "test_support.hpp"

using namespace audio_test;

// Pins the conversion between samples and 16-bit PCM, then the bytes built from it, then what the
// reader accepts. A table fixes the single-sample conversion, which then serves as the reference
// for the block one: clamp to [-1, 1], scale by 32767, cut toward zero, so 0.5 gives 16383.5 and
// then 16383, and NaN gives 0. The writer test must sync before it reads the file from disk,
// because the writer is still open. Reader tests build files by hand with sizes that agree or
// disagree with the real length, and expect either samples or an error value.
TEST(WavConversion, ClampsScalesAndTruncates) {
  struct Case {
    float in;
    std::int16_t out;
  } cases[] = {{1.5f, 32767},     {-1.5f, -32767},
               {0.5f, 16383},     {-0.5f, -16383},
               {1.0f, 32767},     {-1.0f, -32767},
               {0.0f, 0},         {std::numeric_limits<float>::quiet_NaN(), 0},
               {0.99999f, 32766}, {-0.00002f, 0}};
  for (auto c : cases) EXPECT_EQ(wav::to_pcm16(c.in), c.out) << c.in;
}

TEST(WavConversion, BlocksConvertSampleForSampleAndMeasureTheirSquares) {
  const float nan = std::numeric_limits<float>::quiet_NaN(),
              inf = std::numeric_limits<float>::infinity();
  const std::vector<float> special = {1.5f,      -1.5f, 1.0f,  -1.0f,          0.0f,      -0.0f,
                                      nan,       inf,   -inf,  0.99999f,       -0.99999f, 1e-30f,
                                      -0.00002f, 0.5f,  -0.5f, 3.0517578e-05f, 0.25f};
  std::vector<float> all = special;
  // The sine peaks at 1.2, so the long block also has samples on both sides of the clamp. With the
  // 17 special values this makes 4113 samples, the longest length tried below.
  for (int i = 0; i < 4096; ++i) all.push_back(std::sin(static_cast<float>(i) * 0.37f) * 1.2f);
  // Every length up to a few vector steps, from several offsets, and one long block.
  for (std::size_t len : {0u, 1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 4113u}) {
    for (std::size_t at : {0u, 1u, 5u}) {
      // The 4113-sample block fits only at offset 0; from 1 or 5 it would run past the end.
      if (at + len > all.size()) continue;
      std::span<const float> in(all.data() + at, len);
      // Prefilled with a value that is not expected anywhere, so that a sample the block
      // conversion leaves unwritten shows up.
      std::vector<std::int16_t> out(len, 12345);
      // Starting from 1.0 rather than 0 tells adding from overwriting; with length 0 it must stay
      // 1.0.
      double squares = 1.0;  // added to
      wav::to_pcm16(in, out.data(), &squares);
      double want = 1.0;
      bool finite = true;
      for (std::size_t i = 0; i < len; ++i) {
        EXPECT_EQ(out[i], wav::to_pcm16(in[i]))
            << "sample " << in[i] << " of " << len << " at " << at;
        // The squares are of the input before the clamp: 1.5 adds 2.25, not 1.
        want += static_cast<double>(in[i]) * in[i];
        finite = finite && std::isfinite(in[i]);
      }
      if (finite) {
        // The tolerance is relative, which leaves the block loop free to add in another order.
        EXPECT_NEAR(squares, want, want * 1e-12) << len << " at " << at;
      } else {
        // One NaN or infinity must spoil the whole sum, although the samples themselves convert to
        // ordinary integers (NaN to 0).
        EXPECT_FALSE(std::isfinite(squares))
            << len << " at " << at;  // the level says no sound then
      }
    }
  }
}

// The sound server's 16-bit samples reach the writer as floats: each comes back as it was, by the
// vector loop and its tail alike (an odd start and length reach both).
TEST(WavConversion, SixteenBitSamplesComeBackFromFloatsAsTheyWere) {
  std::vector<std::uint8_t> bytes;
  // Every 16-bit value in rising order, low byte first, so sample i has the value i - 32768.
  for (int v = -32768; v <= 32767; ++v) {
    bytes.push_back(static_cast<std::uint8_t>(v & 0xff));
    bytes.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
  }
  // Leaves out three values at the start and two at the end: 65531 samples, from -32765 to 32765.
  const std::size_t at = 3, count = 65536 - at - 2;
  std::vector<float> floats(count);
  platform::audio::pcm16le_to_float(bytes.data() + 2 * at, count, floats.data());
  std::vector<std::int16_t> back(count);
  // Since the way back truncates, the float must not land below its integer. Dividing by 32768
  // would not do: 100 would come back as 99.997 and be cut to 99.
  wav::to_pcm16(floats, back.data());
  for (std::size_t i = 0; i < count; ++i) {
    const int v = -32768 + static_cast<int>(at + i);
    ASSERT_EQ(back[i], v) << "sample " << v;
    ASSERT_LE(std::fabs(floats[i]), 1.0f) << "sample " << v;
  }
  float lowest = 0.0f;
  platform::audio::pcm16le_to_float(bytes.data(), 1, &lowest);
  EXPECT_EQ(wav::to_pcm16(lowest), -32767);  // the one value a float in [-1, 1] cannot give back
}

TEST(WavEncode, HeaderLayoutOfA16kClip) {
  std::vector<float> s = {0.5f, -1.5f, 0.0f};
  auto b = wav::encode_pcm16(s, 16000, 1);
  ASSERT_EQ(b.size(), 44u + 6u);
  std::vector<std::uint8_t> expect;
  auto tag = [&](const char* t) { expect.insert(expect.end(), t, t + 4); };
  tag("RIFF");
  // The RIFF size leaves out its own tag and size field: 50 bytes in all, less 8, is 42.
  put32(expect, 36 + 6);
  tag("WAVE");
  tag("fmt ");
  put32(expect, 16);
  put16(expect, 1);
  put16(expect, 1);
  put32(expect, 16000);
  // Bytes per second: 16000 frames of one channel at 2 bytes each. The 2 after it is the bytes per
  // frame.
  put32(expect, 32000);
  put16(expect, 2);
  put16(expect, 16);
  tag("data");
  put32(expect, 6);
  put16(expect, 16383);
  put16(expect, static_cast<std::uint16_t>(-32767));
  put16(expect, 0);
  EXPECT_EQ(b, expect);
}

TEST(WavWriter, HeaderIsCurrentAfterSyncAndReadableWhileOpen) {
  TempDir dir;
  auto w = wav::Writer::create(dir / "t.wav", 48000, 1);
  ASSERT_TRUE(w.has_value()) << w.error();
  std::vector<float> block(10000, 0.25f);
  ASSERT_TRUE(w->write(block).has_value());
  ASSERT_TRUE(w->sync_header().has_value());
  auto bytes = read_file(dir / "t.wav");
  ASSERT_EQ(bytes.size(), 44u + 20000u);
  // The data size is stored low byte first at offset 40; 10000 samples take 20000 bytes, so the
  // three low bytes are enough here.
  EXPECT_EQ(bytes[40] | (bytes[41] << 8) | (bytes[42] << 16), 20000);
  // More samples after the last header update: a reader sees them all (a killed recording).
  ASSERT_TRUE(w->write(block).has_value());
  ASSERT_TRUE(w->sync_header().has_value());  // flush the data; then pretend the header is old
  auto stale = read_file(dir / "t.wav");
  // 0x4e20 is 20000, the size after the first block, while the file now holds 40000 bytes of
  // samples. The RIFF size is put back to match, 20036, so the two old sizes agree with each other
  // and only the file's length contradicts them.
  stale[40] = 0x20;
  stale[41] = 0x4e;
  stale[42] = 0;
  stale[43] = 0;  // 20000
  stale[4] = (36 + 20000) & 0xff;
  stale[5] = ((36 + 20000) >> 8) & 0xff;
  stale[6] = 0;
  stale[7] = 0;
  write_file(dir / "stale.wav", stale);
  auto samples = wav::read_mono_f32(dir / "stale.wav");
  ASSERT_TRUE(samples.has_value()) << samples.error();
  // Both blocks count, not the 10000 samples the old header claims.
  EXPECT_EQ(samples->size(), 20000u);
  ASSERT_TRUE(w->finalize().has_value());
  EXPECT_EQ(w->samples_written(), 20000u);
}

TEST(WavReader, SampleFormatsAndChannels) {
  TempDir dir;
  struct Case {
    const char* name;
    std::uint16_t tag, channels, bits;
    std::vector<std::uint8_t> data;
    std::vector<float> expect;
  };
  std::vector<std::uint8_t> d16, d24, d32, df, dst;
  // Integers are divided by the largest positive value of their width, so 32767 gives exactly 1
  // and -16384 gives slightly more than -0.5 in size.
  put16(d16, 32767);
  put16(d16, static_cast<std::uint16_t>(-16384));
  // 24-bit: 8388607 and -8388607
  d24 = {0xff, 0xff, 0x7f, 0x01, 0x00, 0x80};
  put32(d32, 0x40000000u);
  put32(d32, 0x80000000u);
  // Float samples pass through unclamped: -2.0 must come back as -2.0.
  float f1 = 0.25f, f2 = -2.0f;
  std::uint32_t u1, u2;
  std::memcpy(&u1, &f1, 4);
  std::memcpy(&u2, &f2, 4);
  put32(df, u1);
  put32(df, u2);
  // stereo 24-bit: frame (8388607, 0) -> 0.5; frame (-8388607, -8388607) -> -1; an incomplete frame
  dst = {0xff, 0xff, 0x7f, 0, 0, 0, 0x01, 0x00, 0x80, 0x01, 0x00, 0x80, 0xff, 0xff, 0x7f};
  std::vector<Case> cases = {
      {"16", 1, 1, 16, d16, {1.0f, -16384.0f / 32767.0f}},
      {"24", 1, 1, 24, d24, {1.0f, -1.0f}},
      {"32", 1, 1, 32, d32, {0.5f, -1.0f}},
      {"float", 3, 1, 32, df, {0.25f, -2.0f}},
      {"stereo24", 1, 2, 24, dst, {0.5f, -1.0f}},
  };
  for (auto& c : cases) {
    auto p = dir / (std::string(c.name) + ".wav");
    write_file(p, wav_bytes(c.tag, c.channels, 44100, c.bits, c.data));
    auto s = wav::read_mono_f32(p);
    ASSERT_TRUE(s.has_value()) << c.name << ": " << s.error();
    ASSERT_EQ(s->size(), c.expect.size()) << c.name;
    for (std::size_t i = 0; i < s->size(); ++i)
      EXPECT_FLOAT_EQ((*s)[i], c.expect[i]) << c.name << " " << i;
  }
}

TEST(WavReader, RefusesWhatItCannotRead) {
  TempDir dir;
  write_file(dir / "8bit.wav", wav_bytes(1, 1, 8000, 8, {1, 2, 3}));
  auto s = wav::read_mono_f32(dir / "8bit.wav");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "unsupported bit depth: 8");
  // Unlike the 8-bit file, 64-bit float is not an error: the 16 bytes give a successful but empty
  // result, which callers must be ready for.
  write_file(dir / "f64.wav", wav_bytes(3, 1, 8000, 64, std::vector<std::uint8_t>(16, 0)));
  auto f = wav::read_mono_f32(dir / "f64.wav");
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(f->empty());
  write_file(dir / "junk.wav", {'n', 'o', 'p', 'e'});
  EXPECT_FALSE(wav::read_mono_f32(dir / "junk.wav").has_value());
  EXPECT_FALSE(wav::read_mono_f32(dir / "missing.wav").has_value());
  EXPECT_FALSE(wav::peak_dbfs(dir / "missing.wav").has_value());
}

TEST(WavReader, DataSizeRules) {
  TempDir dir;
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 8; ++i) put16(data, 1000);
  // header never updated (sizes 0): all bytes count
  write_file(dir / "zero.wav", wav_bytes(1, 1, 8000, 16, data, 0u, 36u));
  EXPECT_EQ(wav::read_mono_f32(dir / "zero.wav")->size(), 8u);
  // oversize claim: clamped to the file
  write_file(dir / "big.wav", wav_bytes(1, 1, 8000, 16, data, 0xffffffffu, 0xffffffffu));
  EXPECT_EQ(wav::read_mono_f32(dir / "big.wav")->size(), 8u);
  // a proper file followed by another chunk: the declared size holds
  auto v = wav_bytes(1, 1, 8000, 16, data, 8u, 36u + 8u + 16u);
  const char list[] = "LIST";
  v.insert(v.end(), list, list + 4);
  put32(v, 8);
  for (int i = 0; i < 8; ++i) v.push_back(0x55);
  write_file(dir / "list.wav", v);
  EXPECT_EQ(wav::read_mono_f32(dir / "list.wav")->size(), 4u);
}

// Chunk sizes are claims of the file: none may make the reader allocate or seek beyond it.
TEST(WavReader, ChunkSizesAreBoundedByTheFile) {
  TempDir dir;
  // Builds 20 bytes: the 12-byte RIFF header and a chunk header with no body.
  auto header = [](const char* id, std::uint32_t size) {
    std::vector<std::uint8_t> v = {'R', 'I', 'F', 'F'};
    put32(v, 28);
    for (char c : std::string("WAVE")) v.push_back(static_cast<std::uint8_t>(c));
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(id[i]));
    put32(v, size);
    return v;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  auto fmt_then = [&](const char* id, std::uint32_t size) {
    auto v = wav_bytes(1, 1, 8000, 16, {}, 0u, 36u);
    v.resize(36);  // RIFF header and a proper "fmt " chunk, no data chunk
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(id[i]));
    put32(v, size);
    // Eight bytes of body follow whatever the claimed size, so a claim of 9 is one byte too many.
    v.resize(v.size() + 8, 0);
    return v;
  };
  std::vector<Case> cases = {
      {"36-byte file claiming a huge fmt chunk", header("fmt ", 0xF0000000u),
       "fmt chunk too short"},
      {"fmt chunk one byte past the end", header("fmt ", 17u), "fmt chunk too short"},
      {"other chunk claiming 4 GiB", fmt_then("LIST", 0xFFFFFFF0u), "no data chunk"},
      {"other chunk past the end", fmt_then("junk", 9u), "no data chunk"},
  };
  // Adds the 16 bytes of a normal fmt body, so that the claimed size, not a lack of bytes, is what
  // gets this file refused.
  cases[0].bytes.resize(36, 0);
  for (const auto& c : cases) {
    write_file(dir / "bad.wav", c.bytes);
    auto r = wav::read_mono_f32(dir / "bad.wav");
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    // The peak measurement must refuse the same files, not report a level for them.
    EXPECT_FALSE(wav::peak_dbfs(dir / "bad.wav").has_value()) << c.name;
  }
}
