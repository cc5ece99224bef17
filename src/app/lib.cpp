#include "app/lib.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "app/commands.hpp"
#include "app/config/built_in_context.hpp"
#include "app/meeting_recording.hpp"
#include "app/menu_handling.hpp"
#include "app/setup.hpp"
#include "build_settings.hpp"
#include "core/dotenv_lite.hpp"
#include "core/log.hpp"
#include "core/process_umask.hpp"
#include "core/stderr_log.hpp"
#include "core/thread_name.hpp"
#include "meeting/meeting_actions.hpp"
#include "meeting/meeting_detect.hpp"
#include "meeting/meeting_watch.hpp"
#include "platform/audio/linux/pulse_backend.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/pulse/connection.hpp"
#include "recording/recording_commands.hpp"
#include "recording/recording_state.hpp"
#include "recording/voice_commands.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/services.hpp"

namespace app_lib {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTarget = "app_lib";

std::vector<std::string> process_args() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
  return args;
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace

int run() {
  threads::set_name("main");
  // Recordings, the voice sample, settings, logs and the web views' data are the user's
  // alone: whatever this process creates is private to its owner. The programs it opens for
  // the user get the mask it was started with.
  process_umask::make_private();
  // WebKit's web and network processes, started with the first window, write their messages to
  // the standard error they inherit: from here on it leads into the log.
  (void)stderr_log::start();
  std::error_code ec;
  const auto cwd = fs::current_path(ec);
  if (!ec) {
    // A file that is not read is said on standard error (which leads into the log).
    if (auto env = find_env_file(cwd, executable_path()))
      if (auto r = dotenv_lite::load_from(*env); !r)
        std::fprintf(stderr, ".env not loaded: %s\n", r.error().c_str());
  }

  auto pkg = config::package_info();
  auto paths = shell::Paths::for_identifier(pkg.identifier);
  // One connection to the sound server for the whole program: recordings, the voice clip, the
  // device lists and meeting detection's process list all go through it.
  auto sound = std::make_shared<platform::pulse::Connection>();
  auto audio = std::make_shared<platform::audio::pulse::PulseBackend>(sound);
  auto recording =
      std::make_shared<recording_state::RecordingState>(recording_state::RecordingState::create(
          paths, std::make_shared<recorder::RecordingManager>(audio)));
  auto voice = voice_commands::system_voice_state(audio);
  auto services = shell::gtk::default_services(pkg, config::updater());
  // Join links start the meeting app or browser as the pages' links do: through the opener,
  // with the desktop's launch context.
  auto watch = std::make_shared<meeting_watch::MeetingWatchState>(desktop::linux_platform(
      sound, [opener = services.opener](const std::string& url) { return opener->open_url(url); }));
  auto actions = std::make_shared<meeting_actions::MeetingActions>();

  // The four states live as long as the process: the command rows and the background services
  // each hold the ones they work on.
  shell::Builder builder;
  builder.services(services)
      .on_window_event(menu::on_window_event)
      .dispatcher(commands::dispatcher(commands::table({recording, voice, watch, actions})))
      .setup([recording, watch, actions](shell::AppHandle& app) {
        setup::Options options;
        options.background = {
            [watch, actions](shell::AppHandle a) {
              meeting_actions::register_listener(a, actions, watch->platform->urls);
            },
            [recording, watch](shell::AppHandle a) {
              meeting_detect::start_loop(a, meeting_recording::view(recording), watch);
            },
            [recording](shell::AppHandle a) {
              recording_commands::spawn_upload_retry(a, recording);
            },
        };
        return setup::run(app, options);
      })
      .on_task_failure(
          [](const std::string& thread, const std::string& what, const std::string& type) {
            // The task's stack is gone by now: the type is all that tells where it came from.
            MLOG_ERROR(kTarget, "{}",
                       setup::panic_line(thread.empty() ? nullptr : &thread, &what,
                                         "<unbekannt>:0 (" + type + ")"));
          })
      .args(process_args())
      .paths(paths);

  auto context = build_context_on_big_stack(config::build_context);
  auto app = builder.build(
      std::move(context),
      shell::gtk::make_backend({.dev_url = build_settings::kDevUrl, .instance_socket = {}}));
  if (!app) stderr_log::exit_with(1, "error while building the application: " + app.error());
  // The loop's own failures (no display, a window or the set-up step that failed) have written
  // their line already; what the helpers wrote last still reaches the log.
  stderr_log::exit_with(shell::run(*app, on_run_event));
}

}  // namespace app_lib
