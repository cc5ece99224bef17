// Menu bar model: the shell turns it into the backend's own menus.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shell {

enum class StandardItem {
  About,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Minimize,
  Zoom,
  Fullscreen,
  CloseWindow
};

struct MenuItem {
  enum class Kind { Normal, Check, Separator, Standard, Submenu } kind = Kind::Normal;
  std::string id;
  std::string text;
  std::string accelerator;  // "CmdOrCtrl+Shift+R" style; empty for none
  bool enabled = true;
  bool checked = false;  // check items
  StandardItem standard = StandardItem::About;
  std::vector<MenuItem> children;  // submenus

  static MenuItem normal(std::string id, std::string text, std::string accel = {});
  static MenuItem check(std::string id, std::string text, bool checked);
  static MenuItem separator();
  static MenuItem std_item(StandardItem s);
  static MenuItem submenu(std::string text, std::vector<MenuItem> children);
};

// A live check item: its mark can be changed after the menu bar was set.
class CheckHandle {
 public:
  virtual ~CheckHandle() = default;
  virtual void set_checked(bool checked) = 0;
  virtual bool is_checked() const = 0;
};

}  // namespace shell
