#include "core/log.hpp"

#include <fcntl.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "core/atomic_file.hpp"

namespace logging {
namespace {

// The level as the log file writes it: "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
class UpperLevel final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view text;
    switch (msg.level) {
      case spdlog::level::trace:
        text = "TRACE";
        break;
      case spdlog::level::debug:
        text = "DEBUG";
        break;
      case spdlog::level::info:
        text = "INFO";
        break;
      case spdlog::level::warn:
        text = "WARN";
        break;
      case spdlog::level::err:
        text = "ERROR";
        break;
      case spdlog::level::critical:
        text = "ERROR";
        break;
      default:
        text = "INFO";
        break;
    }
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<UpperLevel>();
  }
};

constexpr const char* kPattern = "[%Y-%m-%d][%H:%M:%S][%*][%n] %v";

// All loggers write to one sink, `root`: it hands every line to `outputs`, which the set-up step
// fills with the real destinations, and to the taps added beside them.
struct Hub {
  std::mutex mu;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::sinks::dist_sink_mt> root =
      std::make_shared<spdlog::sinks::dist_sink_mt>(std::vector<spdlog::sink_ptr>{outputs});
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
  bool attached = false;
  spdlog::level::level_enum level = spdlog::level::trace;
};

Hub& hub() {
  static Hub h;
  return h;
}

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local);
  f->add_flag<UpperLevel>('*').set_pattern(kPattern);
  return f;
}

// The crash line's own way into the log file: a duplicate of the file sink's descriptor (so it
// appends to the current file) and the local time's offset, both ready before any crash.
std::atomic<int> g_crash_fd{-1};
std::atomic<long> g_local_offset{0};
std::atomic<int> g_stderr_fd{STDERR_FILENO};

// The file's limit and the names of the rotation ("marlix.log", "marlix.1.log", ...), put down
// when the log is attached, so that the crash line keeps to the limit as every other line does.
struct CrashRotation {
  static constexpr std::size_t kMaxNames = 10;
  static constexpr std::size_t kMaxPath = 4096;
  std::size_t max_size = 0;
  std::size_t names = 0;  // the current file and the older ones kept
  char name[kMaxNames][kMaxPath] = {};
};
CrashRotation g_rotation;

void note_rotation(const Settings& settings) {
  CrashRotation r;
  r.max_size = settings.max_size;
  const std::size_t wanted = std::min(settings.max_files + 1, CrashRotation::kMaxNames);
  for (std::size_t i = 0; i < wanted; ++i) {
    const auto path =
        spdlog::sinks::rotating_file_sink_mt::calc_filename(settings.file.string(), i);
    if (path.size() >= CrashRotation::kMaxPath) break;
    std::memcpy(r.name[i], path.c_str(), path.size() + 1);
    r.names = i + 1;
  }
  g_rotation = r;
}

// The file the crash line goes to: the current one, or a new one after the rotation when the
// line would take the current one past its limit (renames and open(), async-signal-safe).
int crash_file_for(std::size_t len) {
  const int fd = g_crash_fd.load();
  const CrashRotation& r = g_rotation;
  struct stat st {};
  if (fd < 0 || r.names == 0 || ::fstat(fd, &st) != 0 || st.st_size == 0 ||
      static_cast<std::size_t>(st.st_size) + len <= r.max_size)
    return fd;
  for (std::size_t i = r.names - 1; i > 0; --i) (void)::rename(r.name[i - 1], r.name[i]);
  const int fresh = ::open(r.name[0], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  return fresh >= 0 ? fresh : fd;
}

void take_crash_descriptor(std::FILE* file) {
  int fd = file ? ::fcntl(::fileno(file), F_DUPFD_CLOEXEC, 0) : -1;
  int old = g_crash_fd.exchange(fd);
  if (old >= 0) ::close(old);
}

// Appends to a fixed buffer; never allocates.
struct LineBuf {
  char data[1024];
  std::size_t n = 0;
  void put(const char* s) {
    while (s && *s && n < sizeof data - 1) data[n++] = *s++;
  }
  void num(long v, int width) {
    char d[20];
    int k = 0;
    do {
      d[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0 && k < 20);
    for (int pad = width - k; pad > 0 && n < sizeof data - 1; --pad) data[n++] = '0';
    while (k > 0 && n < sizeof data - 1) data[n++] = d[--k];
  }
};

// A sink that fails (a full disk) says so on standard error, at most once a second.
void report_log_error(const std::string& what) {
  static std::atomic<std::int64_t> last{0};
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  if (last.exchange(now) == now) return;
  const std::string line = "[*** LOG ERROR ***] " + what + "\n";
  write_all(g_stderr_fd.load(), line.data(), line.size());
}

}  // namespace

void write_all(int fd, const char* p, std::size_t len) noexcept {
  while (fd >= 0 && len > 0) {
    ssize_t w = ::write(fd, p, len);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    len -= static_cast<std::size_t>(w);
  }
}

void use_stderr(int fd) noexcept { g_stderr_fd.store(fd); }

void note_local_offset() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (localtime_r(&now, &tm)) g_local_offset.store(tm.tm_gmtoff);
}

void write_crash_line(const char* target, const char* message) noexcept {
  const int saved_errno = errno;
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  long long t = static_cast<long long>(ts.tv_sec) + g_local_offset.load();
  long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  long secs = static_cast<long>(t - days * 86400);
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long day = static_cast<long>(doy - (153 * mp + 2) / 5 + 1);
  long month = static_cast<long>(mp < 10 ? mp + 3 : mp - 9);
  long year = static_cast<long>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  LineBuf b;
  b.put("[");
  b.num(year, 4);
  b.put("-");
  b.num(month, 2);
  b.put("-");
  b.num(day, 2);
  b.put("][");
  b.num(secs / 3600, 2);
  b.put(":");
  b.num(secs / 60 % 60, 2);
  b.put(":");
  b.num(secs % 60, 2);
  b.put("][ERROR][");
  b.put(target);
  b.put("] ");
  b.put(message);
  b.data[b.n++] = '\n';
  write_all(crash_file_for(b.n), b.data, b.n);
  write_all(g_stderr_fd.load(), b.data, b.n);
  errno = saved_errno;
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& h = hub();
  std::lock_guard lock(h.mu);
  auto it = h.loggers.find(std::string(target));
  if (it != h.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), h.root);
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  logger->set_error_handler(report_log_error);
  h.loggers.emplace(std::string(target), logger);
  return logger;
}

std::expected<void, std::string> attach(const Settings& settings) {
  auto& h = hub();
  std::vector<spdlog::sink_ptr> sinks;
  try {
    std::error_code ec;
    files::create_private_dirs(settings.file.parent_path(), ec);
    // The log tells what the user did and recorded: it is theirs alone.
    int fd = ::open(settings.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    note_rotation(settings);
    spdlog::file_event_handlers events;
    events.after_open = [](const spdlog::filename_t&, std::FILE* f) { take_crash_descriptor(f); };
    sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        settings.file.string(), settings.max_size, settings.max_files, false, events));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("log file ") + settings.file.string() + ": " + e.what());
  }
  if (settings.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  for (auto& s : sinks) {
    s->set_formatter(make_formatter());
    s->set_level(settings.level);
  }
  h.outputs->set_sinks(std::move(sinks));
  note_local_offset();
  std::lock_guard lock(h.mu);
  h.attached = true;
  h.level = settings.level;
  return {};
}

bool attached() {
  auto& h = hub();
  std::lock_guard lock(h.mu);
  return h.attached;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  std::string t(text);
  for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "trace") return spdlog::level::trace;
  if (t == "debug") return spdlog::level::debug;
  if (t == "info") return spdlog::level::info;
  if (t == "warn" || t == "warning") return spdlog::level::warn;
  if (t == "error") return spdlog::level::err;
  return std::nullopt;
}

spdlog::level::level_enum level_setting(std::string* unknown) {
  const char* v = std::getenv(kLevelVariable);
  if (!v || !*v) return spdlog::level::trace;
  if (auto l = parse_level(v)) return *l;
  if (unknown) *unknown = std::string(v).substr(0, 64);
  return spdlog::level::trace;
}

bool records(spdlog::level::level_enum level) {
  auto& h = hub();
  std::lock_guard lock(h.mu);
  return h.attached && level >= h.level;
}

void detach() {
  auto& h = hub();
  h.outputs->set_sinks({});
  take_crash_descriptor(nullptr);
  std::lock_guard lock(h.mu);
  h.attached = false;
}

void add_tap(const spdlog::sink_ptr& sink) { hub().root->add_sink(sink); }
void remove_tap(const spdlog::sink_ptr& sink) { hub().root->remove_sink(sink); }

std::string pattern() { return kPattern; }

std::string redact_home(std::string text) {
  const char* home = std::getenv("HOME");
  std::string needle = home ? home : "";
  while (!needle.empty() && needle.back() == '/') needle.pop_back();
  // Only an account folder below /home is personal; "/root" or "/" say nothing about the user.
  if (needle.rfind("/home/", 0) != 0 || needle.size() <= 6) return text;
  const std::string repl = "/home/<user>";
  std::size_t pos = 0;
  while ((pos = text.find(needle, pos)) != std::string::npos) {
    std::size_t end = pos + needle.size();
    // "/home/anna" must not match inside "/home/annabel".
    if (end < text.size() && text[end] != '/' &&
        !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '"' &&
        text[end] != '\'' && text[end] != ':') {
      pos = end;
      continue;
    }
    text.replace(pos, needle.size(), repl);
    pos += repl.size();
  }
  return text;
}

}  // namespace logging
