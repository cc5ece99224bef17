// The classic multipart upload and the fallback to it.
#include "upload_fixture.hpp"

namespace upload_test {
namespace {

// Helpers for a server that does not know the resumable upload, and for reading the parts it
// received. Tests that call upload_to_orvix reach the multipart request through the refused init;
// those that call upload_klassisch send it directly.
class Classic : public UploadFixture {
 protected:
  // The status is what the server answers to the resumable init.
  static fake_server::Options classic_only(int status = 404) {
    fake_server::Options o;
    o.resumable = false;
    o.unsupported_status = status;
    return o;
  }
  static std::vector<std::string> names(const fake_server::ClassicUpload& u) {
    std::vector<std::string> out;
    for (const auto& p : u.parts) out.push_back(p.name);
    return out;
  }
  // The reference points into u, which must outlive it. A missing part throws, which ends the test
  // as failed; with two parts of one name the first is returned.
  static const fake_server::ClassicPart& part(const fake_server::ClassicUpload& u,
                                              const std::string& name) {
    for (const auto& p : u.parts) {
      if (p.name == name) return p;
    }
    throw std::runtime_error("no part " + name);
  }
};

TEST_F(Classic, FallbackSendsEveryPartInOrder) {
  // Both statuses have to lead to the fallback; each gets a fresh server, so the counts below
  // start from zero.
  for (int status : {404, 405}) {
    SCOPED_TRACE(status);
    FakeServer server(classic_only(status));
    // Sizes in bytes of the mixed, mic and sys tracks and of the reference clip, each large enough
    // for its part to be sent.
    tracks(20000, 5000, 100001, 2000);
    rec.mic_peak_dbfs = -23.5f;
    // The level of complete silence; it has to arrive as the text "-inf" and not be left out.
    rec.sys_peak_dbfs = -std::numeric_limits<float>::infinity();
    LogCapture log;
    // The address ends in a slash here. The request paths below must still have a single slash,
    // while the start line in the log shows the address as given.
    auto result = upload::upload_to_orvix(request_for(server, "/"), rec, ctx);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->markdown_path, "/recordings/classic-1.md");

    auto uploads = server.classic_uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const auto& u = uploads[0];
    // The whole list is compared, so an extra part, a missing one or a different order fails.
    EXPECT_EQ(names(u), (std::vector<std::string>{
                            "audio", "title", "mic_device", "sys_device", "mic_sample_rate",
                            "sys_sample_rate", "duration_seconds", "started_at", "mic_peak_dbfs",
                            "sys_peak_dbfs", "mic_reference", "mic_audio", "sys_audio"}));
    struct FilePart {
      const char* name;
      const char* filename;
      fs::path source;
    };
    // The file names are fixed and do not come from the paths on disk; the hash shows that each
    // file arrived whole and under the right part.
    for (const auto& f : {FilePart{"audio", "mixed.wav", rec.mixed_path},
                          FilePart{"mic_reference", "mic_ref.wav", clip_path()},
                          FilePart{"mic_audio", "mic_audio.wav", rec.mic_path},
                          FilePart{"sys_audio", "sys_audio.wav", rec.sys_path}}) {
      const auto& p = part(u, f.name);
      EXPECT_EQ(p.filename, f.filename);
      EXPECT_EQ(p.content_type, "audio/wav");
      EXPECT_EQ(p.sha256, FakeServer::sha256_file(f.source)) << f.name;
    }
    EXPECT_EQ(part(u, "title").value, "Weekly Sync");
    EXPECT_EQ(part(u, "mic_sample_rate").value, "48000");
    // 61.5 seconds are written with three decimals.
    EXPECT_EQ(part(u, "duration_seconds").value, "61.500");
    EXPECT_EQ(part(u, "started_at").value, "2025-03-04T09:00:00+00:00");
    EXPECT_EQ(part(u, "mic_peak_dbfs").value, "-23.5");
    EXPECT_EQ(part(u, "sys_peak_dbfs").value, "-inf");

    auto requests = server.requests();
    // The refused init and one multipart request: nothing is tried twice.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/recording/upload/init");
    EXPECT_EQ(requests[1].path, "/recording/upload");
    EXPECT_EQ(requests[1].authorization, "Bearer test-key-123");
    EXPECT_EQ(requests[1].user_id, "anna@example.org");
    // The fallback must leave no state behind from which a later run would try to resume.
    EXPECT_FALSE(fs::exists(state_file()));
    EXPECT_TRUE(log.has("info|REC Upload: Server kennt keine Wiederaufnahme → alter Weg"));
    EXPECT_TRUE(log.has("info|REC Kanal-Modus: mic + sys getrennt mitgeschickt"));
    // The size is that of the mixed track alone: 20000 bytes round to 0.0 MB, whereas all four
    // files, 127001 bytes, would give 0.1.
    EXPECT_TRUE(log.has("info|REC Upload startet — 0.0 MB an " + server.url() + "/"));
    EXPECT_TRUE(log.has("info|REC Upload-Antwort: HTTP 200 OK"));
  }
}

TEST_F(Classic, OptionalPartsAreChosenOneByOne) {
  struct Case {
    const char* name;
    // Sizes in bytes; with 0 there is no such file.
    std::size_t mic, sys, ref;
    bool peaks;
    std::vector<std::string> extra;  // parts after "started_at"
    bool channel_line;
  };
  // The sizes sit on the limits: sys is left out at 100000 bytes and sent at 100001, the clip is
  // left out at 1024 and sent at 1025. A mic of 5000 bytes is not sent when sys is missing or too
  // short, but sys goes without a mic of 3000. The channel line is logged only when both go.
  const std::vector<Case> cases{
      {"sys alone", 3000, 100001, 0, false, {"sys_audio"}, false},
      {"sys too short", 5000, 100000, 0, false, {}, false},
      {"no sys", 5000, 0, 0, false, {}, false},
      {"clip of 1024 bytes", 0, 0, 1024, true, {"mic_peak_dbfs", "sys_peak_dbfs"}, false},
      {"clip and both",
       4097,
       100001,
       1025,
       false,
       {"mic_reference", "mic_audio", "sys_audio"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(classic_only());
    // rec and ctx live on from case to case, so the files, clip and peaks of the one before are
    // cleared; otherwise a case without sys could send the old track.
    for (auto p : {rec.mixed_path, rec.mic_path, rec.sys_path}) fs::remove(p);
    ctx.reference_clip = nullptr;
    tracks(5000, c.mic, c.sys, c.ref);
    rec.mic_peak_dbfs.reset();
    rec.sys_peak_dbfs.reset();
    if (c.peaks) {
      rec.mic_peak_dbfs = -1.0f;
      rec.sys_peak_dbfs = -2.0f;
    }
    LogCapture log;
    auto result = upload::upload_klassisch(request_for(server), rec, ctx);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    auto n = names(server.classic_uploads().at(0));
    // The first eight parts, "audio" to "started_at", are there in each case; the rest is what the
    // case decides.
    std::vector<std::string> extra(n.begin() + 8, n.end());
    EXPECT_EQ(extra, c.extra);
    EXPECT_EQ(log.contains("REC Kanal-Modus"), c.channel_line);
  }
}

TEST_F(Classic, UnreadableTrackIsSkippedWithAWarning) {
  FakeServer server(classic_only());
  // The mic gets no bytes because its path has to be free for the folder made next.
  tracks(5000, 0, 100001);
  // A folder exists at the path but cannot be read as a file. Unlike withdrawn permissions, this
  // also fails for a user who may read everything.
  fs::create_directories(rec.mic_path);  // a folder where "mic.wav" should be
  LogCapture log;
  auto result = upload::upload_klassisch(request_for(server), rec, ctx);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_TRUE(log.has("warning|read mic_audio für Kanal-Modus: Is a directory"));
  // The bad mic track costs only its own part: the upload succeeds and sys still goes.
  EXPECT_EQ(names(server.classic_uploads().at(0)).back(), "sys_audio");
}

TEST_F(Classic, ErrorTexts) {
  FakeServer server(classic_only());
  // Built with one slash, although the upload below is given an address that ends in one.
  const std::string address = server.url() + "/recording/upload";
  tracks(9000);
  struct Case {
    const char* name;
    std::optional<Fault> fault;
    std::string error;  // exact, or the prefix when it ends in "…"
  };
  // An answer with an error status is quoted whole, with its reason and body. For a dropped
  // connection only the beginning is compared, since the wording of the cause can vary.
  const std::vector<Case> cases{
      {"413", Fault{.step = Step::Classic, .status = 413, .body = "zu groß"},
       "upload " + address + " → 413 Payload Too Large: zu groß"},
      {"dropped", Fault{.step = Step::Classic, .drop_after = 2000}, "upload to " + address + ": …"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault) server.add_fault(*c.fault);
    auto result = upload::upload_to_orvix(request_for(server, "/"), rec, ctx);
    ASSERT_FALSE(result.has_value());
    expect_error(result.error().message, c.error);
  }

  // One byte short of 4096: refused with a message of its own, which differs from that for a
  // missing file below.
  write_file(rec.mixed_path, bytes_of(4095, 9));
  auto small = upload::upload_klassisch(request_for(server), rec, ctx);
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error().message,
            "mixed.wav zu klein (4095 bytes) — keine Audiodaten aufgenommen");
  fs::remove(rec.mixed_path);
  auto missing = upload::upload_klassisch(request_for(server), rec, ctx);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "read mixed.wav: No such file or directory");

  // A refused connection names the address and the causes on their own lines.
  tracks(9000);
  // Relies on nothing listening on port 1 of this machine.
  auto refused = upload::upload_klassisch({"http://127.0.0.1:1/", "k", "u"}, rec, ctx);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with(
      "upload to http://127.0.0.1:1/recording/upload: Couldn't connect to server\n  caused by: "))
      << refused.error().message;
}

// The server took the recording (2xx) but its answer cannot be read: the upload has succeeded
// with what the answer tells, so the caller marks it uploaded and nothing is sent again.
TEST_F(Classic, AnAcceptedUploadWithAnUnreadableAnswerCountsAsDone) {
  struct Case {
    const char* name;
    bool resumable;
    std::string body;
    std::string transcript, warning;
  };
  // What can be read is kept: the first case still yields its transcript though the path is
  // missing, the other two yield nothing. Where the parser words the rest itself, the expected
  // warning stops before it.
  const std::vector<Case> cases{
      {"complete without markdown_path", true, R"({"transcript":"t"})", "t",
       "warning|REC Upload angenommen, Antwort unlesbar — parse complete response: missing field "
       "`markdown_path`"},
      {"complete not json", true, "<html>", "",
       "warning|REC Upload angenommen, Antwort unlesbar — parse complete response: "},
      {"classic array", false, "[]", "",
       "warning|REC Upload angenommen, Antwort unlesbar — parse upload response: invalid type: "
       "expected an object — body: []"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    FakeServer server(c.resumable ? fake_server::Options{} : classic_only());
    tracks(9000);
    // The status stays 200, so only the body is bad; it is put on the last step of whichever way
    // the case takes.
    server.add_fault(
        Fault{.step = c.resumable ? Step::Complete : Step::Classic, .status = 200, .body = c.body});
    auto result = upload::upload_to_orvix(request_for(server), rec, ctx);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->transcript, c.transcript);
    EXPECT_EQ(result->markdown_path, "");
    EXPECT_TRUE(log.contains(c.warning)) << c.warning;
    // With no state file left, nothing can be resumed and sent again.
    EXPECT_FALSE(fs::exists(rec.folder / "upload_state.json"));
  }
}

// The multipart request has the blocks' stall check while its body is sent and no limit for the
// whole transfer; once the body is out, the server's answer has classic_timeout.
TEST_F(Classic, TheServersThinkingIsNoStallAndTheAnswerHasItsLimit) {
  ctx.options.stall_timeout = std::chrono::seconds(1);
  ctx.options.classic_timeout = std::chrono::seconds(4);
  struct Case {
    const char* name;
    std::chrono::milliseconds think;
    std::string error;  // empty: the upload goes through
  };
  // With the limits above, 2 s of thinking is longer than the 1 s stall limit but within the 4 s
  // for the answer, so it passes only if the stall check stops once the body is out. 6 s is over
  // both and fails with the text of the answer's limit.
  const std::vector<Case> cases{
      {"thinks for 2 s", std::chrono::milliseconds(2000), ""},
      {"no answer", std::chrono::milliseconds(6000),
       ": no answer\n  caused by: none within 4 s after the body was sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(classic_only());
    tracks(300000, 5000, 200000);
    server.add_fault(Fault{.step = Step::Classic, .delay = c.think});
    auto result = upload::upload_to_orvix(request_for(server), rec, ctx);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value());
      // Searched for inside the message, as other text may stand before it.
      EXPECT_NE(result.error().message.find(c.error), std::string::npos) << result.error().message;
    }
  }
}

TEST_F(Classic, ProgressCountsChunksOfTheMixedTrack) {
  FakeServer server(classic_only());
  // 655360 is ten times 65536, so chunks of 65536 bytes give steps of exactly 10 percent.
  tracks(655360, 5000, 200000);
  ctx.session_path.reset();
  auto result = upload::upload_to_orvix(request_for(server), rec, ctx);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  std::vector<std::uint64_t> pct;
  for (const auto& e : events.list) {
    pct.push_back(e.pct);
    // The mic and sys tracks are sent too but do not count: the total stays that of the mixed
    // track.
    EXPECT_EQ(e.total, 655360u);
    // Nothing was resumed, so the field is empty and its key is left out of the JSON.
    EXPECT_FALSE(e.resumed_from.has_value());
    EXPECT_FALSE(upload::to_json(e).contains("resumed_from"));
    EXPECT_EQ(upload::to_json(e)["session_path"], nullptr);
  }
  EXPECT_EQ(pct, (std::vector<std::uint64_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  EXPECT_EQ(events.list.back().bytes, 655360u);
}

}  // namespace
}  // namespace upload_test
