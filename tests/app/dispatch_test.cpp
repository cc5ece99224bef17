#include "app/commands.hpp"
#include "platform/mic_auth/sim/sim.hpp"
#include "recording/recording_state.hpp"
#include "support/log_capture.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "support/eventually.hpp"
#include <set>

using commands::Answer;
using commands::Args;
using commands::Json;
using shell::headless::TestApp;

namespace {

// Bodies of "hold" wait for this; `held` counts those that have begun.
std::shared_future<void> g_release;
std::atomic<int> g_held{0};

// A small table with one row of each shape the real table uses.
std::vector<commands::Row> rows() {
  std::vector<commands::Row> t;
  t.push_back({"hold", true,
               [](shell::AppHandle&, const Args&) -> Answer {
                 ++g_held;
                 g_release.wait();
                 return Json(true);
               },
               true});
  t.push_back({"quick", true, [](shell::AppHandle&, const Args&) -> Answer { return Json(1); }});
  t.push_back({"echo_title", false, [](shell::AppHandle&, const Args& a) -> Answer {
                 auto title = a.required<std::string>("title");
                 if (!title) return std::unexpected(title.error());
                 return Json(*title);
               }});
  t.push_back({"tail", false, [](shell::AppHandle&, const Args& a) -> Answer {
                 auto max = a.optional<std::uint64_t>("maxBytes");
                 if (!max) return std::unexpected(max.error());
                 return *max ? Json(**max) : Json("default");
               }});
  t.push_back({"watch", false, [](shell::AppHandle&, const Args& a) -> Answer {
                 auto provider = a.required<std::string>("provider");
                 if (!provider) return std::unexpected(provider.error());
                 auto pids = a.optional<std::vector<std::uint32_t>>("micPids");
                 if (!pids) return std::unexpected(pids.error());
                 return Json(*pids ? (*pids)->size() : 0);
               }});
  t.push_back({"slow_height", true, [](shell::AppHandle&, const Args& a) -> Answer {
                 auto h = a.required<double>("height");
                 if (!h) return std::unexpected(h.error());
                 return Json(*h * 2);
               }});
  t.push_back({"fails", false, [](shell::AppHandle&, const Args&) -> Answer {
                 return std::unexpected(std::string("Aufnahme läuft nicht"));
               }});
  t.push_back({"throws", true, [](shell::AppHandle&, const Args&) -> Answer {
                 throw std::runtime_error("boom");
               }});
  return t;
}

class Dispatch : public ::testing::Test {
 protected:
  TestApp t{[](shell::Builder& b) {
    b.dispatcher([](shell::AppHandle& app, shell::Invoke& call) {
      static const auto table = rows();
      return commands::dispatch(table, app, call);
    });
  }};
  void SetUp() override { t.start(); }
  void TearDown() override { t.stop(); }
};

TEST_F(Dispatch, Calls) {
  struct Case {
    const char* name;
    const char* command;
    Json args;
    bool ok;
    Json value;         // the result, or a text the error must contain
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
  };
  for (const auto& c : cases) {
    auto r = t.invoke("main", c.command, c.args);
    ASSERT_EQ(r.ok, c.ok) << c.name << ": " << r.value.dump();
    if (c.ok) {
      EXPECT_EQ(r.value, c.value) << c.name;
    } else {
      EXPECT_NE(r.error().find(c.value.get<std::string>()), std::string::npos)
          << c.name << ": " << r.error();
    }
  }
}

// What a command throws is answered and also logged, with its type: the page shows only the text.
TEST_F(Dispatch, AThrowingCommandIsLogged) {
  test_support::LogCapture log({"app_lib::commands"});
  auto r = t.invoke("main", "throws");
  EXPECT_EQ(r.error(), "boom");
  EXPECT_TRUE(log.has("command throws threw: boom (std::runtime_error)")) << ::testing::PrintToString(log.lines());
}

TEST_F(Dispatch, WaitingCommandsLeaveTheWorkersFree) {
  // More waiting commands than the run time has workers (uploads, retries, a voice sample):
  // all of them run, and a quick command is still answered meanwhile.
  std::promise<void> release;
  g_release = release.get_future().share();
  g_held = 0;
  const int n = static_cast<int>(std::max(4u, std::thread::hardware_concurrency())) + 2;
  std::vector<std::future<shell::headless::Answer>> held;
  for (int i = 0; i < n; ++i)
    held.push_back(std::async(std::launch::async, [this] { return t.invoke("main", "hold"); }));
  EXPECT_TRUE(test_support::eventually([&] { return g_held.load() == n; }));
  auto quick = std::async(std::launch::async, [this] { return t.invoke("main", "quick"); });
  ASSERT_EQ(quick.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(quick.get().value, 1);
  release.set_value();
  for (auto& h : held) EXPECT_TRUE(h.get().ok);
}

TEST_F(Dispatch, NamesMatchExactly) {
  for (const char* name : {"Echo_title", "echo_title ", "echo", "ECHO_TITLE"}) {
    auto r = t.invoke("main", name, {{"title", "x"}});
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.error(), shell::not_found_error(name)) << name;
  }
}

// The pages keep the list of native command names (web/src/shell/native-commands.json); the web
// tests check the pages' wrappers against it, this one the assembled table.
TEST(CommandTable, HasEveryCommandOfThePagesListOnce) {
  std::ifstream in(MARLIX_NATIVE_COMMANDS);
  ASSERT_TRUE(in) << MARLIX_NATIVE_COMMANDS;
  const auto listed = Json::parse(in).get<std::vector<std::string>>();
  std::vector<std::string> names;
  for (const auto& row : commands::table({})) names.emplace_back(row.name);
  const std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size()) << "a command is in the table twice";
  EXPECT_EQ(unique, std::set<std::string>(listed.begin(), listed.end()));
}

// The permission rows ask the authorisation of the recording state they were built on.
TEST(CommandTable, PermissionRowsAnswer) {
  auto mic = std::make_shared<platform::mic_auth::sim::ScriptedMicAuth>();
  commands::Subsystems parts;
  parts.recording = std::make_shared<recording_state::RecordingState>(nullptr, recording_state::UserSettings{}, mic);
  TestApp t([&](shell::Builder& b) { b.dispatcher(commands::dispatcher(commands::table(parts))); });
  t.start();
  auto check = t.invoke("main", "rec_check_mic_permission");
  ASSERT_TRUE(check.ok);
  EXPECT_EQ(check.value, "notapplicable");
  mic->state = permissions::MicPermission::Denied;
  EXPECT_EQ(t.invoke("main", "rec_check_mic_permission").value, "denied");
  auto req = t.invoke("main", "rec_request_mic_permission");
  ASSERT_TRUE(req.ok);
  EXPECT_TRUE(req.value.is_null());
  EXPECT_EQ(mic->requests, 1);
  t.stop();
}

// The program's own authorisation: Linux asks for none.
TEST(MicAuth, TheSystemsAuthorisationIsNotApplicable) {
  auto mic = platform::mic_auth::system_mic_auth();
  EXPECT_EQ(mic->status(), permissions::MicPermission::NotApplicable);
  mic->request();
  EXPECT_EQ(mic->status(), permissions::MicPermission::NotApplicable);
}

}  // namespace
