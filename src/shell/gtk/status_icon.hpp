// The program's icon among the desktop's status icons (StatusNotifierItem), with a menu of its
// own. It goes through libayatana-appindicator3, loaded when first needed: a desktop without
// that library (or without a status area) simply has no such icon.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/menu_model.hpp"

typedef struct _GtkWidget GtkWidget;

namespace shell::gtk {

class StatusIcon {
 public:
  StatusIcon() = default;
  StatusIcon(const StatusIcon&) = delete;
  StatusIcon& operator=(const StatusIcon&) = delete;
  ~StatusIcon();

  // Shows the icon with these normal items and separators (main thread); an empty list takes
  // it away. Answers false when the library is not there.
  bool set(const std::string& identifier, const std::string& title,
           const std::vector<MenuItem>& items, std::function<void(const std::string& id)> on_item);

 private:
  void* indicator_ = nullptr;  // AppIndicator*
  GtkWidget* menu_ = nullptr;
  std::function<void(const std::string&)> on_item_;
};

}  // namespace shell::gtk
