/*
 * Sends named calls with JSON arguments through a headless shell to command tables and checks the
 * answers. A small table built here covers argument reading, errors, thrown exceptions and
 * blocking bodies; the program's own tables are compared with the pages' JSON lists, and its
 * permission rows run against a scripted microphone authorisation. In the fixture a call goes from
 * t.invoke through the dispatcher lambda to commands::dispatch, and the body's Answer comes back
 * as the result. The blocking test shares g_release and g_held with the "hold" body, so both must
 * be set before the first "hold" call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "app/commands.hpp"
#include "platform/mic_auth/sim/sim.hpp"
#include "recording/recording_state.hpp"
#include "shell/ipc.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/test_app.hpp"

using commands::Answer;
using commands::Args;
using commands::Json;
using commands::Need;
using shell::headless::TestApp;

namespace {

// Bodies of "hold" wait for this; `held` counts those that have begun.
std::shared_future<void> g_release;
// Bodies on different threads count here while the test thread polls, hence atomic.
std::atomic<int> g_held{0};

// A small table with one row of each shape the real table uses.
std::vector<commands::Row> rows() {
  // Rows given as a braced list fill the Row fields directly; the others go through commands::sync
  // or commands::async, most of them with the keys their body may read.
  std::vector<commands::Row> t;
  t.push_back({"hold", true,
               [](shell::AppHandle&, const Args&) -> Answer {
                 // Counted before the wait: the test takes g_held == n as proof that n bodies are
                 // inside at once, which could not come true if the count followed the wait.
                 ++g_held;
                 // A shared_future lets many bodies wait for one set_value. A default-constructed
                 // one has no state to wait on, so the test must assign g_release before it calls
                 // "hold".
                 g_release.wait();
                 return Json(true);
               },
               true});
  t.push_back({"quick", true, [](shell::AppHandle&, const Args&) -> Answer { return Json(1); }});
  t.push_back(commands::sync("echo_title", {{"title", Need::required}},
                             [](shell::AppHandle&, const Args& a) -> Answer {
                               auto title = a.required<std::string>("title");
                               // The error of the read is already the text to answer, so it is
                               // passed on as it stands.
                               if (!title) return std::unexpected(title.error());
                               return Json(*title);
                             }));
  t.push_back(commands::sync("tail", {{"maxBytes", Need::optional}},
                             [](shell::AppHandle&, const Args& a) -> Answer {
                               // Two layers come back: the outer tells whether the value could be
                               // read (-1 fails there, as the type is unsigned), the inner whether
                               // there is one. Absent and null both end as "default", 100 ends as
                               // 100.
                               auto max = a.optional<std::uint64_t>("maxBytes");
                               if (!max) return std::unexpected(max.error());
                               return *max ? Json(**max) : Json("default");
                             }));
  t.push_back(commands::sync("watch", {{"provider", Need::required}, {"micPids", Need::optional}},
                             [](shell::AppHandle&, const Args& a) -> Answer {
                               auto provider = a.required<std::string>("provider");
                               if (!provider) return std::unexpected(provider.error());
                               // The provider is read before this, so a call that lacks it fails
                               // on that key even when its micPids are fine.
                               auto pids = a.optional<std::vector<std::uint32_t>>("micPids");
                               if (!pids) return std::unexpected(pids.error());
                               // Answers the number of pids, not the list: {1, 2} gives 2, an
                               // absent list gives 0.
                               return Json(*pids ? (*pids)->size() : 0);
                             }));
  t.push_back(commands::async("slow_height", {{"height", Need::required}},
                              [](shell::AppHandle&, const Args& a) -> Answer {
                                auto h = a.required<double>("height");
                                if (!h) return std::unexpected(h.error());
                                // Doubling shows that the body worked on the parsed number: 21.5
                                // gives 43.0, which is exact in binary, so the comparison needs no
                                // tolerance.
                                return Json(*h * 2);
                              }));
  // Rows whose bodies read keys other than they name: every such read answers an error.
  t.push_back(commands::sync("reads_unnamed", {{"title", Need::required}},
                             [](shell::AppHandle&, const Args& a) -> Answer {
                               // The case in Calls does send a subtitle, so the refusal comes from
                               // the row's key list and not from an absent key.
                               auto other = a.optional<std::string>("subtitle");
                               if (!other) return std::unexpected(other.error());
                               return Json(true);
                             }));
  t.push_back(commands::sync("reads_optional_as_required", {{"title", Need::optional}},
                             [](shell::AppHandle&, const Args& a) -> Answer {
                               // The case sends a title, so the value is there; what fails is the
                               // difference between Need::optional in the row and required here.
                               auto title = a.required<std::string>("title");
                               if (!title) return std::unexpected(title.error());
                               return Json(*title);
                             }));
  t.push_back(commands::async("reads_required_as_optional", {{"title", Need::required}},
                              [](shell::AppHandle&, const Args& a) -> Answer {
                                auto title = a.optional<std::string>("title");
                                if (!title) return std::unexpected(title.error());
                                return Json(title->value_or("none"));
                              }));
  // Without a key list the row allows no reads at all, so even this optional read is refused.
  t.push_back(commands::sync("names_none", [](shell::AppHandle&, const Args& a) -> Answer {
    auto title = a.optional<std::string>("title");
    if (!title) return std::unexpected(title.error());
    return Json(true);
  }));
  t.push_back({"fails", false, [](shell::AppHandle&, const Args&) -> Answer {
                 // The umlaut has to come through as the same UTF-8 bytes, or the search in Calls
                 // would not find the text.
                 return std::unexpected(std::string("Aufnahme läuft nicht"));
               }});
  // Nothing is caught in the body: the exception leaves it, and the caller has to turn it into an
  // answer, or the invoke would get none.
  t.push_back({"throws", true,
               [](shell::AppHandle&, const Args&) -> Answer { throw std::runtime_error("boom"); }});
  return t;
}

// Gives each test an app of its own, with the table above behind its dispatcher.
class Dispatch : public ::testing::Test {
 protected:
  TestApp t{[](shell::Builder& b) {
    b.dispatcher([](shell::AppHandle& app, shell::Invoke& call) {
      // Built at the first call and then shared by later calls and later fixtures; the
      // initialisation of a function-local static is thread-safe.
      static const auto table = rows();
      return commands::dispatch(table, app, call);
    });
  }};
  void SetUp() override { t.start(); }
  // gtest runs this after a failed ASSERT too, so the app is also stopped then.
  void TearDown() override { t.stop(); }
};

// One app answers the cases in turn, so a body that fails or throws must leave the dispatcher fit
// for the cases after it.
TEST_F(Dispatch, Calls) {
  struct Case {
    const char* name;
    const char* command;
    Json args;
    bool ok;
    Json value;  // the result, or a text the error must contain
  };
  const std::vector<Case> cases = {
      {"sync result", "echo_title", {{"title", "Weekly"}}, true, "Weekly"},
      {"missing key names command and key", "echo_title", Json::object(), false, "title"},
      {"null counts as missing", "echo_title", {{"title", nullptr}}, false, "title"},
      {"wrong type", "echo_title", {{"title", 5}}, false, "echo_title"},
      {"optional absent", "tail", Json::object(), true, "default"},
      {"optional null", "tail", {{"maxBytes", nullptr}}, true, "default"},
      {"optional given", "tail", {{"maxBytes", 100}}, true, 100},
      {"optional negative", "tail", {{"maxBytes", -1}}, false, "maxBytes"},
      {"optional list absent", "watch", {{"provider", "zoom"}}, true, 0},
      {"optional list given", "watch", {{"provider", "zoom"}, {"micPids", {1, 2}}}, true, 2},
      {"required without optional", "watch", {{"micPids", {1}}}, false, "provider"},
      {"list of wrong type", "watch", {{"provider", "zoom"}, {"micPids", "x"}}, false, "micPids"},
      {"async result", "slow_height", {{"height", 21.5}}, true, 43.0},
      {"async argument error", "slow_height", {{"height", "tall"}}, false, "height"},
      {"body message", "fails", Json::object(), false, "Aufnahme läuft nicht"},
      {"a throwing body still answers", "throws", Json::object(), false, "boom"},
      // A body reads only what its row names, the way the row names it, whatever the call sends.
      {"a key the row does not name",
       "reads_unnamed",
       {{"title", "x"}, {"subtitle", "y"}},
       false,
       "invalid args `subtitle` for command `reads_unnamed`: not a key of this command"},
      {"an optional key read as required",
       "reads_optional_as_required",
       {{"title", "x"}},
       false,
       "`title` for command `reads_optional_as_required`: read as required"},
      {"a required key read as optional",
       "reads_required_as_optional",
       {{"title", "x"}},
       false,
       "`title` for command `reads_required_as_optional`: read as optional"},
      {"a row that names no key reads none",
       "names_none",
       {{"title", "x"}},
       false,
       "not a key of this command"},
  };
  for (const auto& c : cases) {
    auto r = t.invoke("main", c.command, c.args);
    // ASSERT, because the lines below read the result by the outcome the case expects: error()
    // belongs to a failed call. The first mismatch ends the loop.
    ASSERT_EQ(r.ok, c.ok) << c.name << ": " << r.value.dump();
    if (c.ok) {
      EXPECT_EQ(r.value, c.value) << c.name;
    } else {
      // A search and not a comparison: "wrong type" needs just the command's name somewhere in the
      // error, while the longer texts pin nearly the whole message.
      EXPECT_NE(r.error().find(c.value.get<std::string>()), std::string::npos)
          << c.name << ": " << r.error();
    }
  }
}

// What a command throws is answered and also logged, with its type: the page shows only the text.
TEST_F(Dispatch, AThrowingCommandIsLogged) {
  // Created before the call, so that it is listening when the line is written.
  test_support::LogCapture log({"app_lib::commands"});
  auto r = t.invoke("main", "throws");
  // Compared as a whole, unlike in Calls: the exception's type belongs in the log line and must
  // not slip into the answer.
  EXPECT_EQ(r.error(), "boom");
  EXPECT_TRUE(log.has("command throws threw: boom (std::runtime_error)"))
      << ::testing::PrintToString(log.lines());
}

TEST_F(Dispatch, WaitingCommandsLeaveTheWorkersFree) {
  // More waiting commands than the run time has workers (uploads, retries, a voice sample):
  // all of them run, and a quick command is still answered meanwhile.
  std::promise<void> release;
  // A promise can be fulfilled once, so the test makes a new pair and puts it in place before a
  // "hold" call starts.
  g_release = release.get_future().share();
  g_held = 0;
  // hardware_concurrency() may answer 0 when the number is unknown. The lower bound of 4 then
  // gives n = 6; 16 threads give n = 18.
  const int n = static_cast<int>(std::max(4u, std::thread::hardware_concurrency())) + 2;
  std::vector<std::future<shell::headless::Answer>> held;
  // invoke returns with the answer, so each waiting call needs its own thread. std::launch::async
  // forces one; the default policy could put the call off until get(), and g_held would never
  // reach n.
  for (int i = 0; i < n; ++i)
    held.push_back(std::async(std::launch::async, [this] { return t.invoke("main", "hold"); }));
  EXPECT_TRUE(test_support::eventually([&] { return g_held.load() == n; }));
  // Also on a thread, so that wait_for can limit the wait: with no worker left, a direct invoke
  // would block the test itself.
  auto quick = std::async(std::launch::async, [this] { return t.invoke("main", "quick"); });
  ASSERT_EQ(quick.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(quick.get().value, 1);
  // Released only now, since the quick answer has to arrive while the n bodies still wait.
  release.set_value();
  for (auto& h : held) EXPECT_TRUE(h.get().ok);
}

// Tries other letter case, a trailing space and a mere prefix. The arguments suit echo_title, so a
// looser match would answer ok and be noticed.
TEST_F(Dispatch, NamesMatchExactly) {
  for (const char* name : {"Echo_title", "echo_title ", "echo", "ECHO_TITLE"}) {
    auto r = t.invoke("main", name, {{"title", "x"}});
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.error(), shell::not_found_error(name)) << name;
  }
}

// The pages keep the list of native commands with the argument keys of each
// (web/src/shell/native-commands.json: name → {key: "required" | "optional"}), and the list of the
// shell's own service commands beside it (service-commands.json, the same shape); the web tests
// check the pages' contract against them, these the tables: the same commands, each row naming
// the same keys with the same need.
template <class Rows>
void expect_rows_as_listed(const char* list, const Rows& table) {
  std::ifstream in(list);
  ASSERT_TRUE(in) << list;
  const auto listed = Json::parse(in);
  ASSERT_TRUE(listed.is_object());
  // Both sides become maps from command to key to need, so that one comparison covers names and
  // needs whatever order they were written in.
  std::map<std::string, std::map<std::string, std::string>> rows;
  // Counted apart because the map merges equal names: ten rows with one name used twice count 10
  // here but leave 9 entries.
  std::size_t count = 0;
  for (const auto& row : table) {
    ++count;
    // Creates the entry even for a row without keys, which then has to match an empty object in
    // the list.
    auto& keys = rows[std::string(row.name)];
    for (const auto& k : row.keys) {
      // emplace keeps the first entry and answers false for a key already there, so a repeated key
      // is noticed even when its need differs.
      const bool fresh =
          keys.emplace(std::string(k.name), k.need == Need::required ? "required" : "optional")
              .second;
      EXPECT_TRUE(fresh) << row.name << " names " << k.name << " twice";
    }
  }
  EXPECT_EQ(rows.size(), count) << "a command is in the table twice";
  const auto pages = listed.get<std::map<std::string, std::map<std::string, std::string>>>();
  // The names of both sides together, so that a command lacking on either side is reported by its
  // name.
  std::set<std::string> names;
  for (const auto& [name, _] : rows) names.insert(name);
  for (const auto& [name, _] : pages) names.insert(name);
  for (const auto& name : names) {
    EXPECT_TRUE(rows.contains(name)) << name << " is in the pages' list, not in the table";
    EXPECT_TRUE(pages.contains(name)) << name << " is in the table, not in the pages' list";
    // at() throws for an absent name, which would end the test before the remaining names are
    // compared.
    if (rows.contains(name) && pages.contains(name)) {
      EXPECT_EQ(rows.at(name), pages.at(name))
          << "the keys of " << name << ": the row's, the list's";
    }
  }
}

TEST(CommandTable, HasEveryCommandAndKeyOfThePagesListOnce) {
  // Empty subsystems are enough: only names and keys are read, no body runs.
  expect_rows_as_listed(MARLIX_NATIVE_COMMANDS, commands::table({}));
}

TEST(ServiceTable, HasEveryCommandAndKeyOfThePagesListOnce) {
  expect_rows_as_listed(MARLIX_SERVICE_COMMANDS, shell::ipc::service_rows());
}

// The permission rows ask the authorisation of the recording state they were built on.
TEST(CommandTable, PermissionRowsAnswer) {
  // Held here as well as by the recording state, so that the test can change its answer and count
  // its requests behind the rows.
  auto mic = std::make_shared<platform::mic_auth::sim::ScriptedMicAuth>();
  commands::Subsystems parts;
  parts.recording = std::make_shared<recording_state::RecordingState>(
      nullptr, recording_state::UserSettings{}, mic);
  TestApp t([&](shell::Builder& b) { b.dispatcher(commands::dispatcher(commands::table(parts))); });
  t.start();
  auto check = t.invoke("main", "rec_check_mic_permission");
  ASSERT_TRUE(check.ok);
  EXPECT_EQ(check.value, "notapplicable");
  // Changed after the table was built and asked once: the next answer shows that the row asks for
  // the status at each call instead of keeping it.
  mic->state = permissions::MicPermission::Denied;
  EXPECT_EQ(t.invoke("main", "rec_check_mic_permission").value, "denied");
  auto req = t.invoke("main", "rec_request_mic_permission");
  ASSERT_TRUE(req.ok);
  // The request answers null and not a decision; the counter shows that it was passed on exactly
  // once.
  EXPECT_TRUE(req.value.is_null());
  EXPECT_EQ(mic->requests, 1);
  t.stop();
}

// The program's own authorisation: Linux asks for none.
TEST(MicAuth, TheSystemsAuthorisationIsNotApplicable) {
  auto mic = platform::mic_auth::system_mic_auth();
  EXPECT_EQ(mic->status(), permissions::MicPermission::NotApplicable);
  // The request must change nothing here, so the status is asked again after it.
  mic->request();
  EXPECT_EQ(mic->status(), permissions::MicPermission::NotApplicable);
}

}  // namespace
