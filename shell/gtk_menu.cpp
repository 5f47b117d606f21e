// Pop-up menus a page asks for: items with their ids, checks and separators, answering the chosen
// id, or null when the menu closes with no choice.
#include <gtk/gtk.h>

#include <cmath>
#include <memory>

#include "shell/gtk_internal.h"

namespace shell {
namespace {

// Builds a native menu from a page's JSON items and answers through one responder shared by the
// item and menu signal handlers. `popup_menu` returns while the menu is still open, so each
// handler owns a reference that keeps the responder alive. On closing, `deactivate` queues a null
// answer and then the menu's destruction, leaving room for a chosen item's `activate` to answer
// first.
struct MenuChoice {
  Responder responder;
};

}  // namespace

void popup_menu(GtkWidget* anchor, GtkWidget* view, double zoom,
                std::optional<std::pair<double, double>> at, const Json& items,
                Responder responder) {
  GtkWidget* menu = gtk_menu_new();
  auto choice = std::make_shared<MenuChoice>(MenuChoice{std::move(responder)});
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    const std::string text = item.value("text", "");
    GtkWidget* entry;
    if (text.empty() || text == "-") {
      entry = gtk_separator_menu_item_new();
    } else if (item.contains("checked") && item["checked"].is_boolean()) {
      entry = gtk_check_menu_item_new_with_label(text.c_str());
      // Has to come before `activate` is connected: changing the tick emits that signal itself, so
      // an item that starts ticked would answer as chosen before the menu opened.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), item["checked"].get<bool>());
    } else {
      entry = gtk_menu_item_new_with_label(text.c_str());
    }
    gtk_widget_set_sensitive(entry, item.value("enabled", true));
    // Kept as JSON so the answer has the type the page sent: id 7 comes back as 7, not "7". An
    // item without an id answers null, like no choice.
    auto* id = new Json(item.contains("id") ? item["id"] : Json());
    auto* holder = new std::shared_ptr<MenuChoice>(choice);
    g_object_set_data_full(G_OBJECT(entry), "tw-id", id,
                           [](gpointer p) { delete static_cast<Json*>(p); });
    g_signal_connect_data(
        entry, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
          auto& chosen = *static_cast<std::shared_ptr<MenuChoice>*>(data);
          chosen->responder.resolve(
              *static_cast<Json*>(g_object_get_data(G_OBJECT(item), "tw-id")));
        }),
        holder, [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<MenuChoice>*>(p); },
        GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  auto* holder = new std::shared_ptr<MenuChoice>(choice);
  g_signal_connect_data(
      menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer data) {
        // An item's activate comes after deactivate: answer "nothing chosen" on the next turn.
        auto* later =
            new std::shared_ptr<MenuChoice>(*static_cast<std::shared_ptr<MenuChoice>*>(data));
        g_idle_add(
            +[](gpointer p) -> gboolean {
              std::unique_ptr<std::shared_ptr<MenuChoice>> chosen(
                  static_cast<std::shared_ptr<MenuChoice>*>(p));
              (*chosen)->responder.resolve(nullptr);
              return G_SOURCE_REMOVE;
            },
            later);
        // Destruction waits for a later turn because the menu is still emitting its own signal
        // here. Idles of equal priority run in the order added, so the null answer goes first.
        g_idle_add(
            +[](gpointer w) -> gboolean {
              gtk_widget_destroy(GTK_WIDGET(w));
              return G_SOURCE_REMOVE;
            },
            shell);
      }),
      holder, [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<MenuChoice>*>(p); },
      GConnectFlags(0));
  gtk_menu_attach_to_widget(GTK_MENU(menu), anchor, nullptr);
  GdkWindow* surface = view ? gtk_widget_get_window(view) : nullptr;
  if (at && surface) {
    // Page points are scaled to view pixels and rounded: at zoom 1.5, (100, 41) gives 150 and
    // 61.5, so the menu opens at (150, 62).
    const GdkRectangle point{static_cast<int>(std::lround(at->first * zoom)),
                             static_cast<int>(std::lround(at->second * zoom)), 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), surface, &point, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
  } else {
    gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
  }
}

}  // namespace shell
