/*
 * Sends recordings that are still on disk, either from a background task or on a user's command.
 * The task first finishes what an earlier run left behind, then loops: finish kept recordings,
 * pick one candidate from the list of left-overs, rebuild its artifacts from the folder, upload it
 * under the folder's mark and turn the outcome into the next wait. The command takes the same path
 * for one named folder, but without the candidate search, network check and backoff. The uploading
 * set and the kept recordings in the shared state keep both from working on one folder at once.
 */
#include "recording/upload_retry.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/rfc3339.hpp"
#include "core/utf8.hpp"
#include "recording/interrupted.hpp"
#include "recording/orphans.hpp"
#include "recording/recording_folders.hpp"
#include "upload/text.hpp"

namespace recording_commands {
namespace fs = std::filesystem;

namespace {
constexpr const char* kLog = "app_lib::recording_commands";
}  // namespace

// Checks the mix and "meta.json" first, so that an unfinished folder is refused with the name of
// the file it lacks. The paths of the two single tracks are filled in without checking that those
// files exist.
std::expected<recorder::RecordingArtifacts, std::string> artifacts_from_folder(
    const fs::path& folder) {
  std::error_code ec;
  auto mixed = folder / "mixed.wav";
  auto meta_file = folder / "meta.json";
  // With an error code `exists` does not throw; a path that cannot be examined is reported as
  // missing too.
  if (!fs::exists(mixed, ec)) return std::unexpected("mixed.wav fehlt: " + mixed.string());
  if (!fs::exists(meta_file, ec)) return std::unexpected("meta.json fehlt: " + meta_file.string());
  auto read = files::read_all(meta_file);
  if (!read)
    return std::unexpected("read meta.json: " + files::read_cause(meta_file, read.error()));
  auto text = std::move(*read);
  if (!utf8::is_valid(text))
    return std::unexpected(std::string("read meta.json: stream did not contain valid UTF-8"));
  auto meta = meta_from_text(text);
  if (!meta) return std::unexpected("parse meta.json: " + meta.error());
  // Both times must parse, or there are no artifacts at all: a recording is never passed on with a
  // made-up start or end.
  auto started = rfc3339::parse(meta->started_at);
  if (!started) return std::unexpected("parse started_at: " + started.error());
  auto ended = rfc3339::parse(meta->ended_at);
  if (!ended) return std::unexpected("parse ended_at: " + ended.error());
  recorder::RecordingArtifacts a;
  a.title = meta->title;
  a.folder = folder;
  a.mic_path = folder / "mic.wav";
  a.sys_path = folder / "sys.wav";
  a.mixed_path = mixed;
  a.mic_device = meta->mic_device;
  a.sys_device = meta->sys_device;
  a.mic_peak_dbfs = meta->mic_peak_dbfs;
  a.sys_peak_dbfs = meta->sys_peak_dbfs;
  a.started_at = *started;
  a.ended_at = *ended;
  a.mic_sample_rate = meta->mic_sample_rate;
  a.sys_sample_rate = meta->sys_sample_rate;
  return a;
}

bool needs_network(const std::string& api_url) {
  // The host: after "scheme://" and any "user@", up to the port, path, query or fragment.
  std::string_view rest = api_url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos)
    rest.remove_prefix(scheme + 3);
  // The path, query and fragment go before the "@" is looked for, so an "@" inside them cannot be
  // taken for the end of the user part.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest;
  // An IPv6 host contains colons itself, so it is taken from between its brackets instead of being
  // cut at the first colon: "[::1]:8080" has its "]" at index 4, and three characters from index 1
  // give "::1".
  if (host.starts_with('[')) {
    host =
        host.substr(1, host.find(']') == std::string_view::npos ? host.size() : host.find(']') - 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // A fully qualified name may end in a dot; without this "localhost." would count as a remote
  // host.
  if (lower.ends_with('.')) lower.pop_back();
  if (lower == "localhost" || lower.ends_with(".localhost")) return false;
  in_addr v4{};
  if (::inet_pton(AF_INET, lower.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) != 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, lower.c_str(), &v6) == 1) return !IN6_IS_ADDR_LOOPBACK(&v6);
  return true;
}

// A recording without an entry has no failure on record and is due at once. The end of the wait
// itself already counts as due.
bool RetryBackoff::due(const std::string& session_path, Clock::time_point now) const {
  auto it = entries_.find(session_path);
  return it == entries_.end() || now >= it->second.next;
}

// A first failure creates the entry with wait 0, which selects the starting value. Repeated
// failures give 120, 240, 480 and then 900 seconds, since 960 is cut to the maximum.
std::uint64_t RetryBackoff::failed(const std::string& session_path, Clock::time_point now) {
  auto& e = entries_[session_path];
  e.wait = e.wait == 0 ? kFirstSecs : std::min(e.wait * 2, kMaxSecs);
  e.next = now + std::chrono::seconds(e.wait);
  return e.wait;
}

// Dropping the entry also resets the doubling: a later failure of the same path would start at 120
// seconds again.
void RetryBackoff::succeeded(const std::string& session_path) { entries_.erase(session_path); }

// A folder whose mark is taken or whose finishing fails stays in the kept set and gets another
// chance on the next call. Each mark is given back at the end of its round, so an upload that
// follows can take it.
void finish_kept(RecordingState& state) {
  // Under its mark: never while it is being sent, and never by two at once.
  for (const auto& folder : state.to_finish()) {
    auto mark = recording_state::UploadMark::take(state, folder);
    if (mark && finish_stopped(folder)) state.finished(folder);
  }
}

RetryAttempt einen_offenen_upload_versuchen(const shell::AppHandle& app, RecordingState& state,
                                            const UploadFn& upload,
                                            platform::network::NetworkMonitor& network,
                                            RetryBackoff* backoff) {
  using Kind = RetryAttempt::Kind;
  finish_kept(state);
  auto creds = state.upload_credentials();
  if (!creds) return {Kind::Nothing, "", "noch keine Zugangsdaten hinterlegt"};
  auto list = orphans::rec_list_orphaned(app, state);
  // One time for the whole attempt: the candidates are all measured against it, and the wait after
  // a failure counts from it.
  const auto now = RetryBackoff::Clock::now();
  bool elsewhere = false, waiting = false;
  // Takes the first entry that passes every test, so the order of the list decides which goes out.
  // The two flags only matter when none passes; they then explain why.
  auto it = std::find_if(list.begin(), list.end(), [&](const orphans::PendingRecording& p) {
    if (p.uploading || p.uploaded) return false;
    // Listed, but not finished yet (still no room): the next attempt finishes it first.
    if (state.kept_to_finish(fs::path(p.session_path))) {
      waiting = true;
      return false;
    }
    // Only a recording of these credentials' own workspace and user goes out with them.
    if (destination_refusal(p.destination, *creds, false)) {
      elsewhere = true;
      return false;
    }
    if (backoff && !backoff->due(p.session_path, now)) {
      waiting = true;
      return false;
    }
    return true;
  });
  if (it == list.end()) {
    // If some recordings wait and others belong to another account, the waiting is reported, as
    // those can still go out with the present credentials.
    if (waiting) return {Kind::Nothing, "", "offene Aufnahmen warten auf ihren nächsten Versuch"};
    if (elsewhere) return {Kind::Nothing, "", "offene Aufnahmen gehören zu einem anderen Konto"};
    return {Kind::Nothing, "", "nichts offen"};
  }
  const auto candidate = *it;
  // Checked only once there is a candidate, so being offline with nothing to send is not reported
  // as offline. A server on this machine is tried even without a network.
  if (needs_network(creds->api_url) && !network.available())
    return {Kind::Offline, candidate.title, ""};
  MLOG_INFO(kLog, "REC Auto-Wiederholung: versuche {} ({} MB)", log_text::title(candidate.title),
            upload::text::mb(candidate.size_bytes));
  // Every failure from here on goes through this, so the recording gets its own wait. Without a
  // backoff `retry_in` stays 0.
  auto failed = [&](std::string message) {
    RetryAttempt a{Kind::Failed, candidate.title, std::move(message)};
    if (backoff) a.retry_in = backoff->failed(candidate.session_path, now);
    return a;
  };
  const fs::path folder{candidate.session_path};
  auto artifacts = artifacts_from_folder(folder);
  if (!artifacts) return failed(artifacts.error());
  auto r = upload_exclusively(state, folder, true, [&]() -> UploadResult {
    // Checked again under the mark: the folder's destination is what the list saw.
    if (auto refusal = destination_refusal(read_destination(folder), *creds, false))
      return std::unexpected(upload::Error{upload::ErrorKind::Input, *refusal});
    return upload(candidate.session_path, *creds, *artifacts);
  });
  // Reached on success and on failure alike, but not when the artifacts could not be rebuilt: that
  // returns earlier, without this event.
  emit_upload_ended(app_emit(app), candidate.session_path, r);
  if (!r) {
    using upload::ErrorKind;
    // Another upload of this folder got there first (or has just finished): nothing to do here.
    if (r.error().kind == ErrorKind::Busy || r.error().kind == ErrorKind::AlreadyUploaded ||
        r.error().kind == ErrorKind::Discarded)
      return {Kind::Nothing, "", "nichts offen"};
    return failed(r.error().message);
  }
  if (backoff) backoff->succeeded(candidate.session_path);
  MLOG_INFO(kLog, "REC Auto-Wiederholung: {} ist durch", log_text::title(candidate.title));
  return {Kind::Uploaded, candidate.title, ""};
}

// Called by the loop for every outcome except Offline, which it handles itself. The three others
// all set the base wait of 60 seconds, so a single failing recording does not hold up the rest.
std::uint64_t RetrySchedule::after(const RetryAttempt& attempt) {
  using Kind = RetryAttempt::Kind;
  switch (attempt.kind) {
    case Kind::Uploaded:
      wait_ = kBaseWaitSecs;
      last_reason_.clear();
      break;
    case Kind::Failed:
      // The recording waits on its own (RetryBackoff); the others are looked at as usual.
      wait_ = kBaseWaitSecs;
      MLOG_WARN(kLog, "REC Auto-Wiederholung für {} fehlgeschlagen: {}",
                log_text::title(attempt.title), utf8::first_chars(attempt.message, 200));
      // The time logged is the failed recording's own wait, for example 240 s, while the loop
      // looks again after 60 s. An attempt that ended in an exception has no `retry_in`, and the
      // loop's wait is logged instead.
      MLOG_INFO(kLog, "REC Auto-Wiederholung: nächster Versuch in {}s",
                attempt.retry_in ? attempt.retry_in : wait_);
      last_reason_.clear();
      break;
    case Kind::Nothing:
      wait_ = kBaseWaitSecs;
      // The same reason is logged once, not every minute. An upload or a failure clears it, so it
      // is logged again afterwards.
      if (attempt.message != last_reason_)
        MLOG_INFO(kLog, "REC Auto-Wiederholung: {}", attempt.message);
      last_reason_ = attempt.message;
      break;
    case Kind::Offline:
      break;  // the loop waits for the network; the wait stays as it was
  }
  return wait_;
}

void upload_retry_loop(const std::function<RetryAttempt()>& attempt,
                       const std::function<bool(std::chrono::seconds)>& sleep,
                       platform::network::NetworkMonitor& network) {
  RetrySchedule schedule;
  if (!sleep(std::chrono::seconds(RetrySchedule::kFirstWaitSecs))) return;
  while (true) {
    RetryAttempt a;
    // An exception from one attempt becomes a failure without a title, so the task goes on with
    // the next attempt instead of ending.
    try {
      a = attempt();
    } catch (const std::exception& e) {
      a = {RetryAttempt::Kind::Failed, "", e.what()};
    }
    if (a.kind == RetryAttempt::Kind::Offline) {
      MLOG_INFO(kLog, "REC Auto-Wiederholung: kein Netzwerk — warte, bis es wieder da ist");
      network.wait_until_available();
      MLOG_INFO(kLog, "REC Auto-Wiederholung: Netzwerk wieder da");
      // Goes straight to the next attempt, without a sleep and without telling the schedule.
      continue;
    }
    if (!sleep(std::chrono::seconds(schedule.after(a)))) return;
  }
}

void spawn_upload_retry(shell::AppHandle app, std::shared_ptr<RecordingState> state) {
  MLOG_INFO(kLog, "REC Auto-Wiederholung aktiv");
  std::shared_ptr<platform::network::NetworkMonitor> network = platform::network::system_monitor();
  // Taken before the task is spawned, so a delayed start of the task does not shift the time that
  // is handed to the search for interrupted recordings.
  const auto started = std::chrono::system_clock::now();
  app.spawn_task("upload-retry", [app, state, network, started] {
    // What the last run left unfinished (killed, crashed, powered off) is finished first, so
    // it is listed and sent like any other left-over recording.
    if (auto dir = local_recordings_dir(app)) {
      // A failure here is only logged: the retry loop must start even if an old recording cannot
      // be finished.
      try {
        finish_interrupted(*dir, started, state->manager()->active_folder());
      } catch (const std::exception& e) {
        MLOG_WARN(kLog, "REC unterbrochene Aufnahmen: {}", e.what());
      }
    }
    auto upload = app_uploader(app);
    RetryBackoff backoff;
    upload_retry_loop(
        [&] { return einen_offenen_upload_versuchen(app, *state, upload, *network, &backoff); },
        [](std::chrono::seconds s) {
          // Answers true each time, so the loop is not ended through its sleep; the uploader and
          // the backoff live in this task as long as it runs.
          std::this_thread::sleep_for(s);
          return true;
        },
        *network);
  });
}

std::expected<nlohmann::ordered_json, std::string> retry_upload(const shell::AppHandle& app,
                                                                RecordingState& state,
                                                                const std::string& session_path,
                                                                const upload::UploadRequest& req,
                                                                const UploadFn& upload) {
  auto dir = local_recordings_dir(app);
  if (!dir) return std::unexpected(dir.error());
  // The path comes from the caller and must resolve to a place inside the recordings folder before
  // anything is read or written there.
  auto inside = resolve_inside(*dir, session_path);
  if (!inside) return std::unexpected(inside.error());
  std::error_code ec;
  auto folder = fs::weakly_canonical(*inside, ec);
  if (ec) folder = *inside;
  const auto destination = read_destination(folder);
  // Passes true where the background task passes false. A folder without a destination can get
  // past this check, which is why one may be written below.
  if (auto refusal = destination_refusal(destination, req, true)) return std::unexpected(*refusal);
  // A recording listed as its stop left it is finished before it goes out.
  finish_kept(state);
  auto artifacts = artifacts_from_folder(folder);
  if (!artifacts) return std::unexpected(artifacts.error());
  // Sent by hand, a recording of unknown destination becomes the sender's: a later retry of it
  // goes there too, and nowhere else.
  if (!destination)
    if (auto w = write_destination(folder, destination_of(req)); !w)
      MLOG_WARN(kLog, "REC {}", w.error());
  // File access uses the resolved folder, while the upload and the event carry the path as the
  // caller gave it.
  auto r = upload_exclusively(state, folder, true,
                              [&] { return upload(session_path, req, *artifacts); });
  emit_upload_ended(app_emit(app), session_path, r);
  if (!r) {
    MLOG_WARN(kLog, "REC Senden fehlgeschlagen: {}", r.error().message);
    return std::unexpected(upload_failure_text(r.error()));
  }
  return upload::stop_result_json(*r);
}

std::expected<nlohmann::ordered_json, std::string> rec_retry_upload(shell::AppHandle app,
                                                                    RecordingState& state,
                                                                    std::string session_path,
                                                                    upload::UploadRequest req) {
  return retry_upload(app, state, session_path, req, app_uploader(app));
}

std::expected<void, std::string> rec_delete_orphan(shell::AppHandle app, RecordingState& state,
                                                   std::string session_path) {
  auto dir = local_recordings_dir(app);
  if (!dir) return std::unexpected(dir.error());
  return orphans::delete_orphan(*dir, state, state.manager()->active_folder(), session_path);
}

std::expected<std::uint64_t, std::string> rec_migrate_orphans(shell::AppHandle app) {
  auto dir = local_recordings_dir(app);
  // Without a recordings folder there is nothing to migrate, so the answer is a count of 0 and not
  // an error, unlike in the delete command.
  if (!dir) return 0;
  return orphans::migrate_orphans(*dir, std::chrono::system_clock::now());
}

}  // namespace recording_commands
