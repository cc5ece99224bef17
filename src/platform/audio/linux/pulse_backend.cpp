/*
 * Serves requests for microphones, output taps, device lists and change notices on the current
 * session of the sound server's connection. Whatever needs the server goes through core(), which
 * joins that session to the one set of observers the backend keeps, so handlers added before a
 * reconnect still hear the events after it. Engines and taps share ownership of the Core they were
 * made with.
 */
#include "platform/audio/linux/pulse_backend.hpp"

#include <utility>

#include "platform/audio/linux/backend_core.hpp"
#include "platform/pulse/connection.hpp"

namespace platform::audio::pulse {
namespace {

// The device list gives up after this long, the connection included.
constexpr auto kListLimit = std::chrono::milliseconds(4000);

}  // namespace

PulseBackend::PulseBackend(std::shared_ptr<::platform::pulse::Connection> connection)
    : connection_(std::move(connection)), observers_(std::make_shared<Observers>()) {}

std::shared_ptr<Core> PulseBackend::core() {
  // Comparing and replacing happen under one lock, so that two callers after a reconnect do not
  // each build a Core for the same session.
  std::lock_guard lk(mutex_);
  // Streams of a lost connection keep their own; new ones go on the connection's new session.
  auto session = connection_->session();
  if (!core_ || core_->session != session)
    core_ = std::make_shared<Core>(std::move(session), observers_);
  return core_;
}
PulseBackend::~PulseBackend() = default;

Clock& PulseBackend::clock() { return system_clock(); }

std::unique_ptr<InputEngine> PulseBackend::new_input_engine(
    const std::optional<std::string>& wanted) {
  // Nothing is looked up yet: the engine finds its source on first use, so a missing microphone
  // shows there.
  return new_mic_stream(core(), wanted);
}

std::optional<std::string> PulseBackend::default_input_name() {
  auto s = core()->default_source();
  // A monitor carries what is played, so as default source it gives no name.
  if (!s || s->is_monitor || s->description.empty()) return std::nullopt;
  return s->description;
}

std::uint64_t PulseBackend::add_configuration_observer(std::function<void()> handler) {
  (void)core()->ensure_quiet();  // the events come through the connection
  // Locked only after the connection attempt: notify() takes this mutex on the mainloop thread and
  // must not wait behind a connect.
  std::lock_guard lk(observers_->mutex);
  auto id = observers_->next++;
  observers_->handlers[id] = std::move(handler);
  return id;
}

void PulseBackend::remove_configuration_observer(std::uint64_t id) {
  // notify() runs copies of the handlers after unlocking, so a handler can still be called once
  // just after its removal.
  std::lock_guard lk(observers_->mutex);
  observers_->handlers.erase(id);
}

std::expected<std::unique_ptr<OutputTap>, std::string> PulseBackend::create_output_tap(
    Clock::Mono deadline, std::uint32_t rate) {
  auto c = core();
  // The one deadline bounds connecting and both queries together, not each of them.
  if (auto r = c->session->connect(deadline); !r)
    return std::unexpected("default output device: " + r.error().message);
  auto server = c->session->server_info(deadline);
  if (!server) return std::unexpected("default output device: " + server.error().message);
  if (server->default_sink.empty())
    return std::unexpected(std::string("default output device: no default sink"));
  auto list = c->session->sinks(&server->default_sink, deadline);
  if (!list) return std::unexpected("default output device: " + list.error().message);
  if (list->empty()) return std::unexpected("default output device: " + c->session->error_text());
  SinkInfo sink = list->front();
  const std::string output =
      "default output device „" + (sink.description.empty() ? sink.name : sink.description) + "“";
  if (sink.monitor.empty()) return std::unexpected(output + " has no monitor source to record");
  // Checked before the caller's rate is put in, so a sink without a rate is refused whatever was
  // asked for.
  if (sink.rate == 0) return std::unexpected(output + " reports no sample rate");
  // With 16000 asked of a 48000 Hz sink, the tap records and reports 16000; 0 keeps the sink's own
  // rate.
  if (rate != 0) sink.rate = rate;  // the server converts the monitor's audio
  return new_output_tap(c, std::move(sink));
}

DeviceSnapshot PulseBackend::device_snapshot() {
  DeviceSnapshot snap;
  auto c = core();
  // One limit for the whole listing, well inside the command's.
  const auto deadline = std::chrono::steady_clock::now() + kListLimit;
  // The three answers are used independently: without this one the lists are still filled, only
  // the default names stay unset.
  auto server = c->session->server_info(deadline);
  auto srcs = c->session->sources(nullptr, deadline);
  auto snks = c->session->sinks(nullptr, deadline);
  if (srcs) {
    std::vector<DeviceInfo> in;
    for (auto& s : *srcs) {
      if (s.is_monitor) continue;
      in.push_back(DeviceInfo{s.description.empty() ? std::nullopt : std::optional(s.description),
                              true, false});
      if (server && s.name == server->default_source && !s.description.empty())
        snap.default_input_name = s.description;
    }
    snap.inputs = std::move(in);
  }
  if (snks) {
    std::vector<DeviceInfo> out;
    for (auto& s : *snks) {
      out.push_back(DeviceInfo{s.description.empty() ? std::nullopt : std::optional(s.description),
                               false, true});
      if (server && s.name == server->default_sink && !s.description.empty())
        snap.default_output_name = s.description;
    }
    snap.outputs = std::move(out);
  }
  return snap;
}

}  // namespace platform::audio::pulse
