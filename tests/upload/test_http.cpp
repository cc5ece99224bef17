// The upload's HTTP client: the work a caller hands it for the wait after a body.
#include "fake_server/fake_server.hpp"
#include "upload/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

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
  patch.body = upload::http::Source{bytes.size(), [&](std::uint64_t pos, std::span<char> out)
                                                      -> std::expected<std::size_t, std::string> {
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

}  // namespace
