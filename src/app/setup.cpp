#include "app/setup.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <exception>
#include <thread>

#include "app/menu_handling.hpp"
#include "core/atomic_file.hpp"
#include "core/exception_text.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/thread_name.hpp"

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

// How many frames a crash line names, from the crashing one on.
constexpr int kPlaceFrames = 3;

// Text put together without allocating (inside a signal handler).
struct LineBuf {
  char* data;
  std::size_t cap;
  std::size_t n = 0;
  void put(const char* s) {
    while (s && *s && n + 1 < cap) data[n++] = *s++;
  }
  void hex(std::uintptr_t v) {
    char digits[2 * sizeof v];
    int k = 0;
    do {
      digits[k++] = "0123456789abcdef"[v & 0xf];
      v >>= 4;
    } while (v);
    put("0x");
    while (k > 0 && n + 1 < cap) data[n++] = digits[--k];
  }
  void end() { data[n < cap ? n : cap - 1] = '\0'; }
};

const char* base_name(const char* path) {
  const char* b = path;
  for (const char* p = path; p && *p; ++p)
    if (*p == '/') b = p + 1;
  return b;
}

// One frame as the loader knows it: "symbol+0x1f", or "object+0x1a2b3c" (the offset in the
// file, which addr2line turns into source file and line). The symbol stays mangled unless
// `demangle` (not inside a signal handler).
void put_frame(LineBuf& b, void* pc, bool demangle) {
  Dl_info info{};
  const auto addr = reinterpret_cast<std::uintptr_t>(pc);
  if (::dladdr(pc, &info) == 0) {
    b.put("?+");
    b.hex(addr);
    return;
  }
  if (info.dli_sname && info.dli_saddr) {
    char* readable = nullptr;
    if (demangle) {
      int status = 0;
      readable = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    }
    b.put(readable ? readable : info.dli_sname);
    std::free(readable);
    b.put("+");
    b.hex(addr - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
    return;
  }
  b.put(info.dli_fname && *info.dli_fname ? base_name(info.dli_fname) : "?");
  b.put("+");
  b.hex(addr - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
}

void put_frames(LineBuf& b, void* const* frames, int n, bool demangle) {
  for (int i = 0; i < n && i < kPlaceFrames; ++i) {
    if (i > 0) b.put(" ← ");
    put_frame(b, frames[i], demangle);
  }
}

// A frame of the C library (raise, abort).
bool in_libc(void* pc) {
  Dl_info info{};
  if (::dladdr(pc, &info) == 0 || !info.dli_fname) return false;
  return std::string_view(base_name(info.dli_fname)).starts_with("libc.so");
}

// Frames of the C++ runtime (terminate, throw, the thread start) name no place of ours.
bool in_runtime(void* pc) {
  Dl_info info{};
  if (::dladdr(pc, &info) == 0 || !info.dli_fname) return false;
  const std::string_view object = base_name(info.dli_fname);
  return object.starts_with("libstdc++") || object.starts_with("libgcc_s");
}

// Where an uncaught exception left: the frames from its throw (or, when it was already
// unwound to a frame that lets no exception through, from there), then its type.
std::string exception_place() {
  void* frames[48];
  const int n = ::backtrace(frames, 48);
  int first = 1;  // frame 0 is this handler
  while (first < n && in_runtime(frames[first])) ++first;
  char text[1024];
  LineBuf b{text, sizeof text};
  if (first < n) put_frames(b, frames + first, n - first, true);
  if (auto* type = abi::__cxa_current_exception_type()) {
    int status = 0;
    char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    b.put(b.n ? " (" : "(");
    b.put(readable ? readable : type->name());
    b.put(")");
    std::free(readable);
  }
  b.end();
  return b.n ? std::string(text) : std::string("<unbekannt>:0");
}

[[noreturn]] void on_terminate() {
  if (logging::attached()) {
    std::string name = current_thread_label();
    const auto caught = exception_text::current();
    MLOG_ERROR(kTarget, "{}",
               panic_line(&name, caught.message ? &*caught.message : nullptr, exception_place()));
  }
  // The line above is the crash line: the abort that follows ends the process without another.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGABRT, &dfl, nullptr);
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

// The signal's default action, now: the handler is not called again however it was reached
// (directly, or as the previous handler of one installed later, such as the JavaScript engine's,
// which blocks the signal while it runs), so the process ends with the signal (a core dump where
// enabled) instead of coming back here.
[[noreturn]] void end_with(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t only{};
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  // A fault raised again by the instruction itself ends the process on return; a signal sent
  // from outside has ended it in raise().
  ::_exit(128 + sig);
}

// The thread that writes the crash line; 0 while none does.
std::atomic<pid_t> g_crashing{0};

// A fatal signal may strike inside the logger or the allocator, whose locks are then held: the
// crash line is put together on the stack and written with plain system calls, and then the
// signal's default action ends the process (a core dump where enabled).
// The place is the faulting instruction and its callers, as backtrace() (loaded beforehand, so
// it does not allocate here) and the loader's symbol table know them.
void on_fatal_signal(int sig, siginfo_t*, void* context) {
  const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
  pid_t writer = 0;
  if (!g_crashing.compare_exchange_strong(writer, self)) {
    // One crash line per process. Another thread that crashed at the same time ends the
    // process once its line is out; a fault while writing it ends it at once.
    if (writer != self) {
      for (int i = 0; i < 50; ++i) {
        timespec pause{0, 100'000'000};
        ::nanosleep(&pause, nullptr);
      }
    }
    end_with(sig);
  }
  char line[1024];
  LineBuf b{line, sizeof line};
  const char* name = threads::current_name_raw();
  const char* what = sigdescr_np(sig);
  b.put("PANIC in Thread '");
  b.put(name ? name : "<unbenannt>");
  b.put("': signal ");
  b.put(what ? what : "<unbekannt>");
  b.put(" @ ");
  void* frames[32];
  const int n = ::backtrace(frames, 32);
  void* pc = nullptr;
#if defined(__x86_64__)
  if (context)
    pc = reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  if (context) pc = reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#endif
  // The stack through the signal frame, from the faulting instruction on.
  int first = 0;
  while (first < n && frames[first] != pc) ++first;
  // An abort is raised inside the C library: the place is its caller.
  if (sig == SIGABRT && first < n) {
    int caller = first;
    while (caller < n && in_libc(frames[caller])) ++caller;
    if (caller < n) first = caller;
  }
  if (first < n) {
    put_frames(b, frames + first, n - first, false);
  } else if (pc) {
    put_frame(b, pc, false);
  } else {
    b.put("<unbekannt>:0");
  }
  b.end();
  logging::write_crash_line(kTarget, line);
  end_with(sig);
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
                       const std::string& place) {
  return "PANIC in Thread '" + (thread_name ? *thread_name : std::string("<unbenannt>")) +
         "': " + (message ? *message : std::string("<unbekannt>")) + " @ " + place;
}

void install_crash_report() {
  g_previous_terminate = std::set_terminate(on_terminate);
  // The first backtrace() loads the unwinder; later ones, in a signal handler, allocate nothing.
  void* warm[1];
  (void)::backtrace(warm, 1);
  install_signal_stack();
  struct sigaction sa {};
  sa.sa_sigaction = on_fatal_signal;
  sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  // SIGABRT: abort() from glibc's heap checks, g_error or a failed assert.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
}

void first_run_autostart(shell::AppHandle& app) {
  const fs::path dir = app.paths().config_dir;
  if (dir.empty()) return;
  auto& autostart = app.services().autostart;
  // A program started from its build folder neither registers itself nor points an entry made
  // by an installed one at itself, and leaves the first run to the installed program.
  if (auto why = autostart ? autostart->not_installed() : std::nullopt) {
    MLOG_INFO(kTarget,
              "Autostart nicht eingerichtet: {} (kein installiertes Programm); "
              "„Bei Anmeldung starten“ im Menü schaltet ihn für dieses Programm ein",
              *why);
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
  std::string unknown_level;
  const auto level = logging::level_setting(&unknown_level);
  if (auto r = logging::attach({.file = log_dir / (pkg.name + ".log"),
                                .to_stdout = options.log_to_stdout,
                                .level = level});
      !r) {
    return std::unexpected(r.error());
  }
  install_crash_report();
  MLOG_INFO(kTarget, "── Marlix {} gestartet — Log: {}", pkg.version,
            log_dir.empty() ? std::string("<unbekannt>") : log_dir.string());
  if (!unknown_level.empty())
    MLOG_WARN(kTarget,
              "{}={} ist keine Log-Stufe (trace, debug, info, warn, error) — das Log schreibt alle "
              "Stufen",
              logging::kLevelVariable, log_text::escaped(unknown_level, 64));

  std::string err;
  const auto interval = options.heartbeat_interval;
  if (!threads::spawn_named(
          "heartbeat",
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
