// The GTK backend with real WebKit pages (run under Xvfb): a page loads from our scheme, its
// calls round-trip, native events reach it, and neither a frame nor a foreign page can call.
#include "shell/app.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/headless/headless.hpp"

#include <glib.h>
#include <httplib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// X11 last: its macros (Success, None) clash with the headers above.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xutil.h>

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
  M.invoke("echo", {x: 1, text: "äöü"}).then(function (v) { report("echo", v); });
  M.invoke("nope").catch(function (e) { report("unknown", typeof e === "string" ? e : "not a string"); });
  report("shape", {enumerable: Object.keys(window).indexOf("__MARLIX__") >= 0,
                   frozen: Object.isFrozen(M), label: M.windowLabel});
  report("ready", null);
</script></body></html>)HTML";

const char* kReport = R"HTML(<!doctype html><html><body><script>
window.__MARLIX__.invoke("report", {what: "foreign", value: decodeURIComponent(location.search.slice(1))});
</script></body></html>)HTML";

// A data: page is another origin: it gets no bridge and its own message is refused; it then
// goes to our report page with what it saw.
const char* kForeign =
    "data:text/html,%3Cscript%3E"
    "var b = typeof window.__MARLIX__;"
    "function done(p) { location.href = 'marlix://localhost/report.html?' + "
    "encodeURIComponent(b + ' ' + p); }"
    "try { window.webkit.messageHandlers.marlix.postMessage({s: 'x', cmd: 'report', args: {what: 'foreign-call'}})"
    ".then(function () { done('accepted'); }, function (e) { done(String(e && e.message || e)); }); }"
    "catch (e) { done('no handler'); }"
    "%3C/script%3E";

// Runs the loop; a guard ends it with code 2 after 90 s, so a broken page cannot hang the suite.
int run_guarded(AppHandle& app) {
  guint guard = g_timeout_add_seconds(
      90, [](gpointer p) -> gboolean {
        static_cast<AppHandle*>(p)->exit(2);
        return G_SOURCE_REMOVE;
      },
      &app);
  int code = shell::run(app, {});
  g_source_remove(guard);
  return code;
}

}  // namespace

TEST(GtkShell, PagesBridgeAndEvents) {
  headless::FixtureAssets assets({{"/index.html", kIndex}, {"/report.html", kReport}});
  auto root = std::filesystem::temp_directory_path() / ("marlix-gtk-test-" + std::to_string(::getpid()));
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
        got.contains("foreign") && got.contains("unknown") && got.contains("shape"))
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
      WindowConfig foreign;
      foreign.label = "foreign";
      foreign.url = kForeign;
      foreign.visible = false;
      auto w = app.create_window(foreign);
      EXPECT_TRUE(w) << (w ? "" : w.error());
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
  // WebKit hands page messages over without their key order; compare objects as sets of keys.
  auto unordered = [](const Json& j) { return nlohmann::json(j); };
  EXPECT_EQ(unordered(got["echo"]), unordered(Json{{"x", 1}, {"text", "äöü"}}));
  EXPECT_EQ(got["ping"], (Json{{"n", 42}}));
  EXPECT_EQ(got["unknown"], not_found_error("nope"));
  EXPECT_EQ(unordered(got["shape"]),
            unordered(Json{{"enumerable", false}, {"frozen", true}, {"label", "main"}}));
  EXPECT_EQ(got["frame"]["bridge"], "undefined");
  EXPECT_NE(got["frame"]["post"], "accepted");
  EXPECT_EQ(got["foreign"].get<std::string>().substr(0, 9), "undefined");
  EXPECT_EQ(got["foreign"].get<std::string>().find("accepted"), std::string::npos);
  for (const auto& c : commands) {
    EXPECT_EQ(c.find("frame-call"), std::string::npos);
    EXPECT_EQ(c.find("foreign-call"), std::string::npos);
  }
  app = AppHandle();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

// Development: pages come from a local server; the bridge belongs to that server's origin.
TEST(GtkShell, DevelopmentServerPagesGetTheBridge) {
  httplib::Server server;
  int port = server.bind_to_any_port("127.0.0.1");
  server.Get("/recording/", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("<!doctype html><script>window.__MARLIX__.invoke('report', "
                  "{origin: location.origin, label: window.__MARLIX__.windowLabel});</script>",
                  "text/html");
  });
  std::thread t([&] { server.listen_after_bind(); });
  auto root = std::filesystem::temp_directory_path() / ("marlix-gtk-dev-" + std::to_string(::getpid()));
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
  EXPECT_EQ(got, (Json{{"origin", "http://127.0.0.1:" + std::to_string(port)}, {"label", "recording"}}));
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

// A window of fixed size (the meeting prompt) has exactly the size it is given, follows a
// resize to a smaller height, and asks the X server not to take the focus.
TEST(GtkShell, FixedSizeWindowHasItsOwnSizeAndTakesNoFocus) {
  const char* page = "<!doctype html><script>window.__MARLIX__.invoke('report', {});</script>";
  headless::FixtureAssets assets({{"/index.html", page}, {"/unused.html", page}});
  auto root = std::filesystem::temp_directory_path() / ("marlix-gtk-fixed-" + std::to_string(::getpid()));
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
  } seen;
  AppHandle held;
  AppHandle* app_ptr = &held;
  auto x_size = []() -> std::optional<std::pair<int, int>> {
    for (GList* l = gtk_window_list_toplevels(), *i = l; i; i = i->next) {
      auto* w = GTK_WINDOW(i->data);
      if (std::string(gtk_window_get_title(w) ? gtk_window_get_title(w) : "") != "fixed-size") continue;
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
              return G_SOURCE_CONTINUE;
            },
            new std::pair<Seen*, std::function<void(Seen&)>*>(
                &seen, new std::function<void(Seen&)>([&, x_size](Seen& s) {
                  if (s.ticks++ > 200) return app_ptr->exit(2);
                  auto size = x_size();
                  if (!size) return;
                  if (s.sizes.empty()) {
                    if (s.ticks < 4) return;  // let the first configure settle
                    s.sizes.push_back(*size);
                    for (GList* l = gtk_window_list_toplevels(), *i = l; i; i = i->next) {
                      auto* w = GTK_WINDOW(i->data);
                      if (gtk_widget_get_mapped(GTK_WIDGET(w))) {
                        s.takes_input = gtk_window_get_accept_focus(w);
                        if (XWMHints* h = XGetWMHints(GDK_WINDOW_XDISPLAY(gtk_widget_get_window(GTK_WIDGET(w))),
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
                    app_ptr->exit(0);
                  }
                })));
        return true;
      });
  gtk::Options opts;
  opts.instance_socket = (root / "instance").string();
  auto built = b.build(ctx, gtk::make_backend(opts));
  ASSERT_TRUE(built);
  AppHandle app = *built;
  EXPECT_EQ(run_guarded(app), 0);
  ASSERT_FALSE(seen.sizes.empty());
  EXPECT_EQ(seen.sizes[0], (std::pair{420, 104})) << "the height the page asks for, not GTK's 200";
  EXPECT_EQ(seen.sizes.size(), 2u) << "the resize to 180 arrived";
  EXPECT_FALSE(seen.takes_input);
  held = AppHandle();
  app = AppHandle();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
