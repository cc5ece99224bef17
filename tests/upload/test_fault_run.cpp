// A recording that meets a broken network and a struggling server again and again still
// reaches the server intact, in exactly one completed session.
#include "upload_fixture.hpp"

namespace upload_test {
namespace {

class FaultRun : public UploadFixture {};

TEST_F(FaultRun, RecordingArrivesIntactAfterBrokenAttempts) {
  FakeServer server;
  tracks(300000, 60000, 150000, 5000);
  ctx.options.block_size = 32768;

  // Each attempt meets its own faults and ends in one that fails it; attempts go on as the
  // retry task would run them. A block cut on a kept connection is sent again by the client at
  // once and meets the server's offset check; the attempt goes on.
  const std::vector<std::vector<Fault>> attempts{
      {Fault{.step = Step::Init, .drop_after = 0}},  // session made, answer lost
      {Fault{.step = Step::Block, .track = "audio", .drop_after = 1000},  // cut inside a block
       Fault{.step = Step::Block, .track = "mic", .status = 503, .body = "busy"}},
      {Fault{
           .step = Step::Block, .track = "mic", .drop_after = 40000},  // block stored, answer lost
       Fault{.step = Step::Block, .track = "sys", .times = -1, .drop_after = 0}},  // line down
      {Fault{.step = Step::Session, .status = 500}},  // check fails, session kept
      {Fault{.step = Step::Block,
             .track = "sys",
             .delay = std::chrono::milliseconds(2500)}},                // no answer
      {Fault{.step = Step::Block, .track = "sys", .rewind_to = 32768},  // server lost a block
       Fault{.step = Step::Complete, .drop_after = 0}},                 // completed, answer lost
  };
  ctx.options.stall_timeout = std::chrono::seconds(1);
  ctx.options.request_timeout = std::chrono::seconds(1);
  std::vector<std::string> errors;
  std::optional<upload::UploadResponse> response;
  for (std::size_t attempt = 0; attempt < 12 && !response; ++attempt) {
    server.clear_faults();
    if (attempt < attempts.size()) {
      for (const auto& f : attempts[attempt]) server.add_fault(f);
    }
    auto r = upload::upload_to_orvix(request_for(server), rec, ctx);
    if (r) {
      response = *r;
    } else {
      errors.push_back(r.error().message);
    }
  }
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(errors.size(), attempts.size()) << testing::PrintToString(errors);
  for (const auto& e : errors) EXPECT_EQ(e.find("test-key-123"), std::string::npos) << e;

  std::vector<fake_server::Session> completed;
  for (const auto& s : server.sessions()) {
    if (s.completed) completed.push_back(s);
  }
  ASSERT_EQ(completed.size(), 1u);
  const auto& s = completed[0];
  EXPECT_EQ(response->markdown_path, "/recordings/" + s.id + ".md");
  EXPECT_EQ(s.tracks.at("audio").sha256, FakeServer::sha256_file(rec.mixed_path));
  EXPECT_EQ(s.tracks.at("mic").sha256, FakeServer::sha256_file(rec.mic_path));
  EXPECT_EQ(s.tracks.at("sys").sha256, FakeServer::sha256_file(rec.sys_path));
  EXPECT_EQ(s.tracks.at("mic_ref").sha256, FakeServer::sha256_file(clip_path()));
  EXPECT_FALSE(fs::exists(state_file()));
}

}  // namespace
}  // namespace upload_test
