// The upload's HTTP client: the work a caller hands it for the wait after a body.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "fake_server/fake_server.hpp"
#include "upload/http.hpp"

namespace {

using fake_server::FakeServer;
using fake_server::Fault;
using fake_server::Step;

TEST(HttpClient, WorkForTheWaitRunsOnceAfterTheBodyAndBeforeTheAnswer) {
  FakeServer server;
  // The server takes its time before it reads and answers: the body waits in the connection.
  server.add_fault(Fault{.step = Step::Block, .delay = std::chrono::milliseconds(300)});
  auto client = upload::http::Client::create({server.url(), "k", "u"});
  ASSERT_TRUE(client.has_value()) << client.error().text();
  const std::string bytes(8192, 'x');
  upload::http::Request patch;
  patch.method = "PATCH";
  patch.url = server.url() + "/recording/upload/none/audio";
  patch.headers.push_back("Content-Range: bytes 0-8191/8192");
  patch.body = upload::http::Source{
      bytes.size(),
      [&](std::uint64_t pos, std::span<char> out) -> std::expected<std::size_t, std::string> {
        std::size_t k = std::min<std::size_t>(out.size(), bytes.size() - pos);
        std::memcpy(out.data(), bytes.data() + pos, k);
        return k;
      }};
  int calls = 0;
  std::size_t answered_before = 0;
  patch.on_body_sent = [&] {
    ++calls;
    answered_before = server.requests().size();
  };
  auto r = client->send(patch);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->status, 404);  // no such session; the answer still came after the wait
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(answered_before, 0u);
  EXPECT_EQ(server.requests().size(), 1u);
}

// A body fed by the client itself, `pieces` of 4 KiB, each after `every`: the transfer's pace is
// the source's, not the kernel's.
upload::http::Source paced(std::size_t pieces, std::chrono::milliseconds every) {
  constexpr std::size_t kPiece = 4096;
  return upload::http::Source{
      pieces * kPiece,
      [=](std::uint64_t pos, std::span<char> out) -> std::expected<std::size_t, std::string> {
        if (every.count() > 0) std::this_thread::sleep_for(every);
        std::size_t k = std::min<std::size_t>(out.size(), kPiece - pos % kPiece);
        std::memset(out.data(), 'x', k);
        return k;
      }};
}

// A stall is a body that stops moving while it is sent; the wait for the answer after it has
// its own limit, and no limit at all holds a body that keeps moving.
TEST(HttpClient, StallCountsWhileSendingAndTheAnswerHasItsOwnLimit) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    upload::http::Source body;
    milliseconds think;  // the server's wait before it reads and answers
    std::string error;   // empty: an answer comes
  };
  const std::size_t pieces = 24;
  std::vector<Case> cases;
  // 24 pieces every 150 ms: 3.6 s of sending, longer than every limit below, never still for 1 s.
  cases.push_back({"slow but moving", paced(pieces, milliseconds(150)), milliseconds(0), ""});
  // The server takes 2.5 s before it answers a body that is out: thinking, not a stall.
  cases.push_back({"server thinks", paced(2, milliseconds(0)), milliseconds(2500), ""});
  cases.push_back({"no answer", paced(2, milliseconds(0)), milliseconds(6000),
                   "no answer: none within 4 s after the body was sent"});
  // A server that takes nothing for 3 s: 64 MiB do not fit into the connection's buffers, so
  // the body stops moving while it is sent.
  cases.push_back({"stalled while sending", paced(16384, milliseconds(0)), milliseconds(3000),
                   "connection stalled: no data moved for 1 s"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    if (c.think.count() > 0) server.add_fault(Fault{.step = Step::Block, .delay = c.think});
    auto client = upload::http::Client::create({server.url(), "k", "u"});
    ASSERT_TRUE(client.has_value()) << client.error().text();
    upload::http::Request patch;
    patch.method = "PATCH";
    patch.url = server.url() + "/recording/upload/none/audio";
    patch.headers.push_back("Content-Range: bytes 0-1/2");
    patch.body = c.body;
    patch.timeout = milliseconds(0);
    patch.stall = std::chrono::seconds(1);
    patch.answer_timeout = std::chrono::seconds(4);
    auto r = client->send(patch);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
}

}  // namespace
