/*
 * Builds the process list from two sound-server queries, the sources and then the recording
 * streams, and merges the streams by process id. Each process with a known id is then named from
 * its flatpak id or its binary. Both queries share one session and one deadline, and a failure of
 * either gives none rather than a partial list.
 */
#include "platform/desktop/linux/processes_pulse.hpp"

#include <pulse/proplist.h>

#include <charconv>
#include <map>
#include <set>
#include <sstream>

#include "core/atomic_file.hpp"
#include "platform/desktop/identifiers.hpp"

namespace desktop {
namespace {

std::optional<std::int32_t> to_pid(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::int32_t v = 0;
  auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
  // The whole text must be a positive number: "412" gives 412, while "412x", "0", an empty text
  // and a value beyond 32 bits give none.
  if (ec != std::errc() || end != s->data() + s->size() || v <= 0) return std::nullopt;
  return v;
}

}  // namespace

PulseProcessSource::PulseProcessSource(std::shared_ptr<platform::pulse::Connection> connection,
                                       std::chrono::milliseconds timeout)
    : connection_(std::move(connection)), timeout_(timeout) {}

std::optional<std::vector<ProcessObject>> PulseProcessSource::process_objects() {
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  auto session = connection_->session();
  // The sources first, so that streams on a sink monitor are known for what they are.
  auto sources = session->sources(nullptr, deadline);
  if (!sources) return std::nullopt;
  auto streams = session->source_outputs(deadline);
  if (!streams) return std::nullopt;
  std::set<std::uint32_t> monitors;
  for (const auto& s : *sources)
    if (s.is_monitor) monitors.insert(s.index);

  // One object per process, in the order its first stream was listed.
  std::vector<ProcessObject> out;
  std::map<std::int32_t, std::size_t> index;
  for (const auto& s : *streams) {
    if (monitors.count(s.source)) continue;  // system-audio capture, not a microphone
    bool running = !s.corked;
    auto pid = to_pid(s.property(PA_PROP_APPLICATION_PROCESS_ID));
    // Without a pid there is nothing to merge by, so each such stream becomes an object of its
    // own.
    if (!pid) {
      out.push_back(ProcessObject{std::nullopt, running, std::nullopt});
      continue;
    }
    auto it = index.find(*pid);
    if (it != index.end()) {
      auto& o = out[it->second];
      // One active stream is enough, and a corked one listed later must not reset the flag. The
      // dereference holds because every indexed object was created with a value here.
      o.running_input = *o.running_input || running;
      continue;
    }
    std::optional<std::string> flatpak = s.property("pipewire.access.portal.app_id");
    if (!flatpak) flatpak = flatpak_app_id(*pid);
    auto binary = s.property(PA_PROP_APPLICATION_PROCESS_BINARY);
    std::optional<std::string_view> fv, bv;
    if (flatpak) fv = *flatpak;
    if (binary) bv = *binary;
    // Taken before the push, so it is the new element's position. A pointer could dangle once the
    // vector grows.
    index[*pid] = out.size();
    out.push_back(ProcessObject{pid, running, process_identifier(fv, bv)});
  }
  return out;
}

std::optional<std::string> parse_flatpak_info(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  bool in_app = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      // Any other header ends the section, so a name= line in another group is ignored.
      in_app = line == "[Application]";
      continue;
    }
    if (in_app && line.rfind("name=", 0) == 0) {
      auto v = line.substr(5);
      if (v.empty()) return std::nullopt;
      return v;
    }
  }
  return std::nullopt;
}

std::optional<std::string> flatpak_app_id(std::int32_t pid) {
  auto text = files::read_all("/proc/" + std::to_string(pid) + "/root/.flatpak-info");
  if (!text) return std::nullopt;
  return parse_flatpak_info(*text);
}

}  // namespace desktop
