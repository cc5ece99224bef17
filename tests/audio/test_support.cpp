#include "test_support.hpp"

#include <algorithm>

namespace audio_test {
namespace {
const char* kTargets[] = {"app_lib::audio::wav",   "app_lib::audio::mic_av",     "app_lib::audio::sys",
                          "app_lib::audio::recorder", "app_lib::audio::core_audio", "app_lib::audio::pulse",
                          "app_lib::voice_commands"};
}

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
  std::mutex m;
  std::vector<std::string> lines;
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lk(m);
    lines.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  for (const char* t : kTargets) logging::get(t)->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
  for (const char* t : kTargets) {
    auto& v = logging::get(t)->sinks();
    v.erase(std::remove(v.begin(), v.end(), sink_), v.end());
  }
}

std::vector<std::string> LogCapture::lines() {
  std::lock_guard lk(sink_->m);
  return sink_->lines;
}

std::size_t LogCapture::count(const std::string& text) {
  auto ls = lines();
  return static_cast<std::size_t>(
      std::count_if(ls.begin(), ls.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

bool LogCapture::contains(const std::string& text) { return count(text) > 0; }

void LogCapture::clear() {
  std::lock_guard lk(sink_->m);
  sink_->lines.clear();
}

}  // namespace audio_test
