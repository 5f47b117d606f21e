// Reading a dbusmenu layout as a tray host reads it: the "shortcut" property of an entry and the
// children of a layout node.
#pragma once

#include <gio/gio.h>

#include <string>
#include <type_traits>
#include <vector>

namespace tw_test {

// The key combinations of a "shortcut" value (aas), each as its key names.
inline std::vector<std::vector<std::string>> dbusmenu_shortcut(GVariant* value) {
  std::vector<std::vector<std::string>> out;
  for (gsize i = 0; i < g_variant_n_children(value); ++i) {
    GVariant* combo = g_variant_get_child_value(value, i);
    gsize count = 0;
    const gchar** keys = g_variant_get_strv(combo, &count);
    out.emplace_back(keys, keys + count);
    g_free(keys);
    g_variant_unref(combo);
  }
  return out;
}

// Each node of a layout node's children (av), in order, as `read` makes it of the node.
template <class Read>
std::vector<std::invoke_result_t<Read&, GVariant*>> dbusmenu_children(GVariant* children,
                                                                      Read read) {
  std::vector<std::invoke_result_t<Read&, GVariant*>> out;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    out.push_back(read(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  return out;
}

}  // namespace tw_test
