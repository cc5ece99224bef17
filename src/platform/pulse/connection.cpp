/*
 * Gives blocking, time-limited queries on top of PulseAudio's asynchronous API. A Session owns a
 * context and the main loop thread that serves it, and connects on the first query. A caller
 * starts an operation under the main loop lock and sleeps until a callback on the loop thread
 * signals it or an alarm rings. Changed defaults and a lost connection travel the other way, from
 * the loop thread to the listeners. A lost Session is not revived; Connection hands out a fresh
 * one instead.
 */
#include "platform/pulse/connection.hpp"

#include <pulse/rtclock.h>

#include <algorithm>

#include "build_settings.hpp"
#include "core/log.hpp"

namespace platform::pulse {
namespace {

constexpr const char* kTarget = "app_lib::pulse";
// Upper bounds for single steps; an earlier deadline of the caller shortens them. With a distant
// deadline, a first query may spend 5 s on connecting, 5 s on reading the defaults and 5 s on its
// own answer.
constexpr auto kConnectLimit = std::chrono::milliseconds(5000);
constexpr auto kQueryLimit = std::chrono::milliseconds(5000);

std::unexpected<Error> error(ErrorKind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message)});
}

std::string text_of(const char* s) { return s ? std::string(s) : std::string(); }

SourceInfo convert(const pa_source_info* i) {
  SourceInfo s;
  s.index = i->index;
  s.name = text_of(i->name);
  s.description = text_of(i->description);
  // The server gives a source that monitors no sink the invalid index here.
  s.is_monitor = i->monitor_of_sink != PA_INVALID_INDEX;
  s.rate = i->sample_spec.rate;
  s.channels = i->sample_spec.channels;
  s.map = i->channel_map;
  return s;
}
SinkInfo convert(const pa_sink_info* i) {
  SinkInfo s;
  s.name = text_of(i->name);
  s.description = text_of(i->description);
  s.monitor = text_of(i->monitor_source_name);
  s.rate = i->sample_spec.rate;
  return s;
}
SourceOutputInfo convert(const pa_source_output_info* i) {
  SourceOutputInfo o;
  o.source = i->source;
  o.corked = i->corked != 0;
  // The iteration's cursor, which must start as null. Properties whose value is not text yield
  // null from pa_proplist_gets and are left out.
  void* state = nullptr;
  if (i->proplist)
    while (const char* key = pa_proplist_iterate(i->proplist, &state))
      if (const char* value = pa_proplist_gets(i->proplist, key)) o.properties.emplace(key, value);
  return o;
}

// Wakes wait_locked when an operation changes state, so that it checks its condition again.
void signal_on_state(pa_operation*, void* u) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(u), 0);
}

}  // namespace

// The time left for one step: the shorter of limit and deadline, never negative. With a limit of
// 5000 ms and 1200.3 ms to the deadline it gives 1201 ms; a past deadline gives 0. Rounding up
// keeps a remainder below a millisecond from becoming 0.
std::chrono::milliseconds within(std::chrono::milliseconds limit, Deadline deadline) {
  const auto now = std::chrono::steady_clock::now();
  const auto end = deadline - now < limit ? deadline : now + limit;
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::ceil<std::chrono::milliseconds>(end - now));
}

std::optional<std::string> SourceOutputInfo::property(const std::string& key) const {
  auto it = properties.find(key);
  if (it == properties.end()) return std::nullopt;
  return it->second;
}

Session::~Session() { teardown(); }

// Also cleans up a half-built session, hence the null checks. The caller must not hold the main
// loop lock or be on the loop's thread, since stopping waits for that thread to end. Afterwards no
// callback can run, so the context is taken down without the lock.
void Session::teardown() {
  if (ml_) pa_threaded_mainloop_stop(ml_);
  if (ctx_) {
    // Our own disconnect is no loss: it must not reach the state handler.
    pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
    ctx_ = nullptr;
  }
  // Freed after the context, which was built on this loop's API.
  if (ml_) pa_threaded_mainloop_free(ml_);
  ml_ = nullptr;
  ready_ = false;
}

void Session::lock() { pa_threaded_mainloop_lock(ml_); }
void Session::unlock() { pa_threaded_mainloop_unlock(ml_); }
void Session::signal() { pa_threaded_mainloop_signal(ml_, 0); }

std::string Session::error_text() const {
  const int e = ctx_ ? pa_context_errno(ctx_) : 0;
  return e != 0 ? std::string(pa_strerror(e)) : std::string("the audio server gave no reason");
}

// Call with the main loop lock held. Waiting releases the lock and takes it again before done() is
// checked, so the condition may read what callbacks write.
bool Session::wait_locked(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  if (done()) return true;
  // The main loop thread cannot wait for itself.
  if (pa_threaded_mainloop_in_thread(ml_)) return false;
  // An alarm on the main loop ends the wait at its limit, whatever the server does.
  struct Alarm {
    pa_threaded_mainloop* ml;
    bool rang = false;
  } alarm{ml_};
  const auto usec =
      static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(limit).count());
  pa_time_event* ev = pa_context_rttime_new(
      ctx_, pa_rtclock_now() + usec,
      [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* u) {
        auto* a = static_cast<Alarm*>(u);
        a->rang = true;
        pa_threaded_mainloop_signal(a->ml, 0);
      },
      &alarm);
  // Without an alarm the wait would have no limit, so only the present state is reported.
  if (!ev) return done();
  while (!done() && !alarm.rang) pa_threaded_mainloop_wait(ml_);
  // Freed with the lock held: the alarm's callback, which runs under the same lock, is over.
  pa_threaded_mainloop_get_api(ml_)->time_free(ev);
  // Asked once more, so a condition met just as the alarm rang still counts as success.
  return done();
}

// Takes over the caller's reference to op and needs the main loop lock. A null op means that the
// request could not be sent.
Result<void> Session::wait_operation(pa_operation* op, std::chrono::milliseconds limit) {
  if (!op) return error(lost_ ? ErrorKind::Lost : ErrorKind::Failed, error_text());
  pa_operation_set_state_callback(op, &signal_on_state, ml_);
  const bool ended =
      wait_locked([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, limit);
  // Read before our own cancel below, so that a timeout is not reported as a lost connection.
  const bool cancelled = pa_operation_get_state(op) == PA_OPERATION_CANCELLED;
  // The query's callback writes into a struct on the caller's stack. Cancelling keeps a late
  // answer from reaching it after the caller has returned.
  if (!ended) pa_operation_cancel(op);
  pa_operation_set_state_callback(op, nullptr, nullptr);
  pa_operation_unref(op);
  if (!ended)
    return error(ErrorKind::TimedOut,
                 "no answer from the audio server within " + std::to_string(limit.count()) + " ms");
  if (cancelled) return error(ErrorKind::Lost, "connection to the audio server lost");
  return {};
}

Result<void> Session::connect(Deadline deadline) {
  // Another thread may be connecting right now (to a server that does not answer).
  std::unique_lock lk(connect_mutex_, std::defer_lock);
  if (deadline == kNoDeadline)
    lk.lock();
  else if (!lk.try_lock_until(deadline))
    return error(ErrorKind::TimedOut, "connection timed out");
  // Checked under the mutex, because another thread may have finished connecting while we waited.
  // A session that was ready once is never connected again here: a broken context is reported as
  // Lost.
  if (ready_) {
    lock();
    auto st = pa_context_get_state(ctx_);
    unlock();
    if (st == PA_CONTEXT_READY) return {};
    return error(ErrorKind::Lost, "connection to the audio server lost");
  }
  ml_ = pa_threaded_mainloop_new();
  if (!ml_) return error(ErrorKind::Unreachable, "cannot create the audio main loop");
  pa_threaded_mainloop_set_name(ml_, "pulse-mainloop");
  pa_proplist* pl = pa_proplist_new();
  pa_proplist_sets(pl, PA_PROP_APPLICATION_NAME, build_settings::kAppName);
  pa_proplist_sets(pl, PA_PROP_APPLICATION_ID, build_settings::kAppId);
  ctx_ =
      pa_context_new_with_proplist(pa_threaded_mainloop_get_api(ml_), build_settings::kAppName, pl);
  pa_proplist_free(pl);
  if (!ctx_) {
    teardown();
    return error(ErrorKind::Unreachable, "cannot start the audio main loop");
  }
  // Set before the connection starts, since the wait below relies on this handler's signal.
  pa_context_set_state_callback(ctx_, &Session::on_context_state, this);
  if (pa_threaded_mainloop_start(ml_) < 0) {
    teardown();
    return error(ErrorKind::Unreachable, "cannot start the audio main loop");
  }
  lock();
  if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    std::string e = pa_strerror(pa_context_errno(ctx_));
    unlock();
    teardown();
    return error(ErrorKind::Unreachable, e);
  }
  // Ends on success and on failure alike; the state is examined afterwards to tell them apart.
  const bool ended = wait_locked(
      [&] {
        auto st = pa_context_get_state(ctx_);
        return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
      },
      within(kConnectLimit, deadline));
  if (!ended || pa_context_get_state(ctx_) != PA_CONTEXT_READY) {
    // The text is fetched while the context still exists, and the lock is released before teardown
    // stops the loop.
    std::string e =
        ended ? pa_strerror(pa_context_errno(ctx_)) : std::string("connection timed out");
    unlock();
    teardown();
    return error(ended ? ErrorKind::Unreachable : ErrorKind::TimedOut, e);
  }
  pa_context_set_subscribe_callback(ctx_, &Session::on_event, this);
  pa_operation* op = pa_context_subscribe(
      ctx_,
      static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                          PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK),
      nullptr, nullptr);
  // Drops only our reference; the subscription goes on without being waited for.
  if (op) pa_operation_unref(op);
  // Must precede server_info: with ready_ still false it would call connect again while this call
  // holds connect_mutex_. From here on a failing context also counts as a loss.
  ready_ = true;
  unlock();
  // The starting point against which on_server_info compares later answers. If this query fails,
  // the connection is still usable and connect succeeds.
  if (auto s = server_info(deadline)) {
    lock();
    defaults_ = *s;
    unlock();
  }
  return {};
}

Result<void> Session::ready_or_connect(Deadline deadline) {
  if (ready_) return {};
  return connect(deadline);
}

Result<ServerInfo> Session::server_info(Deadline deadline) {
  if (auto r = ready_or_connect(deadline); !r) return std::unexpected(r.error());
  struct R {
    bool done = false;
    ServerInfo info;
  } r;
  lock();
  auto* op = pa_context_get_server_info(
      ctx_,
      [](pa_context*, const pa_server_info* i, void* u) {
        auto* r = static_cast<R*>(u);
        if (i) {
          r->info.default_source = text_of(i->default_source_name);
          r->info.default_sink = text_of(i->default_sink_name);
        }
        r->done = true;
      },
      &r);
  auto ended = wait_operation(op, within(kQueryLimit, deadline));
  // The operation can end without its callback having run; that is a failure, not an empty answer.
  if (ended && !r.done) ended = error(ErrorKind::Failed, error_text());
  unlock();
  if (!ended) return std::unexpected(ended.error());
  return r.info;
}

// One list query: gathers the entries until the end of the list.
template <typename Info, typename PaInfo, typename Ask>
Result<std::vector<Info>> Session::list(Deadline deadline, Ask ask) {
  if (auto r = ready_or_connect(deadline); !r) return std::unexpected(r.error());
  struct R {
    bool done = false;
    bool failed = false;
    std::vector<Info> items;
  } r;
  auto cb = [](pa_context*, const PaInfo* i, int eol, void* u) {
    auto* r = static_cast<R*>(u);
    // Zero marks an entry, a positive value the end and a negative one an error. Three sources
    // thus make four calls, the last without an entry. After an error the entries gathered so far
    // are discarded.
    if (eol != 0) {
      r->done = true;
      r->failed = eol < 0;
      return;
    }
    r->items.push_back(convert(i));
  };
  lock();
  // The plus turns the captureless lambda into the plain function pointer that the C API takes.
  // The request is issued under the lock, so its callback cannot run before the wait releases it.
  auto ended = wait_operation(ask(ctx_, +cb, &r), within(kQueryLimit, deadline));
  if (ended && (!r.done || r.failed)) ended = error(ErrorKind::Failed, error_text());
  unlock();
  if (!ended) return std::unexpected(ended.error());
  return std::move(r.items);
}

// A null name asks for all sources. A name the server does not know ends in an error, not in an
// empty list.
Result<std::vector<SourceInfo>> Session::sources(const std::string* only, Deadline deadline) {
  return list<SourceInfo, pa_source_info>(
      deadline, [&](pa_context* c, pa_source_info_cb_t cb, void* u) {
        return only ? pa_context_get_source_info_by_name(c, only->c_str(), cb, u)
                    : pa_context_get_source_info_list(c, cb, u);
      });
}

Result<std::vector<SinkInfo>> Session::sinks(const std::string* only, Deadline deadline) {
  return list<SinkInfo, pa_sink_info>(deadline, [&](pa_context* c, pa_sink_info_cb_t cb, void* u) {
    return only ? pa_context_get_sink_info_by_name(c, only->c_str(), cb, u)
                : pa_context_get_sink_info_list(c, cb, u);
  });
}

Result<std::vector<SourceOutputInfo>> Session::source_outputs(Deadline deadline) {
  return list<SourceOutputInfo, pa_source_output_info>(
      deadline, [](pa_context* c, pa_source_output_info_cb_t cb, void* u) {
        return pa_context_get_source_output_info_list(c, cb, u);
      });
}

void Session::add_listener(Listener* l) {
  std::lock_guard lk(listeners_mutex_);
  listeners_.push_back(l);
}

void Session::remove_listener(Listener* l) {
  std::lock_guard lk(listeners_mutex_);
  std::erase(listeners_, l);
}

template <typename Call>
void Session::tell_listeners(Call call) {
  // Held during the calls, so remove_listener on another thread returns only when no call to that
  // listener is still running.
  std::lock_guard lk(listeners_mutex_);
  // A listener may remove itself or another one while it is told: only those still listed
  // are told.
  const auto listeners = listeners_;
  for (auto* l : listeners)
    if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) call(*l);
}

// ---- events (main loop thread, lock held) ----

void Session::on_event(pa_context* c, pa_subscription_event_type_t t, std::uint32_t, void* u) {
  auto* self = static_cast<Session*>(u);
  if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER) {
    // The event does not say what the new defaults are, so they are asked for. The answer arrives
    // in on_server_info, because this thread must not block on its own loop.
    pa_operation* op = pa_context_get_server_info(c, &Session::on_server_info, self);
    if (op) pa_operation_unref(op);
  }
}

void Session::on_server_info(pa_context*, const pa_server_info* i, void* u) {
  auto* self = static_cast<Session*>(u);
  if (!i) return;
  ServerInfo now{text_of(i->default_source_name), text_of(i->default_sink_name)};
  // Server events also arrive for other changes; only a different default source or sink is passed
  // on.
  if (now == self->defaults_) return;
  // If the source goes from "a" to "b" while the sink stays "s", listeners get {a, s} and {b, s}.
  const ServerInfo before = std::exchange(self->defaults_, now);
  self->tell_listeners([&](Listener& l) { l.defaults_changed(before, now); });
}

void Session::on_context_state(pa_context* c, void* u) {
  auto* self = static_cast<Session*>(u);
  self->signal();  // a connect in progress waits for this
  // The checks below run in order: lost_ is set only for a bad state after a completed connect,
  // and the exchange lets the loss be announced once.
  auto st = pa_context_get_state(c);
  // A connect that fails is its own caller's error, not a loss.
  if (PA_CONTEXT_IS_GOOD(st) || !self->ready_ || self->lost_.exchange(true)) return;
  const int e = pa_context_errno(c);
  MLOG_WARN(kTarget, "connection to the audio server lost: {}",
            e != 0 ? pa_strerror(e) : "the server closed the connection");
  self->tell_listeners([](Listener& l) { l.lost(); });
}

// The new session is not connected yet; its first query does that. The mutex makes concurrent
// callers share one replacement.
std::shared_ptr<Session> Connection::session() {
  std::lock_guard lk(mutex_);
  // Streams of a lost session keep it; new users get a new connection.
  if (!current_ || current_->lost()) current_ = std::make_shared<Session>();
  return current_;
}

}  // namespace platform::pulse
