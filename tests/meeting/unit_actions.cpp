/*
 * Follows a pressed prompt action from its link to the main window that takes it.
 * join_candidates() turns a link into the addresses to try, a client's before the link itself;
 * handle_action() opens the first that works, marks the action and queues it either way. Taking
 * empties the queue and drops what has expired, judged by the age of the press, the meeting's
 * times and whether the detected call still records. The listener feeds the same queue from
 * events. Simulated address openers and process lists stand in for the desktop, and the expiry
 * tests pass in the time themselves.
 */
#include <gtest/gtest.h>

#include "meeting/meeting_actions.hpp"
#include "meeting/support.hpp"

using meeting_actions::Json;
using Candidates = std::vector<std::string>;

namespace {

TEST(JoinCandidates, ClientSchemesOnlyForRealMeetingHosts) {
  struct Case {
    const char* link;
    Candidates expected;
  };
  // Order matters in the expected lists, since the first address that opens wins. For the us02web
  // link the number 987 comes from the path and `pwd` from the query; `x` and the fragment are
  // dropped, and the plus becomes %20. The link itself follows unchanged. A link without a number
  // after /j/ gives no client address.
  const Case cases[] = {
      {"https://teams.microsoft.com/l/meetup-join/19%3ameeting?context=%7b%7d",
       {"msteams:/l/meetup-join/19%3ameeting?context=%7b%7d",
        "https://teams.microsoft.com/l/meetup-join/19%3ameeting?context=%7b%7d"}},
      {"https://teams.live.com/meet/9312",
       {"msteams:/meet/9312", "https://teams.live.com/meet/9312"}},
      {"https://TEAMS.Microsoft.com/x", {"msteams:/x", "https://TEAMS.Microsoft.com/x"}},
      {"https://zoom.us/j/123456?pwd=abc.DEF",
       {"zoommtg://zoom.us/join?confno=123456&pwd=abc.DEF",
        "https://zoom.us/j/123456?pwd=abc.DEF"}},
      {"https://us02web.zoom.us/j/987?x=1&pwd=a%20b+c#success",
       {"zoommtg://us02web.zoom.us/join?confno=987&pwd=a%20b%20c",
        "https://us02web.zoom.us/j/987?x=1&pwd=a%20b+c#success"}},
      {"https://zoom.us/j/123", {"zoommtg://zoom.us/join?confno=123", "https://zoom.us/j/123"}},
      {"https://zoom.us/j/1?pwd=", {"zoommtg://zoom.us/join?confno=1", "https://zoom.us/j/1?pwd="}},
      // A password cannot smuggle further parameters into the client address.
      {"https://zoom.us/j/1?pwd=a%26confno%3D9",
       {"zoommtg://zoom.us/join?confno=1&pwd=a%26confno%3D9",
        "https://zoom.us/j/1?pwd=a%26confno%3D9"}},
      {"https://zoom.us/j/1?xpwd=nope",
       {"zoommtg://zoom.us/join?confno=1", "https://zoom.us/j/1?xpwd=nope"}},
      {"https://zoom.us/j/?pwd=x", {"https://zoom.us/j/?pwd=x"}},
      {"https://zoom.us/s/123", {"https://zoom.us/s/123"}},
      {"https://zoom.us", {"https://zoom.us"}},
      // Hosts that only look like meeting hosts.
      {"https://evilteams.microsoft.com/x", {"https://evilteams.microsoft.com/x"}},
      {"https://teams.microsoft.com.evil.example/x",
       {"https://teams.microsoft.com.evil.example/x"}},
      {"https://teams.microsoft.com@evil.example/x",
       {"https://teams.microsoft.com@evil.example/x"}},
      {"https://teams.microsoft.com:8443/x", {"https://teams.microsoft.com:8443/x"}},
      {"https://evil.example\\@zoom.us/j/1", {"https://evil.example\\@zoom.us/j/1"}},
      {"https://evil.example/?u=https://zoom.us/j/1",
       {"https://evil.example/?u=https://zoom.us/j/1"}},
      {"https://notzoom.us/j/1", {"https://notzoom.us/j/1"}},
      // The scheme in any case, encrypted or not: the client and always the link itself.
      {"http://zoom.us/j/123", {"zoommtg://zoom.us/join?confno=123", "http://zoom.us/j/123"}},
      {"HTTPS://zoom.us/j/123", {"zoommtg://zoom.us/join?confno=123", "https://zoom.us/j/123"}},
      {"Http://teams.microsoft.com/l/x", {"msteams:/l/x", "http://teams.microsoft.com/l/x"}},
      {"HTTP://example.org/Meeting?ID=A", {"http://example.org/Meeting?ID=A"}},
      {"hTtPs://example.org", {"https://example.org"}},
      {"msteams:/l/meetup-join/x", {"msteams:/l/meetup-join/x"}},
      // Whatever the opener refuses is never tried.
      {"javascript:alert(1)", {}},
      {"JavaScript:alert(1)", {}},
      {"file:///etc/passwd", {}},
      {"ftp://zoom.us/j/1", {}},
      {"http://", {}},
      {"https://", {}},
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(meeting_actions::join_candidates(c.link), c.expected) << c.link;
}

TEST(JoinCandidates, OpenerPattern) {
  for (const char* ok : {"https://a", "http://a", "mailto:x@y", "tel:+49", "msteams:/x",
                         "zoommtg://zoom.us/join", "slack://open", "notion://x"})
    EXPECT_TRUE(meeting_actions::opener_allows(ok)) << ok;
  for (const char* bad :
       {"https://", "ftp://x", "file:///x", "javascript:x", " https://a", "HTTPS://a", "msteams:"})
    EXPECT_FALSE(meeting_actions::opener_allows(bad)) << bad;
}

// No client scheme is registered at the start; a test that wants a client adds it. The title in
// join() shows that fields the handler does not need survive.
class Actions : public ::testing::Test {
 protected:
  Json join(const std::string& url) {
    return Json{{"action", "join"}, {"url", url}, {"title", "T"}};
  }
  desktop::sim::Urls urls;
  meeting_actions::MeetingActions queue;
};

TEST_F(Actions, JoinOpensTheClientAndMarksTheAction) {
  urls.add_scheme("msteams");
  meeting_actions::handle_action(queue, urls, join("https://teams.microsoft.com/l/m?c=1"));
  // One address opened means that the link itself was not tried after the client had taken the
  // call.
  EXPECT_EQ(urls.opened(), Candidates{"msteams:/l/m?c=1"});
  auto taken = queue.take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0]["urlHandled"], true);
  EXPECT_EQ(taken[0]["title"], "T");
}

TEST_F(Actions, WithoutClientTheLinkItselfOpens) {
  meeting_actions::handle_action(queue, urls, join("https://zoom.us/j/5?pwd=s3cr3t"));
  // The probe gets the bare scheme, and just for the client address: the https link is opened
  // without asking.
  EXPECT_EQ(urls.probed(), Candidates{"zoommtg"});
  EXPECT_EQ(urls.opened(), Candidates{"https://zoom.us/j/5?pwd=s3cr3t"});
  EXPECT_EQ(queue.take()[0]["urlHandled"], true);
}

TEST_F(Actions, PlainAndUpperCaseLinksOpenThemselvesWithoutAClient) {
  struct Case {
    const char* link;
    const char* opened;
  };
  const Case cases[] = {
      {"http://zoom.us/j/7", "http://zoom.us/j/7"},
      {"HTTPS://zoom.us/j/7?pwd=x", "https://zoom.us/j/7?pwd=x"},
      {"HTTP://Example.org/Raum", "http://Example.org/Raum"},
  };
  for (const auto& c : cases) {
    // A fresh opener for each row, because opened() collects all addresses. The queue is shared
    // and is emptied by the take in each round.
    desktop::sim::Urls fresh;
    meeting_actions::handle_action(queue, fresh, join(c.link));
    // Just the scheme is put in lower case; "Example.org" keeps its capital. That change is for
    // the opener alone, as the check of the queued link shows.
    EXPECT_EQ(fresh.opened(), Candidates{c.opened}) << c.link;
    auto taken = queue.take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0]["urlHandled"], true) << c.link;
    EXPECT_EQ(taken[0]["url"], c.link) << "the queued action keeps the link as given";
  }
}

TEST_F(Actions, EveryCandidateFailingQueuesUnmarkedAndLogsNoSecret) {
  meeting_test::LogCapture log("app_lib::meeting_actions");
  urls.add_scheme("zoommtg");
  // The address to fail has to be the one built for the client: it carries the number and the
  // password, but not `uname`.
  urls.fail_opening("zoommtg://zoom.us/join?confno=5&pwd=s3cr3t");
  urls.fail_opening("https://zoom.us/j/5?pwd=s3cr3t&uname=Anna");
  meeting_actions::handle_action(queue, urls, join("https://zoom.us/j/5?pwd=s3cr3t&uname=Anna"));
  EXPECT_TRUE(urls.opened().empty());
  auto taken = queue.take();
  ASSERT_EQ(taken.size(), 1u);
  // After a failure the key is missing, not false, so a reader has to allow for its absence.
  EXPECT_FALSE(taken[0].contains("urlHandled"));
  EXPECT_TRUE(log.contains("MEETING-ACTION empfangen: join"));
  // The log names each failed address up to the question mark, which leaves out the password and
  // the name. The loop below holds every captured line to this.
  EXPECT_TRUE(log.contains("MEETING-ACTION: Öffnen fehlgeschlagen (zoommtg://zoom.us/join)"));
  EXPECT_TRUE(log.contains("MEETING-ACTION: Öffnen fehlgeschlagen (https://zoom.us/j/5)"));
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    EXPECT_EQ(line.find('?'), std::string::npos) << line;
  }
}

TEST_F(Actions, OtherActionsAndJoinsWithoutLinkOpenNothing) {
  meeting_actions::handle_action(queue, urls, Json{{"action", "join"}, {"url", nullptr}});
  meeting_actions::handle_action(queue, urls,
                                 Json{{"action", "prepare"}, {"url", "https://zoom.us/j/1"}});
  meeting_actions::handle_action(queue, urls,
                                 Json{{"action", "join"}, {"url", "ftp://zoom.us/j/1"}});
  meeting_actions::handle_action(queue, urls, Json("not an object"));
  EXPECT_TRUE(urls.opened().empty());
  auto taken = queue.take();
  // All four are queued although nothing was opened: a join with a null link, another action that
  // does carry a link, a scheme the opener refuses, and a value that is not an object.
  ASSERT_EQ(taken.size(), 4u);
  EXPECT_EQ(taken[0], (Json{{"action", "join"}, {"url", nullptr}}));
  EXPECT_EQ(taken[3], Json("not an object"));
}

TEST(ActionQueue, KeepsTheNewest20OldestFirst) {
  meeting_actions::MeetingActions queue;
  desktop::sim::Processes procs;
  // The queue holds 20, so the 21st push drops the oldest, n = 1, and leaves 2 to 21.
  for (int i = 1; i <= 21; ++i) queue.push(Json{{"n", i}});
  auto taken = meeting_actions::meeting_actions_take(queue, procs);
  ASSERT_EQ(taken.size(), 20u);
  EXPECT_EQ(taken.front()["n"], 2);
  EXPECT_EQ(taken.back()["n"], 21);
  EXPECT_EQ(meeting_actions::meeting_actions_take(queue, procs), Json::array());
}

// The main window takes the queue only while a user is signed in: what was pressed long before,
// or for a meeting that is over by now, is not carried out at the next sign-in.
TEST(ActionQueue, ActionsExpireWithTheirAgeOrTheirMeeting) {
  using namespace std::chrono_literals;
  meeting_actions::MeetingActions queue;
  // Two clocks are at work: the age of a press is measured on the queue's own clock, the meeting's
  // times are in Unix seconds. Both are fixed here, so the rows can sit one second beside a limit.
  const auto now = meeting_actions::MeetingActions::Clock::now();
  const std::int64_t sec = 1'900'000'000;
  // Presses expire after about 300 seconds, whatever the action: 301 is dropped, 299 is kept.
  queue.push(Json{{"n", 1}, {"action", "dismiss"}}, now - 301s);
  queue.push(Json{{"n", 2}, {"action", "join"}}, now - 299s);
  // A known end decides: one second past it the action goes, while a meeting that ends in 60
  // seconds keeps it.
  queue.push(Json{{"n", 3}, {"action", "join"}, {"startTs", sec - 600}, {"endTs", sec - 1}}, now);
  queue.push(Json{{"n", 4}, {"action", "join"}, {"startTs", sec - 600}, {"endTs", sec + 60}}, now);
  // Without an end the meeting is taken to last an hour from its start: 3601 seconds ago is over,
  // 3599 is not. A null end counts as none.
  queue.push(Json{{"n", 5}, {"action", "join"}, {"startTs", sec - 3601}}, now);
  queue.push(Json{{"n", 6}, {"action", "join"}, {"startTs", sec - 3599}, {"endTs", nullptr}}, now);
  // A start that is not a number is ignored, so just the age of the press counts.
  queue.push(Json{{"n", 7}, {"action", "join"}, {"startTs", "soon"}}, now);
  std::vector<int> kept;
  for (const auto& a : queue.take(now, sec)) kept.push_back(a["n"].get<int>());
  EXPECT_EQ(kept, (std::vector<int>{2, 4, 6, 7}));
}

// A join pressed while signed out waits for the sign-in; its call may have ended by then. A press
// while the main window takes the queue is the user's answer to a prompt on screen: it is always
// carried out.
TEST(ActionQueue, AJoinOfADetectedCallThatEndedWhileItWaitedIsDropped) {
  using namespace std::chrono_literals;
  using Clock = meeting_actions::MeetingActions::Clock;
  // The join names process 71 as the one recording. The reminder has no process to look for, so it
  // has to survive every row.
  const Json join{{"action", "join"}, {"provider", "zoom"}, {"micPids", {71}}};
  const Json reminder{{"action", "join"}, {"provider", "zoom"}, {"micPids", Json::array()}};
  struct Case {
    const char* name;
    std::optional<std::chrono::seconds> last_take;  // before the press; none: never taken
    bool call_capturing;
    bool unreadable;
    bool kept;
  };
  // Takes 2 and 9 seconds before the press count as a main window at work, and the join is kept
  // even if the call is over. After 60 seconds, or without any take, the process list decides.
  const Case cases[] = {
      {"signed out, call on", std::nullopt, true, false, true},
      {"signed out, call over", std::nullopt, false, false, false},
      {"signed out, list unreadable", std::nullopt, false, true, true},
      {"signed in, call on", 2s, true, false, true},
      {"signed in, call over", 2s, false, false, true},
      {"signed in under load, call over", 9s, false, false, true},
      {"takes stopped long ago, call over", 60s, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop::sim::Processes procs;
    meeting_test::LogCapture log("app_lib::meeting_actions");
    meeting_actions::MeetingActions queue;
    const auto pressed = Clock::now();
    if (c.last_take) {
      // This early take finds nothing; it is there to leave its time in the queue.
      EXPECT_TRUE(queue.take(pressed - *c.last_take).empty());
    }
    if (c.unreadable) {
      // A list that cannot be read does not prove that the call has ended, so the join is kept.
      procs.set_unreadable();
    } else if (c.call_capturing) {
      procs.set({desktop::sim::Processes::capturing(71, "us.zoom.xos")});
    } else {
      // The list is readable and not empty, but process 71 is missing from it, which is what marks
      // the call as over.
      procs.set({desktop::sim::Processes::capturing(72, "com.google.Chrome")});  // another app
    }
    queue.push(join, pressed);
    queue.push(reminder, pressed);
    auto taken = meeting_actions::meeting_actions_take(queue, procs);
    ASSERT_EQ(taken.size(), c.kept ? 2u : 1u);
    EXPECT_EQ(taken.back(), reminder);
    // The log line must appear exactly when the join was dropped, so a kept join is also checked
    // for not being reported.
    EXPECT_EQ(log.contains("MEETING-ACTION verfallen: join (zoom-Call beendet) — keine Aufnahme"),
              !c.kept);
  }
}

TEST(ActionListener, EventPayloadsAreQueuedAndUnreadableOnesDropped) {
  desktop::sim::Rig rig;
  meeting_test::MeetingApp m(rig.platform());
  m.t.check_events_against_list = false;  // payloads a page does not send, on purpose
  meeting_test::LogCapture log("app_lib::meeting_actions");
  meeting_actions::register_listener(m.t.app, m.actions, m.watch->platform->urls);
  EXPECT_TRUE(log.contains("MEETING-ACTION Listener registriert"));
  // A payload that is a string is parsed as JSON text. This one fails, is logged and does not
  // reach the queue, as the count of two at the end confirms.
  m.t.app.emit("meeting-toast-action", Json("{not json"));
  EXPECT_TRUE(log.contains("MEETING-ACTION: Payload unlesbar: "));
  m.t.app.emit("meeting-toast-action", Json(R"({"action":"dismiss"})"));
  // Handling may go on after emit() returns. Waiting for the first action before sending the
  // second keeps their order in the queue certain.
  ASSERT_TRUE(
      meeting_test::eventually([&] { return log.contains("MEETING-ACTION empfangen: dismiss"); }));
  // A payload may also be the object itself, without being wrapped in a string.
  m.t.app.emit("meeting-toast-action", Json{{"action", "snooze"}, {"fireAtSec", 5}});
  std::vector<Json> taken;
  // Each take empties the queue, so the polls gather in `taken` what arrived in between.
  ASSERT_TRUE(meeting_test::eventually([&] {
    for (auto& a : m.actions->take()) taken.push_back(std::move(a));
    return taken.size() >= 2;
  }));
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0]["action"], "dismiss");
  EXPECT_EQ(taken[1]["fireAtSec"], 5);
}

}  // namespace
