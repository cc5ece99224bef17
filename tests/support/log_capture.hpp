// The log lines written while a capture lives, for tests that look at what was logged.
#pragma once

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

class LogCapture {
 public:
  // Lines of the named targets (every target when none is named), formatted with `pattern`;
  // "%v" keeps the message alone.
  explicit LogCapture(std::vector<std::string> targets = {}, const std::string& pattern = "%v")
      : sink_(std::make_shared<Sink>(std::move(targets))) {
    sink_->set_pattern(pattern);
    logging::add_tap(sink_);
  }
  ~LogCapture() { logging::remove_tap(sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->lines_mu);
    return sink_->lines;
  }
  // Lines that contain `part`.
  std::size_t count(std::string_view part) const {
    auto ls = lines();
    return static_cast<std::size_t>(std::count_if(ls.begin(), ls.end(), [&](const std::string& l) {
      return l.find(part) != std::string::npos;
    }));
  }
  bool contains(std::string_view part) const { return count(part) > 0; }
  // A line that is exactly `line`.
  bool has(std::string_view line) const {
    auto ls = lines();
    return std::find(ls.begin(), ls.end(), line) != ls.end();
  }
  void clear() {
    std::lock_guard lock(sink_->lines_mu);
    sink_->lines.clear();
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    explicit Sink(std::vector<std::string> t) : targets(std::move(t)) {}
    void sink_it_(const spdlog::details::log_msg& msg) override {
      if (!targets.empty() && std::find(targets.begin(), targets.end(),
                                        std::string_view(msg.logger_name.data(),
                                                         msg.logger_name.size())) == targets.end())
        return;
      spdlog::memory_buf_t buf;
      formatter_->format(msg, buf);
      std::string line(buf.data(), buf.size());
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      std::lock_guard lock(lines_mu);
      lines.push_back(std::move(line));
    }
    void flush_() override {}

    const std::vector<std::string> targets;
    mutable std::mutex lines_mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Sink> sink_;
};

// Everything logged while it lives, as the log file has it: the logging writes to a file of a
// temporary folder instead of its own.
class LogFileCapture {
 public:
  LogFileCapture() {
    logging::Settings s;
    s.file = dir_.path / "test.log";
    s.to_stdout = false;
    (void)logging::attach(s);
  }
  ~LogFileCapture() { logging::detach(); }
  LogFileCapture(const LogFileCapture&) = delete;
  LogFileCapture& operator=(const LogFileCapture&) = delete;

  std::string text() const { return read_file(dir_.path / "test.log"); }
  bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }
  std::size_t count(const std::string& s) const {
    auto t = text();
    std::size_t n = 0;
    for (auto p = t.find(s); p != std::string::npos; p = t.find(s, p + s.size())) ++n;
    return n;
  }

 private:
  TempDir dir_;
};

}  // namespace test_support
