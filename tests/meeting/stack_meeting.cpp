// The detection loop, the prompt and the meeting-end watch against the real PulseAudio daemon,
// the real X server and GIO; only the clock is virtual. A copy of parecord named "zoom" plays
// the call application.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "meeting/meeting_detect.hpp"
#include "meeting/meeting_toast.hpp"
#include "meeting/support.hpp"
#include "platform/desktop/linux/processes_pulse.hpp"
#include "platform/desktop/linux/urls_gio.hpp"
#include "platform/desktop/linux/x11.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// A server without any stream still counts as reachable: the call has to succeed, the list may be
// empty.
bool pulse_reachable() {
  return desktop::PulseProcessSource(std::make_shared<platform::pulse::Connection>())
      .process_objects()
      .has_value();
}
bool x11_reachable() { return desktop::X11ScreenAccess().preflight(); }

// A child process started without a shell; killed and reaped when the object goes.
class Child {
 public:
  // The strings are taken by value because posix_spawn wants mutable pointers, which stay valid
  // until this constructor returns. The list must end with a null pointer, and args[0] must be a
  // path, since posix_spawn does not search PATH.
  explicit Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard output goes to /dev/null: parecord without a file name writes the recorded samples
    // there.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // A failed start leaves -1, which makes stop() and the destructor do nothing; the test checks
    // the pid itself.
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() { stop(); }
  void stop() {
    // The guard allows stop() to be called by hand and again by the destructor. It also keeps
    // kill() away from -1, which would signal every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // After the wait the system may give the number to another process, so it must not be
    // signalled again.
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// True if this process records and was recognised as the given application. An unreadable list or
// an unknown input state counts as not recording.
bool capturing(desktop::ProcessSource& src, std::int32_t pid, const std::string& id) {
  auto list = src.process_objects();
  if (!list) return false;
  for (const auto& o : *list)
    if (o.pid == pid && o.running_input.value_or(false) && o.bundle_id == id) return true;
  return false;
}

// TearDown also runs after a skip in SetUp. `dir` is still empty then, so nothing is removed.
class RealStack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pulse_reachable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
    if (!x11_reachable()) GTEST_SKIP() << "no X server (DISPLAY)";
    // The process id in the name keeps test runs at the same time out of each other's folder.
    dir = fs::temp_directory_path() / ("marlix-meeting-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A copy, not a link: PulseAudio names the binary after the executable's real path.
    fs::copy_file("/usr/bin/parecord", dir / "zoom", fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }
  fs::path dir;
};

TEST_F(RealStack, CallApplicationOpensThePromptAndItsEndIsReported) {
  auto sound = std::make_shared<platform::pulse::Connection>();
  auto platform = desktop::linux_platform(sound);
  auto clock = std::make_shared<desktop::sim::ManualClock>();
  // The clock is replaced before the app is built on the platform. From here on, time passes for
  // the loops when the test steps the clock, so the waits of 2 and 5 seconds cost no real time.
  platform->clock = clock;
  meeting_test::MeetingApp m(platform);

  Child zoom({(dir / "zoom").string(), "--record", "--raw", "--channels=1"});
  ASSERT_GT(zoom.pid(), 0);
  desktop::PulseProcessSource pulse(sound);
  // Detection starts after the stream is visible, because the virtual clock does not wait for the
  // real daemon.
  ASSERT_TRUE(meeting_test::eventually([&] { return capturing(pulse, zoom.pid(), "us.zoom.xos"); }))
      << "the copy named zoom never showed up as a recording stream";

  meeting_detect::spawn(m.t.app, platform, m.recording,
                        meeting_detect::default_effects(m.t.app, m.watch),
                        static_cast<std::int32_t>(::getpid()));
  // The loop must be asleep before the clock moves. The number is the count of sleepers expected:
  // 1 for detection alone, 2 while the watch runs beside it, 1 again when the watch has ended.
  ASSERT_TRUE(clock->wait_sleepers(1));
  ASSERT_TRUE(clock->step(std::chrono::seconds(2), 1));
  ASSERT_TRUE(clock->step(std::chrono::seconds(2), 1));
  ASSERT_TRUE(meeting_test::eventually([&] { return m.t.app.window("meeting-toast") != nullptr; }));
  auto url = m.t.app.window("meeting-toast")->url();
  // The prompt gets its content through the address of its page; the 3 skips "?p=" itself.
  auto payload = meeting_toast::decode_payload(url.substr(url.find("?p=") + 3));
  ASSERT_TRUE(payload);
  EXPECT_EQ((*payload)["kind"], "detected");
  EXPECT_EQ((*payload)["provider"], "zoom");
  EXPECT_EQ((*payload)["providerName"], "Zoom");
  EXPECT_EQ((*payload)["micPids"], shell::Json::array({zoom.pid()}));

  // The user records; the main window starts the watch for the prompt's call.
  meeting_watch::meeting_watch_start(m.t.app, *m.watch, "zoom",
                                     std::vector<std::int32_t>{zoom.pid()});
  ASSERT_TRUE(clock->wait_sleepers(2));
  ASSERT_TRUE(clock->step(std::chrono::seconds(5), 2));  // still in the call
  zoom.stop();
  ASSERT_TRUE(
      meeting_test::eventually([&] { return !capturing(pulse, zoom.pid(), "us.zoom.xos"); }));
  // The first check after the end reports nothing yet, as the empty event list below shows. The
  // event comes with the second, so one check without a recording does not end the call.
  ASSERT_TRUE(clock->step(std::chrono::seconds(5), 2));
  auto main = m.t.window("main");
  EXPECT_TRUE(main->events().empty());
  ASSERT_TRUE(clock->step(std::chrono::seconds(5), 1));  // the watch has ended
  ASSERT_TRUE(meeting_test::eventually([&] { return !main->events().empty(); }));
  EXPECT_EQ(main->events()[0].event, "meeting-app-quit");
  // The reason "mic" says that the end was seen by the recording stream, not by a window.
  EXPECT_EQ(main->events()[0].payload, (shell::Json{{"provider", "zoom"}, {"reason", "mic"}}));
  clock->shutdown();
}

TEST_F(RealStack, WindowListReportsOwnerTitleAndBounds) {
  desktop::X11Display display;
  auto use = display.use();
  ASSERT_TRUE(use);
  xcb_connection_t* c = use->c;
  xcb_screen_t* screen = use->screen;
  xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 30, 40, 640, 480, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  // WM_CLASS holds two strings, instance and class, each ended by a zero byte. sizeof counts the
  // last zero too, which gives 5 + 5 = 10 bytes; strlen would stop after the first name.
  const char cls[] = "zoom\0zoom";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      sizeof(cls), cls);
  const std::string title = "Zoom Meeting";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      title.size(), title.data());
  xcb_map_window(c, w);
  // The server handles the requests of one connection in order, so this reply proves that the
  // window is mapped. The window source below has a connection of its own and might otherwise look
  // too early.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // round trip

  desktop::X11WindowSource source;
  // Finds the test's window by its id among whatever else the server shows. An unreadable list and
  // a missing window both give nullopt.
  auto find = [&](bool on_screen_only) -> std::optional<desktop::WindowInfo> {
    auto list = source.windows(on_screen_only);
    if (!list) return std::nullopt;
    for (const auto& i : *list)
      if (i.number == static_cast<std::int64_t>(w)) return i;
    return std::nullopt;
  };
  auto info = find(true);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->owner, "zoom");
  EXPECT_EQ(info->title, "Zoom Meeting");
  EXPECT_EQ(info->layer, 0);
  EXPECT_EQ(info->bounds->width, 640);
  EXPECT_EQ(info->bounds->height, 480);
  EXPECT_TRUE(info->on_screen);
  // The same window has to be found by the lookup of the meeting watch, which goes by the owner
  // names listed for the provider.
  auto ids =
      meeting_watch::real_window_ids(source, meeting_watch::watch_window_owners("zoom"), true);
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->count(static_cast<std::int64_t>(w)));

  xcb_unmap_window(c, w);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  // An unmapped window leaves the on-screen list but stays in the full one, marked as not on
  // screen.
  EXPECT_FALSE(find(true));
  ASSERT_TRUE(find(false));
  EXPECT_FALSE(find(false)->on_screen);
  xcb_destroy_window(c, w);
  xcb_flush(c);

  auto monitor = desktop::X11MonitorSource().primary();
  ASSERT_TRUE(monitor);
  EXPECT_GT(monitor->width, 0);
  EXPECT_GT(monitor->height, 0);
}

// GIO against a private application folder: a scheme handler that touches a marker file.
TEST(GioUrls, SchemeProbeAndOpeningWithoutAShell) {
  auto root = fs::temp_directory_path() / ("marlix-gio-" + std::to_string(::getpid()));
  fs::create_directories(root / "data/applications");
  fs::create_directories(root / "config");
  const auto marker = root / "opened";
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before GIO looks for it.
  std::ofstream(root / "data/applications/marlix-probe.desktop")
      << "[Desktop Entry]\nType=Application\nName=Probe\nExec=/usr/bin/touch " << marker.string()
      << "\nMimeType=x-scheme-handler/marlixprobe;\nNoDisplay=true\n";
  std::ofstream(root / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/marlixprobe=marlix-probe.desktop\n";
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);

  // GLib keeps these folders once it has read them, so the XDG variables have to be set before the
  // handler is first used.
  desktop::GioUrlHandler urls;
  EXPECT_TRUE(meeting_toast::url_scheme_handled(urls, "marlixprobe:"));
  EXPECT_FALSE(meeting_toast::url_scheme_handled(urls, "marlixnone"));
  ASSERT_TRUE(urls.open("marlixprobe://join?x=1"));
  // The handler runs as a process of its own and may finish after open() returns, hence the
  // polling.
  EXPECT_TRUE(meeting_test::eventually([&] { return fs::exists(marker); }));
  EXPECT_FALSE(urls.open("marlixnone://x"));
  fs::remove_all(root);
}

}  // namespace

namespace {

// One XSETTINGS blob (least significant byte first) with a string and an integer setting.
std::string xsettings_blob(std::int32_t scale) {
  // The low byte goes first, as the zero in the first byte announces. The header is 12 bytes: byte
  // order and padding, a serial of 7 and the count of 2 settings.
  std::string b;
  auto u8 = [&](std::uint8_t v) { b.push_back(static_cast<char>(v)); };
  auto u16 = [&](std::uint16_t v) { u8(v & 0xff), u8(v >> 8); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
  // Padding by the size of the whole blob works because each setting starts at a multiple of 4.
  // "Net/ThemeName" starts at 12, takes 4 + 13 bytes up to 29 and is filled up to 32.
  auto name = [&](const std::string& n) {
    u16(static_cast<std::uint16_t>(n.size()));
    b += n;
    while (b.size() % 4) u8(0);
  };
  u8(0), u8(0), u8(0), u8(0), u32(7), u32(2);
  // The string comes first so that a reader has to step over an entry of variable length to reach
  // the scale. "Adwaita" has 7 bytes and needs one zero to keep the next setting aligned.
  u8(1), u8(0), name("Net/ThemeName"), u32(0), u32(7), b += "Adwaita", u8(0);  // string
  u8(0), u8(0), name("Gdk/WindowScalingFactor"), u32(0), u32(static_cast<std::uint32_t>(scale));
  return b;
}

// The 0 asks the server to create the atom if it does not exist. The reply is allocated by xcb and
// belongs to the caller.
xcb_atom_t intern(xcb_connection_t* c, const std::string& n) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, n.size(), n.c_str()), nullptr);
  xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

}  // namespace

TEST(X11Monitor, ScaleFollowsTheDesktopsXsettingsUnlessGdkScaleIsSet) {
  if (!x11_reachable()) GTEST_SKIP() << "no X server (DISPLAY)";
  auto display = std::make_shared<desktop::X11Display>();
  auto use = display->use();
  ASSERT_TRUE(use);
  xcb_connection_t* c = use->c;
  xcb_window_t w = xcb_generate_id(c);
  // This window is not mapped; it plays the settings manager, which needs a window to own the
  // selection and carry the property.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, use->screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, use->screen->root_visual, 0, nullptr);
  const xcb_atom_t settings = intern(c, "_XSETTINGS_SETTINGS");
  const auto blob = xsettings_blob(2);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, settings, settings, 8, blob.size(), blob.data());
  // The selection name ends in the screen number, "_XSETTINGS_S0" for screen 0. The property is
  // written first, so whoever finds the owner also finds the settings.
  xcb_set_selection_owner(c, w, intern(c, "_XSETTINGS_S" + std::to_string(use->screen_number)),
                          XCB_CURRENT_TIME);
  xcb_flush(c);

  const char* saved = std::getenv("GDK_SCALE");
  // The value is copied because changing the environment may invalidate the pointer. `saved` is
  // later just tested for null, to tell an unset variable from an empty one.
  std::string keep = saved ? saved : "";
  unsetenv("GDK_SCALE");
  desktop::X11MonitorSource monitors(display);
  auto m = monitors.primary();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->scale, 2) << "GNOME's 200 % reaches GTK through XSETTINGS";
  EXPECT_EQ(desktop::logical(*m).width, m->width / 2);
  setenv("GDK_SCALE", "3", 1);
  EXPECT_EQ(monitors.primary()->scale, 3) << "GDK_SCALE wins, as in GDK";
  if (saved)
    setenv("GDK_SCALE", keep.c_str(), 1);
  else
    unsetenv("GDK_SCALE");
  // Destroying the owner's window also gives up the selection, so no settings manager is left for
  // the last check.
  xcb_destroy_window(c, w);
  xcb_flush(c);
  EXPECT_EQ(monitors.primary()->scale, 1) << "no settings manager: scale 1";
}

TEST(X11Monitor, AServerWithoutRandrKeepsTheSharedConnection) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string fd_arg = std::to_string(fds[1]);
  // With -displayfd the server picks a free display itself and writes its number and a newline to
  // the pipe.
  std::vector<std::string> argv{"/usr/bin/Xvfb", "-displayfd", fd_arg,        "-extension", "RANDR",
                                "-screen",       "0",          "1024x768x24", "-nolisten",  "tcp"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  ASSERT_EQ(posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // The test's own copy of the write end must be closed: otherwise a server that dies early would
  // leave the read below waiting for good, instead of ending it with an empty number.
  close(fds[1]);
  std::string number;
  char ch;
  while (read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
  close(fds[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb did not come up";

  const char* saved = std::getenv("DISPLAY");
  std::string keep = saved ? saved : "";
  setenv("DISPLAY", (":" + number).c_str(), 1);
  {
    // The inner block closes the connections before the server is stopped. The display is created
    // after DISPLAY was changed, so that it reaches the new server.
    auto display = std::make_shared<desktop::X11Display>();
    desktop::X11MonitorSource monitors(display);
    desktop::X11WindowSource windows(display);
    auto first = display->use();
    ASSERT_TRUE(first);
    auto m = monitors.primary();
    ASSERT_TRUE(m) << "the whole screen stands in for RandR";
    EXPECT_EQ(m->width, 1024);
    EXPECT_EQ(m->height, 768);
    // Sending a request of an extension the server lacks makes xcb shut the whole connection down,
    // which would hit everyone sharing it. The error state, the window list and the unchanged
    // pointer show that this did not happen.
    EXPECT_EQ(xcb_connection_has_error(first->c), 0) << "the shared connection is still open";
    auto list = windows.windows(false);
    EXPECT_TRUE(list.has_value());
    auto again = display->use();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->c, first->c) << "no reconnect was needed";
  }
  if (saved)
    setenv("DISPLAY", keep.c_str(), 1);
  else
    unsetenv("DISPLAY");
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}
