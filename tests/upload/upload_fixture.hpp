// Shared pieces of the upload tests: a recording folder with tracks of chosen sizes, the fake
// knowledge server on loopback, a capture of the upload's log lines and of its progress events.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "fake_server/fake_server.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "upload/text.hpp"
#include "upload/upload.hpp"

namespace upload_test {

namespace fs = std::filesystem;
using fake_server::FakeServer;
using fake_server::Fault;
using fake_server::Step;

// The same size and seed always give the same bytes, so a test can call this again to rebuild the
// content it expects instead of keeping a copy.
inline std::string bytes_of(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

using test_support::read_file;
using test_support::write_file;

// Log lines of the upload as "level|message".
struct LogCapture : test_support::LogCapture {
  LogCapture() : test_support::LogCapture({upload::kLogTarget}, "%l|%v") {}
};

// An expected error text: exact, or a prefix followed by the client's own words when it ends
// in "…".
inline void expect_error(const std::string& actual, const std::string& expected) {
  // The ellipsis takes several bytes in UTF-8, so the prefix below is cut by its size() and not by
  // one character.
  const std::string ellipsis = "…";
  if (!expected.ends_with(ellipsis)) {
    EXPECT_EQ(actual, expected);
    return;
  }
  std::string prefix = expected.substr(0, expected.size() - ellipsis.size());
  EXPECT_TRUE(actual.starts_with(prefix)) << actual;
  // Strictly longer: the prefix alone, with no words after it, does not pass.
  EXPECT_GT(actual.size(), prefix.size()) << actual;
}

// Collects progress events in arrival order. The sink captures this object's address, so the
// object must stay in place and outlive every copy of the sink.
struct Events {
  std::mutex mu;
  std::vector<upload::UploadProgress> list;
  upload::ProgressSink sink() {
    return [this](const upload::UploadProgress& p) {
      // The lock covers appends only; read the list directly once no more events can arrive, or
      // take mu first.
      std::lock_guard lock(mu);
      list.push_back(p);
    };
  }
};

// A recording folder and a fake server; tests choose sizes and faults.
class UploadFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id separates test programs running in parallel, and the counter separates tests
    // within one process.
    dir_ = fs::temp_directory_path() /
           ("marlix-upload-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    // A run that ended early may have left a folder under a reused process id; its files must not
    // leak into this test.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "rec");
    rec.title = "Weekly Sync";
    rec.folder = dir_ / "rec";
    rec.mic_path = rec.folder / "mic.wav";
    rec.sys_path = rec.folder / "sys.wav";
    rec.mixed_path = rec.folder / "mixed.wav";
    rec.mic_device = "Built-in Microphone";
    rec.sys_device = "System";
    rec.mic_sample_rate = 48000;
    rec.sys_sample_rate = 48000;
    rec.started_at = std::chrono::system_clock::time_point(
                         std::chrono::sys_days(std::chrono::year{2025} / std::chrono::March / 4)) +
                     std::chrono::hours(9);
    rec.ended_at = rec.started_at + std::chrono::milliseconds(61500);
    ctx.options.block_size = 8192;
    ctx.options.request_timeout = std::chrono::seconds(20);
    ctx.options.complete_timeout = std::chrono::seconds(20);
    ctx.options.classic_timeout = std::chrono::seconds(20);
    ctx.session_path = rec.folder.string();
    ctx.on_progress = events.sink();
  }
  void TearDown() override {
    // With an error code the removal reports failure without throwing, so a failed cleanup does
    // not fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Static because gtest builds a new fixture object for each test; an ordinary member would
  // restart at 0 every time.
  static int& counter() {
    static int n = 0;
    return n;
  }

  // Writes the tracks (0 = not written) and a reference clip outside the folder.
  void tracks(std::size_t mixed, std::size_t mic = 0, std::size_t sys = 0, std::size_t ref = 0) {
    // Each track has its own seed, so equal sizes still differ in content and a mix-up shows.
    // Rebuild the expected bytes with seed 1 for mixed, 2 for mic, 3 for sys and 4 for the clip.
    if (mixed) write_file(rec.mixed_path, bytes_of(mixed, 1));
    if (mic) write_file(rec.mic_path, bytes_of(mic, 2));
    if (sys) write_file(rec.sys_path, bytes_of(sys, 3));
    if (ref) {
      fs::path clip = dir_ / "voice_reference.wav";
      write_file(clip, bytes_of(ref, 4));
      // The path is captured by value because the local clip is gone when the callback runs. With
      // ref at 0 the callback is left untouched.
      ctx.reference_clip = [clip] { return std::optional<fs::path>(clip); };
    }
  }
  fs::path clip_path() const { return dir_ / "voice_reference.wav"; }

  upload::UploadRequest request_for(const FakeServer& server,
                                    const std::string& suffix = "") const {
    return upload::UploadRequest{server.url() + suffix, "test-key-123", "anna@example.org"};
  }
  fs::path state_file() const { return rec.folder / "upload_state.json"; }

  // Returns the Content-Range values of PATCH requests in the order the server lists them. An
  // empty track takes them all; otherwise the path must end in a slash plus the name, so a longer
  // name with the same ending does not match.
  std::vector<std::string> patch_ranges(const FakeServer& server,
                                        const std::string& track = "") const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.method == "PATCH" && (track.empty() || r.path.ends_with("/" + track))) {
        out.push_back(r.content_range);
      }
    }
    return out;
  }

  // Root of everything the fixture writes: the recording sits in its rec subfolder and the clip
  // beside that, so removing this one folder clears both.
  fs::path dir_;
  upload::Recording rec;
  upload::UploadContext ctx;
  Events events;
};

}  // namespace upload_test
