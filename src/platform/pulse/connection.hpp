// The program's one connection to the sound server (PulseAudio, or PipeWire's pulse server),
// shared by the audio engine and meeting detection.
//
// A `Session` is one connection: a threaded main loop ("pulse-mainloop") and a context carrying
// the program's name and id. It connects when it is first used, with a time limit, and learns when
// the server goes away. A `Connection` hands out the current session and, once that one is lost,
// a fresh one to the next user; whoever still holds the lost session (a stream recording on it)
// keeps it until they let go.
//
// Every wait for the server is one kind of wait: on the main loop's signal, with a time limit that
// holds even when the server stops answering, after which the operation is cancelled.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::pulse {

using Deadline = std::chrono::steady_clock::time_point;
// A deadline that never comes: a wait keeps only its own limit.
inline constexpr Deadline kNoDeadline = Deadline::max();

// How long a wait of at most `limit` may last so that it is over by `deadline` (rounded up, so
// that a wait cut short by the deadline ends once it has passed).
std::chrono::milliseconds within(std::chrono::milliseconds limit, Deadline deadline);

enum class ErrorKind {
  Unreachable,  // no connection could be made (no server, refused, main loop not started)
  TimedOut,     // the server did not answer in time
  Lost,         // the connection broke after it was made
  Failed,       // the server refused the request
};

struct Error {
  ErrorKind kind;
  std::string message;
};

template <typename T>
using Result = std::expected<T, Error>;

struct SourceInfo {
  std::uint32_t index = PA_INVALID_INDEX;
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
  bool operator==(const ServerInfo&) const = default;
};
// A record stream of some client (a "source output") with the string properties it carries.
struct SourceOutputInfo {
  std::uint32_t source = PA_INVALID_INDEX;
  bool corked = false;
  std::map<std::string, std::string> properties;
  std::optional<std::string> property(const std::string& key) const;
};

// Told about a session's events on its main loop thread, with the main loop lock held.
class Listener {
 public:
  virtual ~Listener() = default;
  // The server's default source or sink changed.
  virtual void defaults_changed(const ServerInfo& before, const ServerInfo& now) = 0;
  // The connection broke (once per session).
  virtual void lost() = 0;
};

class Session {
 public:
  Session() = default;
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Connects unless connected; gives up at `deadline` or after the connect limit.
  Result<void> connect(Deadline deadline = kNoDeadline);
  // The connection is made (it may have broken since).
  bool ready() const { return ready_.load(); }
  // The connection was made and has broken since.
  bool lost() const { return lost_.load(); }

  // The main loop lock; the context may be used only while it is held.
  void lock();
  void unlock();
  pa_context* context() const { return ctx_; }
  pa_threaded_mainloop* mainloop() const { return ml_; }
  // Wakes every wait (main loop thread): a callback that changes what a wait looks at calls it.
  void signal();
  // Waits (lock held, never on the main loop thread) until `done` holds or `limit` has passed;
  // answers done().
  bool wait_locked(const std::function<bool()>& done, std::chrono::milliseconds limit);
  // Waits (lock held) for an operation to end and releases it; cancels it when `limit` passes.
  Result<void> wait_operation(pa_operation* op, std::chrono::milliseconds limit);
  // The server's reason for the context's last failure (lock held).
  std::string error_text() const;

  // Queries; each connects first when needed and ends at `deadline` at the latest.
  Result<ServerInfo> server_info(Deadline deadline = kNoDeadline);
  // All sources, or the one named `only`.
  Result<std::vector<SourceInfo>> sources(const std::string* only = nullptr,
                                          Deadline deadline = kNoDeadline);
  // All sinks, or the one named `only`.
  Result<std::vector<SinkInfo>> sinks(const std::string* only = nullptr,
                                      Deadline deadline = kNoDeadline);
  Result<std::vector<SourceOutputInfo>> source_outputs(Deadline deadline = kNoDeadline);

  // Listeners are told about events until they are removed; once remove_listener returns, no
  // call reaches the listener any more.
  void add_listener(Listener* l);
  void remove_listener(Listener* l);

 private:
  template <typename Info, typename PaInfo, typename Ask>
  Result<std::vector<Info>> list(Deadline deadline, Ask ask);
  Result<void> ready_or_connect(Deadline deadline);
  void teardown();
  template <typename Call>
  void tell_listeners(Call call);
  static void on_context_state(pa_context* c, void* u);
  static void on_event(pa_context* c, pa_subscription_event_type_t t, std::uint32_t, void* u);
  static void on_server_info(pa_context*, const pa_server_info* i, void* u);

  std::timed_mutex connect_mutex_;  // the connection set-up
  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
  std::atomic<bool> ready_{false};
  std::atomic<bool> lost_{false};
  ServerInfo defaults_;  // as last seen; main loop lock
  // Taken by the main loop thread while it tells them (recursive: a listener may remove one).
  std::recursive_mutex listeners_mutex_;
  std::vector<Listener*> listeners_;
};

// The program's connection: the current session, a new one after a loss.
class Connection {
 public:
  std::shared_ptr<Session> session();

 private:
  std::mutex mutex_;
  std::shared_ptr<Session> current_;
};

}  // namespace platform::pulse
