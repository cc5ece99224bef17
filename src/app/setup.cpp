#include "app/setup.hpp"

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/thread_name.hpp"
#include "app/menu.hpp"

#include <signal.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <thread>

namespace setup {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTarget = "app_lib";
constexpr const char* kMarker = ".autostart-configured";

std::terminate_handler g_previous_terminate = nullptr;

std::string current_thread_label() {
  auto n = threads::current_name();
  return n ? *n : "<unbenannt>";
}

[[noreturn]] void on_terminate() {
  if (logging::attached()) {
    std::string name = current_thread_label();
    std::string message;
    bool have_text = false;
    if (auto ep = std::current_exception()) {
      try {
        std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        message = e.what();
        have_text = true;
      } catch (const std::string& s) {
        message = s;
        have_text = true;
      } catch (const char* s) {
        message = s;
        have_text = true;
      } catch (...) {
      }
    }
    MLOG_ERROR(kTarget, "{}", panic_line(&name, have_text ? &message : nullptr, "<unbekannt>", 0));
  }
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

// A fatal signal may strike inside the logger or the allocator, whose locks are then held: the
// crash line is put together on the stack and written with plain system calls, and then the
// signal's default action ends the process (a core dump where enabled).
void on_fatal_signal(int sig, siginfo_t*, void*) {
  char line[512];
  std::size_t n = 0;
  auto put = [&](const char* s) {
    while (s && *s && n < sizeof line - 1) line[n++] = *s++;
  };
  const char* name = threads::current_name_raw();
  const char* what = sigdescr_np(sig);
  put("PANIC in Thread '");
  put(name ? name : "<unbenannt>");
  put("': signal ");
  put(what ? what : "<unbekannt>");
  put(" @ <unbekannt>:0");
  line[n] = '\0';
  logging::write_crash_line(kTarget, line);
  // SA_RESETHAND has put the default action back; SA_NODEFER lets the signal through at once.
  ::raise(sig);
}

// Room for the handler when the main thread's stack itself overflowed.
void install_signal_stack() {
  static char stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = stack;
  ss.ss_size = sizeof stack;
  (void)::sigaltstack(&ss, nullptr);
}

}  // namespace

std::string panic_line(const std::string* thread_name, const std::string* message,
                       const std::string& file, int line) {
  return "PANIC in Thread '" + (thread_name ? *thread_name : std::string("<unbenannt>")) +
         "': " + (message ? *message : std::string("<unbekannt>")) + " @ " + file + ":" +
         std::to_string(line);
}

void install_crash_report() {
  g_previous_terminate = std::set_terminate(on_terminate);
  install_signal_stack();
  struct sigaction sa{};
  sa.sa_sigaction = on_fatal_signal;
  sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::sigaction(sig, &sa, nullptr);
}

void first_run_autostart(shell::AppHandle& app) {
  const fs::path dir = app.paths().config_dir;
  if (dir.empty()) return;
  auto& autostart = app.services().autostart;
  // A program started from its build folder neither registers itself nor points an entry made
  // by an installed one at itself, and leaves the first run to the installed program.
  if (auto why = autostart ? autostart->not_installed() : std::nullopt) {
    MLOG_INFO(kTarget, "Autostart nicht eingerichtet: {} (kein installiertes Programm); "
              "„Bei Anmeldung starten“ im Menü schaltet ihn für dieses Programm ein", *why);
    return;
  }
  std::error_code ec;
  const fs::path marker = dir / kMarker;
  const bool present = fs::exists(marker, ec);
  if (ec) {
    // Unknown whether the first run happened: never switch launch at login on against a
    // choice the user may have made.
    MLOG_WARN(kTarget, "Autostart-Markierung nicht lesbar: {}", ec.message());
    return;
  }
  if (!present) {
    files::create_private_dirs(dir, ec);
    std::expected<void, std::string> r =
        autostart ? autostart->enable() : std::unexpected(std::string("kein Autostart-Dienst"));
    if (r) {
      MLOG_INFO(kTarget, "Autostart bei Anmeldung aktiviert (Erstkonfiguration)");
    } else {
      MLOG_WARN(kTarget, "Autostart aktivieren fehlgeschlagen: {}", r.error());
    }
    (void)files::write_atomic(marker, "1");
    return;
  }
  // Refresh the entry (the program may have moved); a user who turned it off keeps it off.
  if (autostart) {
    auto on = autostart->is_enabled();
    if (on && *on) (void)autostart->enable();
  }
}

shell::Result run(shell::AppHandle& app, const Options& options) {
  const auto& pkg = app.package_info();
  const fs::path log_dir = app.paths().log_dir;
  if (auto r = logging::attach({.file = log_dir / (pkg.name + ".log"), .to_stdout = options.log_to_stdout});
      !r) {
    return std::unexpected(r.error());
  }
  install_crash_report();
  MLOG_INFO(kTarget, "── Marlix {} gestartet — Log: {}", pkg.version,
            log_dir.empty() ? std::string("<unbekannt>") : log_dir.string());

  std::string err;
  const auto interval = options.heartbeat_interval;
  if (!threads::spawn_named("heartbeat",
                            [interval] {
                              for (;;) {
                                std::this_thread::sleep_for(interval);
                                logging::note_local_offset();
                                MLOG_INFO(kTarget, "── läuft");
                              }
                            },
                            &err)) {
    return std::unexpected("heartbeat: " + err);
  }

  first_run_autostart(app);

  bool autostart_on = false;
  if (auto& a = app.services().autostart) {
    auto on = a->is_enabled();
    autostart_on = on && *on;
  }
  menu::install(app, autostart_on);

  for (const auto& start : options.background) start(app);

  for (const auto& arg : app.args()) {
    if (arg == "--autostart") {
      if (auto w = app.window("main")) (void)w->hide();
      MLOG_INFO(kTarget, "Start über Anmeldung (--autostart) — Fenster bleibt versteckt");
      break;
    }
  }
  return {};
}

}  // namespace setup
