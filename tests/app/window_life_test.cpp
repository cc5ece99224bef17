/*
 * Runs the program's set-up step and its window, menu and run-event handlers on the headless
 * shell, with fakes for autostart and notifications, and checks windows, notices and the log file.
 * Program wires the handlers in; a test first prepares the fakes and the configuration folder,
 * then calls t.start, and after that clicks menus, presses buttons or closes windows. What the
 * set-up step reads must be in place before t.start. A test ends with t.stop(), or with
 * wait_exit() where the program quits by itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/lib.hpp"
#include "app/menu_handling.hpp"
#include "app/setup.hpp"
#include "build_settings.hpp"
#include "core/log.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace fs = std::filesystem;
using shell::headless::TestApp;

namespace {

using test_support::read_file;

// Adds a second window, so that tests can tell what applies to "main" alone from what applies to
// the others.
shell::Context two_windows() {
  auto ctx = shell::headless::test_context();
  // A copy and not a reference, since push_back below may move the vector's elements.
  auto rec = ctx.windows.front();
  rec.label = "recording";
  rec.url = "recording/";
  ctx.windows.push_back(rec);
  return ctx;
}

// The program's handlers and set-up step on the headless shell.
struct Program {
  explicit Program(std::vector<std::string> args = {"marlix"}, bool first_run = true)
      : t(
            [](shell::Builder& b) {
              b.on_window_event(menu::on_window_event).setup([](shell::AppHandle& app) {
                setup::Options o;
                // The tests read the log from its file, so the terminal can stay quiet.
                o.log_to_stdout = false;
                // Long enough that no heartbeat falls due while a test runs.
                o.heartbeat_interval = std::chrono::hours(24);
                return setup::run(app, o);
              });
            },
            two_windows(), std::move(args)) {
    (void)first_run;
  }
  // A destructor's body runs before the members are destroyed, so logging lets go while the app
  // still exists. Logging belongs to the whole process and would otherwise outlast this Program.
  ~Program() { logging::detach(); }
  fs::path log_file() const { return t.app.paths().log_dir / "marlix.log"; }
  // Reads the file anew at each call, so it shows what has been written up to that moment.
  std::string log() const { return read_file(log_file()); }
  TestApp t;
};

TEST(SetUp, StartLineMenuAndFirstRunAutostart) {
  Program p;
  p.t.start(app_lib::on_run_event);
  const auto log = p.log();
  EXPECT_NE(log.find(std::string("[INFO][app_lib] ── Marlix ") + build_settings::kVersion +
                     " gestartet — Log: " + p.t.app.paths().log_dir.string()),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Autostart bei Anmeldung aktiviert (Erstkonfiguration)"), std::string::npos);
  // This mark ends the first run: with it in place, a later start leaves an autostart that is off
  // as it is (see the matrix below).
  EXPECT_EQ(read_file(p.t.app.paths().config_dir / ".autostart-configured"), "1");
  EXPECT_TRUE(p.t.fakes.autostart->enabled);

  auto bar = p.t.backend->menu();
  // ASSERT, because the loop below indexes four entries.
  ASSERT_EQ(bar.size(), 4u);
  const char* titles[] = {"Marlix", "Bearbeiten", "Ansicht", "Fenster"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bar[i].text, titles[i]);
  auto check = p.t.app.check_item("autostart-toggle");
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->is_checked());
  EXPECT_TRUE(p.t.window("main")->is_visible());
  p.t.stop();
}

// Crosses the first-run mark with the state of the registration before the start. Without the mark
// autostart is switched on; with it, off stays off and on is enabled once more to refresh the
// entry. A program in a build folder makes no enable call in either state.
TEST(SetUp, LaunchAtLoginMatrix) {
  struct Case {
    const char* name;
    bool marker;
    bool enabled;
    // When set, enabling is refused with this text. The attempt still counts: "first run, enabling
    // fails" expects one call and autostart still off.
    std::optional<std::string> fail_enable;
    bool want_enabled;
    int want_enable_calls;
    const char* want_line;                                   // may be empty
    std::optional<std::string> build_folder = std::nullopt;  // the program is no installed one
  };
  const char* not_set_up =
      "[INFO][app_lib] Autostart nicht eingerichtet: /src/build/marlix liegt im Build-Ordner "
      "/src/build "
      "(kein installiertes Programm); „Bei Anmeldung starten“ im Menü schaltet ihn für dieses "
      "Programm ein";
  const std::vector<Case> cases = {
      {"first run", false, false, std::nullopt, true, 1,
       "Autostart bei Anmeldung aktiviert (Erstkonfiguration)"},
      {"first run, enabling fails", false, false, "kein Zugriff", false, 1,
       "[WARN][app_lib] Autostart aktivieren fehlgeschlagen: kein Zugriff"},
      {"user turned it off", true, false, std::nullopt, false, 0, ""},
      {"on stays on and is refreshed", true, true, std::nullopt, true, 1, ""},
      // The marker cannot be examined (here a link to itself): nothing is switched on.
      {"marker unreadable", true, false, std::nullopt, false, 0,
       "[WARN][app_lib] Autostart-Markierung nicht lesbar"},
      // From a build folder: no registration, and the first run is left to the installed program.
      {"first run from a build folder", false, false, std::nullopt, false, 0, not_set_up,
       "/src/build/marlix liegt im Build-Ordner /src/build"},
      // The installed program's entry is not pointed at the build folder's program.
      {"on, started from a build folder", true, true, std::nullopt, true, 0, not_set_up,
       "/src/build/marlix liegt im Build-Ordner /src/build"},
  };
  for (const auto& c : cases) {
    Program p;
    fs::create_directories(p.t.app.paths().config_dir);
    const fs::path marker = p.t.app.paths().config_dir / ".autostart-configured";
    // Following a link to itself fails with an error, so the mark is neither present nor absent.
    // The case is recognised by its name: renaming it in the table means changing this line too.
    if (c.name == std::string_view("marker unreadable"))
      fs::create_symlink(marker, marker);
    else if (c.marker)
      std::ofstream(marker) << "1";
    // The fakes are set before the start, because the set-up step reads and changes them.
    p.t.fakes.autostart->enabled = c.enabled;
    p.t.fakes.autostart->fail_enable = c.fail_enable;
    p.t.fakes.autostart->build_folder = c.build_folder;
    p.t.start(app_lib::on_run_event);
    EXPECT_EQ(p.t.fakes.autostart->enabled, c.want_enabled) << c.name;
    EXPECT_EQ(p.t.fakes.autostart->enable_calls, c.want_enable_calls) << c.name;
    std::error_code ec;
    // symlink_status does not follow the link, so the link to itself counts as present. The mark
    // must exist afterwards if it was there before or no build folder is involved. That includes
    // the failed enabling: the first run is then over as well, and the next start does not try
    // again.
    EXPECT_EQ(fs::exists(fs::symlink_status(marker, ec)), c.marker || !c.build_folder) << c.name;
    if (*c.want_line) {
      EXPECT_NE(p.log().find(c.want_line), std::string::npos) << c.name;
    }
    // The tick in the menu has to show the state after the set-up step, not the one before it.
    EXPECT_EQ(p.t.app.check_item("autostart-toggle")->is_checked(), c.want_enabled) << c.name;
    p.t.stop();
  }
}

TEST(SetUp, AutostartArgumentHidesMainWindow) {
  // The flag follows the program's name as the second argument. Without it the main window is
  // shown, as the first test checks.
  Program p({"marlix", "--autostart"});
  p.t.start(app_lib::on_run_event);
  EXPECT_FALSE(p.t.window("main")->is_visible());
  EXPECT_NE(p.log().find("Start über Anmeldung (--autostart) — Fenster bleibt versteckt"),
            std::string::npos);
  p.t.stop();
}

TEST(WindowLife, QuitToBackgroundHidesAllAndNotifiesOnce) {
  Program p;
  p.t.start(app_lib::on_run_event);
  // Two rounds, with the window shown again in between so that the second click has something to
  // hide; both together may send one notice.
  for (int i = 0; i < 2; ++i) {
    p.t.on_main([&] { (void)p.t.window("main")->show(); });
    p.t.click_menu("quit-bg");
    EXPECT_FALSE(p.t.window("main")->is_visible());
    EXPECT_FALSE(p.t.window("recording")->is_visible());
  }
  auto sent = p.t.fakes.notifier->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].title, "Marlix läuft im Hintergrund weiter");
  // The shortcut as this keyboard has it.
  EXPECT_NE(sent[0].body.find("(Ctrl+Alt+Q)"), std::string::npos) << sent[0].body;
  EXPECT_NE(p.log().find("── Cmd+Q abgefangen — Marlix läuft im Hintergrund weiter"),
            std::string::npos);
  p.t.stop();
}

// Where the desktop's notifications carry buttons, the notice is the way back: "Öffnen" shows the
// main window again, "Beenden" quits as "Marlix wirklich beenden" does. The status icon's menu
// offers the same two.
TEST(WindowLife, BackgroundNoticeButtonsOpenAndQuit) {
  Program p;
  // With buttons available the notice carries the two actions and no longer points to the menu
  // bar, which is hidden along with the windows.
  p.t.fakes.notifier->actions = true;
  p.t.start(app_lib::on_run_event);
  p.t.click_menu("quit-bg");
  auto sent = p.t.fakes.notifier->sent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].actions.size(), 2u);
  EXPECT_EQ(sent[0].actions[0].label, "Öffnen");
  EXPECT_EQ(sent[0].actions[1].label, "Beenden");
  EXPECT_EQ(sent[0].body.find("Menü Marlix"), std::string::npos) << "a menu that cannot be reached";

  // "default" is the action id that desktop notifications report for a click on the notice itself;
  // it has to do the same as "Öffnen".
  for (const auto& button : {sent[0].actions[0].id, std::string("default")}) {
    // Hidden first, so that a visible window afterwards is the work of the button. The recording
    // window must stay hidden.
    p.t.on_main([&] { (void)p.t.window("main")->hide(); });
    p.t.on_main([&] { p.t.fakes.notifier->press(button); });
    EXPECT_TRUE(p.t.window("main")->is_visible()) << button;
    EXPECT_TRUE(p.t.window("main")->is_focused()) << button;
    EXPECT_FALSE(p.t.window("recording")->is_visible()) << button;
  }

  const auto status = menu::status_menu();
  std::vector<std::string> ids;
  for (const auto& item : status)
    if (item.kind == shell::MenuItem::Kind::Normal) ids.push_back(item.id);
  // The same ids in the same order as on the notice; entries of other kinds, such as separators,
  // were left out above.
  EXPECT_EQ(ids, (std::vector<std::string>{sent[0].actions[0].id, sent[0].actions[1].id}));

  // Comes last because it ends the app; wait_exit() takes the place of stop() here.
  p.t.on_main([&] { p.t.fakes.notifier->press(sent[0].actions[1].id); });
  EXPECT_EQ(p.t.wait_exit(), 0);
  EXPECT_NE(p.log().find("„Marlix wirklich beenden“ gewählt"), std::string::npos);
}

TEST(WindowLife, QuitForRealLogsInOrder) {
  Program p;
  p.t.start(app_lib::on_run_event);
  p.t.click_menu("quit-real");
  EXPECT_EQ(p.t.wait_exit(), 0);
  const auto log = p.log();
  auto a = log.find("„Marlix wirklich beenden“ gewählt");
  auto b = log.find("── Marlix wird beendet (Exit angefordert)");
  // This does not match the line before it, where "wird" stands between the two words.
  auto c = log.find("── Marlix beendet");
  // Checked before the order: npos is the largest value of its type, so an absent last line would
  // pass as coming after the others.
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

TEST(WindowLife, CloseHidesMainAndClosesOthers) {
  Program p;
  p.t.start(app_lib::on_run_event);
  p.t.close_window("main");
  auto main = p.t.window("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->is_visible());
  // Hidden but not destroyed: the same window object is shown again further down.
  EXPECT_FALSE(main->destroyed());
  // Said once, as for Ctrl+Q: the log line each time, the notice the first time of either.
  EXPECT_NE(
      p.log().find("[INFO][app_lib] ── Fenster geschlossen — Marlix läuft im Hintergrund weiter"),
      std::string::npos);
  ASSERT_EQ(p.t.fakes.notifier->sent().size(), 1u);
  EXPECT_EQ(p.t.fakes.notifier->sent()[0].title, menu::kBackgroundTitle);
  // Shown again before the next steps, so that each of them really has a window to hide. The menu
  // item and the second close together must leave the count of notices at one.
  p.t.on_main([&] { (void)main->show(); });
  p.t.click_menu("quit-bg");
  p.t.on_main([&] { (void)main->show(); });
  p.t.close_window("main");
  EXPECT_EQ(p.t.fakes.notifier->sent().size(), 1u);
  p.t.on_main([&] { (void)main->show(); });
  p.t.close_window("recording");
  // Unlike the main window, this one is gone from the app and not just hidden.
  EXPECT_FALSE(p.t.app.window("recording"));
  // A second start brings the main window back: shown, restored, focused, in this order.
  main->set_minimized(true);
  p.t.reopen();
  EXPECT_TRUE(main->is_visible());
  EXPECT_FALSE(main->is_minimized());
  auto calls = main->calls();
  // The window records its calls from the start on, so only the last three belong to the
  // reopening.
  auto tail = std::vector<std::string>(calls.end() - 3, calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  p.t.stop();
}

TEST(WindowLife, MenuItems) {
  Program p;
  p.t.start(app_lib::on_run_event);
  auto main = p.t.window("main");
  p.t.click_menu("reload");
  p.t.click_menu("force-reload");
  auto scripts = main->scripts();
  // Guards the index size() - 2 below. The two clicks must have left their scripts as the last
  // two, in the order of the clicks.
  ASSERT_GE(scripts.size(), 2u);
  EXPECT_EQ(scripts[scripts.size() - 2], menu::kReloadScript);
  EXPECT_EQ(scripts.back(), menu::kForceReloadScript);

  // Hidden first, so that the check shows that the menu item brings the window up before the page
  // gets its event.
  p.t.on_main([&] { (void)main->hide(); });
  p.t.click_menu("check-updates");
  EXPECT_TRUE(main->is_visible());
  auto events = main->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().event, "menu-check-updates");
  EXPECT_TRUE(events.back().payload.is_null());

  // The toggle turns launch at login off and clears the mark, then on again.
  ASSERT_TRUE(p.t.fakes.autostart->enabled);
  p.t.click_menu("autostart-toggle");
  EXPECT_FALSE(p.t.fakes.autostart->enabled);
  EXPECT_FALSE(p.t.app.check_item("autostart-toggle")->is_checked());
  EXPECT_NE(p.log().find("[INFO][app_lib] Autostart deaktiviert"), std::string::npos);
  // Autostart is off at this point, so the next click tries to enable it and is refused. The tick
  // has to follow the real state and not the click, so it stays off.
  p.t.fakes.autostart->fail_enable = "verweigert";
  p.t.click_menu("autostart-toggle");
  EXPECT_NE(p.log().find("[WARN][app_lib] Autostart-Umschalten fehlgeschlagen: verweigert"),
            std::string::npos);
  EXPECT_FALSE(p.t.app.check_item("autostart-toggle")->is_checked());

  p.t.click_menu("toggle-devtools");  // does nothing
  p.t.stop();
}

// The name and the message are pointers so that null can mean unknown. Each then has its own
// replacement text, while the place is put in exactly as given.
TEST(CrashLine, Format) {
  std::string name = "sys-capture", msg = "index out of range";
  EXPECT_EQ(setup::panic_line(&name, &msg, "sys::Collector::run()+0x1f"),
            "PANIC in Thread 'sys-capture': index out of range @ sys::Collector::run()+0x1f");
  EXPECT_EQ(setup::panic_line(nullptr, nullptr, "<unbekannt>:0"),
            "PANIC in Thread '<unbenannt>': <unbekannt> @ <unbekannt>:0");
}

}  // namespace
