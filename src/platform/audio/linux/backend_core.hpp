// The audio side of one connection to the sound server, which the backend, its microphone
// engines and its output taps share, and where the backend gets the two from (PulseAudio backend
// only).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/audio/audio_backend.hpp"
#include "platform/pulse/connection.hpp"

namespace platform::audio::pulse {

using ::platform::pulse::ServerInfo;
using ::platform::pulse::Session;
using ::platform::pulse::SinkInfo;
using ::platform::pulse::SourceInfo;

class OutputTapImpl;

// The configuration-change handlers; they outlive a lost connection.
struct Observers {
  std::mutex mutex;  // also taken on the mainloop thread
  std::map<std::uint64_t, std::function<void()>> handlers;
  std::uint64_t next = 1;
  void notify() {
    std::vector<std::function<void()>> hs;
    {
      std::lock_guard lk(mutex);
      for (auto& [id, h] : handlers) hs.push_back(h);
    }
    for (auto& h : hs) h();
  }
};

// The audio side of one connection: the system-audio taps that follow its default sink, and the
// configuration observers its events reach.
struct Core final : ::platform::pulse::Listener {
  Core(std::shared_ptr<Session> s, std::shared_ptr<Observers> o)
      : session(std::move(s)), observers(std::move(o)) {
    session->add_listener(this);
  }
  ~Core() override { session->remove_listener(this); }

  std::shared_ptr<Session> session;
  std::shared_ptr<Observers> observers;
  std::set<OutputTapImpl*> taps;  // touched only with the mainloop lock held

  // The session has been connected (it may have broken since), else it is connected now.
  bool ensure_quiet() { return session->ready() || session->connect().has_value(); }

  std::optional<SourceInfo> default_source() {
    auto s = session->server_info();
    if (!s || s->default_source.empty()) return std::nullopt;
    auto list = session->sources(&s->default_source);
    if (!list || list->empty()) return std::nullopt;
    return list->front();
  }

  // (mainloop thread, lock held)
  void defaults_changed(const ServerInfo& before, const ServerInfo& now) override;
  void lost() override;
};

// A microphone engine on the source described as `wanted` when there is one, else on the
// default source of the core's connection (mic_stream.cpp).
std::unique_ptr<InputEngine> new_mic_stream(std::shared_ptr<Core> core,
                                            std::optional<std::string> wanted);
// The tap on the monitor of `sink` (output_tap.cpp).
std::unique_ptr<OutputTap> new_output_tap(std::shared_ptr<Core> core, SinkInfo sink);

}  // namespace platform::audio::pulse
