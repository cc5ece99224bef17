// The resumable block protocol against the fake server on loopback.
#include "core/atomic_file.hpp"
#include "support/certificate.hpp"
#include "upload_fixture.hpp"

namespace upload_test {
namespace {

using upload::Json;

class Resumable : public UploadFixture {};

TEST_F(Resumable, FreshSessionSendsExactBlocksAndCompletes) {
  FakeServer server;
  tracks(20000, 5000, 100001, 2000);
  LogCapture log;
  auto result = upload::upload_to_orvix(request_for(server), rec, ctx);
  ASSERT_TRUE(result.has_value()) << result.error().message;

  auto sessions = server.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  const auto& s = sessions[0];
  EXPECT_TRUE(s.completed);
  EXPECT_EQ(result->markdown_path, "/recordings/" + s.id + ".md");
  EXPECT_TRUE(result->ingest_triggered);

  // Every track arrived byte for byte.
  ASSERT_EQ(s.tracks.size(), 4u);
  EXPECT_EQ(s.tracks.at("audio").sha256, FakeServer::sha256_file(rec.mixed_path));
  EXPECT_EQ(s.tracks.at("mic").sha256, FakeServer::sha256_file(rec.mic_path));
  EXPECT_EQ(s.tracks.at("sys").sha256, FakeServer::sha256_file(rec.sys_path));
  EXPECT_EQ(s.tracks.at("mic_ref").sha256, FakeServer::sha256_file(clip_path()));
  EXPECT_EQ(s.fields["title"], "Weekly Sync");
  EXPECT_EQ(s.fields["duration_seconds"], "61.500");
  EXPECT_EQ(s.fields["started_at"], "2025-03-04T09:00:00+00:00");

  // Blocks name first, last and total; tracks go out in list order.
  EXPECT_EQ(patch_ranges(server, "audio"),
            (std::vector<std::string>{"bytes 0-8191/20000", "bytes 8192-16383/20000",
                                      "bytes 16384-19999/20000"}));
  std::vector<std::string> order;
  for (const auto& r : server.requests()) {
    std::string step = r.method + " " + r.path.substr(r.path.rfind('/') + 1);
    if (order.empty() || order.back() != step) order.push_back(step);
    EXPECT_EQ(r.authorization, "Bearer test-key-123") << r.path;
    EXPECT_EQ(r.user_id, "anna@example.org") << r.path;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"POST init", "GET " + s.id, "PATCH audio", "PATCH mic",
                                             "PATCH sys", "PATCH mic_ref", "POST complete"}));
  EXPECT_FALSE(fs::exists(state_file()));
  EXPECT_TRUE(log.has("info|REC Upload startet — 0.1 MB in 4 Spuren an " + server.url()));
  EXPECT_TRUE(log.has("info|REC Upload vollständig (0.1 MB), schließe ab"));
  for (const auto& line : log.lines())
    EXPECT_EQ(line.find("test-key-123"), std::string::npos) << line;
}

TEST_F(Resumable, TrailingSlashesGiveTheSamePathsAndStoredAddress) {
  for (std::string suffix : {"", "/", "//"}) {
    SCOPED_TRACE(suffix);
    FakeServer server;
    tracks(9000);
    server.add_fault(Fault{.step = Step::Complete, .status = 500, .body = "later"});
    auto result = upload::upload_to_orvix(request_for(server, suffix), rec, ctx);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "upload complete → 500 Internal Server Error: later");
    for (const auto& r : server.requests())
      EXPECT_EQ(r.path.find("//"), std::string::npos) << r.path;
    auto state = upload::parse_upload_state(read_file(state_file()));
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->api_url, server.url());
    EXPECT_EQ(state->upload_id, server.sessions().at(0).id);
    fs::remove(state_file());
  }
}

TEST_F(Resumable, TrackChoice) {
  struct Case {
    std::size_t mixed, mic, sys, ref;
    std::vector<std::string> names;  // empty: the "zu klein" error
  };
  const std::vector<Case> cases{
      {4095, 0, 0, 0, {}},
      {4096, 0, 0, 0, {"audio"}},
      {5000, 5000, 100000, 0, {"audio"}},
      {5000, 4097, 100001, 0, {"audio", "mic", "sys"}},
      {5000, 4096, 200000, 0, {"audio"}},
      {5000, 0, 200000, 0, {"audio"}},
      {5000, 5000, 0, 0, {"audio"}},
      {5000, 0, 0, 1024, {"audio"}},
      {5000, 0, 0, 1025, {"audio", "mic_ref"}},
      {5000, 4097, 100001, 1025, {"audio", "mic", "sys", "mic_ref"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mixed << "/" << c.mic << "/" << c.sys << "/" << c.ref);
    for (auto p : {rec.mixed_path, rec.mic_path, rec.sys_path}) fs::remove(p);
    ctx.reference_clip = nullptr;
    tracks(c.mixed, c.mic, c.sys, c.ref);
    auto t = upload::choose_tracks(rec, ctx.reference_clip);
    if (c.names.empty()) {
      ASSERT_FALSE(t.has_value());
      EXPECT_EQ(t.error().message, "mixed.wav zu klein (" + std::to_string(c.mixed) +
                                       " bytes) — keine Audiodaten aufgenommen");
      continue;
    }
    ASSERT_TRUE(t.has_value()) << t.error().message;
    std::vector<std::string> names;
    for (const auto& s : *t) names.push_back(s.name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(t->front().size, c.mixed);
  }
  fs::remove(rec.mixed_path);
  auto none = upload::choose_tracks(rec, nullptr);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "mixed.wav zu klein (0 bytes) — keine Audiodaten aufgenommen");
}

TEST_F(Resumable, ResumesAStoredSessionFromWhatTheServerHolds) {
  FakeServer server;
  tracks(20000, 5000, 100001);
  const std::string mixed = read_file(rec.mixed_path), sys = read_file(rec.sys_path);
  std::string id = server.seed_session({{"audio", 20000}, {"mic", 5000}, {"sys", 100001}},
                                       {{"audio", mixed.substr(0, 10000)},
                                        {"mic", read_file(rec.mic_path)},
                                        {"sys", sys.substr(0, 3)}});
  upload::upload_state_schreiben(rec.folder, id, server.url());
  LogCapture log;
  auto result = upload::upload_to_orvix(request_for(server), rec, ctx);
  ASSERT_TRUE(result.has_value()) << result.error().message;

  auto s = server.session(id);
  ASSERT_TRUE(s && s->completed);
  EXPECT_EQ(server.sessions().size(), 1u);  // no new init
  EXPECT_EQ(s->tracks.at("audio").sha256, FakeServer::sha256_file(rec.mixed_path));
  EXPECT_EQ(s->tracks.at("sys").sha256, FakeServer::sha256_file(rec.sys_path));
  EXPECT_EQ(patch_ranges(server, "audio"),
            (std::vector<std::string>{"bytes 10000-18191/20000", "bytes 18192-19999/20000"}));
  EXPECT_TRUE(patch_ranges(server, "mic").empty());
  EXPECT_EQ(patch_ranges(server, "sys").front(), "bytes 3-8194/100001");
  EXPECT_TRUE(log.has("info|REC Upload setzt Sitzung " + id.substr(0, 8) + " fort"));
  EXPECT_TRUE(
      log.has("info|REC Upload nimmt wieder auf — 0.0 von 0.1 MB liegen schon beim Server"));

  // First event after the first accepted block, with the resumed count.
  std::lock_guard lock(events.mu);
  ASSERT_FALSE(events.list.empty());
  EXPECT_EQ(events.list.front().bytes, 15003u + 8192u);
  EXPECT_EQ(events.list.front().resumed_from, 15003u);
  EXPECT_EQ(events.list.back().bytes, 125001u);
  EXPECT_EQ(events.list.back().pct, 100u);
}

// A new session's first block is read while the init is under way; a status that says the
// server holds some of that track already must win over it.
TEST_F(Resumable, AnInitAnsweredWithASessionThatHoldsBytesSendsFromWhereTheServerStands) {
  FakeServer server;
  tracks(20000, 5000, 100001);
  std::string id = server.seed_session({{"audio", 20000}, {"mic", 5000}, {"sys", 100001}},
                                       {{"audio", read_file(rec.mixed_path).substr(0, 10000)}});
  server.add_fault(
      Fault{.step = Step::Init, .status = 200, .body = R"({"upload_id":")" + id + R"("})"});
  auto result = upload::upload_to_orvix(request_for(server), rec, ctx);
  ASSERT_TRUE(result.has_value()) << result.error().message;

  auto s = server.session(id);
  ASSERT_TRUE(s && s->completed);
  EXPECT_EQ(s->tracks.at("audio").sha256, FakeServer::sha256_file(rec.mixed_path));
  EXPECT_EQ(patch_ranges(server, "audio"),
            (std::vector<std::string>{"bytes 10000-18191/20000", "bytes 18192-19999/20000"}));
}

// A stored session belongs to the track list it was opened for; one whose list differs now, or
// whose blocks the server refuses outright, is replaced by a new one instead of failing for ever.
TEST_F(Resumable, ASessionForOtherTracksOrWithRefusedBlocksIsReplaced) {
  struct Case {
    const char* name;
    std::vector<Fault> first;  // faults of the first attempt
    bool clip_changes;         // the reference clip has another length at the second attempt
    std::string log;
  };
  const std::vector<Case> cases{
      {"track list changed",
       {Fault{.step = Step::Block, .status = 503}},
       true,
       "info|REC Upload: Spuren anders als bei Sitzung "},
      {"block refused with 400",
       {Fault{.step = Step::Block, .status = 400, .body = "bad Content-Range"}},
       false,
       "warning|REC Upload: Sitzung abgelehnt (upload block audio @0 → 400 Bad Request: bad "
       "Content-Range) — neue Sitzung"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    FakeServer server;
    tracks(20000, 0, 0, 3000);
    for (const auto& f : c.first) server.add_fault(f);
    auto result = upload::upload_to_orvix(request_for(server), rec, ctx);
    if (c.clip_changes) {
      ASSERT_FALSE(result.has_value());
      ASSERT_TRUE(fs::exists(state_file()));
      EXPECT_NE(read_file(state_file()).find(R"("sizes":{"audio":20000,"mic_ref":3000})"),
                std::string::npos);
      tracks(0, 0, 0, 5000);
      result = upload::upload_to_orvix(request_for(server), rec, ctx);
    }
    ASSERT_TRUE(result.has_value()) << result.error().message;
    auto sessions = server.sessions();
    ASSERT_EQ(sessions.size(), 2u);
    int completed = 0;
    for (const auto& s : sessions) {
      if (!s.completed) continue;
      ++completed;
      EXPECT_EQ(s.tracks.at("mic_ref").sha256, FakeServer::sha256_file(clip_path()));
      EXPECT_EQ(s.tracks.at("audio").sha256, FakeServer::sha256_file(rec.mixed_path));
    }
    EXPECT_EQ(completed, 1);
    EXPECT_TRUE(log.contains(c.log)) << c.log;
    fs::remove(state_file());
  }
}

TEST_F(Resumable, ServerHoldingEverythingGetsOnlyTheComplete) {
  FakeServer server;
  tracks(20000);
  std::string id = server.seed_session({{"audio", 20000}}, {{"audio", read_file(rec.mixed_path)}});
  upload::upload_state_schreiben(rec.folder, id, server.url());
  auto result = upload::upload_to_orvix(request_for(server), rec, ctx);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  std::vector<std::string> steps;
  for (const auto& r : server.requests()) steps.push_back(r.method);
  EXPECT_EQ(steps, (std::vector<std::string>{"GET", "GET", "POST"}));
  EXPECT_TRUE(events.list.empty());
}

TEST_F(Resumable, ReceivedMapIsReadStrictly) {
  // What the status answer says for "audio" (20000 bytes); the server really holds 10000.
  struct Case {
    const char* received;
    const char* first_range;  // nullptr: audio is not sent at all
  };
  const std::vector<Case> cases{
      {R"({})", "bytes 0-8191/20000"},
      {R"({"audio":"10000"})", "bytes 0-8191/20000"},
      {R"({"audio":-5})", "bytes 0-8191/20000"},
      {R"({"audio":10000.5})", "bytes 0-8191/20000"},
      {R"({"audio":10000})", "bytes 10000-18191/20000"},
      {R"({"audio":99999})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.received);
    FakeServer server;
    tracks(20000);
    std::string id = server.seed_session({{"audio", 20000}},
                                         {{"audio", read_file(rec.mixed_path).substr(0, 10000)}});
    upload::upload_state_schreiben(rec.folder, id, server.url());
    // Both the check of the stored session and the status request get this answer.
    server.add_fault(Fault{.step = Step::Session,
                           .times = 1,
                           .status = 200,
                           .body = std::string(R"({"received":)") + c.received + "}"});
    server.add_fault(Fault{.step = Step::Session,
                           .times = 1,
                           .status = 200,
                           .body = std::string(R"({"received":)") + c.received + "}"});
    auto result = upload::upload_to_orvix(request_for(server), rec, ctx);
    auto ranges = patch_ranges(server, "audio");
    if (c.first_range) {
      ASSERT_FALSE(ranges.empty());
      EXPECT_EQ(ranges.front(), c.first_range);
    } else {
      EXPECT_TRUE(ranges.empty());
      // The server does not really hold it all: its complete answer says so.
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(result.error().message.starts_with("upload complete → 400 Bad Request: "))
          << result.error().message;
    }
    fs::remove(state_file());
  }
}

TEST_F(Resumable, StoredSessionEndsOnlyWhenTheServerDoesNotKnowIt) {
  using upload::ErrorKind;
  struct Case {
    const char* name;
    bool foreign_address;
    std::optional<Fault> check_fault;
    // Empty: a new session is made. Otherwise the attempt fails and keeps the stored one.
    std::string error;
    ErrorKind kind = ErrorKind::Status;
    long status = 0;
  };
  const std::vector<Case> cases{
      {"unknown id (404)", false, Fault{.step = Step::Session, .status = 404}, ""},
      {"gone (410)", false, Fault{.step = Step::Session, .status = 410}, ""},
      {"another address", true, std::nullopt, ""},
      {"check answers 500", false, Fault{.step = Step::Session, .status = 500, .body = "down"},
       "upload status → 500 Internal Server Error: down", ErrorKind::Status, 500},
      {"check answers 503", false, Fault{.step = Step::Session, .status = 503, .body = "later"},
       "upload status → 503 Service Unavailable: later", ErrorKind::Status, 503},
      {"check answers 302", false, Fault{.step = Step::Session, .status = 302},
       "upload status → 302 Found: ", ErrorKind::Status, 302},
      {"check answers 401", false, Fault{.step = Step::Session, .status = 401, .body = "who?"},
       "upload status → 401 Unauthorized: who?", ErrorKind::Status, 401},
      {"check connection dropped", false, Fault{.step = Step::Session, .drop_after = 0},
       "upload status: …", ErrorKind::Transport},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    tracks(9000);
    const std::string old_id = server.seed_session({{"audio", 9000}}, {});
    upload::upload_state_schreiben(rec.folder, old_id,
                                   c.foreign_address ? "http://127.0.0.1:1" : server.url());
    if (c.check_fault) server.add_fault(*c.check_fault);
    // Stop after the init so the new state file can be looked at.
    server.add_fault(Fault{.step = Step::Complete, .status = 503, .body = "x"});
    auto result = upload::upload_to_orvix(request_for(server), rec, ctx);
    ASSERT_FALSE(result.has_value());
    bool asked_old = false, inited = false;
    for (const auto& r : server.requests()) {
      asked_old |= r.path.ends_with(old_id);
      inited |= r.path == "/recording/upload/init";
    }
    EXPECT_EQ(asked_old, !c.foreign_address);
    auto state = upload::parse_upload_state(read_file(state_file()));
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->api_url, server.url());
    if (c.error.empty()) {
      EXPECT_EQ(result.error().message, "upload complete → 503 Service Unavailable: x");
      EXPECT_TRUE(inited);
      EXPECT_NE(state->upload_id, old_id);
    } else {
      expect_error(result.error().message, c.error);
      EXPECT_EQ(result.error().kind, c.kind);
      EXPECT_EQ(result.error().status, c.status);
      EXPECT_FALSE(inited);
      EXPECT_EQ(state->upload_id, old_id);
      EXPECT_EQ(server.requests().size(), 1u) << "nothing is sent after the failed check";
    }
    fs::remove(state_file());
  }
}

// The stored byte ranges of a track, in offset order, must tile [0, size): each byte once.
void expect_each_byte_once(const fake_server::Track& track) {
  auto ranges = track.stored;
  std::sort(ranges.begin(), ranges.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::uint64_t at = 0;
  for (const auto& r : ranges) {
    EXPECT_EQ(r.first, at) << (r.first < at ? "stored twice" : "a gap");
    at = std::max(at, r.end);
  }
  EXPECT_EQ(at, track.size);
}

TEST_F(Resumable, OutageInTheMiddleOfATrackResumesWhereTheServerStoodAndSendsEachByteOnce) {
  FakeServer server;
  tracks(60000, 20000, 100001);
  const auto request = request_for(server);
  // The network goes away after the third accepted block of "audio" (24576 bytes).
  int accepted = 0;
  ctx.on_progress = [&](const upload::UploadProgress&) {
    if (++accepted == 3) server.go_down();
  };
  auto first = upload::upload_to_orvix(request, rec, ctx);
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(
      first.error().message.starts_with("upload block audio @24576: Couldn't connect to server"))
      << first.error().message;
  EXPECT_EQ(first.error().kind, upload::ErrorKind::Transport);
  const std::string id = server.sessions().at(0).id;
  auto stored_id = [&] { return upload::upload_state_lesen(rec.folder, server.url()); };
  EXPECT_EQ(stored_id(), id);

  // Still down: the check of the stored session cannot reach the server.
  ctx.on_progress = nullptr;
  auto second = upload::upload_to_orvix(request, rec, ctx);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().message.starts_with("upload status: Couldn't connect to server"))
      << second.error().message;
  EXPECT_EQ(second.error().kind, upload::ErrorKind::Transport);
  EXPECT_EQ(stored_id(), id);

  // Back, but struggling.
  server.come_back();
  server.add_fault(Fault{.step = Step::Session, .status = 503, .body = "wartung"});
  auto third = upload::upload_to_orvix(request, rec, ctx);
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error().message, "upload status → 503 Service Unavailable: wartung");
  EXPECT_EQ(third.error().status, 503);
  EXPECT_EQ(stored_id(), id);

  const auto before = server.requests().size();
  auto fourth = upload::upload_to_orvix(request, rec, ctx);
  ASSERT_TRUE(fourth.has_value()) << fourth.error().message;
  auto sessions = server.sessions();
  ASSERT_EQ(sessions.size(), 1u) << "no second session";
  EXPECT_TRUE(sessions[0].completed);
  std::vector<std::string> resumed;
  auto requests = server.requests();
  for (auto i = before; i < requests.size(); ++i) {
    if (requests[i].method == "PATCH") resumed.push_back(requests[i].content_range);
  }
  ASSERT_FALSE(resumed.empty());
  EXPECT_EQ(resumed.front(), "bytes 24576-32767/60000");
  for (const auto& [name, path] :
       {std::pair{"audio", rec.mixed_path}, std::pair{"mic", rec.mic_path},
        std::pair{"sys", rec.sys_path}}) {
    SCOPED_TRACE(name);
    const auto& track = sessions[0].tracks.at(name);
    EXPECT_EQ(track.sha256, FakeServer::sha256_file(path));
    expect_each_byte_once(track);
  }
  std::uint64_t block_bytes = 0;
  for (const auto& r : requests) {
    if (r.method == "PATCH") block_bytes += r.body_bytes;
  }
  EXPECT_EQ(block_bytes, 180001u) << "every byte went over the wire once";
}

TEST_F(Resumable, InitOpensTheConnectionOfStatusAndBlocksAndCompleteHasOneOfItsOwn) {
  // A stored session the server does not know: check, init, status, blocks, complete. The init
  // and the complete are never the second request of a connection, so the client never sends
  // either of them again by itself.
  FakeServer server;
  tracks(40000);
  upload::upload_state_schreiben(rec.folder, "gone-123456789", server.url());
  auto result = upload::upload_to_orvix(request_for(server), rec, ctx);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 9u);  // GET, init, GET, 5 blocks, complete
  ASSERT_TRUE(requests[1].path.ends_with("/init"));
  ASSERT_TRUE(requests[8].path.ends_with("/complete"));
  const int check = requests[0].remote_port, init = requests[1].remote_port;
  EXPECT_NE(init, check) << "the init went over the connection of the check";
  for (std::size_t i = 2; i < 8; ++i) {
    EXPECT_EQ(requests[i].remote_port, init)
        << requests[i].method << " " << requests[i].path << " left the init's connection";
  }
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_NE(requests[i].remote_port, requests[8].remote_port)
        << "the complete went over the connection of " << requests[i].path;
  }
}

TEST_F(Resumable, ASlowBlockGetsThroughAndAStalledOneFailsClearly) {
  // Blocks have no limit of their own; once a block is out, its answer has request_timeout.
  ctx.options.request_timeout = std::chrono::seconds(4);
  ctx.options.stall_timeout = std::chrono::seconds(1);
  struct Case {
    const char* name;
    Fault fault;
    std::string error;  // empty: the upload goes through
  };
  const std::vector<Case> cases{
      // The answer needs 2 s, longer than the stall limit, but a byte comes every 100 ms.
      {"slow but moving",
       Fault{.step = Step::Block, .trickle = std::chrono::milliseconds(100), .trickle_bytes = 20},
       ""},
      // The server stores the block and thinks for 2 s before it answers: not a stall.
      {"server thinks", Fault{.step = Step::Block, .delay = std::chrono::milliseconds(2000)}, ""},
      {"no answer", Fault{.step = Step::Block, .delay = std::chrono::milliseconds(6000)},
       "upload block audio @0: no answer: none within 4 s after the body was sent"},
      // The init and the status request are out at once: the server's thinking is no stall
      // either (giving up early leaves an orphan session on the server), up to the same limit.
      {"init thinks", Fault{.step = Step::Init, .delay = std::chrono::milliseconds(2000)}, ""},
      {"status thinks", Fault{.step = Step::Session, .delay = std::chrono::milliseconds(2000)}, ""},
      {"init without an answer",
       Fault{.step = Step::Init, .delay = std::chrono::milliseconds(6000)},
       "upload init: no answer: none within 4 s after the body was sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    tracks(9000);
    server.add_fault(c.fault);
    auto result = upload::upload_to_orvix(request_for(server), rec, ctx);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(server.sessions().at(0).tracks.at("audio").sha256,
                FakeServer::sha256_file(rec.mixed_path));
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.error);
      EXPECT_EQ(result.error().kind, upload::ErrorKind::Transport);
      if (c.fault.step != Step::Init) {
        EXPECT_TRUE(fs::exists(state_file()));
      }
    }
    fs::remove(state_file());
  }
}

// A refused key (401, 403) for one block says nothing about the session: it is kept, and the next
// attempt resumes it and sends only what the server does not hold yet (for a 2-hour meeting that
// is not 2 GB again). A refusal of the block itself still gives the session up.
TEST_F(Resumable, ARefusedKeyKeepsTheSessionForTheNextAttempt) {
  for (int status : {401, 403}) {
    SCOPED_TRACE(status);
    FakeServer server;
    tracks(20000, 0, 0, 3000);
    server.add_fault(Fault{.step = Step::Block, .times = 1, .status = status, .body = "key"});
    auto first = upload::upload_to_orvix(request_for(server), rec, ctx);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().status, status);
    ASSERT_TRUE(fs::exists(state_file())) << "the session was thrown away";
    auto second = upload::upload_to_orvix(request_for(server), rec, ctx);
    ASSERT_TRUE(second.has_value()) << second.error().message;
    auto sessions = server.sessions();
    ASSERT_EQ(sessions.size(), 1u) << "a new session was opened";
    EXPECT_TRUE(sessions[0].completed);
    EXPECT_EQ(sessions[0].tracks.at("audio").sha256, FakeServer::sha256_file(rec.mixed_path));
    fs::remove(state_file());
  }
}

TEST_F(Resumable, ConflictRepositionsTheBlock) {
  FakeServer server;
  // Whole blocks after the refused one: the block read ahead behind it has the size of the
  // block sent after the jump, and only its bytes tell them apart.
  tracks(40000);
  LogCapture log;
  // Two blocks pass (a fault without an action), then the server loses everything after 8192.
  server.add_fault(Fault{.step = Step::Block, .times = 2});
  server.add_fault(Fault{.step = Step::Block, .rewind_to = 8192});
  auto result = upload::upload_to_orvix(request_for(server), rec, ctx);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_TRUE(log.has("warning|REC Upload audio: Stand wich ab (8192 statt 16384), springe"));
  EXPECT_EQ(patch_ranges(server),
            (std::vector<std::string>{"bytes 0-8191/40000", "bytes 8192-16383/40000",
                                      "bytes 16384-24575/40000", "bytes 8192-16383/40000",
                                      "bytes 16384-24575/40000", "bytes 24576-32767/40000",
                                      "bytes 32768-39999/40000"}));
  EXPECT_EQ(server.sessions().at(0).tracks.at("audio").sha256,
            FakeServer::sha256_file(rec.mixed_path));
  // After the correction the count is lower; an event comes only when the rule allows it.
  std::vector<std::uint64_t> bytes;
  for (const auto& e : events.list) bytes.push_back(e.bytes);
  EXPECT_EQ(bytes, (std::vector<std::uint64_t>{8192, 16384, 24576, 32768, 40000}));
}

TEST_F(Resumable, AFailedReadAheadCountsOnlyWhenItsBlockIsDue) {
  // The file ends at 9000 bytes, the list says 12000: the second block cannot be read, and it
  // is read while the first is on its way. What the server answers to the first decides.
  struct Case {
    const char* name;
    std::optional<Fault> fault;  // on the first block
    std::vector<std::string> ranges;
    std::string error;  // exact, or the prefix when it ends in "…"
  };
  const std::vector<Case> cases{
      {"first block accepted",
       std::nullopt,
       {"bytes 0-8191/12000"},
       "read {path}: unexpected end of file"},
      {"first block refused",
       Fault{.step = Step::Block, .status = 500, .body = "boom"},
       {"bytes 0-8191/12000"},
       "upload block audio @0 → 500 Internal Server Error: boom"},
      {"first block sent again",
       Fault{.step = Step::Block, .status = 409, .offset_header = "0"},
       {"bytes 0-8191/12000", "bytes 0-8191/12000"},
       "read {path}: unexpected end of file"},
      {"server holds the rest",
       Fault{.step = Step::Block, .status = 409, .offset_header = "12000"},
       {"bytes 0-8191/12000"},
       "upload complete → 400 Bad Request: …"},
  };
  tracks(9000);
  const Json fields = upload::metadata_fields(rec);
  const std::vector<upload::Spur> list{{rec.mixed_path, "audio", 12000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    if (c.fault) server.add_fault(*c.fault);
    auto r = upload::upload_resumable(request_for(server), rec, list, fields, ctx);
    ASSERT_FALSE(r.has_value());
    std::string error = c.error;
    if (auto at = error.find("{path}"); at != std::string::npos)
      error.replace(at, 6, rec.mixed_path.string());
    expect_error(r.error().message, error);
    EXPECT_EQ(patch_ranges(server), c.ranges);
    fs::remove(state_file());
  }
}

TEST_F(Resumable, TheNextTrackReadAtATracksLastBlockLosesNoByteAndNoError) {
  // "audio" is one block: while it is on its way, "mic" is opened and its first block read.
  // Whatever the server answers, and a "mic" that is gone or short, lead where they would if
  // "mic" were only touched in its turn.
  struct Case {
    const char* name;
    std::optional<Fault> fault;  // on the block of "audio"
    std::size_t mic_bytes;       // in the file; the list says 10000
    std::vector<std::string> audio, mic;
    std::string error;  // empty: the upload goes through; exact, or a prefix ending in "…"
  };
  const std::vector<std::string> whole_mic{"bytes 0-8191/10000", "bytes 8192-9999/10000"};
  const std::vector<Case> cases{
      {"accepted", std::nullopt, 10000, {"bytes 0-5999/6000"}, whole_mic, ""},
      {"sent again",
       Fault{.step = Step::Block, .track = "audio", .status = 409, .offset_header = "0"},
       10000,
       {"bytes 0-5999/6000", "bytes 0-5999/6000"},
       whole_mic,
       ""},
      // The answer only claims it: the complete tells.
      {"server says it holds it",
       Fault{.step = Step::Block, .track = "audio", .status = 409, .offset_header = "6000"},
       10000,
       {"bytes 0-5999/6000"},
       whole_mic,
       "upload complete → 400 Bad Request: …"},
      {"refused",
       Fault{.step = Step::Block, .track = "audio", .status = 500, .body = "boom"},
       10000,
       {"bytes 0-5999/6000"},
       {},
       "upload block audio @0 → 500 Internal Server Error: boom"},
      {"mic gone",
       std::nullopt,
       0,
       {"bytes 0-5999/6000"},
       {},
       "open {mic}: No such file or directory"},
      {"mic short",
       std::nullopt,
       5000,
       {"bytes 0-5999/6000"},
       {},
       "read {mic}: unexpected end of file"},
  };
  const Json fields = upload::metadata_fields(rec);
  const std::vector<upload::Spur> list{{rec.mixed_path, "audio", 6000},
                                       {rec.mic_path, "mic", 10000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(rec.mic_path);
    tracks(6000, c.mic_bytes);
    FakeServer server;
    if (c.fault) server.add_fault(*c.fault);
    auto r = upload::upload_resumable(request_for(server), rec, list, fields, ctx);
    EXPECT_EQ(patch_ranges(server, "audio"), c.audio);
    EXPECT_EQ(patch_ranges(server, "mic"), c.mic);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      auto sessions = server.sessions();
      ASSERT_EQ(sessions.size(), 1u);
      EXPECT_EQ(sessions[0].tracks.at("audio").sha256, FakeServer::sha256_file(rec.mixed_path));
      EXPECT_EQ(sessions[0].tracks.at("mic").sha256, FakeServer::sha256_file(rec.mic_path));
      expect_each_byte_once(sessions[0].tracks.at("mic"));
    } else {
      ASSERT_FALSE(r.has_value());
      std::string error = c.error;
      if (auto at = error.find("{mic}"); at != std::string::npos)
        error.replace(at, 5, rec.mic_path.string());
      expect_error(r.error().message, error);
    }
    fs::remove(state_file());
  }
}

TEST_F(Resumable, AnEncryptedUploadArrivesIntact) {
  // Over TLS the next block is read beside the one going out: across the track boundaries, and
  // dropped when the server answers the first block of "mic" with an earlier offset.
  ASSERT_TRUE(test_support::make_loopback_certificate(dir_));
  fake_server::Options options;
  options.cert_file = dir_ / "cert.pem";
  options.key_file = dir_ / "key.pem";
  FakeServer server(options);
  ASSERT_TRUE(server.url().starts_with("https://"));
  ctx.options.ca_file = dir_ / "cert.pem";
  tracks(30000, 20000, 100001);
  server.add_fault(Fault{.step = Step::Block, .track = "mic", .status = 409, .offset_header = "0"});
  auto result = upload::upload_to_orvix(request_for(server), rec, ctx);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(patch_ranges(server, "mic"),
            (std::vector<std::string>{"bytes 0-8191/20000", "bytes 0-8191/20000",
                                      "bytes 8192-16383/20000", "bytes 16384-19999/20000"}));
  auto sessions = server.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions[0].completed);
  for (const auto& [name, path] :
       {std::pair{"audio", rec.mixed_path}, std::pair{"mic", rec.mic_path},
        std::pair{"sys", rec.sys_path}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(sessions[0].tracks.at(name).sha256, FakeServer::sha256_file(path));
    expect_each_byte_once(sessions[0].tracks.at(name));
  }
}

TEST_F(Resumable, ConflictAnswersThatEndTheUpload) {
  struct Case {
    const char* name;
    Fault fault;
    std::string error;
  };
  const std::vector<Case> cases{
      {"no header", Fault{.step = Step::Block, .status = 409},
       "upload block audio: 409 ohne Stand"},
      {"not a number", Fault{.step = Step::Block, .status = 409, .offset_header = "abc"},
       "upload block audio: 409 ohne Stand"},
      {"negative", Fault{.step = Step::Block, .status = 409, .offset_header = "-1"},
       "upload block audio: 409 ohne Stand"},
      {"beyond the track", Fault{.step = Step::Block, .status = 409, .offset_header = "+20001"},
       "upload block audio: 409 mit Stand 20001 hinter dem Spurende (20000 Bytes)"},
      {"never moves on",
       Fault{.step = Step::Block, .times = -1, .status = 409, .offset_header = "0"},
       "upload block audio @0: Server kommt nicht voran (5× 409)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    tracks(20000);
    server.add_fault(c.fault);
    auto result = upload::upload_to_orvix(request_for(server), rec, ctx);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_TRUE(fs::exists(state_file()));  // the next attempt resumes the same session
    fs::remove(state_file());
  }
}

TEST_F(Resumable, ConflictWithPlusSignAndEqualOffsetIsFollowed) {
  FakeServer server;
  tracks(20000);
  // Two answers naming the position the client is at: it sends the block again each time.
  server.add_fault(Fault{.step = Step::Block, .times = 2, .status = 409, .offset_header = "+0"});
  auto result = upload::upload_to_orvix(request_for(server), rec, ctx);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  auto ranges = patch_ranges(server);
  ASSERT_EQ(ranges.size(), 5u);
  EXPECT_EQ(ranges[0], ranges[2]);
}

TEST_F(Resumable, ErrorTexts) {
  const std::string body300(300, 'x');
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    std::string error;  // exact, or the prefix when it ends in "…"
    bool keeps_state;
    upload::ErrorKind kind;
  };
  using enum upload::ErrorKind;
  const std::vector<Case> cases{
      {"init 500",
       {Fault{.step = Step::Init, .status = 500, .body = "boom " + body300}},
       "upload init → 500 Internal Server Error: boom " + body300,
       false,
       Status},
      {"init without id",
       {Fault{.step = Step::Init, .status = 200, .body = R"({"id":"x"})"}},
       "upload init: keine upload_id",
       false,
       Answer},
      // Ids that would change the request path, or swell it, are refused before any use.
      {"id with a path",
       {Fault{.step = Step::Init, .status = 200, .body = R"({"upload_id":"../../admin"})"}},
       upload::kBadUploadId,
       false,
       Answer},
      {"id with a query",
       {Fault{.step = Step::Init, .status = 200, .body = R"({"upload_id":"a?b=c"})"}},
       upload::kBadUploadId,
       false,
       Answer},
      {"empty id",
       {Fault{.step = Step::Init, .status = 200, .body = R"({"upload_id":""})"}},
       upload::kBadUploadId,
       false,
       Answer},
      {"long id",
       {Fault{.step = Step::Init,
              .status = 200,
              .body = R"({"upload_id":")" + std::string(129, 'a') + "\"}"}},
       upload::kBadUploadId,
       false,
       Answer},
      {"init not json",
       {Fault{.step = Step::Init, .status = 201, .body = "<html>"}},
       "[json.exception.parse_error.101]…",
       false,
       Answer},
      {"init dropped",
       {Fault{.step = Step::Init, .drop_after = 0}},
       "upload init: …",
       false,
       Transport},
      {"status 503",
       {Fault{.step = Step::Session, .status = 503, .body = body300}},
       "upload status → 503 Service Unavailable: " + body300.substr(0, 200),
       true,
       Status},
      {"status not json",
       {Fault{.step = Step::Session, .status = 200, .body = "nope"}},
       "upload status parse: [json.exception.parse_error.101]…",
       true,
       Answer},
      {"block 500",
       {Fault{.step = Step::Block, .status = 500, .body = "ä" + body300}},
       "upload block audio @0 → 500 Internal Server Error: ä" + body300.substr(0, 199),
       true,
       Status},
      // A cut on a kept connection is sent again by the client itself (a fresh one); the
      // server cuts that one too.
      {"block connection cut",
       {Fault{.step = Step::Block, .times = -1, .drop_after = 0}},
       "upload block audio @0: …",
       true,
       Transport},
      {"complete 502",
       {Fault{.step = Step::Complete, .status = 502, .body = body300}},
       "upload complete → 502 Bad Gateway: " + body300.substr(0, 200),
       true,
       Status},
      {"complete dropped",
       {Fault{.step = Step::Complete, .drop_after = 0}},
       "upload complete: …",
       true,
       Transport},
      {"key echoed",
       {Fault{.step = Step::Init, .status = 400, .body = "bad key test-key-123"}},
       "upload init → 400 Bad Request: bad key ***",
       false,
       Status},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    tracks(9000);
    for (const auto& f : c.faults) server.add_fault(f);
    auto result = upload::upload_to_orvix(request_for(server), rec, ctx);
    ASSERT_FALSE(result.has_value());
    expect_error(result.error().message, c.error);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(fs::exists(state_file()), c.keeps_state);
    EXPECT_TRUE(server.classic_uploads().empty());
    fs::remove(state_file());
  }
}

TEST_F(Resumable, FileAndNetworkFailures) {
  tracks(9000);
  {
    // Nobody listens on port 1.
    auto r = upload::upload_to_orvix({"http://127.0.0.1:1", "k", "u"}, rec, ctx);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with("upload init: Couldn't connect to server"))
        << r.error().message;
  }
  {
    // A line break in a credential would start a header of its own.
    auto r = upload::upload_to_orvix({"http://127.0.0.1:1", "k\r\nX-Evil: 1", "u"}, rec, ctx);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "invalid header value");
  }
  {
    // Only web addresses are followed: a page cannot make the upload read local files.
    auto r = upload::upload_to_orvix({"file:///etc", "k", "u"}, rec, ctx);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with("upload init: Unsupported protocol"))
        << r.error().message;
  }
  FakeServer server;
  const Json fields = upload::metadata_fields(rec);
  {
    std::vector<upload::Spur> t{{rec.folder / "missing.wav", "audio", 9000}};
    auto r = upload::upload_resumable(request_for(server), rec, t, fields, ctx);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message,
              "open " + (rec.folder / "missing.wav").string() + ": No such file or directory");
  }
  fs::remove(state_file());
  {
    // The file is shorter than the size the list was built with.
    std::vector<upload::Spur> t{{rec.mixed_path, "audio", 12000}};
    auto r = upload::upload_resumable(request_for(server), rec, t, fields, ctx);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "read " + rec.mixed_path.string() + ": unexpected end of file");
  }
  fs::remove(state_file());
  {
    // A slow status answer runs into the answer time-out.
    server.add_fault(Fault{.step = Step::Session, .delay = std::chrono::milliseconds(1500)});
    ctx.options.request_timeout = std::chrono::milliseconds(300);
    auto r = upload::upload_to_orvix(request_for(server), rec, ctx);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message,
              "upload status: no answer: none within 300 ms after the body was sent");
    EXPECT_EQ(r.error().kind, upload::ErrorKind::Transport);
  }
}

TEST_F(Resumable, ProgressFollowsThePercentRule) {
  FakeServer server;
  // 100 blocks of 1000 bytes: one event per block, pct 1..100.
  ctx.options.block_size = 1000;
  tracks(100000);
  auto result = upload::upload_to_orvix(request_for(server), rec, ctx);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_EQ(events.list.size(), 100u);
  for (std::size_t i = 0; i < events.list.size(); ++i) {
    const auto& e = events.list[i];
    EXPECT_EQ(e.pct, i + 1);
    EXPECT_EQ(e.bytes, (i + 1) * 1000);
    EXPECT_EQ(e.total, 100000u);
    EXPECT_EQ(e.resumed_from, 0u);
    EXPECT_EQ(e.session_path, rec.folder.string());
  }

  // Blocks of 1/3 %: only whole percents and the final count are reported.
  events.list.clear();
  fs::remove(rec.mixed_path);
  ctx.options.block_size = 300;
  ctx.session_path.reset();
  tracks(90000);
  result = upload::upload_to_orvix(request_for(server), rec, ctx);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_EQ(events.list.size(), 100u);
  EXPECT_EQ(events.list.front().bytes, 900u);
  EXPECT_EQ(events.list.back().bytes, 90000u);
  EXPECT_FALSE(events.list.back().session_path.has_value());
  EXPECT_EQ(upload::to_json(events.list.back())["session_path"], nullptr);
}

TEST_F(Resumable, ProgressThatCannotBeDeliveredDoesNotStopTheUpload) {
  FakeServer server;
  tracks(30000);
  int calls = 0;
  ctx.on_progress = [&](const upload::UploadProgress&) {
    ++calls;
    throw std::runtime_error("no window");
  };
  auto result = upload::upload_to_orvix(request_for(server), rec, ctx);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(calls, 4);
  EXPECT_TRUE(server.sessions().at(0).completed);
}

TEST_F(Resumable, StateFileHelpers) {
  EXPECT_FALSE(upload::upload_state_lesen(rec.folder, "http://h").has_value());
  upload::upload_state_schreiben(rec.folder, "abc", "http://h");
  EXPECT_EQ(read_file(state_file()), R"({"upload_id":"abc","api_url":"http://h"})");
  EXPECT_EQ(upload::upload_state_lesen(rec.folder, "http://h"), "abc");
  EXPECT_FALSE(upload::upload_state_lesen(rec.folder, "http://h/").has_value());
  // A stored id that does not fit the id rule is no session.
  write_file(state_file(), R"({"upload_id":"a/../b","api_url":"http://h"})");
  EXPECT_FALSE(upload::upload_state_lesen(rec.folder, "http://h").has_value());
  write_file(state_file(), "{broken");
  EXPECT_FALSE(upload::upload_state_lesen(rec.folder, "http://h").has_value());
  EXPECT_EQ(read_file(state_file()), "{broken");  // neither deleted nor repaired
  upload::upload_state_loeschen(rec.folder);
  upload::upload_state_loeschen(rec.folder);  // a missing file is no error
  EXPECT_FALSE(fs::exists(state_file()));
  // Writing into a folder that is gone fails silently.
  upload::upload_state_schreiben(rec.folder / "nope", "abc", "http://h");
  // No temporary file is left behind.
  upload::upload_state_schreiben(rec.folder, "abc", "http://h");
  int files = 0;
  for (const auto& e : fs::directory_iterator(rec.folder)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace upload_test
