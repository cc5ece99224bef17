struct SourceInfo {
  std::string name, description;
  bool is_monitor = false;
  std::uint32_t rate = 0;
  std::uint8_t channels = 0;
  pa_channel_map map{};
};
struct SinkInfo {
  std::string name, description, monitor;
  std::uint32_t rate = 0;
};
struct ServerInfo {
  std::string default_source, default_sink;
};

struct Core {
  explicit Core(std::shared_ptr<Observers> o) : observers(std::move(o)) {}
  std::timed_mutex connect_mutex;  // the connection set-up
  std::shared_ptr<Observers> observers;
  std::atomic<bool> lost{false};  // the server went away after the connection was made
  pa_threaded_mainloop* ml = nullptr;
  pa_context* ctx = nullptr;
  std::atomic<bool> ready{false};
  std::string last_error;
  std::set<OutputTapImpl*> taps;  // touched only with the mainloop lock held
  ServerInfo server;              // last seen defaults, mainloop lock

  ~Core() {
    if (ml) pa_threaded_mainloop_stop(ml);
    if (ctx) {
      // Our own disconnect is no loss: it must not reach the state handler.
      pa_context_set_state_callback(ctx, nullptr, nullptr);
      pa_context_set_subscribe_callback(ctx, nullptr, nullptr);
      pa_context_disconnect(ctx);
      pa_context_unref(ctx);
    }
    if (ml) pa_threaded_mainloop_free(ml);
  }

  void lock() { pa_threaded_mainloop_lock(ml); }
  void unlock() { pa_threaded_mainloop_unlock(ml); }

  // The cause of the last failure: our own (a time-out) when we gave up, else the server's.
  std::string error_text() {
    if (!last_error.empty()) return last_error;
    int e = ctx ? pa_context_errno(ctx) : 0;
    return e != 0 ? std::string(pa_strerror(e)) : std::string("the audio server gave no reason");
  }

  void notify_observers() { observers->notify(); }
  static void on_context_state(pa_context* c, void* u);

  // Waits (mainloop lock held) for `done` while the loop runs; false on time-out.
  template <typename Pred>
  bool wait_locked(Pred done, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      lock();
    }
    return true;
  }

  bool wait_op(pa_operation* op, std::chrono::milliseconds limit) {
    last_error.clear();
    if (!op) return false;
    bool ok = wait_locked([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, limit);
    if (!ok) {
      pa_operation_cancel(op);
      last_error = "no answer from the audio server within " + std::to_string(limit.count()) + " ms";
    }
    pa_operation_unref(op);
    return ok;
  }

  // Connects once; answers the error text when the server cannot be reached.
  std::unexpected<std::string> fail(std::string e) {
    last_error = e;
    return std::unexpected(std::move(e));
  }

  std::expected<void, std::string> ensure(Clock::Mono deadline = kNoDeadline) {
    // Another thread may be connecting right now (to a server that does not answer).
    std::unique_lock lk(connect_mutex, std::defer_lock);
    if (deadline == kNoDeadline) lk.lock();
    else if (!lk.try_lock_until(deadline)) return std::unexpected(std::string("connection timed out"));
    if (ready) {
      lock();
      auto st = pa_context_get_state(ctx);
      unlock();
      if (st == PA_CONTEXT_READY) return {};
      return fail("connection to the audio server lost");
    }
    ml = pa_threaded_mainloop_new();
    if (!ml) return fail("cannot create the audio main loop");
    pa_threaded_mainloop_set_name(ml, "pulse-mainloop");
    pa_proplist* pl = pa_proplist_new();
    pa_proplist_sets(pl, PA_PROP_APPLICATION_NAME, build_settings::kAppName);
    pa_proplist_sets(pl, PA_PROP_APPLICATION_ID, build_settings::kAppId);
    ctx = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(ml), build_settings::kAppName, pl);
    pa_proplist_free(pl);
    if (!ctx || pa_threaded_mainloop_start(ml) < 0) {
      teardown_locked_free();
      return fail("cannot start the audio main loop");
    }
    lock();
    if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      std::string e = pa_strerror(pa_context_errno(ctx));
      unlock();
      teardown_locked_free();
      return fail(e);
    }
    bool ok = wait_locked([&] {
      auto st = pa_context_get_state(ctx);
      return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
    }, allowed(kConnectLimit, deadline));
    auto st = pa_context_get_state(ctx);
    if (!ok || st != PA_CONTEXT_READY) {
      std::string e = ok ? pa_strerror(pa_context_errno(ctx)) : std::string("connection timed out");
      unlock();
      teardown_locked_free();
      return fail(e);
    }
    pa_context_set_subscribe_callback(ctx, &Core::on_event, this);
    pa_context_set_state_callback(ctx, &Core::on_context_state, this);
    pa_operation* op = pa_context_subscribe(
        ctx, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE |
                                                 PA_SUBSCRIPTION_MASK_SINK),
        nullptr, nullptr);
    if (op) pa_operation_unref(op);
    ready = true;
    unlock();
    if (auto s = server_info(deadline)) {
      lock();
      server = *s;
      unlock();
    }
    return {};
  }

  void teardown_locked_free() {
    if (ml) pa_threaded_mainloop_stop(ml);
    if (ctx) {
      pa_context_set_state_callback(ctx, nullptr, nullptr);
      pa_context_disconnect(ctx);
      pa_context_unref(ctx);
      ctx = nullptr;
    }
    if (ml) pa_threaded_mainloop_free(ml);
    ml = nullptr;
    ready = false;
  }

  std::optional<ServerInfo> server_info(Clock::Mono deadline = kNoDeadline) {
    if (!ensure_quiet(deadline)) return std::nullopt;
    struct R {
      bool done = false;
      ServerInfo info;
    } r;
    lock();
    auto* op = pa_context_get_server_info(
        ctx,
        [](pa_context*, const pa_server_info* i, void* u) {
          auto* r = static_cast<R*>(u);
          if (i) {
            r->info.default_source = i->default_source_name ? i->default_source_name : "";
            r->info.default_sink = i->default_sink_name ? i->default_sink_name : "";
          }
          r->done = true;
        },
        &r);
    bool ok = wait_op(op, allowed(kQueryLimit, deadline)) && r.done;
    unlock();
    if (!ok) return std::nullopt;
    return r.info;
  }

  bool ensure_quiet(Clock::Mono deadline = kNoDeadline) { return ready || ensure(deadline).has_value(); }

  static SourceInfo convert(const pa_source_info* i) {
    SourceInfo s;
    s.name = i->name ? i->name : "";
    s.description = i->description ? i->description : "";
    s.is_monitor = i->monitor_of_sink != PA_INVALID_INDEX;
    s.rate = i->sample_spec.rate;
    s.channels = i->sample_spec.channels;
    s.map = i->channel_map;
    return s;
  }
  static SinkInfo convert(const pa_sink_info* i) {
    SinkInfo s;
    s.name = i->name ? i->name : "";
    s.description = i->description ? i->description : "";
    s.monitor = i->monitor_source_name ? i->monitor_source_name : "";
    s.rate = i->sample_spec.rate;
    return s;
  }

  // One list query (all entries, or the one named): waits for the end of the list.
  template <typename Info, typename PaInfo, typename ByName, typename All>
  std::optional<std::vector<Info>> list(const std::string* only, ByName by_name, All all, Clock::Mono deadline) {
    if (!ensure_quiet(deadline)) return std::nullopt;
    struct R {
      bool done = false;
      std::vector<Info> list;
    } r;
    auto cb = [](pa_context*, const PaInfo* i, int eol, void* u) {
      auto* r = static_cast<R*>(u);
      if (eol != 0) {
        r->done = true;
        return;
      }
      r->list.push_back(convert(i));
    };
    lock();
    pa_operation* op = only ? by_name(ctx, only->c_str(), cb, &r) : all(ctx, cb, &r);
    bool ok = wait_op(op, allowed(kQueryLimit, deadline)) && r.done;
    unlock();
    if (!ok) return std::nullopt;
    return r.list;
  }

  std::optional<std::vector<SourceInfo>> sources(const std::string* only = nullptr) {
    return list<SourceInfo, pa_source_info>(only, pa_context_get_source_info_by_name, pa_context_get_source_info_list,
                                            kNoDeadline);
  }
  std::optional<std::vector<SinkInfo>> sinks(const std::string* only = nullptr, Clock::Mono deadline = kNoDeadline) {
    return list<SinkInfo, pa_sink_info>(only, pa_context_get_sink_info_by_name, pa_context_get_sink_info_list,
                                        deadline);
  }

  std::optional<SourceInfo> default_source() {
    auto s = server_info();
    if (!s || s->default_source.empty()) return std::nullopt;
    auto list = sources(&s->default_source);
    if (!list || list->empty()) return std::nullopt;
    return list->front();
  }

  // ---- events (mainloop thread, lock held) ----
  static void on_event(pa_context* c, pa_subscription_event_type_t t, std::uint32_t, void* u) {
    auto* self = static_cast<Core*>(u);
    if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER) {
      pa_operation* op = pa_context_get_server_info(c, &Core::on_server_info, self);
      if (op) pa_operation_unref(op);
    }
  }
  static void on_server_info(pa_context*, const pa_server_info* i, void* u);
};

void Core::on_server_info(pa_context*, const pa_server_info* i, void* u) {
  auto* self = static_cast<Core*>(u);
  if (!i) return;
  std::string src = i->default_source_name ? i->default_source_name : "";
  std::string sink = i->default_sink_name ? i->default_sink_name : "";
  bool source_changed = src != self->server.default_source;
  bool sink_changed = sink != self->server.default_sink;
  self->server = ServerInfo{src, sink};
  if (sink_changed && !sink.empty())
    for (auto* t : self->taps) t->follow(sink);
  if (source_changed) self->notify_observers();
}

void Core::on_context_state(pa_context* c, void* u) {
  auto* self = static_cast<Core*>(u);
  auto st = pa_context_get_state(c);
  if (PA_CONTEXT_IS_GOOD(st) || self->lost.exchange(true)) return;
  const int e = pa_context_errno(c);
  MLOG_WARN(kTarget, "connection to the audio server lost: {}",
            e != 0 ? pa_strerror(e) : "the server closed the connection");
  auto taps = self->taps;
  for (auto* t : taps) t->lose();
  self->notify_observers();  // the microphone rebuilds on a new connection
}
