// The track writer thread: conversion, the sound rule, counters, drain and finishing.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <thread>

#include "audio/wav.hpp"
#include "sim_fixture.hpp"

using namespace audio_test;

// Gives each test its own folder, simulated clock, tracker and log capture. The clock and the
// tracker are held by shared_ptr because spawn_writer() is handed them for a thread that runs
// beside the test.
class Writer : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<platform::audio::sim::SimClock> clock_ptr =
      std::make_shared<platform::audio::sim::SimClock>();
  // Must stay below clock_ptr: members are initialised in the order they are declared, and this
  // reference binds to what clock_ptr points to.
  platform::audio::sim::SimClock& clock = *clock_ptr;
  // 1000 is the time the tracker starts from; last_sound_ms() still returns it after silent
  // chunks.
  std::shared_ptr<silence::SilenceTracker> tracker =
      std::make_shared<silence::SilenceTracker>(1000);
  LogCapture logs;
};

TEST_F(Writer, WritesQueuedChunksThenFinishesWhenTheChannelCloses) {
  auto [tx, rx] = audio::chunk_channel();
  // All chunks are queued before the writer exists, so the backlog must survive. 50 * 1000
  // samples, three more and an empty chunk give 50003; the empty one adds nothing and does not end
  // the stream.
  for (int i = 0; i < 50; ++i) tx.send(audio::Chunk(1000, 0.25f));
  tx.send({1.5f, -1.5f, 0.5f});
  tx.send({});
  auto h = wav::spawn_writer(dir / "sub" / "t.wav", std::move(rx), 16000, 1, tracker, clock_ptr);
  ASSERT_TRUE(h.has_value()) << h.error();
  // finished_waiter() gives a callable that blocks up to the given time and tells whether the
  // writer is done. The file is read only after it returned true, as the thread may still be
  // writing before that.
  auto done = h->finished_waiter();
  tx.reset();
  ASSERT_TRUE(done(std::chrono::milliseconds(5000)));
  auto s = pcm16_samples(read_file(dir / "sub" / "t.wav"));
  ASSERT_EQ(s.size(), 50003u);
  // Samples are scaled by 32767 and cut towards zero: 0.25 gives 8191.75 and so 8191, and 0.5
  // gives 16383. Values outside -1 to 1 are clamped first, so -1.5 becomes -32767 and not -32768.
  EXPECT_EQ(s[0], 8191);
  EXPECT_EQ((std::vector<std::int16_t>(s.end() - 3, s.end())),
            (std::vector<std::int16_t>{32767, -32767, 16383}));
  EXPECT_EQ(h->samples(), 50003u);
  EXPECT_TRUE(logs.contains("wav writer closed: " + (dir / "sub" / "t.wav").string()));
  auto r = wav::Reader::open(dir / "sub" / "t.wav");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->frames(), 50003u);
}

TEST_F(Writer, SoundRuleOnTheChunkRms) {
  struct Case {
    float value;
    bool sound;
  } cases[] = {{0.0f, false}, {0.001f, false}, {0.002f, true}, {-0.5f, true}};
  // A constant chunk has its absolute value as RMS, so -0.5 counts as 0.5. The limit lies between
  // 0.001, still silence, and 0.002, already sound.
  for (auto c : cases) {
    // A new tracker for each case, so that neither the flag nor the time of one case shows up in
    // the next.
    auto t = std::make_shared<silence::SilenceTracker>(1000);
    auto [tx, rx] = audio::chunk_channel();
    clock.advance(std::chrono::seconds(1));
    tx.send(audio::Chunk(480, c.value));
    auto h = wav::spawn_writer(dir / "s.wav", std::move(rx), 48000, 1, t, clock_ptr);
    ASSERT_TRUE(h.has_value());
    auto done = h->finished_waiter();
    tx.reset();
    ASSERT_TRUE(done(std::chrono::milliseconds(5000)));
    EXPECT_EQ(t->signal_seen(), c.sound) << c.value;
    EXPECT_EQ(t->last_sound_ms(), c.sound ? clock.wall_ms() : 1000u) << c.value;
  }
}

TEST_F(Writer, ReleasingTheHandleAloneDoesNotFinishTheFile) {
  auto [tx, rx] = audio::chunk_channel();
  auto h = wav::spawn_writer(dir / "open.wav", std::move(rx), 48000, 1, nullptr, clock_ptr);
  ASSERT_TRUE(h.has_value());
  // Taken before the handle is overwritten; the waiter goes on working without it. The file ends
  // when the last sender is gone, not when the handle is.
  auto done = h->finished_waiter();
  *h = wav::WavWriterHandle();
  EXPECT_FALSE(done(std::chrono::milliseconds(50)));
  EXPECT_TRUE(tx.send({0.1f}));
  tx.reset();
  EXPECT_TRUE(done(std::chrono::milliseconds(5000)));
}

TEST_F(Writer, UncreatableFileLeavesTheTrackOutAndCountsNothing) {
  // A folder standing at the file's path makes creating the file fail.
  std::filesystem::create_directories(dir / "taken.wav");
  auto [tx, rx] = audio::chunk_channel();
  auto h = wav::spawn_writer(dir / "taken.wav", std::move(rx), 48000, 1, nullptr, clock_ptr);
  // The failure does not come back as an error here: the caller gets a handle with zero samples,
  // the log names the reason, and send() returns false as nobody receives.
  ASSERT_TRUE(h.has_value());
  EXPECT_FALSE(tx.send({0.5f}));
  EXPECT_EQ(h->samples(), 0u);
  EXPECT_TRUE(logs.contains("wav writer create '" + (dir / "taken.wav").string() + "': "));
}

TEST(ChunkChannel, ABatchIsTakenOnceItWeighsEnoughOrItsSendersAreGone) {
  using namespace std::chrono_literals;
  auto [tx, rx] = audio::chunk_channel();
  std::vector<audio::Chunk> batch;
  // Less than enough waits out the period and is then taken all at once.
  tx.send(audio::Chunk(1000, 0.1f));
  tx.send(audio::Chunk(500, 0.2f));
  EXPECT_EQ(rx.recv_batch_for(50ms, 4096, batch), audio::RecvStatus::Value);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].size(), 1000u);
  EXPECT_EQ(batch[1].size(), 500u);
  // Enough samples end the wait long before its period.
  batch.clear();
  // The thread works on a copy of the sender. The outer tx keeps the channel open after the thread
  // ends, so the later empty wait gives Timeout and not Closed.
  std::thread sender([tx = tx] {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(5ms);
      tx.send(audio::Chunk(2000, 0.3f));
    }
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_batch_for(60s, 4096, batch), audio::RecvStatus::Value);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  sender.join();
  std::size_t got = 0;
  for (auto& c : batch) got += c.size();
  // The sender is joined, so a chunk missing from the batch is already queued and 1ms is enough.
  // However the chunks were split, the total is 3 * 2000.
  if (got < 6000) {  // the third chunk came after the wait ended
    batch.clear();
    EXPECT_EQ(rx.recv_batch_for(1ms, 4096, batch), audio::RecvStatus::Value);
    for (auto& c : batch) got += c.size();
  }
  EXPECT_EQ(got, 6000u);
  // Nothing queued: the period passes.
  batch.clear();
  EXPECT_EQ(rx.recv_batch_for(10ms, 4096, batch), audio::RecvStatus::Timeout);
  // The last sender gone: what is queued comes first, then the end, without waiting.
  tx.send(audio::Chunk(10, 0.0f));
  // Moved, not copied: the thread now owns the last sender, and its reset() closes the channel
  // while the receiver may be waiting.
  std::thread closer([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(5ms);
    tx.reset();
  });
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_batch_for(60s, 4096, batch), audio::RecvStatus::Value);
  EXPECT_EQ(batch.size(), 1u);
  EXPECT_EQ(rx.recv_batch_for(60s, 4096, batch), audio::RecvStatus::Closed);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  closer.join();
}

TEST_F(Writer, KeepsTheHeaderCurrentWhileRecording) {
  auto [tx, rx] = audio::chunk_channel();
  auto h = wav::spawn_writer(dir / "live.wav", std::move(rx), 48000, 1, nullptr, clock_ptr);
  ASSERT_TRUE(h.has_value());
  tx.send(audio::Chunk(48000, 0.1f));
  // Without finishing, the header catches up within about a second of real time.
  ASSERT_TRUE(eventually(
      [&] {
        auto b = read_file(dir / "live.wav");
        // Bytes 40 to 43 of the 44-byte header hold the data size, lowest byte first. 48000
        // samples of two bytes are 96000, which fits into the three bytes read here.
        return b.size() >= 44 && (b[40] | (b[41] << 8) | (b[42] << 16)) == 96000;
      },
      std::chrono::milliseconds(5000)));
  auto done = h->finished_waiter();
  tx.reset();
  EXPECT_TRUE(done(std::chrono::milliseconds(5000)));
}

// SIGXFSZ would end the process by default; ignored, it lets the write fail with EFBIG, which the
// writer can report.
TEST_F(Writer, AFullDiskIsReportedAsTheWriteErrorItself) {
  // The file may not grow beyond 64 KiB, as on a disk that fills up during a recording.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  // Only the soft limit is lowered, so the old value can be set again at the end without
  // privileges. The limit holds for the whole process.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto [tx, rx] = audio::chunk_channel();
  auto h = wav::spawn_writer(dir / "full.wav", std::move(rx), 48000, 1, tracker, clock_ptr);
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_FALSE(h->write_error());
  // 20 * 48000 samples of two bytes are 1,920,000 bytes, far beyond the 65,536 allowed.
  for (int i = 0; i < 20; ++i) tx.send(audio::Chunk(48000, 0.25f));
  EXPECT_TRUE(eventually([&] { return h->write_error().has_value(); }));
  EXPECT_EQ(h->write_error().value_or(""), std::strerror(EFBIG));
  auto done = h->finished_waiter();
  tx.reset();
  EXPECT_TRUE(done(std::chrono::milliseconds(5000)));
  setrlimit(RLIMIT_FSIZE, &before);
}
