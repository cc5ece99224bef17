// Services the shell offers to native code and, through the capability, to the pages.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens an address with the user's default handler; never through a shell.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  virtual std::expected<void, std::string> open_path(const std::string& path) = 0;
};

// The id of a notification's own action: the user clicked the notification, not a button.
inline constexpr const char* kDefaultAction = "default";

struct NotificationAction {
  std::string id;
  std::string label;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual std::expected<void, std::string> notify(const std::string& title,
                                                  const std::string& body) = 0;
  // Whether the desktop's notifications can carry buttons.
  virtual bool offers_actions() { return false; }
  // A notification with buttons; on_action(id) runs on the main thread when the user picks one
  // (the id "default" when the notification itself is clicked). Where buttons are not offered,
  // the plain notification.
  virtual std::expected<void, std::string> notify_with_actions(
      const std::string& title, const std::string& body,
      const std::vector<NotificationAction>& actions,
      std::function<void(const std::string& id)> on_action) {
    return notify(title, body);
  }
};

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual std::expected<bool, std::string> is_enabled() = 0;
  virtual std::expected<void, std::string> enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
  // Why the program an entry would start is no installed one (it runs from a build folder),
  // or none when it is installed.
  virtual std::optional<std::string> not_installed() const { return std::nullopt; }
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual std::optional<std::string> open_file(const std::string& title) = 0;
  virtual std::optional<std::string> save_file(const std::string& title) = 0;
  virtual void message(const std::string& title, const std::string& text) = 0;
};

struct UpdateInfo {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;
};

class Updater {
 public:
  virtual ~Updater() = default;
  // False when the build names no update source: nothing is ever checked then.
  virtual bool configured() const { return true; }
  // None when the running version is current.
  virtual std::expected<std::optional<UpdateInfo>, std::string> check() = 0;
  // None where the program can replace itself with a downloaded update; else what the user does
  // to get a new version (a package install, a program folder it may not write to): an update
  // is then only reported, never downloaded.
  virtual std::optional<std::string> manual_update() const { return std::nullopt; }
  // Downloads and verifies the archive; progress(done, total) may be called from any thread.
  virtual std::expected<void, std::string> download_and_install(
      const UpdateInfo& info, std::function<void(std::uint64_t, std::uint64_t)> progress) = 0;
};

struct Services {
  std::shared_ptr<Opener> opener;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<Updater> updater;
  std::shared_ptr<Autostart> autostart;
};

}  // namespace shell
