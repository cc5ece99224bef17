// The voice clip commands on the simulated microphone.
#include <gtest/gtest.h>
#include <sodium.h>

#include "audio/sim_fixture.hpp"
#include "platform/mic_auth/sim/sim.hpp"
#include "recording/voice_commands.hpp"

using namespace audio_test;
using permissions::MicPermission;

namespace {
// Decoded bytes are fewer than the Base64 characters (three for every four), so a buffer as long
// as the text has room; the resize then cuts it to the length the decoder reported.
std::vector<std::uint8_t> unbase64(const std::string& b64) {
  std::vector<std::uint8_t> out(b64.size());
  std::size_t len = 0;
  EXPECT_EQ(sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &len,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(len);
  return out;
}
}  // namespace

class Voice : public ::testing::Test {
 protected:
  // Member order matters: clock is a reference into sim, and state is built from sim and mic, so
  // both pointers must be initialised first.
  std::shared_ptr<SimBackend> sim = std::make_shared<SimBackend>();
  platform::audio::sim::SimClock& clock = sim->sim_clock();
  std::shared_ptr<platform::mic_auth::sim::ScriptedMicAuth> mic =
      std::make_shared<platform::mic_auth::sim::ScriptedMicAuth>();
  voice_commands::VoiceState state{sim, mic};

  void SetUp() override { sim->set_engine_script(engine(48000, 1)); }
  // Speaks for `secs` in 100 ms buffers; the supervisor and the collector wait on the clock.
  void speak(double secs, float v = 0.5f, double rate = 48000) {
    // Adding 0.5 rounds to the nearest number of buffers: 3.0 s gives 30.5, cut to 30; 0.5 s gives
    // 5.5, cut to 5.
    for (int i = 0; i < static_cast<int>(secs * 10 + 0.5); ++i) {
      // A buffer holds a tenth of the rate, 4800 samples at 48 kHz and 1600 at 16 kHz, so audio
      // time and clock time advance together. The rate must match the engine script in use.
      sim->deliver_mic(std::vector<float>(static_cast<std::size_t>(rate / 10), v), 1, rate);
      clock.advance(100ms);
      // A failed ASSERT returns from this helper only; the calling test carries on.
      ASSERT_TRUE(clock.settle(2));
    }
  }
};

TEST_F(Voice, ThreeSecondsAt48kBecomeAn16kWav) {
  auto r = voice_commands::voice_start(state);
  ASSERT_TRUE(r.has_value()) << r.error();
  nlohmann::ordered_json j = *r;
  EXPECT_EQ(j.dump(), R"({"sample_rate":48000,"channels":1,"device":"Sim Microphone"})");
  EXPECT_EQ(voice_commands::voice_start(state).error(), "Voice-Aufnahme läuft bereits");
  // Both waiters have to be on the clock before speak moves it, or the first advance could pass
  // them by.
  ASSERT_TRUE(clock.settle(2));
  speak(3.0);
  auto s = voice_commands::voice_stop(state);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_DOUBLE_EQ(s->duration_secs, 3.0);
  EXPECT_EQ(s->sample_rate, 16000u);
  auto wav = unbase64(s->wav_base64);
  // Three seconds at 16 kHz are 48000 samples of two bytes each, after 44 bytes of header: 96044
  // in total.
  ASSERT_EQ(wav.size(), 44u + 2u * 48000u);
  std::vector<std::uint8_t> header = {
      'R', 'I', 'F', 'F', 0x24, 0x77, 0x01, 0x00, 'W', 'A',  'V',  'E',  'f',  'm',  't',
      ' ', 16,  0,   0,   0,    1,    0,    1,    0,   0x80, 0x3e, 0,    0,    0x00, 0x7d,
      0,   0,   2,   0,   16,   0,    'd',  'a',  't', 'a',  0x00, 0x77, 0x01, 0x00};
  EXPECT_EQ(std::vector<std::uint8_t>(wav.begin(), wav.begin() + 44), header);
  // Samples are read low byte first. 16383 is 0.5 * 32767 without its fraction, and a constant
  // input has to stay constant through the resampling, up to the very last sample.
  for (std::size_t i = 44; i < wav.size(); i += 2)
    ASSERT_EQ(wav[i] | (wav[i + 1] << 8), 16383) << i;
  // The first stop used up the recording, so a second one finds nothing to end.
  EXPECT_EQ(voice_commands::voice_stop(state).error(), "Keine aktive Voice-Aufnahme");
  EXPECT_EQ(sim->engines_running(), 0);
}

TEST_F(Voice, WhatTheMicrophoneHandsOverAtItsReleaseEndsTheClip) {
  // The sound server holds the last fragment until the release fetches it: the clip's last word.
  auto script = engine(48000, 1);
  script.on_release.assign(14400, 0.25f);  // 0.3 s
  sim->set_engine_script(script);
  ASSERT_TRUE(voice_commands::voice_start(state).has_value());
  ASSERT_TRUE(clock.settle(2));
  speak(1.0);
  auto s = voice_commands::voice_stop(state);
  ASSERT_TRUE(s.has_value()) << s.error();
  auto wav = unbase64(s->wav_base64);
  // The spoken second plus the 0.3 s from the release make 1.3 s. Multiplying by 13 before
  // dividing by 10 keeps the integer result exact: 20800 samples.
  ASSERT_EQ(wav.size(), 44u + 2u * 16000u * 13u / 10u);
  // 8191 is 0.25 * 32767 without its fraction; a last sample from the spoken part would read
  // 16383.
  EXPECT_EQ(wav[wav.size() - 2] | (wav[wav.size() - 1] << 8), 8191)
      << "the last sample is the release's";
}

TEST_F(Voice, CapAtSixtySecondsWhileTheDurationRunsOn) {
  ASSERT_TRUE(voice_commands::voice_start(state).has_value());
  ASSERT_TRUE(clock.settle(2));
  speak(59.0);
  // The collector ends at the cap; the microphone keeps running until the stop.
  for (int i = 0; i < 310; ++i) {
    sim->deliver_mic(std::vector<float>(4800, 0.5f), 1, 48000);
    clock.advance(100ms);
    // Only one waiter is asked for here, since the collector leaves the clock once the cap is
    // reached, about one second into this loop.
    ASSERT_TRUE(clock.settle(1));
  }
  auto s = voice_commands::voice_stop(state);
  ASSERT_TRUE(s.has_value());
  // 59 s plus 310 buffers of 0.1 s make 90 s, while the clip checked next holds just the first 60.
  EXPECT_NEAR(s->duration_secs, 90.0, 1e-6);
  EXPECT_EQ(unbase64(s->wav_base64).size(), 44u + 2u * 16000u * 60u);
}

TEST_F(Voice, CollectorSurvivesAGapInDelivery) {
  ASSERT_TRUE(voice_commands::voice_start(state).has_value());
  ASSERT_TRUE(clock.settle(2));
  speak(1.0);
  for (int i = 0; i < 20; ++i) {  // two seconds without audio: more than the 500 ms wait
    clock.advance(100ms);
    ASSERT_TRUE(clock.settle(2));
  }
  speak(1.0);
  auto s = voice_commands::voice_stop(state);
  ASSERT_TRUE(s.has_value());
  // Two spoken seconds give 32000 samples: the gap is not filled with silence, and the second part
  // proves the collector was still there after it.
  EXPECT_EQ(unbase64(s->wav_base64).size(), 44u + 2u * 32000u);
}

TEST_F(Voice, SixteenKilohertzIsNotResampledAndNothingCollectedIsAnError) {
  sim->set_engine_script(engine(16000, 1));
  ASSERT_TRUE(voice_commands::voice_start(state).has_value());
  ASSERT_TRUE(clock.settle(2));
  // The engine ran but no buffer was delivered, so there is nothing to encode and the stop reports
  // an error instead of an empty clip.
  EXPECT_EQ(voice_commands::voice_stop(state).error(),
            "Keine Audio-Daten aufgenommen (Mikrofon stumm?)");
  EXPECT_EQ(sim->engines_running(), 0) << "a failed stop releases the clip";
  ASSERT_TRUE(voice_commands::voice_start(state).has_value());
  ASSERT_TRUE(clock.settle(2));
  speak(0.5, 0.25f, 16000);
  auto s = voice_commands::voice_stop(state);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(unbase64(s->wav_base64).size(), 44u + 2u * 8000u);
}

TEST_F(Voice, CancelDiscardsAndPermissionsAreChecked) {
  // Cancelling with nothing running counts as success, unlike a stop.
  EXPECT_TRUE(voice_commands::voice_cancel(state).has_value());
  ASSERT_TRUE(voice_commands::voice_start(state).has_value());
  EXPECT_TRUE(voice_commands::voice_cancel(state).has_value());
  EXPECT_EQ(sim->engines_running(), 0);
  EXPECT_EQ(voice_commands::voice_stop(state).error(), "Keine aktive Voice-Aufnahme");
  struct Case {
    MicPermission p;
    const char* error;
  } cases[] = {
      {MicPermission::NotDetermined, permissions::kAskedText.data()},
      {MicPermission::Restricted, "Mikrofon-Zugriff durch System-Policy eingeschränkt."},
      {MicPermission::Denied, permissions::kDeniedText.data()},
  };
  for (auto c : cases) {
    mic->state = c.p;
    EXPECT_EQ(voice_commands::voice_start(state).error(), c.error);
  }
  // The count covers the whole test: the three refused starts together led to a single permission
  // request.
  EXPECT_EQ(mic->requests, 1);
  mic->state = MicPermission::Authorized;
  SimEngineScript bad = engine(48000);
  bad.start_error = "busy";
  sim->set_engine_script(bad);
  // The engine's own reason is kept at the end of the message, after the device name.
  EXPECT_EQ(voice_commands::voice_start(state).error(),
            "mic start: the microphone „Sim Microphone“ did not start: busy");
}

TEST(VoiceResample, LengthAndInterpolation) {
  std::vector<float> s = {0.0f, 0.3f, 0.6f};
  // Three samples at 48 kHz shrink by a factor of three to one, taken at position 0.
  auto out = voice_commands::to_16k_mono(s, 48000, 1);
  EXPECT_EQ(out, (std::vector<float>{0.0f}));
  // Going from 8 to 16 kHz steps through the input by half a sample: position 0.5 lies midway
  // between 0 and 1, position 1.0 hits the second sample exactly.
  auto up = voice_commands::to_16k_mono({0.0f, 1.0f}, 8000, 1);
  ASSERT_EQ(up.size(), 4u);
  EXPECT_FLOAT_EQ(up[1], 0.5f);
  EXPECT_FLOAT_EQ(up[2], 1.0f);
  // Two channels are averaged per frame, (0.2 + 0.4) / 2 = 0.3; the single 1.0 left over is no
  // complete frame and yields no output.
  EXPECT_EQ(voice_commands::to_16k_mono({0.2f, 0.4f, 1.0f}, 16000, 2), (std::vector<float>{0.3f}));
}
