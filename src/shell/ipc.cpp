#include "shell/ipc.hpp"

#include <filesystem>

#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/opener_rule.hpp"
#include "shell/app_core.hpp"
#include "shell/geometry.hpp"

namespace shell::ipc {

namespace {

constexpr const char* kLog = "app_lib::shell";
constexpr const char* kPageLog = "webview";

std::optional<std::string> text_arg(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<double> number_arg(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<bool> bool_arg(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

void answer(Invoke& inv, const Result& r) {
  if (r)
    inv.resolve(nullptr);
  else
    inv.reject(r.error());
}

// window|* ----------------------------------------------------------------------------------

void window_command(AppCore& core, const std::string& cmd, Invoke& inv) {
  std::string label = text_arg(inv.args(), "label").value_or(inv.window_label());
  if (cmd == "get_all_windows") {
    Json out = Json::array();
    for (auto& w : core.windows()) out.push_back(w->label());
    inv.resolve(out);
    return;
  }
  auto w = core.window(label);
  if (!w) {
    inv.reject(fmt::format("window not found: {}", label));
    return;
  }
  if (cmd == "show") return answer(inv, w->show());
  if (cmd == "set_focus") return answer(inv, w->set_focus());
  if (cmd == "unminimize") return answer(inv, w->unminimize());
  if (cmd == "close") return answer(inv, w->close());
  if (cmd == "start_dragging") return answer(inv, w->start_dragging());
  if (cmd == "is_visible") return inv.resolve(w->is_visible());
  if (cmd == "is_focused") return inv.resolve(w->is_focused());
  if (cmd == "is_minimized") return inv.resolve(w->is_minimized());
  auto cfg = w->config();
  if (cmd == "title") return inv.resolve(cfg.title);
  if (cmd == "inner_size" || cmd == "outer_size")
    return inv.resolve(Json{{"width", cfg.width}, {"height", cfg.height}});
  if (cmd == "scale_factor") return inv.resolve(1.0);
  if (cmd == "is_resizable") return inv.resolve(cfg.resizable);
  if (cmd == "is_decorated") return inv.resolve(cfg.decorations);
  if (cmd == "is_always_on_top") return inv.resolve(cfg.always_on_top);
  if (cmd == "is_closable") return inv.resolve(cfg.closable);
  if (cmd == "is_maximizable") return inv.resolve(cfg.maximizable);
  if (cmd == "is_minimizable") return inv.resolve(cfg.minimizable);
  inv.reject(not_found_error("plugin:window|" + cmd));
}

WindowConfig window_options(const Json& o) {
  WindowConfig c;
  c.label = text_arg(o, "label").value_or("");
  c.url = text_arg(o, "url").value_or("index.html");
  c.title = text_arg(o, "title").value_or("");
  c.width = geometry::size(number_arg(o, "width").value_or(c.width));
  c.height = geometry::size(number_arg(o, "height").value_or(c.height));
  c.min_width = geometry::size(number_arg(o, "minWidth"));
  c.min_height = geometry::size(number_arg(o, "minHeight"));
  c.max_width = geometry::size(number_arg(o, "maxWidth"));
  c.max_height = geometry::size(number_arg(o, "maxHeight"));
  c.x = geometry::position(number_arg(o, "x"));
  c.y = geometry::position(number_arg(o, "y"));
  c.center = bool_arg(o, "center").value_or(false);
  c.visible = bool_arg(o, "visible").value_or(true);
  c.focus = bool_arg(o, "focus").value_or(true);
  c.resizable = bool_arg(o, "resizable").value_or(true);
  c.decorations = bool_arg(o, "decorations").value_or(true);
  c.always_on_top = bool_arg(o, "alwaysOnTop").value_or(false);
  c.skip_taskbar = bool_arg(o, "skipTaskbar").value_or(false);
  return c;
}

// log|log -----------------------------------------------------------------------------------

spdlog::level::level_enum log_level(const Json& level) {
  if (level.is_number_integer()) {
    switch (level.get<int>()) {
      case 1:
        return spdlog::level::trace;
      case 2:
        return spdlog::level::debug;
      case 4:
        return spdlog::level::warn;
      case 5:
        return spdlog::level::err;
      default:
        return spdlog::level::info;
    }
  }
  if (level.is_string()) {
    auto s = level.get<std::string>();
    if (s == "trace") return spdlog::level::trace;
    if (s == "debug") return spdlog::level::debug;
    if (s == "warn" || s == "warning") return spdlog::level::warn;
    if (s == "error") return spdlog::level::err;
  }
  return spdlog::level::info;
}

void log_command(Invoke& inv) {
  const Json& a = inv.args();
  // One fixed target: a page names neither the module nor the line breaks of the log. The
  // page's location, without its query, leads the message.
  std::string message = log_text::escaped(text_arg(a, "message").value_or(""));
  auto location = text_arg(a, "location");
  auto level = log_level(a.is_object() && a.contains("level") ? a["level"] : Json());
  if (location && !location->empty())
    logging::get(kPageLog)->log(level, "{}: {}", log_text::address(*location), message);
  else
    logging::get(kPageLog)->log(level, "{}", message);
  inv.resolve(nullptr);
}

// shell|open --------------------------------------------------------------------------------

Result check_open(const Context& ctx, const std::string& url) {
  if (url.size() > opener_rule::kMaxLength) return std::unexpected(opener_rule::kTooLong);
  if (!ctx.opener_prefixes.empty() && !opener_rule::allows(ctx.opener_prefixes, url))
    return std::unexpected(
        fmt::format("the address may not be opened: {}", log_text::address(url)));
  if (!ctx.capability.address_allowed(url))
    return std::unexpected(
        fmt::format("the address is outside the opener scope: {}", log_text::address(url)));
  return {};
}

// The path itself and the path with its links resolved must both lie in the scope.
Result check_path(const Capability& cap, const std::string& path) {
  std::error_code ec;
  auto real = std::filesystem::weakly_canonical(path, ec);
  if (!cap.path_allowed(path) || ec || !cap.path_allowed(real.string()))
    return std::unexpected(fmt::format("forbidden path: {}", path));
  return {};
}

}  // namespace

std::optional<ServiceName> parse_service_command(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  auto bar = name.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
  return ServiceName{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

void handle_service_command(AppCore& core, Invoke inv) {
  auto name = parse_service_command(inv.command());
  if (!name) return inv.reject(not_found_error(inv.command()));
  if (!core.context.capability.allows(inv.window_label(), name->key())) {
    MLOG_DEBUG(kLog, "denied {} for window {}", inv.command(), inv.window_label());
    return inv.reject(not_allowed_error(inv.command(), inv.window_label()));
  }
  const std::string& svc = name->service;
  const std::string& cmd = name->command;
  const Json& a = inv.args();
  const Services& services = core.services;

  if (svc == "window") return window_command(core, cmd, inv);

  if (svc == "webview" && cmd == "create_webview_window") {
    const Json& o = a.is_object() && a.contains("options") ? a["options"] : a;
    auto cfg = window_options(o);
    if (cfg.label.empty())
      return inv.reject(argument_error(inv.command(), "options.label", "missing"));
    auto w = core.create_page_window(cfg);
    if (!w) return inv.reject(w.error());
    return inv.resolve(nullptr);
  }
  if (svc == "webview" && cmd == "get_all_webviews") {
    Json out = Json::array();
    for (auto& w : core.windows())
      out.push_back(Json{{"label", w->label()}, {"windowLabel", w->label()}});
    return inv.resolve(out);
  }

  if (svc == "event") {
    auto event = text_arg(a, "event");
    if (cmd == "unlisten") return inv.resolve(nullptr);  // page listeners live in the page
    if (!event) return inv.reject(argument_error(inv.command(), "event", "missing text"));
    if (cmd == "listen") {
      return inv.resolve(core.page_listener_ids++);  // the listeners live in the page
    }
    Json payload = a.contains("payload") ? a["payload"] : Json();
    if (cmd == "emit") {
      core.emit(*event, payload, inv.window_label());
      return inv.resolve(nullptr);
    }
    if (cmd == "emit_to") {
      auto target = text_arg(a, "target");
      if (!target) target = text_arg(a, "label");
      if (!target) return inv.reject(argument_error(inv.command(), "target", "missing text"));
      core.emit_to(*target, *event, payload, inv.window_label());
      return inv.resolve(nullptr);
    }
  }

  if (svc == "log" && cmd == "log") return log_command(inv);

  if (svc == "fs" && (cmd == "mkdir" || cmd == "exists")) {
    auto path = text_arg(a, "path");
    if (!path) return inv.reject(argument_error(inv.command(), "path", "missing text"));
    if (auto ok = check_path(core.context.capability, *path); !ok) return inv.reject(ok.error());
    std::error_code ec;
    if (cmd == "exists") return inv.resolve(std::filesystem::exists(*path, ec));
    const Json& o = a.contains("options") ? a["options"] : Json::object();
    bool recursive = bool_arg(o, "recursive").value_or(false);
    if (recursive)
      std::filesystem::create_directories(*path, ec);
    else
      std::filesystem::create_directory(*path, ec);
    if (ec) return inv.reject(fmt::format("mkdir {}: {}", *path, ec.message()));
    return inv.resolve(nullptr);
  }

  if (svc == "notification") {
    if (cmd == "is_permission_granted") return inv.resolve(static_cast<bool>(services.notifier));
    if (cmd == "request_permission" || cmd == "permission_state")
      return inv.resolve(services.notifier ? "granted" : "denied");
    if (cmd == "notify" || cmd == "show") {
      const Json& o = a.is_object() && a.contains("options") ? a["options"] : a;
      auto title = text_arg(o, "title");
      if (!title) return inv.reject(argument_error(inv.command(), "title", "missing text"));
      if (!services.notifier) return inv.reject("notifications are not available");
      auto body = text_arg(o, "body").value_or("");
      auto notifier = services.notifier;
      auto shared = std::make_shared<Invoke>(std::move(inv));
      core.spawn_blocking([notifier, title = *title, body, shared] {
        answer(*shared, notifier->notify(title, body));
      });
      return;
    }
  }

  if (svc == "dialog" && (cmd == "open" || cmd == "save" || cmd == "message")) {
    auto dialogs = services.dialogs;
    if (!dialogs) return inv.reject("dialogs are not available");
    const Json& o = a.is_object() && a.contains("options") ? a["options"] : a;
    std::string title = text_arg(o, "title").value_or("");
    std::string text = text_arg(o, "message").value_or("");
    auto shared = std::make_shared<Invoke>(std::move(inv));
    // Dialogs wait for the user: never on the main thread, which has to draw them.
    core.spawn_blocking([dialogs, cmd, title, text, shared] {
      if (cmd == "message") {
        dialogs->message(title, text);
        return shared->resolve(nullptr);
      }
      auto path = cmd == "open" ? dialogs->open_file(title) : dialogs->save_file(title);
      shared->resolve(path ? Json(*path) : Json());
    });
    return;
  }

  if (svc == "shell" && cmd == "open") {
    auto given = text_arg(a, "path");
    if (!given) given = text_arg(a, "url");
    if (!given) return inv.reject(argument_error(inv.command(), "path", "missing text"));
    // Schemes are case-insensitive: "HTTPS://…" is checked and opened as "https://…".
    const auto url = opener_rule::with_lower_scheme(*given);
    if (auto ok = check_open(core.context, url); !ok) return inv.reject(ok.error());
    if (!services.opener) return inv.reject("the opener is not available");
    return answer(inv, services.opener->open_url(url));
  }

  if (svc == "process") {
    if (cmd == "exit") {
      int code = geometry::exit_code(number_arg(a, "code").value_or(0));
      inv.resolve(nullptr);
      core.request_exit(code);
      return;
    }
    if (cmd == "restart") {
      inv.resolve(nullptr);
      core.request_restart();
      return;
    }
  }

  if (svc == "updater" && cmd == "configured")
    return inv.resolve(services.updater && services.updater->configured());
  if (svc == "updater" && (cmd == "check" || cmd == "download_and_install" || cmd == "download")) {
    auto updater = services.updater;
    if (!updater) return inv.reject("Die Update-Funktion ist nicht verfügbar");
    auto shared = std::make_shared<Invoke>(std::move(inv));
    auto self = core.shared_from_this();
    core.spawn_blocking([self, updater, cmd, shared] {
      if (cmd == "check") {
        auto r = updater->check();
        if (!r) return shared->reject(r.error());
        if (!*r) return shared->resolve(nullptr);
        const auto& u = **r;
        // Where the program cannot replace itself: how to get the new version (nothing is
        // downloaded then); null where it can.
        auto manual = updater->manual_update();
        return shared->resolve(Json{{"version", u.version},
                                    {"currentVersion", self->context.package.version},
                                    {"notes", u.notes},
                                    {"date", u.date},
                                    {"manual", manual ? Json(*manual) : Json(nullptr)}});
      }
      // Always works on a fresh manifest: the archive named by the last check may be stale.
      auto r = updater->check();
      if (!r) return shared->reject(r.error());
      if (!*r) return shared->reject("Kein Update verfügbar");
      const std::string label = shared->window_label();
      auto info = **r;
      auto res = updater->download_and_install(info, [self, label](std::uint64_t done,
                                                                   std::uint64_t total) {
        self->emit_to(label, "updater://progress", Json{{"downloaded", done}, {"total", total}});
      });
      if (!res) return shared->reject(res.error());
      self->emit_to(label, "updater://finished", Json{{"version", info.version}});
      shared->resolve(nullptr);
    });
    return;
  }

  if (svc == "app") {
    const auto& p = core.context.package;
    if (cmd == "version") return inv.resolve(p.version);
    if (cmd == "name") return inv.resolve(p.name);
    if (cmd == "identifier") return inv.resolve(p.identifier);
    if (cmd == "app_version") return inv.resolve(kShellVersion);
    if (cmd == "supports_multiple_windows") return inv.resolve(true);
  }

  inv.reject(not_found_error(inv.command()));
}

}  // namespace shell::ipc
