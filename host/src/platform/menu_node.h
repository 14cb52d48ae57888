#pragma once

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/image_handle.h"

namespace zemko::platform {

// A menu or menu item a page made. Menus keep their items alive while the items are in them, so a
// page may release its number of an item that a menu still shows.
struct MenuNode {
  std::string kind;                 // "menu", "submenu", "item", "check", "icon" or "separator"
  std::string id;                   // what a chosen item reports to the page
  std::unique_ptr<QMenu> menu;      // menus and submenus
  std::unique_ptr<QAction> action;  // items and separators
  std::vector<std::shared_ptr<MenuNode>> children;
  std::unordered_set<const MenuNode*> members;  // the nodes in `children`, each held once
  std::shared_ptr<Image> icon;
  Charge charge;  // one menu entry of the page that made it
  // Menu bars that show this menu's items; rebuilt when the items change.
  std::vector<QPointer<QMenuBar>> bars;

  bool is_menu() const { return menu != nullptr; }
  QAction* entry() const { return menu ? menu->menuAction() : action.get(); }

  ~MenuNode() {
    for (const auto& bar : bars) delete bar.data();
  }
};

}  // namespace zemko::platform
