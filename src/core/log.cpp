#include "core/log.hpp"

#include "core/atomic_file.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace logging {
namespace {

// The level as the log file writes it: "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
class UpperLevel final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view text;
    switch (msg.level) {
      case spdlog::level::trace: text = "TRACE"; break;
      case spdlog::level::debug: text = "DEBUG"; break;
      case spdlog::level::info: text = "INFO"; break;
      case spdlog::level::warn: text = "WARN"; break;
      case spdlog::level::err: text = "ERROR"; break;
      case spdlog::level::critical: text = "ERROR"; break;
      default: text = "INFO"; break;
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
  std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::sinks::dist_sink_mt> root =
      std::make_shared<spdlog::sinks::dist_sink_mt>(std::vector<spdlog::sink_ptr>{outputs});
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
  bool attached = false;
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

}  // namespace

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& h = hub();
  std::lock_guard lock(h.mu);
  auto it = h.loggers.find(std::string(target));
  if (it != h.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), h.root);
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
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
    sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        settings.file.string(), settings.max_size, settings.max_files));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("log file ") + settings.file.string() + ": " + e.what());
  }
  if (settings.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  for (auto& s : sinks) {
    s->set_formatter(make_formatter());
    s->set_level(spdlog::level::trace);
  }
  h.outputs->set_sinks(std::move(sinks));
  std::lock_guard lock(h.mu);
  h.attached = true;
  return {};
}

bool attached() {
  auto& h = hub();
  std::lock_guard lock(h.mu);
  return h.attached;
}

void detach() {
  auto& h = hub();
  h.outputs->set_sinks({});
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
    if (end < text.size() && text[end] != '/' && !std::isspace(static_cast<unsigned char>(text[end])) &&
        text[end] != '"' && text[end] != '\'' && text[end] != ':') {
      pos = end;
      continue;
    }
    text.replace(pos, needle.size(), repl);
    pos += repl.size();
  }
  return text;
}

}  // namespace logging
