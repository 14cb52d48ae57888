// The menus facility: menus and items that pages build, shown as context menus and menu bars. A
// chosen item reaches its page as the event "zemko://menu-chosen" with {id, rid}.
#include <QApplication>
#include <QCursor>
#include <QKeySequence>
#include <QLayout>
#include <QPixmap>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <functional>
#include <unordered_set>

#include "platform/facilities.h"
#include "platform/menu_node.h"

namespace zemko::platform {
namespace {

// Also bounds the pairwise duplicate check in items_of. The refusal text there spells out 256, so
// the two change together.
constexpr std::size_t kMaxItemsPerCall = 256;
constexpr char kChosenEvent[] = "zemko://menu-chosen";
const std::vector<std::string> kKinds{"menu", "submenu", "item", "check", "icon", "separator"};

using Node = std::shared_ptr<MenuNode>;

// The calling page's number goes into the lookup with the id. `key` names the argument to read:
// "rid" for the target, "item" in menu:remove.
Node node_of(Platform& platform, const Request& request, const char* key = "rid") {
  return platform.handles().get<MenuNode>(request.args, key, request.caller.page,
                                          "a menu or menu item");
}

Node menu_of(Platform& platform, const Request& request) {
  Node node = node_of(platform, request);
  if (!node->is_menu())
    request.args.fail("resource id " + std::to_string(request.args.id("rid")) + " is not a menu");
  return node;
}

Node item_of(Platform& platform, const Request& request, std::initializer_list<const char*> kinds,
             const char* what) {
  Node node = node_of(platform, request);
  if (std::find(kinds.begin(), kinds.end(), node->kind) == kinds.end()) {
    request.args.fail("resource id " + std::to_string(request.args.id("rid")) + " is not " + what);
  }
  return node;
}

QKeySequence accelerator(const Request& request) {
  const std::string text = request.args.string("accelerator");
  const QKeySequence sequence =
      QKeySequence::fromString(QString::fromStdString(text), QKeySequence::PortableText);
  // fromString raises no error: text it cannot read comes back as an empty sequence or as
  // Qt::Key_unknown, so both are refused here.
  if (sequence.isEmpty() || sequence[0].key() == Qt::Key_unknown) {
    request.args.invalid("accelerator", "a key sequence such as \"Ctrl+Shift+K\"");
  }
  return sequence;
}

// Every widget that shows the menu's items: the menu itself and the menu bars that show it.
std::vector<QWidget*> shown_in(const MenuNode& menu) {
  std::vector<QWidget*> widgets{menu.menu.get()};
  for (const auto& bar : menu.bars) {
    // A bar is deleted when its window takes another menu, so an entry may have gone null and is
    // passed over.
    if (bar) widgets.push_back(bar.data());
  }
  return widgets;
}

// `children` holds the order and `members` the same nodes for a quick lookup; they change together
// here and in place. An item that is not in the menu is left alone, which lets place call this for
// each item it is given.
void take_out(MenuNode& menu, const Node& item) {
  if (menu.members.erase(item.get()) == 0) return;
  menu.children.erase(std::find(menu.children.begin(), menu.children.end(), item));
  for (QWidget* widget : shown_in(menu)) widget->removeAction(item->entry());
}

// Only the placed entries change in the widgets, so appending one item costs the same however many
// the menu holds.
void place(MenuNode& menu, const std::vector<Node>& items, std::size_t position) {
  // Taking the items out first turns placing an item already here into a move, so a menu does not
  // list it twice. The position counts in the list that remains: moving A to 3 in [A, B, C] leaves
  // [B, C], clamps 3 to 2 and gives [B, C, A].
  for (const Node& item : items) take_out(menu, item);
  position = std::min(position, menu.children.size());
  // Looked up after the removal and before the insertion, so it is an entry that stays in place.
  // Null stands for the end, where insertAction appends.
  QAction* before = position < menu.children.size() ? menu.children[position]->entry() : nullptr;
  menu.children.insert(menu.children.begin() + static_cast<std::ptrdiff_t>(position), items.begin(),
                       items.end());
  for (const Node& item : items) {
    menu.members.insert(item.get());
    // Each entry goes in front of the same `before`, which keeps their order: A and then B before
    // X gives A X, then A B X.
    for (QWidget* widget : shown_in(menu)) widget->insertAction(before, item->entry());
  }
}

// The first node below `roots` that `matches`, in the order the menus show them; each node is
// looked at once however many menus share it.
const MenuNode* find_below(const std::vector<const MenuNode*>& roots,
                           const std::function<bool(const MenuNode&)>& matches) {
  // A stack whose children go in reversed, so the first child comes out first: with [A, B] below
  // the root and C below A, the nodes are tried as A, C, B.
  std::vector<const MenuNode*> waiting;
  const auto push_children = [&waiting](const MenuNode& node) {
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child)
      waiting.push_back(child->get());
  };
  // Only the children of the roots go in, so a root itself is not tested unless it also lies below
  // one.
  for (auto root = roots.rbegin(); root != roots.rend(); ++root) push_children(**root);
  std::unordered_set<const MenuNode*> seen;
  while (!waiting.empty()) {
    const MenuNode* node = waiting.back();
    waiting.pop_back();
    if (!seen.insert(node).second) continue;
    if (matches(*node)) return node;
    push_children(*node);
  }
  return nullptr;
}

// The whole list is checked before place changes anything. Cycles are refused because nodes own
// their children by shared_ptr: a menu below itself would never be freed.
std::vector<Node> items_of(Platform& platform, const Request& request, const MenuNode& menu) {
  const Json list = request.args.value("items");
  const auto refuse = [&] {
    request.args.invalid("items", "an array of 1 to 256 distinct menu item ids");
  };
  const auto refuse_cycle = [&] {
    request.args.invalid("items", "menu items or submenus that do not hold this menu");
  };
  if (!list.is_array() || list.empty() || list.size() > kMaxItemsPerCall) refuse();
  std::vector<Node> items;
  std::vector<const MenuNode*> roots;
  for (const Json& rid : list) {
    // The handle lookup reads a number from named arguments, so each element is wrapped as an
    // "items" argument of its own.
    const Json one{{"items", rid}};
    Node item = platform.handles().get<MenuNode>(Arguments(request.args.command(), one), "items",
                                                 request.caller.page, "a menu item");
    // A node of kind "menu" is a root and does not go inside another. The second test is needed
    // because find_below does not look at its roots, so a submenu placed into itself would slip
    // past it.
    if (item->kind == "menu" || item.get() == &menu) refuse_cycle();
    if (std::find(items.begin(), items.end(), item) != items.end()) refuse();
    roots.push_back(item.get());
    items.push_back(std::move(item));
  }
  if (find_below(roots, [&menu](const MenuNode& node) { return &node == &menu; })) refuse_cycle();
  return items;
}

// Sharing the image keeps it alive after the page releases its number. A null icon clears the one
// shown.
void apply_icon(MenuNode& node, std::shared_ptr<Image> icon) {
  node.icon = std::move(icon);
  node.entry()->setIcon(node.icon ? QIcon(QPixmap::fromImage(node.icon->pixels)) : QIcon());
}

// A node counted against its page for as long as it lives, in menus or by number.
Node charged_node(Platform& platform, std::uint64_t page, const std::string& kind) {
  auto node = std::make_shared<MenuNode>();
  node->kind = kind;
  node->charge = platform.weights().charge(page, {.menu_entries = 1});
  return node;
}

Node make_node(Platform& platform, const Request& request, const std::string& kind) {
  Node node = charged_node(platform, request.caller.page, kind);
  // A node gets either a QMenu or a QAction; entry() serves both, so most settings below need no
  // branch.
  if (kind == "menu" || kind == "submenu") {
    node->menu = std::make_unique<QMenu>();
  } else {
    node->action = std::make_unique<QAction>();
    node->action->setSeparator(kind == "separator");
    node->action->setCheckable(kind == "check");
  }
  QAction* entry = node->entry();
  entry->setText(QString::fromStdString(request.args.optional_string("text").value_or("")));
  entry->setEnabled(request.args.optional_boolean("enabled").value_or(true));
  if (kind == "check") entry->setChecked(request.args.optional_boolean("checked").value_or(false));
  if (request.args.has("accelerator")) entry->setShortcut(accelerator(request));
  if (request.args.has("icon")) {
    if (kind != "icon") request.args.invalid("icon", "no icon: only `icon` items have one");
    apply_icon(*node, platform.handles().get<Image>(request.args, "icon", request.caller.page,
                                                    "an image"));
  }
  return node;
}

// A chosen item tells its page; the node itself is not kept alive by this connection.
void report_choice(Platform& platform, std::uint64_t page, const Node& node) {
  // The connection ends with the QAction, which the node owns, so `raw` is valid whenever the
  // handler runs. The platform is held weakly, and a choice made after it is gone does nothing.
  QObject::connect(node->entry(), &QAction::triggered,
                   [weak = platform.weak_from_this(), page, raw = node.get()](bool) {
                     auto alive = weak.lock();
                     if (!alive) return;
                     // Looked up at the moment of the choice, as the page may have released the
                     // number while a menu still holds the item; `rid` is then null and `id` tells
                     // which item it was.
                     const auto rid = alive->handles().find(page, raw);
                     alive->emit_to_page(
                         page, kChosenEvent,
                         Json{{"id", raw->id}, {"rid", rid ? Json(*rid) : Json(nullptr)}});
                   });
}

Json new_node(Platform& platform, const Request& request) {
  const std::string kind = request.args.string("kind");
  if (std::find(kKinds.begin(), kKinds.end(), kind) == kKinds.end()) {
    request.args.invalid("kind", "one of menu, submenu, item, check, icon, separator");
  }
  Node node = make_node(platform, request, kind);
  const std::uint64_t rid = platform.handles().add(request.caller.page, node);
  // The number has to exist first, because a node without an id of its own is named after it:
  // number 12 gives "item-12".
  node->id = request.args.optional_string("id").value_or("item-" + std::to_string(rid));
  if (node->is_menu() && request.args.has("items"))
    place(*node, items_of(platform, request, *node), 0);
  if (!node->is_menu()) report_choice(platform, request.caller.page, node);
  return Json{{"rid", rid}, {"id", node->id}};
}

// The Edit menu every desktop program has, acting on the focused window's web page.
Json default_menu(Platform& platform, const Request& request) {
  struct Entry {
    const char* id;
    const char* text;
    QKeySequence::StandardKey key;
    QWebEnginePage::WebAction action;
  };
  static constexpr Entry kEdit[] = {
      {"undo", "Undo", QKeySequence::Undo, QWebEnginePage::Undo},
      {"redo", "Redo", QKeySequence::Redo, QWebEnginePage::Redo},
      {"cut", "Cut", QKeySequence::Cut, QWebEnginePage::Cut},
      {"copy", "Copy", QKeySequence::Copy, QWebEnginePage::Copy},
      {"paste", "Paste", QKeySequence::Paste, QWebEnginePage::Paste},
      {"select_all", "Select All", QKeySequence::SelectAll, QWebEnginePage::SelectAll},
  };
  const std::uint64_t page = request.caller.page;
  // Eight nodes are charged: the outer menu, this submenu and six items. If the page's bound is
  // reached midway, the exception drops the nodes built so far and their charges with them.
  Node edit = charged_node(platform, page, "submenu");
  edit->id = "edit";
  edit->menu = std::make_unique<QMenu>("Edit");
  for (const Entry& entry : kEdit) {
    Node item = charged_node(platform, page, "item");
    item->id = entry.id;
    item->action = std::make_unique<QAction>(entry.text);
    item->action->setShortcut(entry.key);
    // The window is found when the item is chosen, not when the menu is built, so one menu serves
    // every window. Without an active window or a web view in it, nothing happens.
    QObject::connect(item->action.get(), &QAction::triggered, [action = entry.action] {
      QWidget* focused = QApplication::activeWindow();
      if (auto* view = focused ? focused->findChild<QWebEngineView*>() : nullptr) {
        view->page()->triggerAction(action);
      }
    });
    // These items get no number, so their events carry a null `rid` and the page tells them apart
    // by `id`, such as "select_all".
    report_choice(platform, page, item);
    place(*edit, {item}, edit->children.size());
  }
  Node menu = charged_node(platform, page, "menu");
  menu->id = "default";
  menu->menu = std::make_unique<QMenu>();
  place(*menu, {edit}, 0);
  const std::uint64_t rid = platform.handles().add(page, menu);
  platform.handles().add(page, edit);
  return Json{{"rid", rid}, {"id", menu->id}};
}

void show_in_bar(const Request& request, const Node& menu, QWidget* window) {
  auto* layout = window->layout();
  if (!layout) request.args.fail("the window has no place for a menu bar");
  if (auto* old = qobject_cast<QMenuBar*>(layout->menuBar())) {
    // The layout lets go of the old bar before the delete, so it does not point at a freed widget.
    layout->setMenuBar(nullptr);
    delete old;
  }
  auto* bar = new QMenuBar(window);
  layout->setMenuBar(bar);
  // From here on place and take_out keep the bar in step with the menu; the loop below adds what
  // the menu already holds. The bar does not own the actions, their nodes do.
  menu->bars.emplace_back(bar);
  for (const Node& child : menu->children) bar->addAction(child->entry());
}

Json items_json(Platform& platform, std::uint64_t page, const MenuNode& menu) {
  Json items = Json::array();
  for (const Node& child : menu.children) {
    const auto rid = platform.handles().find(page, child.get());
    items.push_back(Json{{"rid", rid ? Json(*rid) : Json(nullptr)},
                         {"id", child->id},
                         {"kind", child->kind},
                         {"text", child->entry()->text().toStdString()}});
  }
  return items;
}

// Searches submenus at any depth and takes the first match, since nothing forces ids to be
// distinct. The menu's own id is not considered.
const MenuNode* find_by_id(const MenuNode& menu, const std::string& id) {
  return find_below({&menu}, [&id](const MenuNode& child) { return child.id == id; });
}

}  // namespace

void add_menu_commands(CommandTable& table, Platform& platform) {
  // The handlers keep this reference. The table is a member of the platform, so they do not
  // outlive it.
  Platform& p = platform;
  table.add_value("menu:new", [&p](const Request& r) { return new_node(p, r); });
  table.add_value("menu:create_default", [&p](const Request& r) { return default_menu(p, r); });
  table.add_value("menu:append", [&p](const Request& r) {
    Node menu = menu_of(p, r);
    // The size is read before place takes out items that are already here; place clamps it, so
    // they still land at the end.
    place(*menu, items_of(p, r, *menu), menu->children.size());
    return Json(nullptr);
  });
  table.add_value("menu:prepend", [&p](const Request& r) {
    Node menu = menu_of(p, r);
    place(*menu, items_of(p, r, *menu), 0);
    return Json(nullptr);
  });
  table.add_value("menu:insert", [&p](const Request& r) {
    Node menu = menu_of(p, r);
    const auto position =
        r.args.integer("position", 0, static_cast<std::int64_t>(menu->children.size()));
    place(*menu, items_of(p, r, *menu), static_cast<std::size_t>(position));
    return Json(nullptr);
  });
  table.add_value("menu:remove", [&p](const Request& r) {
    Node menu = menu_of(p, r);
    Node item = node_of(p, r, "item");
    if (menu->members.count(item.get()) == 0) r.args.fail("the item is not in this menu");
    take_out(*menu, item);
    return Json(nullptr);
  });
  table.add_value("menu:remove_at", [&p](const Request& r) {
    Node menu = menu_of(p, r);
    const auto position = r.args.integer("position", 0, INT32_MAX);
    if (static_cast<std::size_t>(position) >= menu->children.size()) return Json(nullptr);
    // A copy, not a reference: take_out erases from `children`, and a reference into it would then
    // name the next item, whose entry would be removed from the widgets instead.
    Node item = menu->children[static_cast<std::size_t>(position)];
    take_out(*menu, item);
    const auto rid = p.handles().find(r.caller.page, item.get());
    return rid ? Json(*rid) : Json(nullptr);
  });
  table.add_value("menu:items",
                  [&p](const Request& r) { return items_json(p, r.caller.page, *menu_of(p, r)); });
  table.add_value("menu:get", [&p](const Request& r) {
    const MenuNode* found = find_by_id(*menu_of(p, r), r.args.string("id"));
    const auto rid = found ? p.handles().find(r.caller.page, found) : std::nullopt;
    return rid ? Json(*rid) : Json(nullptr);
  });
  table.add_value("menu:popup", [&p](const Request& r) {
    Node menu = menu_of(p, r);
    QWidget* window = window_for(r, "window");
    QPoint at = QCursor::pos();
    if (r.args.has("at")) {
      const auto [x, y] = r.args.point("at");
      at = window->mapToGlobal(QPoint(static_cast<int>(x), static_cast<int>(y)));
    }
    // popup returns at once; a choice comes later through the handler made in report_choice. An
    // empty menu has no first entry to line up with the point, hence the null.
    menu->menu->popup(at, menu->children.empty() ? nullptr : menu->children.front()->entry());
    return Json(nullptr);
  });
  table.add_value("menu:set_as_app_menu", [&p](const Request& r) {
    Node menu = menu_of(p, r);
    for (const auto& [label, window] : host_windows()) show_in_bar(r, menu, window);
    return Json(nullptr);
  });
  table.add_value("menu:set_as_window_menu", [&p](const Request& r) {
    Node menu = menu_of(p, r);
    show_in_bar(r, menu, window_for(r, "window"));
    return Json(nullptr);
  });
  for (const char* command : {"menu:set_as_windows_menu", "menu:set_as_help_menu"}) {
    table.add_value(command, [&p](const Request& r) -> Json {
      // The rid is still checked, so a wrong number gets its own message first.
      menu_of(p, r);
      r.args.fail(
          "not available on this platform: only macOS has an application-wide Window and Help "
          "menu");
    });
  }
  table.add_value("menu:text", [&p](const Request& r) {
    return Json(node_of(p, r)->entry()->text().toStdString());
  });
  table.add_value("menu:set_text", [&p](const Request& r) {
    // Menus and bars share this one QAction, so the change shows in all of them.
    node_of(p, r)->entry()->setText(QString::fromStdString(r.args.string("text")));
    return Json(nullptr);
  });
  table.add_value("menu:is_enabled",
                  [&p](const Request& r) { return Json(node_of(p, r)->entry()->isEnabled()); });
  table.add_value("menu:set_enabled", [&p](const Request& r) {
    node_of(p, r)->entry()->setEnabled(r.args.boolean("enabled"));
    return Json(nullptr);
  });
  table.add_value("menu:set_accelerator", [&p](const Request& r) {
    // Submenus and separators are refused. Leaving out `accelerator` clears the shortcut.
    Node node = item_of(p, r, {"item", "check", "icon"}, "a menu item");
    node->entry()->setShortcut(r.args.has("accelerator") ? accelerator(r) : QKeySequence());
    return Json(nullptr);
  });
  table.add_value("menu:is_checked", [&p](const Request& r) {
    return Json(item_of(p, r, {"check"}, "a check item")->entry()->isChecked());
  });
  table.add_value("menu:set_checked", [&p](const Request& r) {
    // setChecked emits toggled but not triggered, so the page gets no menu-chosen event for a
    // change it made itself.
    item_of(p, r, {"check"}, "a check item")->entry()->setChecked(r.args.boolean("checked"));
    return Json(nullptr);
  });
  table.add_value("menu:set_icon", [&p](const Request& r) {
    Node node = item_of(p, r, {"icon"}, "an icon item");
    apply_icon(*node, r.args.has("icon")
                          ? p.handles().get<Image>(r.args, "icon", r.caller.page, "an image")
                          : nullptr);
    return Json(nullptr);
  });
}

}  // namespace zemko::platform
