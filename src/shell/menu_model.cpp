/*
 * Builds menu items, one factory for each kind: each starts from a default MenuItem and sets only
 * the fields its kind needs, so the others keep the struct's defaults, and a submenu holds its
 * children by value, which makes a menu a tree.
 */
#include "shell/menu_model.hpp"

namespace shell {

MenuItem MenuItem::normal(std::string id, std::string text, std::string accel) {
  MenuItem m;
  m.kind = Kind::Normal;
  m.id = std::move(id);
  m.text = std::move(text);
  m.accelerator = std::move(accel);
  return m;
}

MenuItem MenuItem::check(std::string id, std::string text, bool checked) {
  MenuItem m;
  m.kind = Kind::Check;
  m.id = std::move(id);
  m.text = std::move(text);
  m.checked = checked;
  return m;
}

MenuItem MenuItem::separator() {
  MenuItem m;
  m.kind = Kind::Separator;
  return m;
}

MenuItem MenuItem::std_item(StandardItem s) {
  MenuItem m;
  m.kind = Kind::Standard;
  m.standard = s;
  return m;
}

MenuItem MenuItem::submenu(std::string text, std::vector<MenuItem> children) {
  MenuItem m;
  m.kind = Kind::Submenu;
  m.text = std::move(text);
  m.children = std::move(children);
  return m;
}

}  // namespace shell
