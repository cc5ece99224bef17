#include "shell/command_rows.hpp"

#include <memory>

#include "core/exception_text.hpp"
#include "core/log.hpp"

namespace commands {

std::string Args::missing(std::string_view key) const {
  return shell::argument_error(std::string(command_), std::string(key), "missing required key");
}

std::string Args::wrong_type(std::string_view key, std::string_view detail) const {
  return shell::argument_error(std::string(command_), std::string(key), std::string(detail));
}

std::optional<std::string> Args::undeclared(std::string_view key, Need need) const {
  for (const auto& k : keys_) {
    if (k.name != key) continue;
    if (k.need == need) return std::nullopt;
    return shell::argument_error(std::string(command_), std::string(key),
                                 need == Need::required
                                     ? "read as required, but the command names it optional"
                                     : "read as optional, but the command names it required");
  }
  return shell::argument_error(std::string(command_), std::string(key),
                               "not a key of this command");
}

const Json* Args::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(std::string(key));
  return it == args_.end() ? nullptr : &*it;
}

namespace {

// Runs a body and sends its one answer; nothing a body throws escapes into the shell.
void run_row(const Row& row, shell::AppHandle& app, shell::Invoke& call) {
  Answer a;
  try {
    Args args(row.name, call.args(), row.keys);
    a = row.body(app, args);
  } catch (...) {
    // An answer the command did not mean to give: the page gets the text, the log the rest.
    const auto caught = exception_text::current();
    MLOG_ERROR("app_lib::commands", "command {} threw: {}", row.name,
               exception_text::describe(caught));
    a = std::unexpected(caught.message.value_or("command failed"));
  }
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
  // The task keeps its own copy of the row: the table may be gone before the task has run.
  auto owned = std::make_shared<shell::Invoke>(std::move(call));
  if (row->waits) {
    app.spawn_task("cmd:" + std::string(row->name),
                   [row = *row, app, owned]() mutable { run_row(row, app, *owned); });
  } else {
    app.spawn([row = *row, app, owned]() mutable { run_row(row, app, *owned); });
  }
  return true;
}

shell::CommandDispatcher dispatcher(std::vector<Row> rows) {
  auto table = std::make_shared<const std::vector<Row>>(std::move(rows));
  return
      [table](shell::AppHandle& app, shell::Invoke& call) { return dispatch(*table, app, call); };
}

}  // namespace commands
