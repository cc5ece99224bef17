// The shared state of the recording commands: the recording engine, the user's device choice,
// the folders being uploaded right now and the upload credentials handed over by the main window.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "audio/recorder.hpp"
#include "platform/mic_auth/mic_auth.hpp"
#include "shell/types.hpp"
#include "upload/types.hpp"

namespace recording_state {

// The device choice; both absent by default. An empty string stays an empty string.
struct UserSettings {
  std::optional<std::string> mic_device;
  std::optional<std::string> sys_device;
  bool operator==(const UserSettings&) const = default;
};

// {"mic_device": ..., "sys_device": ...}, absent values as null, in this order.
nlohmann::ordered_json to_json(const UserSettings& s);
// An object whose keys may be missing, null or strings (other keys ignored), or an array of up
// to two such values (mic, sys). Anything else is an error.
std::expected<UserSettings, std::string> settings_from_json(const nlohmann::json& j);

// "<data dir>/com.tannerby.marlix/recording-settings.json"; none without a data directory.
std::optional<std::filesystem::path> settings_path();
// The settings file below a given data directory (the application folder is appended); none
// when `data_home` is empty.
std::optional<std::filesystem::path> settings_path_in(const std::filesystem::path& data_home);

// Never fails and logs nothing: an absent or unreadable file yields the default.
UserSettings load_user_settings();
UserSettings load_user_settings_from(const std::optional<std::filesystem::path>& file);
// Writes the file through a temporary sibling and a rename; "no data dir" without a path.
std::expected<void, std::string> save_user_settings(const UserSettings& s);
std::expected<void, std::string> save_user_settings_to(
    const std::optional<std::filesystem::path>& file, const UserSettings& s);

class RecordingState {
 public:
  // The microphone authorisation is the system's unless one is handed in.
  explicit RecordingState(std::shared_ptr<recorder::RecordingManager> manager,
                          UserSettings settings = {},
                          std::shared_ptr<platform::mic_auth::MicAuth> mic_auth = nullptr);
  // The state of the program's start: its idle engine and the device choice read from
  // "recording-settings.json" in the data folder.
  static RecordingState create(const shell::Paths& paths,
                               std::shared_ptr<recorder::RecordingManager> manager);
  // Moves the contents (only before the state is shared).
  RecordingState(RecordingState&& other) noexcept;
  RecordingState(const RecordingState&) = delete;
  RecordingState& operator=(const RecordingState&) = delete;

  const std::shared_ptr<recorder::RecordingManager>& manager() const { return manager_; }
  // Whom a start asks for the microphone.
  platform::mic_auth::MicAuth& mic_auth() const { return *mic_auth_; }

  UserSettings settings() const;
  void set_settings(UserSettings s);

  // The uploading set. Paths are compared after resolving them, so the same folder reached
  // through a link or with a trailing "/" is one entry. A folder another process holds an
  // `UploadMark` on counts as uploading as well.
  bool is_uploading(const std::filesystem::path& folder) const;
  // Test-and-set: adds the folder and answers true, or answers false when it is marked already
  // (then the caller must not upload it).
  bool mark_uploading(const std::filesystem::path& folder);
  void clear_uploading(const std::filesystem::path& folder);

  // Recordings whose stop could not finish them (a full disk): their tracks are kept, and the
  // retry task finishes them once it can, so they are listed and sent.
  void keep_to_finish(const std::filesystem::path& folder);
  std::vector<std::filesystem::path> to_finish() const;
  bool kept_to_finish(const std::filesystem::path& folder) const;
  void finished(const std::filesystem::path& folder);

  std::optional<upload::UploadRequest> upload_credentials() const;
  void set_upload_credentials(upload::UploadRequest req);
  void clear_upload_credentials();

 private:
  std::shared_ptr<recorder::RecordingManager> manager_;
  std::shared_ptr<platform::mic_auth::MicAuth> mic_auth_;
  mutable std::shared_mutex settings_mu_;
  UserSettings settings_;
  mutable std::mutex uploading_mu_;
  std::set<std::string> uploading_;
  mutable std::mutex to_finish_mu_;
  std::set<std::string> to_finish_;
  mutable std::mutex credentials_mu_;
  std::optional<upload::UploadRequest> credentials_;
  friend class UploadMark;
  bool mark_key(std::string key);
  void clear_key(const std::string& key);
};

// Holds a folder's place in the uploading set for one upload and gives it back when it ends.
// The place holds across processes too: the mark is also a lock on the folder itself, so a
// second Marlix (or any process that asks the same way) never sends the folder meanwhile.
class UploadMark {
 public:
  // None when the folder is being uploaded already.
  static std::optional<UploadMark> take(RecordingState& state, std::filesystem::path folder);
  UploadMark(UploadMark&& o) noexcept;
  UploadMark& operator=(UploadMark&&) = delete;
  UploadMark(const UploadMark&) = delete;
  ~UploadMark();
  void release();

 private:
  UploadMark(RecordingState* s, std::string key, int fd)
      : state_(s), key_(std::move(key)), fd_(fd) {}
  RecordingState* state_;
  // The entry as resolved when the mark was taken: a link deleted meanwhile still gives back
  // its target's place.
  std::string key_;
  int fd_ = -1;  // the folder, locked; -1 when it could not be opened
};

}  // namespace recording_state
