/*
 * Answers the service commands that pages send, from one static table of rows. A call enters at
 * handle_service_command, which splits the name, asks the context's capability whether the calling
 * window may use it, finds the row and runs its body. Bodies read their arguments through Args and
 * take, which rejects the call on a bad argument, so a body returns at once when take comes back
 * empty. Quick commands answer inline; notifications, dialogs and updates move the call into a
 * shared pointer and answer from a blocking task.
 */
#include "shell/ipc.hpp"

#include <filesystem>

#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/opener_rule.hpp"
#include "shell/app_core.hpp"
#include "shell/command_rows.hpp"
#include "shell/geometry.hpp"

namespace shell::ipc {

namespace {

constexpr const char* kLog = "app_lib::shell";
constexpr const char* kPageLog = "webview";

// A missing key, a value of another type and args that are no object all give nullopt, so callers
// cannot tell them apart and use a default or their own error. number_arg and bool_arg follow the
// same rule: a number sent as the text "800" counts as absent.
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

// Success carries no value, so the page gets null; a failure rejects the call with the error of
// the Result.
void answer(Invoke& inv, const Result& r) {
  if (r)
    inv.resolve(nullptr);
  else
    inv.reject(r.error());
}

// Turns a page's options object into a window configuration. Wrong types are treated like missing
// keys, so {"width": "800"} keeps the default width of WindowConfig. The label may come out empty;
// the create_webview_window row rejects that case, since this function has no way to report an
// error.
WindowConfig window_options(const Json& o) {
  WindowConfig c;
  c.label = text_arg(o, "label").value_or("");
  c.url = text_arg(o, "url").value_or("index.html");
  c.title = text_arg(o, "title").value_or("");
  // The fallback is the member's own default, read before it is overwritten. The limits and the
  // position below have no fallback: an absent one reaches geometry as an empty optional.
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
  // Number 3, like 0 or 6, takes the default branch and gives info. The JSON library does not
  // count 4.0 as an integer, so it ends as info too, as do a null level and a text in another case
  // such as "WARN".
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

// shell|open --------------------------------------------------------------------------------

Result check_open(const Context& ctx, const std::string& url) {
  // The length is tested first, so an over-long address is neither matched against the rules nor
  // copied into an error text.
  if (url.size() > opener_rule::kMaxLength) return std::unexpected(opener_rule::kTooLong);
  // An empty prefix list skips this test and leaves the decision to the capability alone; with
  // prefixes configured, an address has to pass both.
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
  // weakly_canonical resolves the part of the path that exists and appends the rest, so this also
  // works for a directory that mkdir has yet to create. A failure to resolve sets ec and counts as
  // forbidden, since the real location is then unknown.
  auto real = std::filesystem::weakly_canonical(path, ec);
  if (!cap.path_allowed(path) || ec || !cap.path_allowed(real.string()))
    return std::unexpected(fmt::format("forbidden path: {}", path));
  return {};
}

// The rows --------------------------------------------------------------------------------------

using commands::Args;
using commands::Key;
using commands::Keys;
using commands::Need;

// A key's value, or the argument error already sent.
template <class T>
std::optional<T> take(Invoke& inv, std::expected<T, std::string> v) {
  // For an optional argument T is itself an optional, so the result has two layers. An empty outer
  // layer means the call was rejected and the body must return without answering again; an empty
  // inner layer means the page left the key out.
  if (!v) {
    inv.reject(v.error());
    return std::nullopt;
  }
  return std::move(*v);
}

using Body = std::function<void(AppCore&, Invoke&, const Args&)>;
using WindowBody = std::function<void(AppCore&, Window&, Invoke&)>;

// The row keeps only a view of the name, so the characters must outlive the table; the names in
// make_rows are string literals, which do.
ServiceRow row(std::string_view name, Keys keys, Body body) {
  return ServiceRow{name, std::move(keys), std::move(body)};
}
ServiceRow row(std::string_view name, Body body) { return row(name, {}, std::move(body)); }

// A window command works on the window the call names, by default the caller.
ServiceRow window_row(std::string_view name, WindowBody body) {
  // Resolves the label to a window before the body runs, so the body only has to act and answer.
  // For instance, {"label": "main"} sent from the window "viewer" works on "main", while {} works
  // on "viewer".
  return row(name, {{"label", Need::optional}},
             [body = std::move(body)](AppCore& core, Invoke& inv, const Args& a) {
               auto given = take(inv, a.optional<std::string>("label"));
               if (!given) return;
               const std::string label = given->value_or(inv.window_label());
               auto w = core.window(label);
               if (!w) return inv.reject(fmt::format("window not found: {}", label));
               body(core, *w, inv);
             });
}

template <class Get>
ServiceRow window_value(std::string_view name, Get get) {
  // The getter's result becomes the answer as it stands; window_action below instead expects a
  // Result and turns it into null or an error.
  return window_row(name, [get](AppCore&, Window& w, Invoke& inv) { inv.resolve(get(w)); });
}
template <class Act>
ServiceRow window_action(std::string_view name, Act act) {
  return window_row(name, [act](AppCore&, Window& w, Invoke& inv) { answer(inv, act(w)); });
}

void log_command(Invoke& inv, const Args& a) {
  auto level = take(inv, a.optional<Json>("level"));
  if (!level) return;
  auto message = take(inv, a.required<std::string>("message"));
  if (!message) return;
  auto location = take(inv, a.optional<std::string>("location"));
  if (!location) return;
  // One fixed target: a page names neither the module nor the line breaks of the log. The
  // page's location, without its query, leads the message.
  const std::string text = log_text::escaped(*message);
  // With no level given, log_level receives a JSON null, which matches neither its number nor its
  // text branch and is logged as info.
  const auto lvl = log_level(level->value_or(Json()));
  // The first star only strips the layer added by take. An absent and an empty location both log
  // the message without a lead.
  if (*location && !(*location)->empty())
    logging::get(kPageLog)->log(lvl, "{}: {}", log_text::address(**location), text);
  else
    logging::get(kPageLog)->log(lvl, "{}", text);
  inv.resolve(nullptr);
}

void fs_command(AppCore& core, Invoke& inv, const Args& a, bool make) {
  auto path = take(inv, a.required<std::string>("path"));
  if (!path) return;
  // The scope test comes before the branch on make, so a query about a path outside the scope gets
  // an error rather than true or false.
  if (auto ok = check_path(core.context.capability, *path); !ok) return inv.reject(ok.error());
  std::error_code ec;
  // The overload with an error_code answers false for a path that cannot be examined, where the
  // plain one would throw.
  if (!make) return inv.resolve(std::filesystem::exists(*path, ec));
  auto options = take(inv, a.optional<Json>("options"));
  if (!options) return;
  // Absent options and a value that is not a boolean both mean false. For "a/b" with "a" missing,
  // the plain form then fails, while the recursive one creates both directories.
  const bool recursive = bool_arg(options->value_or(Json::object()), "recursive").value_or(false);
  if (recursive)
    std::filesystem::create_directories(*path, ec);
  else
    std::filesystem::create_directory(*path, ec);
  // A directory that already exists sets no error, so making it again resolves with null.
  if (ec) return inv.reject(fmt::format("mkdir {}: {}", *path, ec.message()));
  inv.resolve(nullptr);
}

void notify_command(AppCore& core, Invoke& inv, const Args& a) {
  auto options = take(inv, a.required<Json>("options"));
  if (!options) return;
  auto title = text_arg(*options, "title");
  // The row declares only "options", so the nested title needs its own test and its own argument
  // error. This test and the one for the notifier have to come before inv is moved away.
  if (!title) return inv.reject(argument_error(inv.command(), "options.title", "missing text"));
  auto notifier = core.services.notifier;
  if (!notifier) return inv.reject("notifications are not available");
  auto body = text_arg(*options, "body").value_or("");
  // The task may run after this function has returned, so it takes over the call. From here on inv
  // is moved from and must not be answered.
  auto shared = std::make_shared<Invoke>(std::move(inv));
  core.spawn_blocking(
      [notifier, title = *title, body, shared] { answer(*shared, notifier->notify(title, body)); });
}

enum class DialogKind { open, save, message };

void dialog_command(AppCore& core, Invoke& inv, const Args& a, DialogKind kind) {
  auto dialogs = core.services.dialogs;
  if (!dialogs) return inv.reject("dialogs are not available");
  auto title = take(inv, a.optional<std::string>("title"));
  if (!title) return;
  std::optional<std::string> text;
  // Only the message row declares the "message" key, so the other kinds do not read it.
  if (kind == DialogKind::message) {
    auto given = take(inv, a.optional<std::string>("message"));
    if (!given) return;
    text = *given;
  }
  // Every early rejection stands above this line: once the call is moved, only the task can answer
  // it.
  auto shared = std::make_shared<Invoke>(std::move(inv));
  // Dialogs wait for the user: never on the main thread, which has to draw them.
  core.spawn_blocking([dialogs, kind, title = title->value_or(""), text = text.value_or(""),
                       shared] {
    if (kind == DialogKind::message) {
      dialogs->message(title, text);
      return shared->resolve(nullptr);
    }
    auto path = kind == DialogKind::open ? dialogs->open_file(title) : dialogs->save_file(title);
    // When the dialog yields no path, the page gets JSON null, which it can tell from any text.
    shared->resolve(path ? Json(*path) : Json());
  });
}

void open_command(AppCore& core, Invoke& inv, const Args& a) {
  auto given = take(inv, a.required<std::string>("path"));
  if (!given) return;
  // Schemes are case-insensitive: "HTTPS://…" is checked and opened as "https://…".
  const auto url = opener_rule::with_lower_scheme(*given);
  // The rules are applied before the opener is looked for, so a refused address gives the same
  // error whether or not an opener exists.
  if (auto ok = check_open(core.context, url); !ok) return inv.reject(ok.error());
  if (!core.services.opener) return inv.reject("the opener is not available");
  answer(inv, core.services.opener->open_url(url));
}

// Checks for an update, and with `install` downloads and installs the one found.
void updater_command(AppCore& core, Invoke& inv, bool install) {
  auto updater = core.services.updater;
  if (!updater) return inv.reject("Die Update-Funktion ist nicht verfügbar");
  auto shared = std::make_shared<Invoke>(std::move(inv));
  // The task holds the core through self, because it still reads the package version and emits
  // events after this function has returned.
  auto self = core.shared_from_this();
  core.spawn_blocking([self, updater, install, shared] {
    if (!install) {
      // The result has two layers: an error if the check failed, and an empty value if it worked
      // but found nothing. Finding nothing is a normal null answer here, but a rejection in the
      // install branch, where the page asked for something that cannot be done.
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
    // The label is copied out of the call so that the progress callback owns what it needs to
    // reach the window that asked.
    const std::string label = shared->window_label();
    auto info = **r;
    auto res =
        updater->download_and_install(info, [self, label](std::uint64_t done, std::uint64_t total) {
          self->emit_to(label, "updater://progress", Json{{"downloaded", done}, {"total", total}});
        });
    if (!res) return shared->reject(res.error());
    // The finished event goes out before the answer, and only on success; after a failure the page
    // learns of the end through the rejection alone.
    self->emit_to(label, "updater://finished", Json{{"version", info.version}});
    shared->resolve(nullptr);
  });
}

std::vector<ServiceRow> make_rows() {
  // Row order matters only if two rows share a name, as the lookup takes the first match. A new
  // command must declare in its row the keys that its body reads, and its body must answer on
  // every path.
  std::vector<ServiceRow> rows;
  // window|* ------------------------------------------------------------------------------------
  rows.push_back(row("plugin:window|get_all_windows", [](AppCore& core, Invoke& inv, const Args&) {
    // Starting from an array makes the answer [] and not null when there are no windows.
    Json out = Json::array();
    for (auto& w : core.windows()) out.push_back(w->label());
    inv.resolve(out);
  }));
  rows.push_back(window_action("plugin:window|show", [](Window& w) { return w.show(); }));
  rows.push_back(window_action("plugin:window|set_focus", [](Window& w) { return w.set_focus(); }));
  rows.push_back(
      window_action("plugin:window|unminimize", [](Window& w) { return w.unminimize(); }));
  rows.push_back(window_action("plugin:window|close", [](Window& w) { return w.close(); }));
  rows.push_back(
      window_action("plugin:window|start_dragging", [](Window& w) { return w.start_dragging(); }));
  rows.push_back(
      window_value("plugin:window|is_visible", [](Window& w) { return w.is_visible(); }));
  rows.push_back(
      window_value("plugin:window|is_focused", [](Window& w) { return w.is_focused(); }));
  rows.push_back(
      window_value("plugin:window|is_minimized", [](Window& w) { return w.is_minimized(); }));
  rows.push_back(window_value("plugin:window|title", [](Window& w) { return w.config().title; }));
  for (std::string_view name : {"plugin:window|inner_size", "plugin:window|outer_size"}) {
    rows.push_back(window_value(name, [](Window& w) {
      auto cfg = w.config();
      return Json{{"width", cfg.width}, {"height", cfg.height}};
    }));
  }
  rows.push_back(window_value("plugin:window|scale_factor", [](Window&) { return 1.0; }));
  rows.push_back(
      window_value("plugin:window|is_resizable", [](Window& w) { return w.config().resizable; }));
  rows.push_back(
      window_value("plugin:window|is_decorated", [](Window& w) { return w.config().decorations; }));
  rows.push_back(window_value("plugin:window|is_always_on_top",
                              [](Window& w) { return w.config().always_on_top; }));
  rows.push_back(
      window_value("plugin:window|is_closable", [](Window& w) { return w.config().closable; }));
  rows.push_back(window_value("plugin:window|is_maximizable",
                              [](Window& w) { return w.config().maximizable; }));
  rows.push_back(window_value("plugin:window|is_minimizable",
                              [](Window& w) { return w.config().minimizable; }));

  // webview|* -----------------------------------------------------------------------------------
  rows.push_back(row("plugin:webview|create_webview_window", {{"options", Need::required}},
                     [](AppCore& core, Invoke& inv, const Args& a) {
                       auto options = take(inv, a.required<Json>("options"));
                       if (!options) return;
                       auto cfg = window_options(*options);
                       // text_arg falls back to an empty text for a label that is absent or not
                       // text, so this one test covers those cases and an empty label as well.
                       if (cfg.label.empty())
                         return inv.reject(
                             argument_error(inv.command(), "options.label", "missing"));
                       auto w = core.create_page_window(cfg);
                       if (!w) return inv.reject(w.error());
                       inv.resolve(nullptr);
                     }));
  rows.push_back(
      row("plugin:webview|get_all_webviews", [](AppCore& core, Invoke& inv, const Args&) {
        Json out = Json::array();
        for (auto& w : core.windows())
          out.push_back(Json{{"label", w->label()}, {"windowLabel", w->label()}});
        inv.resolve(out);
      }));

  // event|* (the page's listeners live in the page) ---------------------------------------------
  rows.push_back(row("plugin:event|listen", {{"event", Need::required}},
                     [](AppCore& core, Invoke& inv, const Args& a) {
                       if (!take(inv, a.required<std::string>("event"))) return;
                       // Hands out the counter's current value and then raises it, so two
                       // successive calls get different ids. The event name is checked as an
                       // argument but not stored, since nothing is registered here.
                       inv.resolve(core.page_listener_ids++);
                     }));
  // With no listener stored on this side there is nothing to remove, so the row declares no keys
  // and just answers.
  rows.push_back(row("plugin:event|unlisten",
                     [](AppCore&, Invoke& inv, const Args&) { inv.resolve(nullptr); }));
  rows.push_back(row("plugin:event|emit", {{"event", Need::required}, {"payload", Need::optional}},
                     [](AppCore& core, Invoke& inv, const Args& a) {
                       auto event = take(inv, a.required<std::string>("event"));
                       if (!event) return;
                       auto payload = take(inv, a.optional<Json>("payload"));
                       if (!payload) return;
                       // A missing payload is sent on as JSON null, and the label of the calling
                       // window goes along with the event.
                       core.emit(*event, payload->value_or(Json()), inv.window_label());
                       inv.resolve(nullptr);
                     }));
  rows.push_back(
      row("plugin:event|emit_to",
          {{"event", Need::required}, {"target", Need::required}, {"payload", Need::optional}},
          [](AppCore& core, Invoke& inv, const Args& a) {
            auto event = take(inv, a.required<std::string>("event"));
            if (!event) return;
            auto target = take(inv, a.required<std::string>("target"));
            if (!target) return;
            auto payload = take(inv, a.optional<Json>("payload"));
            if (!payload) return;
            core.emit_to(*target, *event, payload->value_or(Json()), inv.window_label());
            inv.resolve(nullptr);
          }));

  // log|log, fs|* -------------------------------------------------------------------------------
  rows.push_back(
      row("plugin:log|log",
          {{"level", Need::optional}, {"message", Need::required}, {"location", Need::optional}},
          [](AppCore&, Invoke& inv, const Args& a) { log_command(inv, a); }));
  rows.push_back(
      row("plugin:fs|exists", {{"path", Need::required}},
          [](AppCore& core, Invoke& inv, const Args& a) { fs_command(core, inv, a, false); }));
  rows.push_back(
      row("plugin:fs|mkdir", {{"path", Need::required}, {"options", Need::optional}},
          [](AppCore& core, Invoke& inv, const Args& a) { fs_command(core, inv, a, true); }));

  // notification|* ------------------------------------------------------------------------------
  rows.push_back(
      row("plugin:notification|is_permission_granted", [](AppCore& core, Invoke& inv, const Args&) {
        // Permission follows from whether a notifier was supplied. The user is not asked, and
        // request_permission below only reports the same state as text.
        inv.resolve(static_cast<bool>(core.services.notifier));
      }));
  for (std::string_view name :
       {"plugin:notification|request_permission", "plugin:notification|permission_state"}) {
    rows.push_back(row(name, [](AppCore& core, Invoke& inv, const Args&) {
      inv.resolve(core.services.notifier ? "granted" : "denied");
    }));
  }
  // Both names share one body; its error for a missing title still carries the name the page used,
  // because it is taken from inv.command().
  for (std::string_view name : {"plugin:notification|notify", "plugin:notification|show"})
    rows.push_back(row(name, {{"options", Need::required}}, notify_command));

  // dialog|* ------------------------------------------------------------------------------------
  rows.push_back(row("plugin:dialog|open", {{"title", Need::optional}},
                     [](AppCore& core, Invoke& inv, const Args& a) {
                       dialog_command(core, inv, a, DialogKind::open);
                     }));
  rows.push_back(row("plugin:dialog|save", {{"title", Need::optional}},
                     [](AppCore& core, Invoke& inv, const Args& a) {
                       dialog_command(core, inv, a, DialogKind::save);
                     }));
  rows.push_back(row("plugin:dialog|message",
                     {{"title", Need::optional}, {"message", Need::optional}},
                     [](AppCore& core, Invoke& inv, const Args& a) {
                       dialog_command(core, inv, a, DialogKind::message);
                     }));

  // shell|open, process|* -----------------------------------------------------------------------
  rows.push_back(row("plugin:shell|open", {{"path", Need::required}}, open_command));
  rows.push_back(row("plugin:process|exit", {{"code", Need::optional}},
                     [](AppCore& core, Invoke& inv, const Args& a) {
                       auto code = take(inv, a.optional<double>("code"));
                       if (!code) return;
                       // The answer is given before the exit is requested, so it does not depend
                       // on how far the shutdown has come; restart keeps the same order.
                       inv.resolve(nullptr);
                       core.request_exit(geometry::exit_code(code->value_or(0)));
                     }));
  rows.push_back(row("plugin:process|restart", [](AppCore& core, Invoke& inv, const Args&) {
    inv.resolve(nullptr);
    core.request_restart();
  }));

  // updater|* -----------------------------------------------------------------------------------
  rows.push_back(row("plugin:updater|configured", [](AppCore& core, Invoke& inv, const Args&) {
    // The pointer test guards the call behind it: without an updater the answer is false, and not
    // an error as in updater_command.
    inv.resolve(core.services.updater && core.services.updater->configured());
  }));
  rows.push_back(row("plugin:updater|check", [](AppCore& core, Invoke& inv, const Args&) {
    updater_command(core, inv, false);
  }));
  for (std::string_view name : {"plugin:updater|download_and_install", "plugin:updater|download"}) {
    rows.push_back(row(
        name, [](AppCore& core, Invoke& inv, const Args&) { updater_command(core, inv, true); }));
  }

  // app|* ---------------------------------------------------------------------------------------
  auto package_value = [&rows](std::string_view name, std::string PackageInfo::*field) {
    rows.push_back(row(name, [field](AppCore& core, Invoke& inv, const Args&) {
      inv.resolve(core.context.package.*field);
    }));
  };
  package_value("plugin:app|version", &PackageInfo::version);
  package_value("plugin:app|name", &PackageInfo::name);
  package_value("plugin:app|identifier", &PackageInfo::identifier);
  // Gives the version of the shell itself, whereas app|version gives that of the package in the
  // context.
  rows.push_back(row("plugin:app|app_version",
                     [](AppCore&, Invoke& inv, const Args&) { inv.resolve(kShellVersion); }));
  rows.push_back(row("plugin:app|supports_multiple_windows",
                     [](AppCore&, Invoke& inv, const Args&) { inv.resolve(true); }));
  return rows;
}

}  // namespace

std::optional<ServiceName> parse_service_command(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  auto bar = name.find('|');
  // Both halves must be non-empty. In "window|show" the bar is at index 6 of 11 characters and
  // passes; "|show" fails on bar == 0, and "window|" fails because 6 + 1 equals its size. Only the
  // first bar splits, so a later one stays in the command.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
  return ServiceName{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

const std::vector<ServiceRow>& service_rows() {
  // Built on the first call and shared from then on. The language runs this initialisation once
  // even if several threads arrive together, and the table is const afterwards.
  static const std::vector<ServiceRow> rows = make_rows();
  return rows;
}

void handle_service_command(AppCore& core, Invoke inv) {
  auto name = parse_service_command(inv.command());
  if (!name) return inv.reject(not_found_error(inv.command()));
  // Permission is tested before the table is searched, so a name that is not permitted gets the
  // not-allowed error even if no row has it.
  if (!core.context.capability.allows(inv.window_label(), name->key())) {
    MLOG_DEBUG(kLog, "denied {} for window {}", inv.command(), inv.window_label());
    return inv.reject(not_allowed_error(inv.command(), inv.window_label()));
  }
  for (const auto& r : service_rows()) {
    if (r.name != inv.command()) continue;
    const Args args(r.name, inv.args(), r.keys);
    // inv belongs to this function and is lent to the body. A body that answers later must move it
    // out before returning, as the tasks above do, because the local object ends with this scope.
    return r.body(core, inv, args);
  }
  // Reached by a name that is well formed and permitted but has no row.
  inv.reject(not_found_error(inv.command()));
}

}  // namespace shell::ipc
