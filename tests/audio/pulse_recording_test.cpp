// The recording engine on a real PulseAudio daemon (scripts/pulse-env.sh): tones played into the
// virtual microphone and the default sink end up in the right tracks, in step, through a route
// change, a suspended sink and a killed process; meeting detection's process list shares the
// engine's connection, also across a restart of the daemon.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <numbers>
#include <thread>

#include "audio/devices.hpp"
#include "audio/recorder.hpp"
#include "audio/sys.hpp"
#include "audio/wav.hpp"
#include "platform/audio/audio_backend.hpp"
#include "platform/audio/linux/pulse_backend.hpp"
#include "platform/desktop/linux/processes_pulse.hpp"
#include "platform/pulse/connection.hpp"
#include "support/eventually.hpp"
#include "test_support.hpp"

using namespace audio_test;
using namespace std::chrono_literals;

namespace {

bool pulse_reachable() {
  const char* s = std::getenv("PULSE_SERVER");
  if (!s || !*s) return false;
  return std::system("pactl info >/dev/null 2>&1") == 0;
}

// The test run's daemon has the two readers that keep its sinks on a short buffer
// (scripts/pulse-env.sh leaves them out with MARLIX_PULSE_READERS=0).
bool with_readers() {
  const char* r = std::getenv("MARLIX_PULSE_READERS");
  return !r || std::string_view(r) != "0";
}

// The sound server as the program reaches it (src/app/lib.cpp): a connection and the engine's
// backend on it. Each test has one; one made besides it is a connection of its own.
struct Sound {
  std::shared_ptr<platform::pulse::Connection> connection =
      std::make_shared<platform::pulse::Connection>();
  std::shared_ptr<platform::audio::pulse::PulseBackend> audio =
      std::make_shared<platform::audio::pulse::PulseBackend>(connection);
};

#define REQUIRE_PULSE() \
  if (!pulse_reachable()) GTEST_SKIP() << "no PulseAudio daemon (source scripts/pulse-env.sh)"

void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// A tone file: `secs` of a sine at `hz` with amplitude `amp`, after `lead` seconds of silence.
std::filesystem::path tone(const TempDir& dir, const std::string& name, double hz, double secs,
                           float amp = 0.5f, double lead = 0.0) {
  const std::uint32_t rate = 48000;
  std::vector<float> s(static_cast<std::size_t>((lead + secs) * rate), 0.0f);
  for (std::size_t i = static_cast<std::size_t>(lead * rate); i < s.size(); ++i)
    s[i] = amp *
           static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  auto p = dir / name;
  write_file(p, wav::encode_pcm16(s, rate, 1));
  return p;
}

// Players started by a test, ended by their ids at its end.
std::vector<pid_t> g_players;

// Plays a file into a sink in the background.
void play(const std::filesystem::path& file, const std::string& sink) {
  pid_t pid = fork();
  if (pid == 0) {
    std::string dev = "--device=" + sink;
    execlp("paplay", "paplay", dev.c_str(), file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) g_players.push_back(pid);
}

// A reader asking for 10 ms on a sink's monitor, as scripts/pulse-env.sh starts for its sinks;
// ended with the players.
// Returns once the reader records: a sink set up to play into it meanwhile (a combined sink's
// part of it) would take on its longer buffer for good.
void hold(const std::string& monitor) {
  auto readers = [&] {
    int n = 0;
    if (FILE* f = popen("pactl list short source-outputs", "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, f)) ++n;
      pclose(f);
    }
    return n;
  };
  const int before = readers();
  pid_t pid = fork();
  if (pid == 0) {
    std::string dev = "--device=" + monitor;
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    execlp("parec", "parec", "--latency-msec=10", dev.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) g_players.push_back(pid);
  EXPECT_TRUE(test_support::eventually([&] { return readers() > before; }))
      << "the reader on " << monitor;
}

void end_players() {
  for (pid_t p : g_players) {
    kill(p, SIGTERM);
    waitpid(p, nullptr, 0);
  }
  g_players.clear();
}

// Loads a module; answers its index for unloading.
std::string load_module(const std::string& args) {
  std::string out;
  if (FILE* f = popen(("pactl load-module " + args).c_str(), "r")) {
    char buf[64];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Frequency from the zero crossings of [from, to) seconds.
double frequency(const std::vector<float>& s, std::uint32_t rate, double from, double to) {
  auto a = static_cast<std::size_t>(from * rate),
       b = std::min(s.size(), static_cast<std::size_t>(to * rate));
  if (b <= a + 2) return 0;
  int crossings = 0;
  for (std::size_t i = a + 1; i < b; ++i)
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
  return crossings / 2.0 / (static_cast<double>(b - a) / rate);
}

double peak(const std::vector<float>& s) {
  float p = 0;
  for (float v : s) p = std::max(p, std::fabs(v));
  return p;
}

// First sample whose magnitude exceeds `thr`.
std::optional<std::size_t> onset(const std::vector<float>& s, float thr = 0.1f) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (std::fabs(s[i]) > thr) return i;
  return std::nullopt;
}

// One past the last sample louder than `thr` (0 when none is).
std::size_t sound_end(const std::vector<float>& s, float thr = 0.1f) {
  for (std::size_t i = s.size(); i > 0; --i)
    if (std::fabs(s[i - 1]) > thr) return i;
  return 0;
}

std::vector<float> read(const std::filesystem::path& p) {
  auto r = wav::read_mono_f32(p);
  EXPECT_TRUE(r.has_value()) << p << ": " << (r ? "" : r.error());
  return r ? *r : std::vector<float>{};
}

std::uint32_t rate_of(const std::filesystem::path& p) {
  auto r = wav::Reader::open(p);
  return r ? r->format().sample_rate : 0;
}

// The daemon's process: the peer of a connection to its socket.
std::optional<pid_t> pulse_daemon_pid() {
  std::string server = std::getenv("PULSE_SERVER");
  if (server.rfind("unix:", 0) != 0) return std::nullopt;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = server.substr(5);
  if (path.size() >= sizeof addr.sun_path) return std::nullopt;
  std::copy(path.begin(), path.end(), addr.sun_path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::optional<pid_t> pid;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.pid > 0)
    pid = cred.pid;
  if (fd >= 0) ::close(fd);
  return pid;
}

// The daemon stops answering (SIGSTOP) for the life of this object.
struct DaemonHung {
  explicit DaemonHung(pid_t p) : pid(p) { ::kill(pid, SIGSTOP); }
  ~DaemonHung() { ::kill(pid, SIGCONT); }
  pid_t pid;
};

}  // namespace

class PulseRecording : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_PULSE(); }
  void TearDown() override { end_players(); }
  TempDir dir;
  Sound sound;
};

TEST_F(PulseRecording, MicAndSystemToneLandInTheirTracksAndTheMix) {
  recorder::RecordingManager mgr(sound.audio);
  auto mic_tone = tone(dir, "mic.wav.src", 440, 2.5);
  auto sys_tone = tone(dir, "sys.wav.src", 1000, 2.5, 0.25f);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(mgr.start("Pulse Tone", std::nullopt, std::nullopt, dir.path).has_value());
  auto meta = mgr.meta();
  EXPECT_EQ(meta.mic_device.value_or(""), "Marlix-Mic");
  EXPECT_EQ(meta.sys_device.value_or(""), "Monitor of Marlix-Out (global)");
  std::this_thread::sleep_for(300ms);
  play(mic_tone, "marlix_mic_src");
  play(sys_tone, "marlix_out");
  std::this_thread::sleep_for(3300ms);
  auto art = mgr.stop();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(art.has_value()) << art.error();
  EXPECT_EQ(art->mic_sample_rate, 48000u);
  EXPECT_EQ(art->sys_sample_rate, 48000u);
  auto mic = read(art->mic_path), sys = read(art->sys_path), mixed = read(art->mixed_path);
  EXPECT_NEAR(frequency(mic, 48000, 1.0, 2.5), 440, 15);
  EXPECT_NEAR(frequency(sys, 48000, 1.0, 2.5), 1000, 30);
  EXPECT_NEAR(peak(mic), 0.5, 0.05);
  EXPECT_NEAR(peak(sys), 0.25, 0.03);
  ASSERT_TRUE(art->mic_peak_dbfs && art->sys_peak_dbfs);
  EXPECT_NEAR(*art->mic_peak_dbfs, -6.0, 1.0);
  EXPECT_NEAR(*art->sys_peak_dbfs, -12.0, 1.0);
  // Both tracks cover the recording (wall time from start to stop, within the stream latency).
  EXPECT_NEAR(mic.size() / 48000.0, wall, 0.4);
  EXPECT_NEAR(sys.size() / 48000.0, wall, 0.4);
  EXPECT_EQ(mixed.size(), std::max(mic.size(), sys.size()));
  EXPECT_GT(peak(mixed), 0.45);
}

TEST_F(PulseRecording, OneSignalReachesBothTracksInStep) {
  // A microphone that hears the default sink: one signal, both tracks, no extra path in between.
  std::string mic_module = load_module(
      "module-remap-source source_name=marlix_mic_hears_out master=marlix_out.monitor "
      "source_properties=device.description=Marlix-Mic-Hears-Out channels=1");
  ASSERT_FALSE(mic_module.empty());
  sh("pactl set-default-source marlix_mic_hears_out");
  recorder::RecordingManager mgr(sound.audio);
  auto burst = tone(dir, "burst.src", 800, 0.5, 0.6f, 0.5);
  auto started = mgr.start("offset", std::nullopt, std::nullopt, dir.path);
  std::this_thread::sleep_for(500ms);
  play(burst, "marlix_out");
  std::this_thread::sleep_for(2000ms);
  auto art = mgr.stop();
  sh("pactl set-default-source marlix_mic");
  sh("pactl unload-module " + mic_module);
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(art.has_value()) << art.error();
  auto mic = read(art->mic_path), sys = read(art->sys_path);
  auto a = onset(mic), b = onset(sys);
  ASSERT_TRUE(a && b);
  double offset_ms = (static_cast<double>(*a) - static_cast<double>(*b)) / 48.0;
  RecordProperty("offset_ms", std::to_string(offset_ms));
  std::printf("offset between the tracks: %.1f ms\n", offset_ms);
  EXPECT_LT(std::fabs(offset_ms), 50.0) << "offset " << offset_ms << " ms";
}

TEST_F(PulseRecording, RouteChangeRebuildsTheMicrophoneOnTheNewDefault) {
  std::string feed_module = load_module(
      "module-null-sink sink_name=marlix_mic2_src sink_properties=device.description=Mic2-Feed "
      "rate=44100 channels=1");
  std::string mic_module = load_module(
      "module-remap-source source_name=marlix_mic2 master=marlix_mic2_src.monitor "
      "source_properties=device.description=Marlix-Mic-2 channels=1");
  ASSERT_FALSE(feed_module.empty());
  ASSERT_FALSE(mic_module.empty());
  LogCapture logs;
  recorder::RecordingManager mgr(sound.audio);
  auto before = tone(dir, "a.src", 440, 1.0);
  auto after = tone(dir, "b.src", 660, 2.0);
  ASSERT_TRUE(mgr.start("route", std::nullopt, std::nullopt, dir.path).has_value());
  play(before, "marlix_mic_src");
  std::this_thread::sleep_for(1500ms);
  sh("pactl set-default-source marlix_mic2");
  // The new tone goes out once the microphone runs on the new source, however long the rebuild
  // takes on a busy machine.
  const std::string restarted =
      "mic engine restarted (#1) — now 'Marlix-Mic-2' at 44100 Hz → session 48000 Hz";
  for (int i = 0; i < 100 && !logs.contains(restarted); ++i) std::this_thread::sleep_for(100ms);
  play(after, "marlix_mic2_src");
  std::this_thread::sleep_for(2500ms);
  auto art = mgr.stop();
  sh("pactl set-default-source marlix_mic");
  sh("pactl unload-module " + mic_module);
  sh("pactl unload-module " + feed_module);
  ASSERT_TRUE(art.has_value()) << art.error();
  EXPECT_TRUE(
      logs.contains("microphone configuration changed (audio route switched) — rebuilding mic"));
  EXPECT_TRUE(logs.contains(restarted));
  auto mic = read(art->mic_path);
  EXPECT_EQ(rate_of(art->mic_path), 48000u);
  EXPECT_NEAR(frequency(mic, 48000, 0.2, 0.9), 440, 15);
  // The new microphone's tone, resampled to the session rate: measured back from where it ends,
  // so that a player slow to start on a busy machine, or the tail after it, does not move it.
  double end = sound_end(mic) / 48000.0;
  EXPECT_NEAR(frequency(mic, 48000, end - 1.5, end - 0.3), 660, 20);
}

TEST_F(PulseRecording, SuspendedSinkKeepsTheSystemTrackInStep) {
  LogCapture logs;
  recorder::RecordingManager mgr(sound.audio);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(mgr.start("suspend", std::nullopt, std::nullopt, dir.path).has_value());
  std::this_thread::sleep_for(800ms);
  sh("pactl suspend-sink marlix_out 1");
  std::this_thread::sleep_for(2000ms);
  sh("pactl suspend-sink marlix_out 0");
  std::this_thread::sleep_for(800ms);
  auto art = mgr.stop();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(art.has_value()) << art.error();
  EXPECT_TRUE(logs.contains("wav writer closed: " + art->sys_path.string()));
  auto sys = read(art->sys_path);
  EXPECT_NEAR(sys.size() / 48000.0, wall, 0.6);
}

TEST_F(PulseRecording, ListsTheVirtualDevicesWithoutMonitors) {
  LogCapture logs;
  // Each listing on a connection of its own, ended right after.
  auto list = devices::list_devices(*Sound{}.audio);
  (void)devices::list_devices(*Sound{}.audio);
  EXPECT_FALSE(logs.contains("connection to the audio server lost"))
      << "a listing's own disconnect is no loss";
  auto has = [&](const std::string& name, devices::DeviceKind k, bool def) {
    return std::find(list.begin(), list.end(), devices::AudioDevice{name, k, def}) != list.end();
  };
  EXPECT_TRUE(has("Marlix-Mic", devices::DeviceKind::Input, true));
  EXPECT_TRUE(has("Marlix-Out", devices::DeviceKind::Output, true));
  EXPECT_TRUE(has("Marlix-Mic-Feed", devices::DeviceKind::Output, false));
  for (auto& d : list) EXPECT_EQ(d.name.find("Monitor"), std::string::npos) << d.name;
  // Inputs come first.
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front().kind, devices::DeviceKind::Input);
}

// The child of KilledRecordingLeavesReadableTracks: records into MARLIX_KILL_DIR until it is
// killed. Disabled, so that it runs only when that test starts it.
TEST(PulseKillChild, DISABLED_RecordUntilKilled) {
  const char* d = std::getenv("MARLIX_KILL_DIR");
  if (!d) GTEST_SKIP() << "only run as the child of KilledRecordingLeavesReadableTracks";
  Sound sound;
  recorder::RecordingManager mgr(sound.audio);
  // The tracks begin a little after this instant (the machine's monotonic clock, as the parent
  // reads it).
  const auto before = std::chrono::steady_clock::now().time_since_epoch().count();
  auto r = mgr.start("killed", std::nullopt, std::nullopt, d);
  if (r) std::ofstream(std::filesystem::path(d) / "begun") << before;
  std::ofstream(std::filesystem::path(d) / (r ? "started" : "failed")) << (r ? "" : r.error());
  while (true) std::this_thread::sleep_for(1s);
}

namespace {
// What a killed recording may lose of each track: about a second (half a second of it the
// writer's, up to 0.3 s the server's fragment, 0.3 s the capture's; 0.5-0.7 s seen at most).
constexpr double kKillCost = 1.0;

// The seconds of 16-bit mono audio at 48 kHz that a file's header counts (its data chunk's size).
double header_seconds(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> head(512);
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  for (std::size_t at = 12; at + 8 <= head.size();) {
    auto u32 = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(head[i])) |
             static_cast<std::uint32_t>(static_cast<unsigned char>(head[i + 1])) << 8 |
             static_cast<std::uint32_t>(static_cast<unsigned char>(head[i + 2])) << 16 |
             static_cast<std::uint32_t>(static_cast<unsigned char>(head[i + 3])) << 24;
    };
    if (std::string_view(head.data() + at, 4) == "data") return u32(at + 4) / 2 / 48000.0;
    at += 8 + u32(at + 4) + (u32(at + 4) & 1);
  }
  return 0;
}
}  // namespace

TEST_F(PulseRecording, KilledRecordingLeavesReadableTracks) {
  auto feed = tone(dir, "feed.src", 440, 4.0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("MARLIX_KILL_DIR", dir.path.c_str(), 1);
    execl("/proc/self/exe", "child", "--gtest_filter=PulseKillChild.DISABLED_RecordUntilKilled",
          "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 100 && !std::filesystem::exists(dir / "started") &&
                  !std::filesystem::exists(dir / "failed");
       ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(std::filesystem::exists(dir / "started"));
  std::int64_t begun_ns = 0;
  std::ifstream(dir / "begun") >> begun_ns;
  const std::chrono::steady_clock::time_point begun{std::chrono::steady_clock::duration(begun_ns)};
  std::filesystem::path folder;
  for (auto& e : std::filesystem::directory_iterator(dir.path))
    if (e.is_directory()) folder = e.path();
  ASSERT_FALSE(folder.empty());
  play(feed, "marlix_mic_src");
  // What the headers count lags the time recorded by what the sound server, the capture and the
  // writer hold: the most a kill at that moment would cost. Looked at every 50 ms for 3 s, it is
  // seen at every point of the writers' and the capture's rounds. (The reader below would read
  // past a header that was never brought up to date.)
  const char* tracks[] = {"mic.wav", "sys.wav"};
  double worst[2] = {0, 0};
  auto look = [&] {
    const double recorded =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    // From the first header update on (the start itself may take a while on a busy machine).
    for (int t = 0; t < 2; ++t)
      if (const double counted = header_seconds(folder / tracks[t]); counted > 0)
        worst[t] = std::max(worst[t], recorded - counted);
    return recorded;
  };
  for (int i = 0; i < 60; ++i) {
    (void)look();
    std::this_thread::sleep_for(50ms);
  }
  const double recorded = look();
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  for (int t = 0; t < 2; ++t) {
    const double counted = header_seconds(folder / tracks[t]);
    std::printf(
        "%s: %.2f s counted of %.2f s recorded at the kill; the most a kill would have cost: %.2f "
        "s\n",
        tracks[t], counted, recorded, worst[t]);
    EXPECT_LT(worst[t], kKillCost) << tracks[t];
    EXPECT_GT(counted, recorded - kKillCost) << tracks[t];
  }
  auto mic = read(folder / "mic.wav"), sys = read(folder / "sys.wav");
  EXPECT_FALSE(sys.empty());
  EXPECT_NEAR(frequency(mic, 48000, 0.5, 1.5), 440, 15);
  EXPECT_TRUE(wav::peak_dbfs(folder / "mic.wav").has_value());
}

TEST_F(PulseRecording, OutputTapStoppedWhileFollowingTheDefaultSinkIsNeverCalledBack) {
  // Every default-sink change makes a running tap ask the server about the new sink; a tap
  // stopped right after must not be reached by the answer (AddressSanitizer shows it).
  auto backend = sound.audio;
  std::atomic<int> blocks{0};
  for (int i = 0; i < 40; ++i) {
    auto tap = backend->create_output_tap(platform::audio::kNoDeadline, 0);
    ASSERT_TRUE(tap.has_value()) << tap.error();
    ASSERT_TRUE((*tap)
                    ->start([&](std::span<const float>, std::uint32_t, platform::audio::Clock::Mono,
                                bool) { ++blocks; },
                            [] {}, platform::audio::kNoDeadline)
                    .has_value());
    sh(i % 2 == 0 ? "pactl set-default-sink marlix_mic_src" : "pactl set-default-sink marlix_out");
    // Stop at varying moments while the tap's questions about the new sink are under way.
    std::this_thread::sleep_for(std::chrono::microseconds(250 * (i % 20)));
    tap->reset();
  }
  sh("pactl set-default-sink marlix_out");
  // The connection still answers after all of it.
  auto after = backend->create_output_tap(platform::audio::kNoDeadline, 0);
  ASSERT_TRUE(after.has_value()) << after.error();
}

namespace {
// Starts of the bursts in a track: a sample above `thr` after at least 300 ms below it.
std::vector<double> burst_onsets(const std::vector<float>& s, std::uint32_t rate,
                                 float thr = 0.2f) {
  std::vector<double> out;
  std::size_t quiet = rate;  // a burst right at the start counts
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (std::fabs(s[i]) > thr) {
      if (quiet >= rate * 3 / 10) out.push_back(static_cast<double>(i) / rate);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return out;
}
}  // namespace

namespace {
// A file of `count` bursts of 60 ms of 1 kHz, once a second from 0.5 s on.
std::filesystem::path bursts(const TempDir& dir, const std::string& name, int count) {
  const std::uint32_t rate = 48000;
  std::vector<float> feed(static_cast<std::size_t>((count + 0.5) * rate), 0.0f);
  for (int b = 0; b < count; ++b)
    for (std::size_t i = 0; i < rate * 6 / 100; ++i)
      feed[static_cast<std::size_t>((0.5 + b) * rate) + i] =
          0.6f * static_cast<float>(
                     std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate));
  auto file = dir / name;
  write_file(file, wav::encode_pcm16(feed, rate, 1));
  return file;
}

// The microphone's bursts against the system track's, burst by burst (each pair within 0.4 s).
std::vector<double> offsets(const std::vector<double>& mic, const std::vector<double>& sys) {
  std::printf("bursts (s), microphone:");
  for (double t : mic) std::printf(" %.3f", t);
  std::printf("; system:");
  for (double t : sys) std::printf(" %.3f", t);
  std::printf("\n");
  std::vector<double> out;
  for (double t : sys) {
    auto it = std::min_element(mic.begin(), mic.end(), [&](double a, double b) {
      return std::fabs(a - t) < std::fabs(b - t);
    });
    if (it != mic.end() && std::fabs(*it - t) <= 0.4) out.push_back(*it - t);
  }
  return out;
}
}  // namespace

TEST_F(PulseRecording, ChangesOfTheOutputKeepTheSystemTrackWholeAndInStep) {
  // Two outputs of their own, alike (no reader holds them); one signal plays into
  // the microphone and both outputs at once (a combined sink that keeps its rates as they are:
  // all of them run on the same clock), and the default output changes three times, once more to
  // the output already recorded.
  std::vector<std::string> modules;
  for (const char* name : {"a", "b"}) {
    modules.push_back(load_module(std::string("module-null-sink sink_name=marlix_out_") + name +
                                  " sink_properties=device.description=Marlix-Out-" +
                                  (name[0] == 'a' ? "A" : "B") + " rate=48000 channels=2"));
    ASSERT_FALSE(modules.back().empty());
  }
  modules.push_back(
      load_module("module-combine-sink sink_name=marlix_all "
                  "slaves=marlix_out_a,marlix_out_b,marlix_mic_src adjust_time=0 "
                  "sink_properties=device.description=Marlix-All"));
  ASSERT_FALSE(modules.back().empty());
  sh("pactl set-default-sink marlix_out_a");
  auto file = bursts(dir, "bursts.src", 10);
  LogCapture logs;
  recorder::RecordingManager mgr(sound.audio);
  ASSERT_TRUE(mgr.start("output changes", std::nullopt, std::nullopt, dir.path).has_value());
  play(file, "marlix_all");
  std::this_thread::sleep_for(1700ms);
  for (const char* sink : {"marlix_out_b", "marlix_out_a", "marlix_out_b"}) {
    sh(std::string("pactl set-default-sink ") + sink);
    std::this_thread::sleep_for(150ms);
    sh(std::string("pactl set-default-sink ") + sink);  // the sink already recorded: no switch
    std::this_thread::sleep_for(1850ms);
  }
  std::this_thread::sleep_for(3500ms);
  auto art = mgr.stop();
  end_players();
  sh("pactl set-default-sink marlix_out");
  for (auto m = modules.rbegin(); m != modules.rend(); ++m) sh("pactl unload-module " + *m);
  ASSERT_TRUE(art.has_value()) << art.error();
  EXPECT_EQ(logs.count("system audio follows the default output '"), 3u);
  EXPECT_EQ(art->sys_device,
            "Monitor of Marlix-Out-A → Marlix-Out-B → Marlix-Out-A → Marlix-Out-B (global)");
  auto mic = burst_onsets(read(art->mic_path), 48000),
       sys = burst_onsets(read(art->sys_path), 48000);
  EXPECT_EQ(mic.size(), 10u);
  EXPECT_EQ(sys.size(), 10u) << "every burst in the system track";
  auto o = offsets(mic, sys);
  ASSERT_EQ(o.size(), sys.size());
  for (std::size_t k = 0; k < o.size(); ++k)
    EXPECT_LT(std::fabs(o[k] - o[0]) * 1000, 20.0)
        << "burst " << k << " at " << sys[k] << " s: " << o[k] * 1000 << " ms, the first "
        << o[0] * 1000 << " ms";
  std::printf("offsets (ms):");
  for (double v : o) std::printf(" %.1f", v * 1000);
  std::printf("\n");
  if (HasFailure())
    for (auto& l : logs.lines()) std::printf("log: %s\n", l.c_str());
}

TEST_F(PulseRecording, AnOutputUnpluggedIsFollowedOnce) {
  // The default output goes away (a headset unplugged): its stream ends and the server names
  // another default, two events for one change.
  std::string out_c = load_module(
      "module-null-sink sink_name=marlix_out_c sink_properties=device.description=Marlix-Out-C "
      "rate=48000 channels=2");
  ASSERT_FALSE(out_c.empty());
  sh("pactl set-default-sink marlix_out_c");
  LogCapture logs;
  recorder::RecordingManager mgr(sound.audio);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(mgr.start("unplugged", std::nullopt, std::nullopt, dir.path).has_value());
  std::this_thread::sleep_for(1000ms);
  sh("pactl unload-module " + out_c);
  std::this_thread::sleep_for(1500ms);
  auto art = mgr.stop();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  sh("pactl set-default-sink marlix_out");
  ASSERT_TRUE(art.has_value()) << art.error();
  EXPECT_EQ(logs.count("system audio follows the default output '"), 1u);
  EXPECT_FALSE(logs.contains("is gone"));
  EXPECT_NEAR(read(art->sys_path).size() / 48000.0, wall, 0.6)
      << "the system track goes on to the stop";
  EXPECT_EQ(art->sys_device.rfind("Monitor of Marlix-Out-C → ", 0), 0u) << art->sys_device;
  if (HasFailure())
    for (auto& l : logs.lines()) std::printf("log: %s\n", l.c_str());
}

TEST_F(PulseRecording, TracksStayInStepThroughManyMicrophoneChanges) {
  // A second microphone hearing the same feed; the default input flips between the two while
  // one signal plays into both the microphone and the system audio (the sink "marlix_both").
  std::string mic_b = load_module(
      "module-remap-source source_name=marlix_mic_b master=marlix_mic_src.monitor "
      "source_properties=device.description=Marlix-Mic-B channels=1");
  ASSERT_FALSE(mic_b.empty());
  // 60 ms bursts once a second for 14 s.
  const std::uint32_t rate = 48000;
  std::vector<float> feed(static_cast<std::size_t>(14.5 * rate), 0.0f);
  for (int b = 0; b < 14; ++b)
    for (std::size_t i = 0; i < rate * 6 / 100; ++i)
      feed[static_cast<std::size_t>((0.5 + b) * rate) + i] =
          0.6f * static_cast<float>(
                     std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate));
  auto file = dir / "bursts.src";
  write_file(file, wav::encode_pcm16(feed, rate, 1));

  LogCapture logs;
  recorder::RecordingManager mgr(sound.audio);
  ASSERT_TRUE(mgr.start("many changes", std::nullopt, std::nullopt, dir.path).has_value());
  play(file, "marlix_both");
  std::this_thread::sleep_for(1300ms);
  for (int i = 0; i < 8; ++i) {
    sh(i % 2 == 0 ? "pactl set-default-source marlix_mic_b"
                  : "pactl set-default-source marlix_mic");
    std::this_thread::sleep_for(1100ms);
  }
  std::this_thread::sleep_for(3500ms);  // the last bursts with no change around them
  auto art = mgr.stop();
  sh("pactl set-default-source marlix_mic");
  sh("pactl unload-module " + mic_b);
  ASSERT_TRUE(art.has_value()) << art.error();
  EXPECT_GE(logs.count("mic engine restarted (#"), 8u);
  auto mic = burst_onsets(read(art->mic_path), rate), sys = burst_onsets(read(art->sys_path), rate);
  ASSERT_GE(sys.size(), 12u);
  // Every burst that reached both tracks keeps the offset the first one had before any change
  // (the start's own offset is the test above's), the last ones included: the rebuilds add no
  // drift, however many there are.
  std::optional<double> first;
  int matched = 0;
  double worst = 0, last = 0;
  for (double t : sys) {
    auto it = std::min_element(mic.begin(), mic.end(), [&](double a, double b) {
      return std::fabs(a - t) < std::fabs(b - t);
    });
    if (it == mic.end() || std::fabs(*it - t) > 0.4) continue;  // lost in an outage
    const double offset = *it - t;
    if (!first) first = offset;
    ++matched;
    last = offset;
    worst = std::max(worst, std::fabs(offset - *first));
    EXPECT_LT(std::fabs(offset - *first) * 1000, 50.0)
        << "burst at " << t << " s: mic at " << *it << " s";
  }
  std::printf(
      "bursts matched: %d of %zu, start offset %.1f ms, last %.1f ms, worst drift %.1f ms\n",
      matched, sys.size(), first.value_or(0) * 1000, last * 1000, worst * 1000);
  EXPECT_GE(matched, 8);
  ASSERT_TRUE(first.has_value());
  EXPECT_LT(std::fabs(last - *first) * 1000, 50.0) << "the last burst, after all the changes";
}

TEST_F(PulseRecording, ABriefSleepOfTheOutputKeepsTheTracksInStep) {
  // The output sleeps for less than the collector's fill while nothing arrives takes to begin:
  // the tap finds out afterwards what it missed, and the system track gets silence in its place.
  const std::uint32_t rate = 48000;
  std::vector<float> feed(rate * 6 / 10, 0.0f);  // a 60 ms burst 0.2 s in
  for (std::size_t i = 0; i < rate * 6 / 100; ++i)
    feed[rate / 5 + i] =
        0.6f *
        static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate));
  auto file = dir / "burst.src";
  write_file(file, wav::encode_pcm16(feed, rate, 1));

  // The sleep is measured against the microphone, which hears the same bursts. A null sink
  // without a reader renders as far ahead as its streams ask, and the audio of its monitor moves
  // when that changes (the recording's streams grow to their long fragments after their first),
  // where a sound card's would not: the start of each track then stands off by a different
  // amount, and the system track, placed anew after the sleep, would show that as a step. Held
  // on short buffers, the sinks keep their timing as a device does.
  if (!with_readers()) {
    hold("marlix_out.monitor");
    hold("marlix_mic_src.monitor");
  }
  LogCapture logs;
  recorder::RecordingManager mgr(sound.audio);
  ASSERT_TRUE(mgr.start("brief sleep", std::nullopt, std::nullopt, dir.path).has_value());
  std::this_thread::sleep_for(500ms);
  play(file, "marlix_both");
  std::this_thread::sleep_for(1200ms);
  sh("pactl suspend-sink marlix_out 1");
  std::this_thread::sleep_for(600ms);
  sh("pactl suspend-sink marlix_out 0");
  std::this_thread::sleep_for(500ms);
  play(file, "marlix_both");
  std::this_thread::sleep_for(1200ms);
  auto art = mgr.stop();
  ASSERT_TRUE(art.has_value()) << art.error();
  auto mic = burst_onsets(read(art->mic_path), rate), sys = burst_onsets(read(art->sys_path), rate);
  ASSERT_EQ(mic.size(), 2u);
  ASSERT_EQ(sys.size(), 2u);
  const double before = mic[0] - sys[0], after = mic[1] - sys[1];
  std::printf("microphone ahead of the system track by %.1f ms before the sleep, %.1f ms after\n",
              before * 1000, after * 1000);
  EXPECT_LT(std::fabs(after - before) * 1000, 50.0);
  EXPECT_TRUE(logs.contains(" ms without audio from the output — silence in its place"));
}

TEST_F(PulseRecording, ARealLossIsLoggedOnceWithItsCause) {
  // A second socket of the same daemon; taking it away ends the connections made through it.
  auto socket = dir / "second-socket";
  std::string module =
      load_module("module-native-protocol-unix socket=" + socket.string() + " auth-anonymous=1");
  ASSERT_FALSE(module.empty());
  const std::string main_server = std::getenv("PULSE_SERVER");
  LogCapture logs;
  auto backend = [&] {
    setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
    return Sound{}.audio;
  }();
  auto tap = backend->create_output_tap(platform::audio::kNoDeadline, 0);
  setenv("PULSE_SERVER", main_server.c_str(), 1);
  ASSERT_TRUE(tap.has_value()) << tap.error();
  std::atomic<bool> ended{false};
  ASSERT_TRUE(
      (*tap)
          ->start([](std::span<const float>, std::uint32_t, platform::audio::Clock::Mono, bool) {},
                  [&] { ended = true; }, platform::audio::kNoDeadline)
          .has_value());
  sh("pactl unload-module " + module);
  EXPECT_TRUE(test_support::eventually([&] { return ended.load(); }))
      << "the tap learns that it is gone";
  EXPECT_EQ(logs.count("connection to the audio server lost: "), 1u);
  EXPECT_FALSE(logs.contains("connection to the audio server lost: OK"));
  tap->reset();
}

TEST_F(PulseRecording, SystemAudioStartGivesUpAtItsDeadlineWhenTheServerHangs) {
  auto connected = sound.audio;
  ASSERT_TRUE(
      connected->device_snapshot().outputs.has_value());  // a connection made before the hang
  auto daemon = pulse_daemon_pid();
  ASSERT_TRUE(daemon.has_value()) << "the daemon's process cannot be found";
  auto paused = std::make_shared<std::atomic<bool>>(false);
  {
    DaemonHung hung(*daemon);
    // Over a connection made before (the queries hang) and over a new one (the greeting hangs).
    for (auto backend : {connected, Sound{}.audio}) {
      auto [tx, rx] = audio::chunk_channel();
      const auto begun = std::chrono::steady_clock::now();
      auto r = sys::start(backend, std::nullopt, std::move(tx), paused, {}, begun + 1500ms);
      const auto took = std::chrono::steady_clock::now() - begun;
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), sys::kStartTimedOut);
      EXPECT_GE(took, 1450ms) << "gave up before its deadline";
      EXPECT_LT(took, 2500ms) << "outlived its deadline";
    }
  }
  // Once the server answers again, the same connection starts system audio as before.
  ASSERT_TRUE(
      test_support::eventually([] { return std::system("pactl info >/dev/null 2>&1") == 0; }));
  auto [tx, rx] = audio::chunk_channel();
  auto r = sys::start(connected, std::nullopt, std::move(tx), paused);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->sample_rate(), 48000u);
  // Released, the collector fetches what the server still holds and then ends by itself; the
  // test waits for that, so that the process does not end in the middle of it.
  r->release();
  ASSERT_TRUE(test_support::eventually([&] {
    audio::Chunk chunk;
    return rx.recv_for(std::chrono::milliseconds(10), chunk) == audio::RecvStatus::Closed;
  }));
}

TEST_F(PulseRecording, TheDeviceListGivesUpWithinItsLimitWhenTheServerHangs) {
  auto connected = sound.audio;
  ASSERT_TRUE(
      connected->device_snapshot().outputs.has_value());  // a connection made before the hang
  auto daemon = pulse_daemon_pid();
  ASSERT_TRUE(daemon.has_value()) << "the daemon's process cannot be found";
  {
    DaemonHung hung(*daemon);
    const auto begun = std::chrono::steady_clock::now();
    auto snapshot = connected->device_snapshot();
    const auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_FALSE(snapshot.outputs.has_value());
    // All three queries within one limit, well inside the 6 s the command gives the listing.
    EXPECT_LT(took, 5000ms) << "the listing outlived its limit";
  }
  ASSERT_TRUE(
      test_support::eventually([] { return std::system("pactl info >/dev/null 2>&1") == 0; }));
  EXPECT_TRUE(connected->device_snapshot().outputs.has_value())
      << "the same connection answers again";
}

// ---- one connection for the recording engine and meeting detection ----

namespace {

// The index the server gave its newest client; every new connection gets the next one (the
// pactl that asks is the newest).
std::optional<long> newest_client_index() {
  std::optional<long> newest;
  if (FILE* f = popen("pactl list short clients", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
      char* end = nullptr;
      const long index = std::strtol(line, &end, 10);
      if (end != line) newest = std::max(newest.value_or(index), index);
    }
    pclose(f);
  }
  return newest;
}

// This process runs input in the list, as meeting detection sees it.
bool own_input_running(const std::vector<desktop::ProcessObject>& list) {
  return std::any_of(list.begin(), list.end(), [](const desktop::ProcessObject& p) {
    return p.pid == ::getpid() && p.running_input.value_or(false);
  });
}

std::vector<std::string> nul_separated(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path, std::ios::binary);
  for (std::string s; std::getline(in, s, '\0');) out.push_back(s);
  return out;
}

pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env) {
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  args.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The rate the server runs the default output "marlix_out" at (0 when it is not there).
std::uint32_t output_rate() {
  std::uint32_t rate = 0;
  if (FILE* f = popen("pactl list short sinks 2>/dev/null", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
      std::string_view l(line);
      if (l.find("\tmarlix_out\t") == std::string_view::npos) continue;
      if (auto hz = l.rfind("Hz"); hz != std::string_view::npos) {
        auto from = l.rfind(' ', hz);
        if (from != std::string_view::npos) rate = std::stoul(std::string(l.substr(from + 1, hz)));
      }
    }
    pclose(f);
  }
  return rate;
}

// Ends the test run's server and starts it again as it was started (its arguments and
// environment, so the same socket, sinks and defaults), with the readers when the run has them.
// The server reads its device list from the file the test run wrote (PulseAudio's -F file, the
// -c file of PipeWire's pulse server); with `rate`, from a copy beside it in which the default
// output "marlix_out" runs at that rate. With `down`, it stays away that long; `while_down` is
// called meanwhile. The test run's clean-up ends it.
bool restart_daemon(std::optional<std::uint32_t> rate = std::nullopt,
                    std::chrono::milliseconds down = {},
                    const std::function<void()>& while_down = {}) {
  auto pid = pulse_daemon_pid();
  if (!pid) return false;
  const auto proc = "/proc/" + std::to_string(*pid);
  auto argv = nul_separated(proc + "/cmdline");
  auto env = nul_separated(proc + "/environ");
  if (argv.empty()) return false;
  auto flag = std::find_if(argv.begin(), argv.end(),
                           [](const std::string& a) { return a == "-F" || a == "-c"; });
  if (flag != argv.end() && flag + 1 != argv.end()) {
    auto& file = *(flag + 1);
    if (auto copy = file.find(".rate-"); copy != std::string::npos) file.resize(copy);
    if (rate) {
      std::ifstream in(file);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto sink = text.find("sink_name=marlix_out ");
      const auto at = sink == std::string::npos ? sink : text.find("rate=48000", sink);
      if (at == std::string::npos) return false;
      text.replace(at, 10, "rate=" + std::to_string(*rate));
      file += ".rate-" + std::to_string(*rate);
      if (!(std::ofstream(file) << text)) return false;
    }
  } else if (rate) {
    return false;
  }
  if (::kill(*pid, SIGTERM) != 0) return false;
  if (!test_support::eventually([] { return !pulse_daemon_pid().has_value(); })) return false;
  std::this_thread::sleep_for(down);
  if (while_down) while_down();
  if (spawn(argv, env) < 0) return false;
  // Up once it answers with its devices in place (PipeWire's pulse server answers before it
  // has loaded them).
  if (!test_support::eventually([] {
        return output_rate() != 0 &&
               std::system("pactl get-default-source 2>/dev/null | grep -qx marlix_mic") == 0;
      }))
    return false;
  if (!with_readers()) return true;
  for (const char* monitor : {"--device=marlix_out.monitor", "--device=marlix_mic_src.monitor"})
    if (spawn({"parec", "--latency-msec=10", monitor}, nul_separated("/proc/self/environ")) < 0)
      return false;
  return true;
}

}  // namespace

TEST_F(PulseRecording, MeetingDetectionSeesTheRecordingThroughTheRecordingsOwnConnection) {
  desktop::PulseProcessSource processes(sound.connection);
  recorder::RecordingManager mgr(sound.audio);
  ASSERT_TRUE(mgr.start("shared", std::nullopt, std::nullopt, dir.path).has_value());
  const auto before = newest_client_index();
  // Polls of meeting detection and a device listing while the recording runs.
  for (int i = 0; i < 5; ++i) {
    auto list = processes.process_objects();
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(own_input_running(*list))
        << "the recording's microphone stream is this process's input";
  }
  EXPECT_FALSE(devices::list_devices(*sound.audio).empty());
  const auto after = newest_client_index();
  ASSERT_TRUE(before && after);
  EXPECT_EQ(*after, *before + 1)
      << "no query made a connection of its own (only the second pactl did)";
  ASSERT_TRUE(mgr.stop().has_value());
  auto list = processes.process_objects();
  ASSERT_TRUE(list.has_value());
  EXPECT_FALSE(own_input_running(*list)) << "a stopped recording runs no input";
}

TEST_F(PulseRecording, AfterTheServerRestartsTheNextQueryAndRecordingWork) {
  LogCapture logs;
  desktop::PulseProcessSource processes(sound.connection);
  recorder::RecordingManager mgr(sound.audio);
  ASSERT_TRUE(mgr.start("before", std::nullopt, std::nullopt, dir.path).has_value());
  ASSERT_TRUE(mgr.stop().has_value());
  ASSERT_TRUE(processes.process_objects().has_value());

  ASSERT_TRUE(restart_daemon()) << "the daemon could not be restarted";
  EXPECT_TRUE(test_support::eventually(
      [&] { return logs.contains("connection to the audio server lost: "); }));
  // The very next poll already reaches the new server.
  auto list = processes.process_objects();
  ASSERT_TRUE(list.has_value()) << "the first query after the restart";
  EXPECT_FALSE(own_input_running(*list));

  auto mic_tone = tone(dir, "after.src", 440, 2.0);
  auto started = mgr.start("after", std::nullopt, std::nullopt, dir.path);
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(mgr.meta().mic_device.value_or(""), "Marlix-Mic");
  list = processes.process_objects();
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(own_input_running(*list)) << "detection and the recording share the new connection";
  play(mic_tone, "marlix_mic_src");
  std::this_thread::sleep_for(2500ms);
  auto art = mgr.stop();
  ASSERT_TRUE(art.has_value()) << art.error();
  EXPECT_NEAR(frequency(read(art->mic_path), 48000, 0.5, 1.5), 440, 15);
  EXPECT_EQ(logs.count("connection to the audio server lost: "), 1u) << "one connection, one loss";
}

TEST_F(PulseRecording, ProcessQueryGivesUpAfterItsTimeOutWhenTheServerHangs) {
  auto connected = std::make_shared<platform::pulse::Connection>();
  ASSERT_TRUE(desktop::PulseProcessSource(connected)
                  .process_objects()
                  .has_value());  // connected before the hang
  auto daemon = pulse_daemon_pid();
  ASSERT_TRUE(daemon.has_value()) << "the daemon's process cannot be found";
  {
    DaemonHung hung(*daemon);
    // Over the connection made before (the queries hang) and over a new one (the greeting hangs).
    for (auto sound : {connected, std::make_shared<platform::pulse::Connection>()}) {
      desktop::PulseProcessSource processes(sound);
      const auto begun = std::chrono::steady_clock::now();
      EXPECT_FALSE(processes.process_objects().has_value());
      const auto took = std::chrono::steady_clock::now() - begun;
      EXPECT_GE(took, 1450ms) << "gave up before its time-out";
      EXPECT_LT(took, 2200ms) << "outlived its time-out";
    }
  }
  ASSERT_TRUE(
      test_support::eventually([] { return std::system("pactl info >/dev/null 2>&1") == 0; }));
  EXPECT_TRUE(desktop::PulseProcessSource(connected).process_objects().has_value())
      << "the same connection answers again";
}

TEST_F(PulseRecording, ARestartedServerEndsNeitherTrack) {
  LogCapture logs;
  recorder::RecordingManager mgr(sound.audio);
  auto file = bursts(dir, "bursts.src", 3);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(mgr.start("restart", std::nullopt, std::nullopt, dir.path).has_value());
  play(file, "marlix_both");
  std::this_thread::sleep_for(3800ms);
  end_players();
  ASSERT_TRUE(restart_daemon()) << "the daemon could not be restarted";
  // Both sources run on the new server before the next bursts play, however long that takes.
  ASSERT_TRUE(test_support::eventually([&] {
    return logs.contains("mic engine restarted (#1)") &&
           logs.contains("sys: recording the default output 'Marlix-Out' again");
  }));
  // A recording started now on the new server is where the tracks belong: without the readers
  // the new daemon's sinks render ahead by other amounts than before, and the microphone and
  // system audio of a fresh recording stand as far apart as those of the one that went on.
  recorder::RecordingManager fresh(Sound{}.audio);
  const auto t1 = std::chrono::steady_clock::now();
  ASSERT_TRUE(fresh.start("fresh", std::nullopt, std::nullopt, dir.path / "fresh").has_value());
  const double fresh_at = std::chrono::duration<double>(t1 - t0).count();
  std::this_thread::sleep_for(300ms);
  play(file, "marlix_both");
  std::this_thread::sleep_for(4000ms);
  auto reference = fresh.stop();
  auto art = mgr.stop();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(art.has_value()) << art.error();
  ASSERT_TRUE(reference.has_value()) << reference.error();
  auto mic_track = read(art->mic_path), sys_track = read(art->sys_path);
  EXPECT_NEAR(mic_track.size() / 48000.0, wall, 0.6);
  EXPECT_NEAR(sys_track.size() / 48000.0, wall, 0.6) << "the system track goes on to the stop";
  auto mic = burst_onsets(mic_track, 48000), sys = burst_onsets(sys_track, 48000);
  ASSERT_EQ(mic.size(), 6u);
  ASSERT_EQ(sys.size(), 6u);
  EXPECT_EQ(offsets(mic, sys).size(), 6u);
  // After the restart each track has the bursts where the fresh recording has them (its start
  // is taken just before it, a few milliseconds early at most).
  auto fresh_mic = burst_onsets(read(reference->mic_path), 48000),
       fresh_sys = burst_onsets(read(reference->sys_path), 48000);
  ASSERT_EQ(fresh_mic.size(), 3u);
  ASSERT_EQ(fresh_sys.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(mic[3 + k], fresh_mic[k] + fresh_at, 0.02)
        << "microphone, burst " << k << " after the restart";
    EXPECT_NEAR(sys[3 + k], fresh_sys[k] + fresh_at, 0.02)
        << "system audio, burst " << k << " after the restart";
  }
}

TEST_F(PulseRecording, AServerRestartedAtAnotherRateKeepsTheSystemTracksRate) {
  // The recording begins with the default output at 48 kHz; the server comes back with it at
  // 44.1 kHz. The track goes on at its own rate (its header, the mix and the microphone's track
  // stay at 48 kHz): a burst a second stays a second apart, in step with the microphone's.
  ASSERT_EQ(output_rate(), 48000u);
  LogCapture logs;
  recorder::RecordingManager mgr(sound.audio);
  ASSERT_TRUE(mgr.start("rate", std::nullopt, std::nullopt, dir.path).has_value());
  std::this_thread::sleep_for(500ms);
  struct Restore {  // the server as the other tests know it, whatever happens here
    ~Restore() { EXPECT_TRUE(restart_daemon()) << "the server could not be restarted at 48 kHz"; }
  } restore;
  ASSERT_TRUE(restart_daemon(44100)) << "the server could not be restarted";
  ASSERT_EQ(output_rate(), 44100u) << "the restarted server runs its output at 44.1 kHz";
  ASSERT_TRUE(test_support::eventually([&] {
    return logs.contains("mic engine restarted (#1)") &&
           logs.contains("sys: recording the default output 'Marlix-Out' again");
  }));
  const auto played = std::chrono::steady_clock::now();
  play(bursts(dir, "bursts.src", 8), "marlix_both");
  std::this_thread::sleep_for(9000ms);
  auto art = mgr.stop();
  ASSERT_TRUE(art.has_value()) << art.error();
  EXPECT_EQ(rate_of(art->sys_path), 48000u);
  auto mic_track = read(art->mic_path), sys_track = read(art->sys_path);
  auto mic = burst_onsets(mic_track, 48000), sys = burst_onsets(sys_track, 48000);
  ASSERT_EQ(mic.size(), 8u);
  ASSERT_EQ(sys.size(), 8u);
  auto o = offsets(mic, sys);
  ASSERT_EQ(o.size(), 8u);
  for (std::size_t k = 1; k < sys.size(); ++k) {
    EXPECT_NEAR(sys[k] - sys[k - 1], 1.0, 0.02) << "system audio, burst " << k;
    EXPECT_NEAR(o[k], o[0], 0.02) << "burst " << k << " against the microphone";
  }
  EXPECT_NEAR(frequency(sys_track, 48000, sys[1] + 0.01, sys[1] + 0.05), 1000, 30)
      << "the tone at its own pitch";
  // The track lasts as long as the recording did.
  const double since =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - played).count();
  EXPECT_GT(sys_track.size() / 48000.0, since);
}

TEST_F(PulseRecording, TheMicrophonesRestartWithoutASoundServerSaysSo) {
  // The server goes away in the middle of a recording and stays away for a while: the
  // microphone's tries to start again say that the server cannot be reached, not that it has no
  // input; once it is back, the microphone records again.
  LogCapture logs;
  recorder::RecordingManager mgr(sound.audio);
  ASSERT_TRUE(mgr.start("down", std::nullopt, std::nullopt, dir.path).has_value());
  std::this_thread::sleep_for(300ms);
  std::string said;
  ASSERT_TRUE(restart_daemon(std::nullopt, 2500ms, [&] {
    test_support::eventually([&] { return logs.contains("mic engine restart failed: "); });
    for (auto& line : logs.lines()) said += line + "\n";
  })) << "the server could not be restarted";
  EXPECT_NE(said.find("mic engine restart failed: no microphone: the sound server "
                      "(PulseAudio/PipeWire) cannot be reached ("),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("has no default input source"), std::string::npos) << said;
  EXPECT_TRUE(test_support::eventually([&] { return logs.contains("mic engine restarted (#1)"); }))
      << "the microphone records again";
  ASSERT_TRUE(mgr.stop().has_value());
}

TEST_F(PulseRecording, TheChosenMicrophoneIsRecordedOrTheDefaultInItsPlaceSaysSo) {
  // Two microphones; the default stays "Marlix-Mic". Only the second one hears the tone.
  const auto feed = load_module(
      "module-null-sink sink_name=marlix_mic2_src sink_properties=device.description=Mic2-Feed "
      "rate=48000 channels=1");
  const auto mic2 = load_module(
      "module-remap-source source_name=marlix_mic2 master=marlix_mic2_src.monitor "
      "source_properties=device.description=Zweit-Mikrofon channels=1");
  ASSERT_FALSE(feed.empty());
  ASSERT_FALSE(mic2.empty());
  struct Case {
    const char* chosen;
    const char* recorded;
    bool hears_the_tone;
    const char* status;
  } cases[] = {
      {"Zweit-Mikrofon", "Zweit-Mikrofon", true, "Zweit-Mikrofon"},
      {"Nicht-Da", "Marlix-Mic", false, "Marlix-Mic — statt „Nicht-Da“ (nicht verfügbar)"},
  };
  auto file = tone(dir, "second.src", 440, 1.5, 0.5f, 0.3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    LogCapture logs;
    recorder::RecordingManager mgr(sound.audio);
    auto started = mgr.start(c.chosen, std::string(c.chosen), std::nullopt, dir.path / c.chosen);
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(mgr.meta().mic_device.value_or(""), c.status);
    play(file, "marlix_mic2_src");
    std::this_thread::sleep_for(2200ms);
    auto art = mgr.stop();
    end_players();
    ASSERT_TRUE(art.has_value()) << art.error();
    EXPECT_EQ(art->mic_device, c.recorded) << "the track is named after what it recorded";
    const auto mic = read(art->mic_path);
    if (c.hears_the_tone) {
      EXPECT_GT(peak(mic), 0.3) << "the chosen microphone's tone is in the track";
      const double on = static_cast<double>(onset(mic).value_or(0)) / 48000;
      EXPECT_NEAR(frequency(mic, 48000, on + 0.1, on + 0.6), 440, 15);
      EXPECT_FALSE(logs.contains("is not there"));
    } else {
      EXPECT_LT(peak(mic), 0.05) << "the default input heard nothing";
      EXPECT_TRUE(logs.contains(
          "microphone „Nicht-Da“ is not there — recording the default input „Marlix-Mic“ instead"));
    }
  }
  sh("pactl unload-module " + mic2);
  sh("pactl unload-module " + feed);
}
