// The GTK backend with real WebKit pages (run under Xvfb): a page loads from our scheme, its
// calls round-trip, native events reach it, a frame cannot call, no window shows a foreign
// page, and a page cannot move its window to another origin.
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/process_umask.hpp"
#include "platform/desktop/linux/urls_gio.hpp"
#include "shell/app.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/glib_log.hpp"
#include "shell/gtk/render_policy.hpp"
#include "shell/gtk/services.hpp"
#include "shell/gtk/single_instance.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/test_app.hpp"

// X11 last: its macros (Success, None) clash with the headers above.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

using namespace shell;

namespace {

const char* kIndex = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>t</title></head>
<body><iframe id="f" src="data:text/html,%3Cscript%3E
var r = {bridge: typeof window.__MARLIX__};
try {
  window.webkit.messageHandlers.marlix.postMessage({s: 'guess', cmd: 'report', args: {what: 'frame-call'}})
    .then(function () { r.post = 'accepted'; parent.postMessage(JSON.stringify(r), '*'); },
          function (e) { r.post = String(e && e.message || e); parent.postMessage(JSON.stringify(r), '*'); });
} catch (e) { r.post = 'no handler'; parent.postMessage(JSON.stringify(r), '*'); }
%3C/script%3E"></iframe>
<script>
  var M = window.__MARLIX__;
  function report(what, value) { return M.invoke("report", {what: what, value: value}); }
  window.addEventListener("message", function (e) { report("frame", JSON.parse(e.data)); });
  M.listen("ping", function (e) { report("ping", e.payload); });
  M.listen("still-ours", function (e) { report("still-ours", location.href); });
  M.invoke("echo", {x: 1, text: "äöü"}).then(function (v) { report("echo", v); });
  M.invoke("nope").catch(function (e) { report("unknown", typeof e === "string" ? e : "not a string"); });
  report("shape", {enumerable: Object.keys(window).indexOf("__MARLIX__") >= 0,
                   frozen: Object.isFrozen(M), label: M.windowLabel});
  report("ready", null);
</script></body></html>)HTML";

// The fixtures' pages keep their scripts inline (and a frame as a data address); a policy file of
// their own lets them run. The export's policy allows only script files of its own.
const std::pair<const std::string, std::string> kInlinePagesPolicy{
    "/content-security-policy.json", R"({"page": "default-src 'self' data: 'unsafe-inline'"})"};

struct PollLog {
  test_support::LogCapture* log;
  AppHandle app;
};

// WebKit hands page messages over without their key order (it differs with the rendering);
// compare objects as sets of keys.
nlohmann::json unordered(const Json& j) { return nlohmann::json(j); }

// Runs the loop; a guard ends it with code 2 after 90 s, so a broken page cannot hang the suite.
int run_guarded(AppHandle& app) {
  guint guard = g_timeout_add_seconds(
      90,
      [](gpointer p) -> gboolean {
        static_cast<AppHandle*>(p)->exit(2);
        return G_SOURCE_REMOVE;
      },
      &app);
  int code = shell::run(app, {});
  g_source_remove(guard);
  return code;
}

// Builds the application on the GTK backend, with its single-instance socket under `root`, and
// runs it guarded; -1 when it cannot be built.
int build_and_run(Builder& b, const Context& ctx, const std::filesystem::path& root) {
  gtk::Options opts;
  opts.instance_socket = (root / "instance").string();
  auto built = b.build(ctx, gtk::make_backend(opts));
  EXPECT_TRUE(built);
  if (!built) return -1;
  AppHandle app = *built;
  return run_guarded(app);
}

}  // namespace

// A link opened outside goes to the user's default application with the desktop's startup token
// in its environment: what lets the window manager bring that application's window to the front.
// The pages' links and the meeting join links alike; the application gets the file mode mask the
// program was started with, not the private one of the program's own files.
// First of the file: GIO reads the application folders once a process.
TEST(GtkShell, OpenedLinkCarriesTheStartupTokenAndTheUsersMask) {
  namespace fs = std::filesystem;
  const auto root = fs::temp_directory_path() / ("marlix-gtk-open-" + std::to_string(::getpid()));
  fs::create_directories(root / "data/applications");
  fs::create_directories(root / "config");
  const auto seen = root / "env.txt";
  std::ofstream(root / "data/applications/marlixtest.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nStartupNotify=true\n"
      << "Exec=sh -c \"{ env; echo UMASK=$(umask); } > " << seen.string() << ".part && mv "
      << seen.string() << ".part " << seen.string()
      << "\" %u\nMimeType=x-scheme-handler/marlixtest;\n";
  std::ofstream(root / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/marlixtest=marlixtest.desktop\n";
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* v : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
    const char* old = std::getenv(v);
    saved[v] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (root / "config").c_str(), 1);
  // Started by a user whose files others may read; the program itself keeps its own private.
  const mode_t was = ::umask(022);
  process_umask::make_private();

  headless::FixtureAssets assets(
      std::map<std::string, std::string>{{"/index.html", "<!doctype html>"}});
  Context ctx = headless::test_context();
  ctx.assets = &assets.table();
  Services services;
  services.opener = gtk::make_gio_opener();
  // As the program wires it: join links go through the opener.
  desktop::GioUrlHandler join_links(
      std::chrono::milliseconds(20000),
      [opener = services.opener](const std::string& url) { return opener->open_url(url); });
  struct Launched {
    std::string how;
    std::expected<void, std::string> opened = std::unexpected(std::string("not called"));
    std::string env;
  };
  std::vector<Launched> launched(2);
  launched[0].how = "a page's link";
  launched[1].how = "a join link";
  std::atomic<bool> done{false};
  AppHandle held;  // released on this thread, after the loop
  Builder b;
  b.services(services)
      .paths(Paths{root / "config", root / "data", root / "cache", root / "logs", root})
      .setup([&](AppHandle& app) -> Result {
        held = app;
        // As a clicked link and a join link are opened: from the blocking pool.
        app.spawn_blocking([&, opener = services.opener] {
          for (auto& l : launched) {
            std::error_code ec;
            fs::remove(seen, ec);
            l.opened = l.how == "a join link" ? join_links.open("marlixtest://join?id=2")
                                              : opener->open_url("marlixtest://join?id=1");
            for (int i = 0; l.opened && i < 200 && !fs::exists(seen); ++i)
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::ifstream in(seen);
            l.env.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
          }
          done = true;
        });
        g_timeout_add(
            50,
            [](gpointer p) -> gboolean {
              auto* env = static_cast<std::pair<std::atomic<bool>*, AppHandle*>*>(p);
              if (!*env->first) return G_SOURCE_CONTINUE;
              env->second->exit(0);
              delete env;
              return G_SOURCE_REMOVE;
            },
            new std::pair<std::atomic<bool>*, AppHandle*>(&done, &held));
        return {};
      });
  EXPECT_EQ(build_and_run(b, ctx, root), 0);
  for (const auto& l : launched) {
    EXPECT_TRUE(l.opened) << l.how << ": " << l.opened.error();
    std::map<std::string, std::string> vars;
    std::istringstream lines(l.env);
    for (std::string line; std::getline(lines, line);)
      if (auto eq = line.find('='); eq != std::string::npos)
        vars[line.substr(0, eq)] = line.substr(eq + 1);
    EXPECT_FALSE(vars["DESKTOP_STARTUP_ID"].empty()) << l.how << ":\n" << l.env;
    EXPECT_EQ(vars["UMASK"], "0022") << l.how;
  }
  held = AppHandle();
  ::umask(was);
  for (const auto& [name, value] : saved)
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  std::error_code ec;
  fs::remove_all(root, ec);
}

TEST(GtkShell, PagesBridgeAndEvents) {
  headless::FixtureAssets assets(
      std::map<std::string, std::string>{{"/index.html", kIndex}, kInlinePagesPolicy});
  // A foreign server on this machine: no navigation of ours may ever reach it.
  httplib::Server foreign_server;
  std::atomic<int> foreign_hits{0};
  int foreign_port = foreign_server.bind_to_any_port("127.0.0.1");
  foreign_server.Get(".*", [&](const httplib::Request&, httplib::Response& r) {
    ++foreign_hits;
    r.set_content(
        "<!doctype html><script>window.webkit.messageHandlers.marlix.postMessage("
        "{s: 'x', cmd: 'report', args: {what: 'foreign-call'}});</script>",
        "text/html");
  });
  std::thread foreign_thread([&] { foreign_server.listen_after_bind(); });
  const std::string foreign_url = "http://127.0.0.1:" + std::to_string(foreign_port);
  test_support::LogCapture log({"app_lib::shell"});
  auto root =
      std::filesystem::temp_directory_path() / ("marlix-gtk-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);

  Context ctx = headless::test_context();
  ctx.package.identifier = "com.tannerby.marlix.test";
  ctx.windows[0].width = 800;
  ctx.windows[0].height = 600;
  ctx.assets = &assets.table();
  ctx.capability.windows = {"main"};

  std::mutex mu;
  std::map<std::string, Json> got;
  std::vector<std::string> commands;
  Paths paths{root / "config", root / "data", root / "cache", root / "data/logs", root};

  auto maybe_done = [&](AppHandle& app) {
    if (got.contains("echo") && got.contains("ping") && got.contains("frame") &&
        got.contains("still-ours") && got.contains("unknown") && got.contains("shape"))
      app.exit(0);
  };
  Builder b;
  b.paths(paths).dispatcher([&](AppHandle& app, Invoke& inv) {
    std::lock_guard lock(mu);
    commands.push_back(inv.window_label() + ":" + inv.command());
    if (inv.command() == "echo") {
      inv.resolve(inv.args());
      return true;
    }
    if (inv.command() != "report") return false;
    std::string what = inv.args().value("what", "");
    got[what] = inv.args().contains("value") ? inv.args()["value"] : Json();
    inv.resolve(nullptr);
    if (what == "ready") {
      app.emit("ping", Json{{"n", 42}});
      for (std::string url : {foreign_url + "/window", std::string("https://example.com/")}) {
        WindowConfig foreign;
        foreign.label = "foreign";
        foreign.url = url;
        foreign.visible = false;
        auto w = app.create_window(foreign);
        EXPECT_FALSE(w) << url;
        if (!w) {
          EXPECT_NE(w.error().find("own pages"), std::string::npos);
        }
      }
      // A script moves the page away and tries a popup: the page stays; once the move is
      // refused it still answers events, and the foreign server never saw a request.
      (void)app.window("main")->eval("location.href = '" + foreign_url + "/moved'; window.open('" +
                                     foreign_url + "/popup');");
      g_timeout_add(
          50,
          [](gpointer p) -> gboolean {
            auto* poll = static_cast<PollLog*>(p);
            if (!poll->log->contains("navigation refused")) return G_SOURCE_CONTINUE;
            poll->app.emit("still-ours", nullptr);
            delete poll;
            return G_SOURCE_REMOVE;
          },
          new PollLog{&log, app});
    }
    maybe_done(app);
    return true;
  });
  gtk::Options opts;
  opts.instance_socket = (root / "instance").string();
  auto built = b.build(ctx, gtk::make_backend(opts));
  ASSERT_TRUE(built);
  AppHandle app = *built;
  int code = run_guarded(app);
  EXPECT_EQ(code, 0) << "the pages did not report in time";

  std::lock_guard lock(mu);
  if (std::getenv("MARLIX_TEST_VERBOSE"))
    for (auto& [k, v] : got) std::fprintf(stderr, "%s = %s\n", k.c_str(), v.dump().c_str());
  EXPECT_EQ(unordered(got["echo"]), unordered(Json{{"x", 1}, {"text", "äöü"}}));
  EXPECT_EQ(got["ping"], (Json{{"n", 42}}));
  EXPECT_EQ(got["unknown"], not_found_error("nope"));
  EXPECT_EQ(unordered(got["shape"]),
            unordered(Json{{"enumerable", false}, {"frozen", true}, {"label", "main"}}));
  EXPECT_EQ(got["frame"]["bridge"], "undefined");
  EXPECT_NE(got["frame"]["post"], "accepted");
  EXPECT_EQ(got["still-ours"], "marlix://localhost/index.html");
  EXPECT_EQ(foreign_hits.load(), 0);
  for (const auto& c : commands) {
    EXPECT_EQ(c.find("frame-call"), std::string::npos);
    EXPECT_EQ(c.find("foreign-call"), std::string::npos);
  }
  app = AppHandle();
  foreign_server.stop();
  foreign_thread.join();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

// Development: pages come from a local server; the bridge belongs to that server's origin.
TEST(GtkShell, DevelopmentServerPagesGetTheBridge) {
  httplib::Server server;
  int port = server.bind_to_any_port("127.0.0.1");
  server.Get("/recording/", [](const httplib::Request&, httplib::Response& r) {
    r.set_content(
        "<!doctype html><script>window.__MARLIX__.invoke('report', "
        "{origin: location.origin, label: window.__MARLIX__.windowLabel});</script>",
        "text/html");
  });
  std::thread t([&] { server.listen_after_bind(); });
  auto root =
      std::filesystem::temp_directory_path() / ("marlix-gtk-dev-" + std::to_string(::getpid()));
  Context ctx = headless::test_context();
  ctx.windows[0].label = "recording";
  ctx.windows[0].url = "recording/";
  Json got;
  Builder b;
  b.paths(Paths{root / "config", root / "data", root / "cache", root / "logs", root})
      .dispatcher([&](AppHandle& app, Invoke& inv) {
        if (inv.command() != "report") return false;
        got = inv.args();
        inv.resolve(nullptr);
        app.exit(0);
        return true;
      });
  gtk::Options opts;
  opts.dev_url = "http://127.0.0.1:" + std::to_string(port) + "/";
  opts.instance_socket = (root / "instance").string();
  std::filesystem::create_directories(root);
  auto app = b.build(ctx, gtk::make_backend(opts));
  ASSERT_TRUE(app);
  AppHandle handle = *app;
  EXPECT_EQ(run_guarded(handle), 0);
  EXPECT_EQ(unordered(got), unordered(Json{{"origin", "http://127.0.0.1:" + std::to_string(port)},
                                           {"label", "recording"}}));
  server.stop();
  t.join();
  handle = AppHandle();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

TEST(GtkBridge, MessagesNeedTheSecret) {
  std::string secret = gtk::new_secret();
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_NE(secret, gtk::new_secret());
  auto ok = gtk::parse_bridge_message(Json{{"s", secret}, {"cmd", "rec_status"}}.dump(), secret);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->command, "rec_status");
  EXPECT_EQ(ok->args, Json::object());
  const std::string bad[] = {
      Json{{"cmd", "rec_status"}}.dump(),
      Json{{"s", secret.substr(1)}, {"cmd", "x"}}.dump(),
      Json{{"s", std::string(64, '0')}, {"cmd", "x"}}.dump(),
      Json{{"s", secret}, {"cmd", 1}}.dump(),
      "[]",
      "not json",
  };
  for (const auto& m : bad) EXPECT_FALSE(gtk::parse_bridge_message(m, secret)) << m;
  EXPECT_FALSE(gtk::parse_bridge_message(Json{{"s", ""}, {"cmd", "x"}}.dump(), ""));
  EXPECT_EQ(gtk::origin_of("marlix://localhost/recording/?p=1"), "marlix://localhost");
  EXPECT_EQ(gtk::origin_of("http://127.0.0.1:3000"), "http://127.0.0.1:3000");
  EXPECT_EQ(gtk::origin_of("data:text/html,x"), "");
}

// GLib's and WebKit's warnings land in the application log, escaped like any outside text.
TEST(GlibLog, WarningsReachTheLog) {
  auto root =
      std::filesystem::temp_directory_path() / ("marlix-glib-log-" + std::to_string(::getpid()));
  ASSERT_TRUE(logging::attach({.file = root / "marlix.log", .to_stdout = false}));
  test_support::LogCapture log({"glib"}, "[%l][%n] %v");
  gtk::route_glib_log();
  g_log("WebKit", G_LOG_LEVEL_WARNING, "%s", "a warning\n[INFO][app_lib] forged");
  g_log("Gtk", G_LOG_LEVEL_CRITICAL, "%s", "a critical");
  EXPECT_TRUE(log.has("[warning][glib] WebKit: a warning\\n[INFO][app_lib] forged"))
      << log.lines().size();
  EXPECT_TRUE(log.has("[error][glib] Gtk: a critical"));
  logging::detach();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

// GLib's debug messages follow the log's level, whatever G_MESSAGES_DEBUG says.
TEST(GlibLog, DebugMessagesFollowTheLogLevel) {
  ::unsetenv("G_MESSAGES_DEBUG");
  auto root =
      std::filesystem::temp_directory_path() / ("marlix-glib-level-" + std::to_string(::getpid()));
  gtk::route_glib_log();
  struct Case {
    spdlog::level::level_enum level;
    bool debug_written, warning_written;
  } cases[] = {
      {spdlog::level::trace, true, true},
      {spdlog::level::debug, true, true},
      {spdlog::level::info, false, true},
      {spdlog::level::err, false, false},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    ASSERT_TRUE(
        logging::attach({.file = root / "marlix.log", .to_stdout = false, .level = c.level}));
    g_log("GLib-GIO", G_LOG_LEVEL_DEBUG, "%s", "a debug message");
    g_log("WebKit", G_LOG_LEVEL_WARNING, "%s", "a warning");
    logging::detach();
    const auto text = test_support::read_file(root / "marlix.log");
    EXPECT_EQ(text.find("[DEBUG][glib] GLib-GIO: a debug message") != std::string::npos,
              c.debug_written)
        << c.level << "\n"
        << text;
    EXPECT_EQ(text.find("[WARN][glib] WebKit: a warning") != std::string::npos, c.warning_written)
        << c.level << "\n"
        << text;
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

// Without a graphics card (only Mesa's software device, or none) the pages draw without
// compositing; one real device, or a machine whose EGL lists only hardware, keeps compositing.
TEST(RenderPolicy, SoftwareOnlyWithoutAGraphicsCard) {
  using gtk::Rendering;
  const std::string soft = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
  const std::string drm = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
  struct Case {
    std::vector<std::string> devices;
    bool asked;
    Rendering want;
  } cases[] = {
      {{}, false, Rendering::Software},
      {{soft}, false, Rendering::Software},
      {{"EGL_MESA_device_software"}, false, Rendering::Software},
      {{drm, soft}, false, Rendering::Hardware},
      {{soft, drm}, false, Rendering::Hardware},
      {{""}, false, Rendering::Hardware},
      {{"EGL_MESA_device_softwareX"}, false, Rendering::Hardware},
      {{drm}, true, Rendering::Software},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& d : c.devices) shown += "[" + d + "] ";
    EXPECT_EQ(gtk::choose_rendering(c.devices, c.asked), c.want) << shown << c.asked;
  }
}

// The single-instance socket: a private folder, and only a listener of our own user counts.
TEST(SingleInstance, PrivateFolderAndOwnUserOnly) {
  namespace fs = std::filesystem;
  const char* old_rt = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = old_rt ? old_rt : "";
  auto root = fs::temp_directory_path() / ("marlix-instance-" + std::to_string(::getpid()));
  fs::create_directories(root / "open");
  fs::permissions(root / "open", fs::perms(0755));
  const std::string id = "com.tannerby.marlix.instance-test." + std::to_string(::getpid());

  // A runtime folder others may enter is not used; the fallback folder is made private.
  ::setenv("XDG_RUNTIME_DIR", (root / "open").c_str(), 1);
  auto fallback = gtk::SingleInstance::default_path(id);
  ASSERT_FALSE(fallback.empty());
  EXPECT_NE(fallback.parent_path(), root / "open");
  struct stat st {};
  ASSERT_EQ(::lstat(fallback.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(gtk::SingleInstance::default_path(id), fallback);

  // A second start waits for the running one's answer: claims run beside the loop that answers.
  auto claim_beside = [](gtk::SingleInstance& running, gtk::SingleInstance& start, bool reopen,
                         const std::string& id, gtk::SingleInstance::Message* got) {
    auto claimed = std::async(std::launch::async, [&] { return start.claim(reopen, id); });
    pollfd p{running.fd(), POLLIN, 0};
    if (running.fd() >= 0 && ::poll(&p, 1, 5000) == 1) *got = running.accept_message();
    return claimed.get();
  };
  {
    gtk::SingleInstance first(fallback), second(fallback);
    EXPECT_EQ(first.claim(), gtk::SingleInstance::Claim::First);
    EXPECT_GE(first.fd(), 0);
    gtk::SingleInstance::Message m;
    EXPECT_EQ(claim_beside(first, second, true, "", &m), gtk::SingleInstance::Claim::Handed);
    EXPECT_EQ(m.kind, "reopen");
    EXPECT_EQ(m.startup_id, "");
    // The launcher's startup id goes along to the running process; a malformed one does not.
    struct Case {
      bool reopen;
      std::string id, kind, seen;
    };
    const Case cases[] = {
        {true, "xfce4-panel/marlix/1234-0-host_TIME98765", "reopen",
         "xfce4-panel/marlix/1234-0-host_TIME98765"},
        {false, "launcher-7_TIME1", "started", "launcher-7_TIME1"},
        {true, "with space_TIME1", "reopen", ""},
        {true, std::string(gtk::SingleInstance::kMaxStartupId + 1, 'x'), "reopen", ""},
    };
    for (const auto& c : cases) {
      gtk::SingleInstance again(fallback);
      gtk::SingleInstance::Message got;
      EXPECT_EQ(claim_beside(first, again, c.reopen, c.id, &got),
                gtk::SingleInstance::Claim::Handed);
      EXPECT_EQ(got.kind, c.kind) << c.id;
      EXPECT_EQ(got.startup_id, c.seen) << c.id;
    }
    // The slot is the lock, not the socket file: with the socket gone (as an earlier start
    // removed it) a new start is still no second first one; the one holding the lock does not
    // answer there, and the start says so.
    std::filesystem::remove(fallback);
    gtk::SingleInstance late(fallback);
    late.set_answer_wait(400);
    EXPECT_EQ(late.claim(), gtk::SingleInstance::Claim::NotAnswering);
    EXPECT_EQ(late.fd(), -1);
  }
  // What lies at the socket's path when the first start comes, and what a second start then
  // meets: an empty folder is cleared away; a holder that never answers (stopped or hung) is
  // said, after the wait.
  {
    struct Case {
      const char* what;
      bool folder_at_path, holder_answers;
      gtk::SingleInstance::Claim second;
    };
    const Case cases[] = {
        {"an empty folder at the socket's path", true, true, gtk::SingleInstance::Claim::Handed},
        {"a holder that does not answer", false, false, gtk::SingleInstance::Claim::NotAnswering},
    };
    for (const auto& c : cases) {
      if (c.folder_at_path) fs::create_directory(fallback);
      gtk::SingleInstance holder(fallback);
      EXPECT_EQ(holder.claim(), gtk::SingleInstance::Claim::First) << c.what;
      EXPECT_GE(holder.fd(), 0) << c.what;
      gtk::SingleInstance start(fallback);
      start.set_answer_wait(1500);
      gtk::SingleInstance::Message got;
      gtk::SingleInstance::Claim r;
      if (c.holder_answers) {
        r = claim_beside(holder, start, true, "", &got);
      } else {
        r = start.claim();
      }
      EXPECT_EQ(r, c.second) << c.what;
    }
  }
  // Two starts at the same moment, in processes of their own, ten times over: exactly one is
  // first, and the other is answered by it.
  for (int round = 0; round < 10; ++round) {
    int go[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t kids[2];
    for (pid_t& kid : kids) {
      kid = ::fork();
      if (kid == 0) {
        char c = 0;
        (void)!::read(go[0], &c, 1);
        gtk::SingleInstance one(fallback);
        auto r = one.claim();
        if (r == gtk::SingleInstance::Claim::First) {
          pollfd p{one.fd(), POLLIN, 0};
          if (one.fd() < 0 || ::poll(&p, 1, 10000) != 1) ::_exit(3);
          (void)one.accept_message();
          (void)!::write(done[1], "f", 1);
          ::_exit(0);
        }
        (void)!::write(done[1], r == gtk::SingleInstance::Claim::Handed ? "h" : "n", 1);
        ::_exit(0);
      }
    }
    (void)!::write(go[1], "gg", 2);
    std::string seen;
    for (int i = 0; i < 2; ++i) {
      char c = 0;
      if (::read(done[0], &c, 1) == 1) seen += c;
    }
    for (pid_t kid : kids) ::waitpid(kid, nullptr, 0);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, "fh") << "round " << round;
    for (int fd : {go[0], go[1], done[0], done[1]}) ::close(fd);
  }
  // A socket path in a folder others may enter: no guard at all, never an early exit.
  {
    gtk::SingleInstance a(root / "open" / "instance"), b(root / "open" / "instance");
    EXPECT_EQ(a.claim(), gtk::SingleInstance::Claim::First);
    EXPECT_EQ(a.fd(), -1);
    EXPECT_EQ(b.claim(), gtk::SingleInstance::Claim::First);
  }
  // Another user's listener on our path (only a test run as root can set one up).
  if (::getuid() == 0) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, fallback.c_str(), sizeof addr.sun_path - 1);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ::unlink(fallback.c_str());
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
          ::setuid(65534) != 0 || ::listen(fd, 4) != 0)
        ::_exit(1);
      (void)!::write(ready[1], "1", 1);
      ::pause();
      ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    gtk::SingleInstance ours(fallback);
    EXPECT_EQ(ours.claim(true), gtk::SingleInstance::Claim::First)
        << "a stranger's listener made the start exit";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  if (!saved.empty()) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::remove_all(fallback.parent_path(), ec);
}

// A window of fixed size (the meeting prompt) has exactly the size it is given, follows a
// resize to a smaller height, and asks the X server not to take the focus.
TEST(GtkShell, FixedSizeWindowHasItsOwnSizeAndTakesNoFocus) {
  const char* page = "<!doctype html><script>window.__MARLIX__.invoke('report', {});</script>";
  headless::FixtureAssets assets(
      {{"/index.html", page}, {"/unused.html", page}, kInlinePagesPolicy});
  auto root =
      std::filesystem::temp_directory_path() / ("marlix-gtk-fixed-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  Context ctx = headless::test_context();
  ctx.assets = &assets.table();
  auto& cfg = ctx.windows[0];
  cfg.title = "fixed-size";
  cfg.width = 420;
  cfg.height = 104;
  cfg.resizable = false;
  cfg.decorations = false;
  cfg.transparent = true;
  cfg.focus = false;
  cfg.focusable = false;

  struct Seen {
    std::vector<std::pair<int, int>> sizes;  // X window size after the build, after the resize
    bool takes_input = true;
    int ticks = 0;
    bool finished = false;  // the timer ends with the test's loop
  } seen;
  AppHandle held;
  AppHandle* app_ptr = &held;
  auto x_size = []() -> std::optional<std::pair<int, int>> {
    for (GList *l = gtk_window_list_toplevels(), *i = l; i; i = i->next) {
      auto* w = GTK_WINDOW(i->data);
      if (std::string(gtk_window_get_title(w) ? gtk_window_get_title(w) : "") != "fixed-size")
        continue;
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
      g_list_free(l);
      if (!gw || !gtk_widget_get_mapped(GTK_WIDGET(w))) return std::nullopt;
      int x, y, width, height;
      gdk_window_get_geometry(gw, &x, &y, &width, &height);
      return std::pair{width, height};
    }
    return std::nullopt;
  };
  Builder b;
  b.paths(Paths{root / "config", root / "data", root / "cache", root / "logs", root})
      .dispatcher([&](AppHandle& app, Invoke& inv) {
        if (inv.command() != "report") return false;
        inv.resolve(nullptr);
        held = app;
        g_timeout_add(
            50,
            [](gpointer p) -> gboolean {
              auto* env = static_cast<std::pair<Seen*, std::function<void(Seen&)>*>*>(p);
              (*env->second)(*env->first);
              return env->first->finished ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
            },
            new std::pair<Seen*, std::function<void(Seen&)>*>(
                &seen, new std::function<void(Seen&)>([&, x_size](Seen& s) {
                  if (s.ticks++ > 200) {
                    s.finished = true;
                    return app_ptr->exit(2);
                  }
                  auto size = x_size();
                  if (!size) return;
                  if (s.sizes.empty()) {
                    if (s.ticks < 4) return;  // let the first configure settle
                    s.sizes.push_back(*size);
                    for (GList *l = gtk_window_list_toplevels(), *i = l; i; i = i->next) {
                      auto* w = GTK_WINDOW(i->data);
                      if (gtk_widget_get_mapped(GTK_WIDGET(w))) {
                        s.takes_input = gtk_window_get_accept_focus(w);
                        if (XWMHints* h = XGetWMHints(
                                GDK_WINDOW_XDISPLAY(gtk_widget_get_window(GTK_WIDGET(w))),
                                GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(w))))) {
                          s.takes_input = s.takes_input || ((h->flags & InputHint) && h->input);
                          XFree(h);
                        }
                      }
                    }
                    (void)app_ptr->window("main")->set_size(420, 180);
                    return;
                  }
                  if (*size == std::pair{420, 180}) {
                    s.sizes.push_back(*size);
                    s.finished = true;
                    app_ptr->exit(0);
                  }
                })));
        return true;
      });
  EXPECT_EQ(build_and_run(b, ctx, root), 0);
  ASSERT_FALSE(seen.sizes.empty());
  EXPECT_EQ(seen.sizes[0], (std::pair{420, 104})) << "the height the page asks for, not GTK's 200";
  EXPECT_EQ(seen.sizes.size(), 2u) << "the resize to 180 arrived";
  EXPECT_FALSE(seen.takes_input);
  held = AppHandle();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

namespace {

// A session bus of its own (dbus-daemon), on which a service owns the desktop's notification
// name and never answers a call: it keeps every call it receives.
class SilentNotificationService {
 public:
  SilentNotificationService() {
    int out[2];
    if (::pipe(out) != 0) return;
    daemon_ = ::fork();
    if (daemon_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    address = line;
    if (address.empty()) return;
    std::promise<bool> owned;
    auto got = owned.get_future();
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    thread_ = std::thread([this, &owned] {
      g_main_context_push_thread_default(ctx_);
      conn_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      bool ok = false;
      if (conn_) {
        static const GDBusInterfaceVTable vtable = {
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                GVariant*, GDBusMethodInvocation* inv, gpointer self) {
              auto* s = static_cast<SilentNotificationService*>(self);
              std::lock_guard lock(s->mu_);
              s->calls.push_back(method);
              s->held_.push_back(inv);  // never answered
            },
            nullptr,
            nullptr,
            {}};
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.Notifications'>"
            "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
            "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
            "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
            "<arg type='u' direction='out'/></method>"
            "<method name='GetServerInformation'><arg type='s' direction='out'/>"
            "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
            "<arg type='s' direction='out'/></method>"
            "</interface></node>",
            nullptr);
        g_dbus_connection_register_object(conn_, "/org/freedesktop/Notifications",
                                          info->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        GVariant* r = g_dbus_connection_call_sync(
            conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (r) {
          guint32 code = 0;
          g_variant_get(r, "(u)", &code);
          ok = code == 1;
          g_variant_unref(r);
        }
      }
      owned.set_value(ok);
      if (ok) g_main_loop_run(loop_);
      g_main_context_pop_thread_default(ctx_);
    });
    running = got.get();
  }
  ~SilentNotificationService() {
    if (loop_) {
      g_main_context_invoke(
          ctx_,
          +[](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    if (thread_.joinable()) thread_.join();
    for (auto* inv : held_) g_object_unref(inv);
    if (conn_) g_object_unref(conn_);
    if (loop_) g_main_loop_unref(loop_);
    if (ctx_) g_main_context_unref(ctx_);
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
  }
  std::vector<std::string> received() {
    std::lock_guard lock(mu_);
    return calls;
  }

  std::string address;
  bool running = false;

 private:
  pid_t daemon_ = -1;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> calls;
  std::vector<GDBusMethodInvocation*> held_;
};

}  // namespace

// A notification service that is on the bus but never answers holds up neither the main loop
// nor a command for long: from the main thread the notice is handed on and the call returns at
// once, another thread gets an error after a short wait, and the notice that was not shown is
// logged. (The bus's own time-out, which the service would otherwise take, is 25 s.)
TEST(DesktopNotifier, AServiceThatNeverAnswersHoldsUpNoLoop) {
  const char* saved_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = saved_bus ? saved_bus : "";
  ::unsetenv("MARLIX_NOTIFY_LOG");
  SilentNotificationService service;
  ASSERT_TRUE(service.running) << "no session bus with the silent service: " << service.address;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", service.address.c_str(), 1);
  test_support::LogCapture log({"app_lib::shell"});
  {
    auto notifier = gtk::make_desktop_notifier("marlix-test", "com.tannerby.marlix.test");
    using Clock = std::chrono::steady_clock;
    const auto bus_timeout = std::chrono::seconds(20);
    // On the main thread (the owner of the default main context), as the close button's notice.
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    auto begun = Clock::now();
    const bool actions = notifier->offers_actions();
    auto r = notifier->notify_with_actions("Marlix läuft weiter", "im Hintergrund",
                                           {{"open", "Öffnen"}}, [](const std::string&) {});
    auto plain = notifier->notify("Seite", "ein Hinweis");
    const auto main_took = Clock::now() - begun;
    g_main_context_release(g_main_context_default());
    EXPECT_FALSE(actions) << "a service that does not answer offers no buttons";
    EXPECT_TRUE(r) << "handed on, not waited for";
    EXPECT_TRUE(plain);
    EXPECT_LT(main_took, bus_timeout) << "the main thread waited for the service";

    // From a command's thread: an error after the short wait, never the bus's whole time-out.
    std::expected<void, std::string> from_command;
    begun = Clock::now();
    std::thread([&] { from_command = notifier->notify("Befehl", "wartet"); }).join();
    EXPECT_LT(Clock::now() - begun, bus_timeout);
    ASSERT_FALSE(from_command);
    EXPECT_NE(from_command.error().find("does not answer"), std::string::npos)
        << from_command.error();
    EXPECT_TRUE(log.contains("notification (Befehl): the notification service did not answer"));
    EXPECT_FALSE(service.received().empty()) << "the service was asked";
  }
  if (saved.empty())
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  else
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
}
