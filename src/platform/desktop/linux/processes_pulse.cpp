#include "platform/desktop/linux/processes_pulse.hpp"

#include "core/atomic_file.hpp"
#include "platform/desktop/identifiers.hpp"

#include <pulse/pulseaudio.h>

#include <charconv>
#include <map>
#include <set>
#include <sstream>

namespace desktop {
namespace {

struct Stream {
  std::optional<std::int32_t> pid;
  std::optional<std::string> binary;
  std::optional<std::string> portal_app_id;
  std::uint32_t source = PA_INVALID_INDEX;
  bool corked = false;
};

struct Query {
  pa_mainloop* loop = nullptr;
  pa_context* ctx = nullptr;
  bool failed = false;
  int pending = 0;
  std::set<std::uint32_t> monitors;
  std::vector<Stream> streams;
};

std::optional<std::string> prop(pa_proplist* p, const char* key) {
  if (!p) return std::nullopt;
  const char* v = pa_proplist_gets(p, key);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::int32_t> to_pid(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::int32_t v = 0;
  auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
  if (ec != std::errc() || end != s->data() + s->size() || v <= 0) return std::nullopt;
  return v;
}

void on_source(pa_context*, const pa_source_info* i, int eol, void* ud) {
  auto* q = static_cast<Query*>(ud);
  if (eol < 0) q->failed = true;
  if (eol != 0) {
    --q->pending;
    return;
  }
  if (i->monitor_of_sink != PA_INVALID_INDEX) q->monitors.insert(i->index);
}

void on_output(pa_context*, const pa_source_output_info* i, int eol, void* ud) {
  auto* q = static_cast<Query*>(ud);
  if (eol < 0) q->failed = true;
  if (eol != 0) {
    --q->pending;
    return;
  }
  Stream s;
  s.pid = to_pid(prop(i->proplist, PA_PROP_APPLICATION_PROCESS_ID));
  s.binary = prop(i->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
  s.portal_app_id = prop(i->proplist, "pipewire.access.portal.app_id");
  s.source = i->source;
  s.corked = i->corked != 0;
  q->streams.push_back(std::move(s));
}

}  // namespace

PulseProcessSource::PulseProcessSource(std::chrono::milliseconds timeout) : timeout_(timeout) {}

std::optional<std::vector<ProcessObject>> PulseProcessSource::process_objects() {
  Query q;
  q.loop = pa_mainloop_new();
  if (!q.loop) return std::nullopt;
  q.ctx = pa_context_new(pa_mainloop_get_api(q.loop), "marlix-meeting-detect");
  auto cleanup = [&] {
    if (q.ctx) {
      pa_context_disconnect(q.ctx);
      pa_context_unref(q.ctx);
    }
    pa_mainloop_free(q.loop);
  };
  if (!q.ctx || pa_context_connect(q.ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    cleanup();
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  bool asked = false;
  bool ok = false;
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (pa_mainloop_prepare(q.loop, static_cast<int>(std::max<long long>(left.count(), 0))) < 0 ||
        pa_mainloop_poll(q.loop) < 0 || pa_mainloop_dispatch(q.loop) < 0)
      break;
    auto st = pa_context_get_state(q.ctx);
    if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) break;
    if (st != PA_CONTEXT_READY) continue;
    if (!asked) {
      asked = true;
      // Both lists come back in request order, so the sources are known before the streams.
      pa_operation* a = pa_context_get_source_info_list(q.ctx, on_source, &q);
      pa_operation* b = pa_context_get_source_output_info_list(q.ctx, on_output, &q);
      if (!a || !b) {
        if (a) pa_operation_unref(a);
        if (b) pa_operation_unref(b);
        break;
      }
      pa_operation_unref(a);
      pa_operation_unref(b);
      q.pending = 2;
      continue;
    }
    if (q.pending == 0) {
      ok = !q.failed;
      break;
    }
  }
  cleanup();
  if (!ok) return std::nullopt;

  // One object per process, in the order its first stream was listed.
  std::vector<ProcessObject> out;
  std::map<std::int32_t, std::size_t> index;
  for (const auto& s : q.streams) {
    if (q.monitors.count(s.source)) continue;  // system-audio capture, not a microphone
    bool running = !s.corked;
    if (!s.pid) {
      out.push_back(ProcessObject{std::nullopt, running, std::nullopt});
      continue;
    }
    auto it = index.find(*s.pid);
    if (it != index.end()) {
      auto& o = out[it->second];
      o.running_input = *o.running_input || running;
      continue;
    }
    std::optional<std::string> flatpak = s.portal_app_id;
    if (!flatpak) flatpak = flatpak_app_id(*s.pid);
    std::optional<std::string_view> fv, bv;
    if (flatpak) fv = *flatpak;
    if (s.binary) bv = *s.binary;
    index[*s.pid] = out.size();
    out.push_back(ProcessObject{s.pid, running, process_identifier(fv, bv)});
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
