/*
 * Routes a call from the shell to the table row that bears its command name. dispatch looks the
 * row up, then runs it on the spot or hands it to app.spawn; without a match it returns false and
 * leaves the call unanswered. Either way run_row wraps the arguments in Args for the body and
 * turns the result into a resolve or a reject.
 */
#include "commands.hpp"

#include "permissions.hpp"
#include "screenshot_commands.hpp"

#include <memory>

namespace commands {

std::string Args::missing(std::string_view key) const {
  return shell::argument_error(std::string(command_), std::string(key), "missing required key");
}

std::string Args::wrong_type(std::string_view key, std::string_view detail) const {
  return shell::argument_error(std::string(command_), std::string(key), std::string(detail));
}

const Json* Args::find(std::string_view key) const {
  // Arguments that are no object count as having no keys. A key present with a JSON null gives a
  // pointer to that null, not nullptr.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(std::string(key));
  return it == args_.end() ? nullptr : &*it;
}

namespace {

// Runs a body and sends its one answer; nothing a body throws escapes into the shell.
void run_row(const Row& row, shell::AppHandle& app, shell::Invoke& call) {
  Answer a;
  try {
    Args args(row.name, call.args());
    a = row.body(app, args);
  } catch (const std::exception& e) {
    a = std::unexpected(std::string(e.what()));
  } catch (...) {
    a = std::unexpected(std::string("command failed"));
  }
  // Answered outside the try, so a throw while resolving is not caught here and turned into a
  // second answer.
  if (a) {
    call.resolve(*a);
  } else {
    call.reject(a.error());
  }
}

}  // namespace

bool dispatch(const std::vector<Row>& rows, shell::AppHandle& app, shell::Invoke& call) {
  const Row* row = nullptr;
  for (const auto& r : rows) {
    if (r.name == call.command()) {
      row = &r;
      break;
    }
  }
  if (!row) return false;
  if (!row->async) {
    run_row(*row, app, call);
    return true;
  }
  // The task may run after dispatch has returned, so it owns the call and a copy of app. The row
  // goes along as a bare pointer: rows must outlive the task unchanged, as the static table does.
  auto owned = std::make_shared<shell::Invoke>(std::move(call));
  app.spawn([row, app, owned]() mutable { run_row(*row, app, *owned); });
  return true;
}

shell::CommandDispatcher dispatcher() {
  return [](shell::AppHandle& app, shell::Invoke& call) { return dispatch(table(), app, call); };
}

}  // namespace commands

// ---------------------------------------------------------------------------------------------
// The table. Each block belongs to the subsystem that owns the commands.
// ---------------------------------------------------------------------------------------------
namespace commands {
namespace {

Row sync(std::string_view name, Body body) { return Row{name, false, std::move(body)}; }
Row async(std::string_view name, Body body) { return Row{name, true, std::move(body)}; }

void shell_rows(std::vector<Row>& t) {
  t.push_back(sync("rec_check_mic_permission", [](shell::AppHandle&, const Args&) -> Answer {
    return Json(permissions::check_microphone_permission());
  }));
  t.push_back(sync("rec_request_mic_permission", [](shell::AppHandle&, const Args&) -> Answer {
    permissions::request_microphone_permission();
    return Json(nullptr);
  }));
  t.push_back(sync("capture_screenshot", [](shell::AppHandle&, const Args&) -> Answer {
    return value_or_message(screenshot_commands::capture_screenshot());
  }));
}

std::vector<Row> build_table() {
  std::vector<Row> t;
  shell_rows(t);
  return t;
}

}  // namespace

const std::vector<Row>& table() {
  static const std::vector<Row> rows = build_table();
  return rows;
}

}  // namespace commands
