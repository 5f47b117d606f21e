// The focused element's selection through the AT-SPI accessibility bus, spoken over GDBus: its
// calls are thread-safe and bounded by time-outs, which a reader thread per mark needs.
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/glib_ptr.h"
#include "src/platform/front_app.h"
#include "src/platform/platform.h"
#include "src/util/text.h"

namespace tw::platform {
namespace {

// Bits of the AT-SPI state set.
constexpr unsigned kFocused = 12;
constexpr unsigned kShowing = 25;
constexpr unsigned kManagesDescendants = 31;

// Bounds one call, while the search limits are tested only between nodes. A search for the focus
// can thus run past 450 ms by two slow calls, GetState and GetChildren, to about 950 ms.
constexpr int kCallTimeoutMs = 250;
constexpr auto kSearchLimit = std::chrono::milliseconds(450);
constexpr std::size_t kMostNodes = 4000;
constexpr std::size_t kMostCharacters = 8000;

using Variant = shell::GVariantPtr;
using Bus = shell::GObjectPtr<GDBusConnection>;

// An accessible object is named by its owner's bus name together with its path there; neither is
// enough alone.
struct Node {
  std::string bus;
  std::string path;
};

// Gives null on failure, be it a time-out, a missing interface, a vanished application or a reply
// of another type. A floating args is taken over by the call, so callers do not free it.
Variant call(GDBusConnection* bus, const Node& node, const char* interface, const char* method,
             GVariant* args, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, node.bus.c_str(), node.path.c_str(), interface, method, args, G_VARIANT_TYPE(reply_type),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  if (error) g_error_free(error);
  return Variant(reply);
}

bool session_bus_known() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  // Without the variable GLib would try to launch a bus of its own; only a bus that runs counts.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // The error_code form of exists keeps an unreadable directory from throwing; it then counts as
  // no bus.
  std::error_code ignored;
  return runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored);
}

std::mutex bus_mutex;
Bus cached_bus;

// The accessibility bus, opened once and kept; none when the session has none.
GDBusConnection* accessibility_bus() {
  // Held through the whole set-up, so threads that arrive together wait for one connection instead
  // of each opening its own.
  std::lock_guard lock(bus_mutex);
  if (cached_bus && !g_dbus_connection_is_closed(cached_bus.get())) return cached_bus.get();
  cached_bus.reset();
  if (!session_bus_known()) return nullptr;
  GError* error = nullptr;
  Bus session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (error) g_error_free(error);
  if (!session) return nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  if (error) g_error_free(error);
  if (!reply) return nullptr;
  Variant answer(reply);
  const gchar* address = nullptr;
  // The address points into answer, which therefore has to live until the connection is made.
  g_variant_get(answer.get(), "(&s)", &address);
  error = nullptr;
  Bus bus(g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  if (error) g_error_free(error);
  if (!bus) return nullptr;
  // Losing this bus must not end the process; the next call here sees it closed and connects
  // again.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  cached_bus = std::move(bus);
  return cached_bus.get();
}

// An empty result stands both for a childless node and for a failed call; callers treat the two
// alike.
std::vector<Node> children(GDBusConnection* bus, const Node& node) {
  std::vector<Node> found;
  auto reply = call(bus, node, "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))");
  if (!reply) return found;
  GVariantIter* list = nullptr;
  g_variant_get(reply.get(), "(a(so))", &list);
  const gchar* name = nullptr;
  const gchar* path = nullptr;
  while (g_variant_iter_next(list, "(&s&o)", &name, &path)) found.push_back({name, path});
  g_variant_iter_free(list);
  return found;
}

std::optional<std::uint64_t> state_of(GDBusConnection* bus, const Node& node) {
  auto reply = call(bus, node, "org.a11y.atspi.Accessible", "GetState", nullptr, "(au)");
  if (!reply) return std::nullopt;
  GVariantIter* words = nullptr;
  g_variant_get(reply.get(), "(au)", &words);
  std::uint64_t state = 0;
  guint32 word = 0;
  // The states come as 32-bit words, low word first. Words 0x1000 and 0 give 4096, which is bit
  // 12, kFocused; a missing second word leaves the upper half zero.
  for (int i = 0; i < 2 && g_variant_iter_next(words, "u", &word); ++i)
    state |= std::uint64_t{word} << (32 * i);
  g_variant_iter_free(words);
  return state;
}

bool has(std::uint64_t state, unsigned bit) {
  return (state >> bit) & 1u;
}

// The registry root's children are the accessible applications. The bus daemon is asked which
// process owns each one's connection, and the first match wins; an application whose owner cannot
// be told is passed over.
std::optional<Node> application_of(GDBusConnection* bus, int pid) {
  const Node root{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
  const Node daemon{"org.freedesktop.DBus", "/org/freedesktop/DBus"};
  for (const auto& app : children(bus, root)) {
    auto reply = call(bus, daemon, "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                      g_variant_new("(s)", app.bus.c_str()), "(u)");
    guint32 owner = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &owner);
    if (reply && static_cast<int>(owner) == pid) return app;
  }
  return std::nullopt;
}

// Depth first through what is showing; lists that manage their own descendants are not
// entered (their items can run into the thousands and never hold the text focus).
std::optional<Node> focused_element(GDBusConnection* bus, const Node& app) {
  const auto deadline = std::chrono::steady_clock::now() + kSearchLimit;
  std::vector<Node> stack = children(bus, app);
  std::size_t visited = 0;
  while (!stack.empty() && visited++ < kMostNodes && std::chrono::steady_clock::now() < deadline) {
    Node node = std::move(stack.back());
    stack.pop_back();
    auto state = state_of(bus, node);
    if (!state) continue;
    // Tested before the two stops below, so a focused list that manages its own descendants is
    // still returned.
    if (has(*state, kFocused)) return node;
    if (!has(*state, kShowing) || has(*state, kManagesDescendants)) continue;
    auto inner = children(bus, node);
    // Pushed last to first, so that the first child is popped next: children A, B, C go on as C,
    // B, A and A is visited first.
    for (auto it = inner.rbegin(); it != inner.rend(); ++it) stack.push_back(std::move(*it));
  }
  return std::nullopt;
}

// No value means a call to the text interface failed; an empty string means it answered and
// nothing is selected. One failing range gives up the whole selection.
std::optional<std::string> selection_of(GDBusConnection* bus, const Node& node) {
  constexpr const char* kText = "org.a11y.atspi.Text";
  auto count = call(bus, node, kText, "GetNSelections", nullptr, "(i)");
  if (!count) return std::nullopt;
  gint32 ranges = 0;
  g_variant_get(count.get(), "(i)", &ranges);
  std::vector<std::string> pieces;
  for (gint32 i = 0; i < ranges; ++i) {
    auto range = call(bus, node, kText, "GetSelection", g_variant_new("(i)", i), "(ii)");
    if (!range) return std::nullopt;
    gint32 start = 0, end = 0;
    g_variant_get(range.get(), "(ii)", &start, &end);
    // Each range is cut on its own: 100 to 20100 becomes 100 to 8100, so a huge selection is not
    // sent over the bus.
    const gint32 stop =
        end - start > gint32(kMostCharacters) ? start + gint32(kMostCharacters) : end;
    auto text = call(bus, node, kText, "GetText", g_variant_new("(ii)", start, stop), "(s)");
    if (!text) return std::nullopt;
    const gchar* value = nullptr;
    g_variant_get(text.get(), "(&s)", &value);
    pieces.emplace_back(first_scalars(utf8_lossy(value), kMostCharacters));
  }
  return tidy_selection(join_selection_ranges(pieces));
}

// Roles and state bits of the AT-SPI constants. A multi-line text (a text view) is what other
// systems call a document; a single-line editable text (GTK's entry) is an edit field. Password
// fields are never read.
constexpr unsigned kRoleText = 61;
constexpr unsigned kRoleEntry = 79;
// Document frame, spreadsheet, presentation, text, web and e-mail documents.
constexpr unsigned kDocumentRoles[] = {82, 92, 93, 94, 95, 96};
constexpr unsigned kEditable = 7;
constexpr unsigned kMultiLine = 17;
constexpr unsigned kSingleLine = 26;
// Longer than the focus search, since here text is fetched as well. It too is tested between
// nodes, so up to five slow calls can come on top.
constexpr auto kWindowReadLimit = std::chrono::milliseconds(1500);

std::optional<unsigned> role_of(GDBusConnection* bus, const Node& node) {
  auto reply = call(bus, node, "org.a11y.atspi.Accessible", "GetRole", nullptr, "(u)");
  if (!reply) return std::nullopt;
  guint32 role = 0;
  g_variant_get(reply.get(), "(u)", &role);
  return role;
}

// A property of an accessible object, unwrapped from its variant; none when it is missing or of
// another type.
Variant property_of(GDBusConnection* bus, const Node& node, const char* interface, const char* name,
                    const GVariantType* type) {
  auto reply = call(bus, node, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", interface, name), "(v)");
  if (!reply) return nullptr;
  // The reply is a tuple holding a variant: child 0 is that variant and its content is the value.
  // Each step returns a reference of its own, so the value outlives the reply.
  Variant inner(g_variant_get_child_value(reply.get(), 0));
  Variant value(g_variant_get_variant(inner.get()));
  if (!g_variant_is_of_type(value.get(), type)) return nullptr;
  return value;
}

std::optional<std::string> name_of(GDBusConnection* bus, const Node& node) {
  auto value = property_of(bus, node, "org.a11y.atspi.Accessible", "Name", G_VARIANT_TYPE_STRING);
  if (!value) return std::nullopt;
  return utf8_lossy(g_variant_get_string(value.get(), nullptr));
}

// The text of a node with the text interface, at most `most` characters of it.
std::optional<std::string> text_of(GDBusConnection* bus, const Node& node, std::size_t most) {
  constexpr const char* kText = "org.a11y.atspi.Text";
  auto count = property_of(bus, node, kText, "CharacterCount", G_VARIANT_TYPE_INT32);
  if (!count) return std::nullopt;
  // Asking for no more than needed keeps a long text off the bus: 20000 characters with a limit of
  // 8000 read 0 to 8000. A count of zero or less gives empty text without a further call.
  const gint32 end = std::min<gint32>(g_variant_get_int32(count.get()), gint32(most));
  if (end <= 0) return std::string();
  auto text = call(bus, node, kText, "GetText", g_variant_new("(ii)", 0, end), "(s)");
  if (!text) return std::nullopt;
  const gchar* got = nullptr;
  g_variant_get(text.get(), "(&s)", &got);
  return std::string(first_scalars(utf8_lossy(got), most));
}

// One role covers both kinds of plain text, so the state bits decide there: multi-line makes a
// document, while is_edit_field wants editable and single-line.
bool is_document(unsigned role, std::uint64_t state) {
  if (role == kRoleText) return has(state, kMultiLine);
  return std::ranges::find(kDocumentRoles, role) != std::end(kDocumentRoles);
}

bool is_edit_field(unsigned role, std::uint64_t state) {
  if (role == kRoleEntry) return true;
  return role == kRoleText && has(state, kEditable) && has(state, kSingleLine);
}

}  // namespace

// No value means the bus, the application or its windows could not be found. Once a window is
// chosen a result comes back, though it may be empty or cut short by the limits.
std::optional<AccessibleWindowText> atspi_window_text(int pid, std::string_view title,
                                                      std::size_t max_characters,
                                                      std::size_t max_fields) {
  GDBusConnection* bus = accessibility_bus();
  if (!bus) return std::nullopt;
  auto app = application_of(bus, pid);
  if (!app) return std::nullopt;
  auto windows = children(bus, *app);
  if (windows.empty()) return std::nullopt;
  // The first window with exactly the given title is read; without a match it stays the
  // application's first window.
  Node window = windows.front();
  for (const auto& candidate : windows)
    if (name_of(bus, candidate) == title) {
      window = candidate;
      break;
    }

  // Depth first in tree order; lists that manage their own descendants are not entered.
  AccessibleWindowText found;
  // Kept apart from the text, because a document whose text is empty or unreadable still counts as
  // the first one and no later document replaces it.
  bool have_document = false;
  const auto deadline = std::chrono::steady_clock::now() + kWindowReadLimit;
  std::vector<Node> stack = children(bus, window);
  std::ranges::reverse(stack);
  std::size_t visited = 0;
  // The walk ends early only with a document and enough fields; a window without a document is
  // walked until the tree, the node count or the time runs out.
  while (!stack.empty() && visited++ < kMostNodes && std::chrono::steady_clock::now() < deadline &&
         !(have_document && found.fields.size() >= max_fields)) {
    Node node = std::move(stack.back());
    stack.pop_back();
    auto role = role_of(bus, node);
    auto state = state_of(bus, node);
    if (!role || !state) continue;
    if (!have_document && is_document(*role, *state)) {
      have_document = true;
      found.document = text_of(bus, node, max_characters).value_or("");
    } else if (found.fields.size() < max_fields && is_edit_field(*role, *state)) {
      // A field without the text interface still takes its place among the first ones.
      found.fields.push_back(text_of(bus, node, max_characters).value_or(""));
    }
    if (has(*state, kManagesDescendants)) continue;
    auto inner = children(bus, node);
    for (auto it = inner.rbegin(); it != inner.rend(); ++it) stack.push_back(std::move(*it));
  }
  return found;
}

// Empty ranges add no blank line: "a", an empty range and "b" give just the two lines a and b.
std::string join_selection_ranges(std::span<const std::string> ranges) {
  std::string joined;
  for (const auto& piece : ranges) {
    if (joined.empty()) {
      joined = piece;
    } else if (!piece.empty()) {
      joined += '\n';
      joined += piece;
    }
  }
  return joined;
}

std::string tidy_selection(std::string_view text) {
  while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
    } else {
      out.push_back('\n');
      // A CR with its LF makes one break, as a lone CR does: "a\r\n\r\nb" becomes "a\n\nb".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return out;
}

// A missing bus, application, focused element or text interface gives no value. An empty string
// means the focused element answered and has no selection.
std::optional<std::string> atspi_selected_text(int pid) {
  GDBusConnection* bus = accessibility_bus();
  if (!bus) return std::nullopt;
  auto app = application_of(bus, pid);
  if (!app) return std::nullopt;
  auto focused = focused_element(bus, *app);
  if (!focused) return std::nullopt;
  return selection_of(bus, *focused);
}

}  // namespace tw::platform
