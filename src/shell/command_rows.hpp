// Rows of the native command table, which each subsystem declares next to its code.
//
// A row names the command, says where its body runs (sync: on the main thread inside the
// dispatcher; async: as a task on the run time) and holds the body, which captures the state it
// works on when the program puts the table together. A row also names the argument keys it
// takes, each required or optional; bodies take their typed arguments with `Args`, which answers
// the argument error naming command and key, and reads only the keys the row names, the way it
// names them (the pages' list web/src/shell/native-commands.json is checked against the rows).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/app.hpp"

namespace commands {

using Json = shell::Json;
using Answer = std::expected<Json, std::string>;

// How a row takes an argument key: a required key must be given (not null), an optional one may
// be absent or null.
enum class Need { required, optional };

// One argument key a row takes.
struct Key {
  std::string_view name;
  Need need;
};
using Keys = std::vector<Key>;

// Argument access for one call.
class Args {
 public:
  Args(std::string_view command, const Json& args, std::span<const Key> keys)
      : command_(command), args_(args), keys_(keys) {}

  template <class T>
  std::expected<T, std::string> required(std::string_view key) const {
    if (auto e = undeclared(key, Need::required)) return std::unexpected(std::move(*e));
    auto it = find(key);
    if (!it || it->is_null()) return std::unexpected(missing(key));
    return convert<T>(key, *it);
  }
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    if (auto e = undeclared(key, Need::optional)) return std::unexpected(std::move(*e));
    auto it = find(key);
    if (!it || it->is_null()) return std::optional<T>{};
    auto v = convert<T>(key, *it);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>(std::move(*v));
  }

  std::string missing(std::string_view key) const;
  std::string wrong_type(std::string_view key, std::string_view detail) const;

 private:
  const Json* find(std::string_view key) const;
  // The error for a key the row does not name with this need, none for a key it does.
  std::optional<std::string> undeclared(std::string_view key, Need need) const;
  template <class T>
  std::expected<T, std::string> convert(std::string_view key, const Json& v) const {
    if constexpr (std::is_same_v<T, Json>) {
      return v;
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!v.is_string()) return std::unexpected(wrong_type(key, "expected a string"));
      return v.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!v.is_boolean()) return std::unexpected(wrong_type(key, "expected a boolean"));
      return v.get<bool>();
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!v.is_number()) return std::unexpected(wrong_type(key, "expected a number"));
      return v.get<T>();
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
      if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<std::int64_t>() < 0))
        return std::unexpected(wrong_type(key, "expected an unsigned integer"));
      auto n = v.get<std::uint64_t>();
      if (n > std::numeric_limits<T>::max())
        return std::unexpected(wrong_type(key, "number out of range"));
      return static_cast<T>(n);
    } else if constexpr (std::is_integral_v<T>) {
      if (!v.is_number_integer()) return std::unexpected(wrong_type(key, "expected an integer"));
      return v.get<T>();
    } else {
      // Records and lists with their own JSON conversion.
      try {
        return v.get<T>();
      } catch (const std::exception& e) {
        return std::unexpected(wrong_type(key, e.what()));
      }
    }
  }

  std::string_view command_;
  const Json& args_;
  std::span<const Key> keys_;
};

using Body = std::function<Answer(shell::AppHandle&, const Args&)>;

struct Row {
  std::string_view name;
  bool async;
  Body body;
  // An async body that waits (for the microphone, the network, a timer, the devices or the main
  // thread) runs on a thread of its own, never on the run time's fixed workers: however many
  // uploads and retries are under way, the quick commands still find a free worker.
  bool waits = false;
  // The argument keys the body reads, in the order it reads them.
  Keys keys = {};
};

// Dispatches one call against a table: false when no row has that exact name.
bool dispatch(const std::vector<Row>& rows, shell::AppHandle& app, shell::Invoke& call);

// The dispatcher the shell is given: it answers from these rows.
shell::CommandDispatcher dispatcher(std::vector<Row> rows);

// Rows of the three shapes, with the argument keys they take (none where the list is left out).
inline Row sync(std::string_view name, Keys keys, Body body) {
  return Row{name, false, std::move(body), false, std::move(keys)};
}
inline Row sync(std::string_view name, Body body) { return sync(name, {}, std::move(body)); }
inline Row async(std::string_view name, Keys keys, Body body) {
  return Row{name, true, std::move(body), false, std::move(keys)};
}
inline Row async(std::string_view name, Body body) { return async(name, {}, std::move(body)); }
// An async row whose body waits: it runs on a thread of its own.
inline Row waiting(std::string_view name, Keys keys, Body body) {
  return Row{name, true, std::move(body), true, std::move(keys)};
}
inline Row waiting(std::string_view name, Body body) { return waiting(name, {}, std::move(body)); }

// Conversions of bodies' results into answers.
template <class T>
Answer value_or_message(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(r.error());
  try {
    return Json(*r);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}
inline Answer success_or_message(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

}  // namespace commands
