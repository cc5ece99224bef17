/*
 * Keeps the user's device choices in a JSON file and holds what recording and upload code shares
 * in memory: those settings, the upload credentials, the folders being sent and the folders still
 * to finish. Each of these has its own mutex, so work on one does not wait for another. Folders
 * are compared through a normalised key, never by the spelling given. UploadMark joins two guards
 * for the time of an upload: an entry in the set for this process and a lock on the folder for
 * others.
 */
#include "recording/recording_state.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "build_settings.hpp"
#include "core/atomic_file.hpp"
#include "core/strict_json.hpp"
#include "shell/types.hpp"

namespace recording_state {
namespace fs = std::filesystem;

namespace {
constexpr const char* kIdentifier = build_settings::kAppId;
constexpr const char* kFileName = "recording-settings.json";

// The outer result tells whether the value is allowed, the inner one whether there is a text. Null
// succeeds with none, "" succeeds as a present but empty text, and 42 is an error that names the
// key.
std::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& v,
                                                                     const char* key) {
  if (v.is_null()) return std::optional<std::string>();
  if (v.is_string()) return std::optional<std::string>(v.get<std::string>());
  return std::unexpected(strict_json::invalid_type(key, "a string or null"));
}

// The key used in the uploading set for a folder.
std::string folder_key(const fs::path& folder) {
  std::error_code ec;
  // Resolves links and dots and also accepts a path whose end does not exist, so a folder that was
  // deleted meanwhile still has a key. "/c/rec/a/" and "/c/rec/./a" both become "/c/rec/a".
  auto p = fs::weakly_canonical(folder, ec);
  // Without access to the file system the key comes from the text alone; links are then not
  // resolved.
  if (ec) p = folder.lexically_normal();
  auto s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The folder opened for its lock; -1 when it is no folder (or gone).
int open_folder(const std::string& key) {
  // O_NOFOLLOW refuses a link as the last part. O_CLOEXEC matters for the lock: it lasts as long
  // as a descriptor of this opening exists, so a started program that inherited one would keep the
  // folder locked.
  return ::open(key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

// The exclusive lock of an upload. Another process's look whether the folder is being sent
// holds a shared lock for a moment: that is waited out, an upload is not.
bool lock_folder(int fd) {
  // Twenty tries with nineteen pauses of 5 ms, so a lock that stays held is given up after about
  // 95 ms.
  for (int i = 0; i < 20; ++i) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return true;  // no locks here: the set alone
    if (i < 19) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// True when some process holds the folder's upload lock.
bool locked_elsewhere(const std::string& key) {
  int fd = open_folder(key);
  if (fd < 0) return false;
  // A shared lock lets several lookers ask at once without blocking each other. A lock this
  // process took through another descriptor would also count as held.
  bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // gives back the shared lock, if taken
  return held;
}
}  // namespace

// Both keys are written even without a device, as null, which settings_from_json reads back as
// none.
nlohmann::ordered_json to_json(const UserSettings& s) {
  nlohmann::ordered_json j;
  j["mic_device"] = s.mic_device ? nlohmann::ordered_json(*s.mic_device) : nullptr;
  j["sys_device"] = s.sys_device ? nlohmann::ordered_json(*s.sys_device) : nullptr;
  return j;
}

// Takes an object by key or an array by position: ["A"] sets the microphone and leaves the other
// device none. Unknown keys are ignored, and one wrong value fails the whole, so no half-read
// settings get out.
std::expected<UserSettings, std::string> settings_from_json(const nlohmann::json& j) {
  UserSettings s;
  if (j.is_object()) {
    for (auto [key, member] :
         {std::pair{"mic_device", &s.mic_device}, std::pair{"sys_device", &s.sys_device}}) {
      auto it = j.find(key);
      if (it == j.end()) continue;
      auto v = optional_text(*it, key);
      if (!v) return std::unexpected(v.error());
      *member = std::move(*v);
    }
    return s;
  }
  if (j.is_array()) {
    // Checked before the loop because the two tables below have two entries; a third element would
    // index past them.
    if (j.size() > 2)
      return std::unexpected(std::string("invalid length: expected at most 2 elements"));
    const char* keys[] = {"mic_device", "sys_device"};
    std::optional<std::string>* members[] = {&s.mic_device, &s.sys_device};
    for (std::size_t i = 0; i < j.size(); ++i) {
      auto v = optional_text(j[i], keys[i]);
      if (!v) return std::unexpected(v.error());
      *members[i] = std::move(*v);
    }
    return s;
  }
  return std::unexpected(std::string("invalid type: expected an object or an array"));
}

std::optional<fs::path> settings_path_in(const fs::path& data_home) {
  // An empty base would give a relative path, and the file would end up in whatever the working
  // directory is.
  if (data_home.empty()) return std::nullopt;
  return data_home / kIdentifier / kFileName;
}

std::optional<fs::path> settings_path() {
  auto data_dir = shell::Paths::for_identifier(kIdentifier).data_dir;
  if (data_dir.empty()) return std::nullopt;
  return data_dir / kFileName;
}

// Never reports an error: no path, an unreadable file, broken JSON or one wrong value all give
// empty settings. {"mic_device":"A","sys_device":7} therefore loads with neither device.
UserSettings load_user_settings_from(const std::optional<fs::path>& file) {
  if (!file) return {};
  auto text = files::read_all(*file);
  if (!text) return {};
  auto j = strict_json::parse(*text);
  if (!j) return {};
  auto s = settings_from_json(*j);
  return s ? *s : UserSettings{};
}

UserSettings load_user_settings() { return load_user_settings_from(settings_path()); }

std::expected<void, std::string> save_user_settings_to(const std::optional<fs::path>& file,
                                                       const UserSettings& s) {
  if (!file) return std::unexpected(std::string("no data dir"));
  std::error_code ec;
  // The folder may not exist before the first save, and the write needs it. A failure here returns
  // before the settings file is touched.
  files::create_private_dirs(file->parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  return files::write_atomic(*file, to_json(s).dump(2));
}

std::expected<void, std::string> save_user_settings(const UserSettings& s) {
  return save_user_settings_to(settings_path(), s);
}

// A caller can pass its own microphone permission object; a null one is replaced by the system's.
RecordingState::RecordingState(std::shared_ptr<recorder::RecordingManager> manager,
                               UserSettings settings,
                               std::shared_ptr<platform::mic_auth::MicAuth> mic_auth)
    : manager_(std::move(manager)),
      mic_auth_(mic_auth ? std::move(mic_auth) : platform::mic_auth::system_mic_auth()),
      settings_(std::move(settings)) {}

RecordingState RecordingState::create(const shell::Paths& paths,
                                      std::shared_ptr<recorder::RecordingManager> manager) {
  std::optional<fs::path> file;
  // Takes the folder from the given paths and not from settings_path(). With an empty data_dir the
  // file stays none and the state starts with empty settings.
  if (!paths.data_dir.empty()) file = paths.data_dir / kFileName;
  return RecordingState(std::move(manager), load_user_settings_from(file));
}

RecordingState::RecordingState(RecordingState&& o) noexcept {
  // Locks the source's mutexes together, without risk of deadlock. The new object needs no lock,
  // as nobody else can reach it yet. An UploadMark points at the state it was taken from, so
  // moving belongs before the first mark.
  std::scoped_lock lock(o.settings_mu_, o.uploading_mu_, o.credentials_mu_);
  manager_ = std::move(o.manager_);
  mic_auth_ = std::move(o.mic_auth_);
  settings_ = std::move(o.settings_);
  uploading_ = std::move(o.uploading_);
  credentials_ = std::move(o.credentials_);
}

UserSettings RecordingState::settings() const {
  // Readers share the lock and get a copy, which a later set_settings does not change.
  std::shared_lock lock(settings_mu_);
  return settings_;
}

void RecordingState::set_settings(UserSettings s) {
  // Changes memory only; writing the file is the separate save_user_settings.
  std::unique_lock lock(settings_mu_);
  settings_ = std::move(s);
}

bool RecordingState::is_uploading(const fs::path& folder) const {
  auto key = folder_key(folder);
  {
    // The block ends the mutex before the folder is opened below, so other threads do not wait for
    // the file system. A hit in the set also spares that look.
    std::lock_guard lock(uploading_mu_);
    if (uploading_.count(key) > 0) return true;
  }
  return locked_elsewhere(key);
}

// Touches the set alone and takes no folder lock, so other processes do not see it;
// UploadMark::take does both.
bool RecordingState::mark_uploading(const fs::path& folder) { return mark_key(folder_key(folder)); }

void RecordingState::clear_uploading(const fs::path& folder) { clear_key(folder_key(folder)); }

bool RecordingState::mark_key(std::string key) {
  std::lock_guard lock(uploading_mu_);
  // False when the key was already there. Marks are not counted: a single clear_key removes the
  // entry.
  return uploading_.insert(std::move(key)).second;
}

void RecordingState::clear_key(const std::string& key) {
  std::lock_guard lock(uploading_mu_);
  uploading_.erase(key);
}

void RecordingState::keep_to_finish(const fs::path& folder) {
  std::lock_guard lock(to_finish_mu_);
  to_finish_.insert(folder_key(folder));
}

std::vector<fs::path> RecordingState::to_finish() const {
  std::lock_guard lock(to_finish_mu_);
  // A copy of the keys, so callers get the resolved paths, and may call finished() while going
  // through them.
  return {to_finish_.begin(), to_finish_.end()};
}

bool RecordingState::kept_to_finish(const fs::path& folder) const {
  std::lock_guard lock(to_finish_mu_);
  return to_finish_.count(folder_key(folder)) > 0;
}

void RecordingState::finished(const fs::path& folder) {
  std::lock_guard lock(to_finish_mu_);
  to_finish_.erase(folder_key(folder));
}

std::optional<upload::UploadRequest> RecordingState::upload_credentials() const {
  std::lock_guard lock(credentials_mu_);
  return credentials_;
}

void RecordingState::clear_upload_credentials() {
  std::lock_guard lock(credentials_mu_);
  credentials_.reset();
}

void RecordingState::set_upload_credentials(upload::UploadRequest req) {
  std::lock_guard lock(credentials_mu_);
  credentials_ = std::move(req);
}

std::optional<UploadMark> UploadMark::take(RecordingState& state, fs::path folder) {
  // The key is worked out once and kept in the mark, so release erases the same entry even if the
  // folder has been moved or deleted by then.
  auto key = folder_key(folder);
  // The set comes first: a second thread of this process is turned away at once, without the
  // waiting in lock_folder.
  if (!state.mark_key(key)) return std::nullopt;
  int fd = open_folder(key);
  // A folder that cannot be opened gives -1 and is marked in the set alone.
  if (fd >= 0 && !lock_folder(fd)) {
    ::close(fd);
    // Takes back the entry made above; otherwise the folder would count as being sent here until
    // someone cleared it.
    state.clear_key(key);
    return std::nullopt;  // another process sends it
  }
  return UploadMark(&state, std::move(key), fd);
}

UploadMark::UploadMark(UploadMark&& o) noexcept
    : state_(o.state_), key_(std::move(o.key_)), fd_(o.fd_) {
  // The emptied source does nothing in its destructor, so lock and entry are given back once, by
  // the new owner.
  o.state_ = nullptr;
  o.fd_ = -1;
}

UploadMark::~UploadMark() { release(); }

void UploadMark::release() {
  // The lock goes before the entry. The other way round, a thread could take the free key and then
  // run into the lock still held here. Resetting both fields makes a second call harmless.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (state_) state_->clear_key(key_);
  state_ = nullptr;
}

}  // namespace recording_state
