/*
 * Decides over the session bus whether this process is the running instance or passes its
 * arguments to one that is. acquire registers the Forward method, then asks for the name: the
 * owner keeps its Server, while a later start unregisters and calls Forward on the owner. On the
 * owner's side on_method_call copies the arguments, asks the bus for the sender's user, and
 * on_sender_user checks it, runs the handler and answers. The Server is shared between the
 * SingleInstance and the forwards still waiting for that check.
 */
#include "shell/single_instance.h"

#include <gio/gio.h>
#include <unistd.h>

#include <utility>

#include "shell/glib_ptr.h"
#include "shell/log.h"

namespace shell {
namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
// Asks the bus to answer at once when the name is taken, instead of putting this connection in
// line for it; a later start could otherwise become the owner after it had handed its arguments
// over.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
constexpr const char* kFailed = "org.freedesktop.DBus.Error.Failed";

std::shared_ptr<spdlog::logger> log() {
  return logger("single_instance");
}

// Path elements may hold only letters, digits and '_', so "app.my-tool" becomes "/app/my_tool".
// Both sides derive the path from the identifier, so a change here must reach both of them.
std::string object_path_for(const std::string& identifier) {
  std::string path = "/";
  for (char c : identifier) {
    path += c == '.' ? '/' : (g_ascii_isalnum(c) ? c : '_');
  }
  return path;
}

// Interface names allow no '-'; the name's other characters carry over.
std::string interface_for(const std::string& identifier) {
  // For example "app.my-tool" gives "app.my_tool.SingleInstance".
  std::string name;
  for (char c : identifier) name += c == '-' ? '_' : c;
  return name + ".SingleInstance";
}

// Closed explicitly before the reference is dropped, as GLib may hold references of its own; the
// bus frees the name when the connection closes.
void close_connection(GDBusConnection* connection) {
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}
using ConnectionPtr = std::unique_ptr<GDBusConnection, decltype(&close_connection)>;

}  // namespace

// What the owner needs to serve later starts. GLib gets only a raw pointer to it, so the object
// must be unregistered before it dies, and callbacks that outlast a call take a shared_ptr.
struct SingleInstance::Server : std::enable_shared_from_this<Server> {
  ConnectionPtr connection{nullptr, close_connection};
  GDBusNodeInfoPtr node;
  guint registration = 0;
  uid_t allowed_uid = 0;
  OnForward on_forward;

  // The destructor's body runs before the members are destroyed, so the connection is still open
  // here.
  ~Server() { unregister(); }

  void unregister() {
    // GLib's registration ids are never 0, so 0 stands for "not registered" and a second call does
    // nothing.
    if (registration != 0) g_dbus_connection_unregister_object(connection.get(), registration);
    registration = 0;
  }
};

namespace {

using Server = SingleInstance::Server;

// A forward waiting for the bus to name its sender's user. The invocation must be answered
// exactly once; dropping an unanswered one answers with a failure.
struct PendingForward {
  std::shared_ptr<Server> server;
  GDBusMethodInvocation* invocation;
  std::vector<std::string> args;
  std::string working_dir;

  ~PendingForward() {
    if (invocation) g_dbus_method_invocation_return_dbus_error(invocation, kFailed, "not handled");
  }
  // The return functions take over the invocation. Setting the member to null in the same step
  // keeps the destructor from answering a second time.
  void refuse(const char* name, const std::string& message) {
    g_dbus_method_invocation_return_dbus_error(std::exchange(invocation, nullptr), name,
                                               message.c_str());
  }
  // The null value is an empty reply, in line with the interface, which declares no outgoing
  // arguments.
  void accept() {
    g_dbus_method_invocation_return_value(std::exchange(invocation, nullptr), nullptr);
  }
};

void on_sender_user(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back what on_method_call released, so each return below frees the forward and its hold
  // on the Server.
  std::unique_ptr<PendingForward> pending(static_cast<PendingForward*>(data));
  GErrorSlot error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  // When the bus cannot name the user, for instance because the caller has already left, the
  // forward is refused and the handler does not run.
  if (!reply) {
    pending->refuse(kAccessDenied, "the caller's user is unknown: " + error.message());
    return;
  }
  guint32 uid = 0;
  g_variant_get(reply.get(), "(u)", &uid);
  if (uid != pending->server->allowed_uid) {
    log()->warn("single-instance: refused the arguments of another user ({})", uid);
    pending->refuse(kAccessDenied, "only the same user may hand arguments over");
    return;
  }
  // Answer only after the callback ran: the caller waits until the arguments were taken.
  try {
    if (pending->server->on_forward) {
      pending->server->on_forward(std::move(pending->args), std::move(pending->working_dir));
    }
  } catch (const std::exception& e) {
    // An exception must not travel up into GLib's C code. It is logged and the call is still
    // accepted, so the later start ends as Forwarded.
    log()->error("single-instance: forward handler failed: {}", e.what());
  }
  pending->accept();
}

void on_method_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                    const gchar*, GVariant* parameters, GDBusMethodInvocation* invocation,
                    gpointer data) {
  auto pending = std::make_unique<PendingForward>();
  // The bus answers after this function has returned, and the SingleInstance may be gone by then;
  // the shared_ptr keeps the Server and its connection alive until on_sender_user is done.
  pending->server = static_cast<Server*>(data)->shared_from_this();
  pending->invocation = invocation;
  const gchar** args = nullptr;
  const gchar* working_dir = nullptr;
  // This format allocates the array but borrows its strings from the parameters. Hence the strings
  // are copied, and g_free releases the array alone.
  g_variant_get(parameters, "(^a&s&s)", &args, &working_dir);
  for (const gchar** arg = args; arg && *arg; ++arg) pending->args.emplace_back(*arg);
  g_free(args);
  pending->working_dir = working_dir;
  // The caller's uid comes from the bus daemon; a message's own fields could be forged.
  g_dbus_connection_call(connection, kBusName, kBusPath, kBusName, "GetConnectionUnixUser",
                         g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_sender_user, pending.release());
}

// The two null entries are the property getter and setter; the interface has no properties.
const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

// Returns the bus's answer code. A name that is already taken is not an error here but a code
// other than kPrimaryOwner; an error means the call itself failed.
std::expected<guint32, std::string> request_name(GDBusConnection* connection,
                                                 const std::string& name) {
  GErrorSlot error;
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection, kBusName, kBusPath, kBusName, "RequestName",
      g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  if (!reply) return std::unexpected(error.message());
  guint32 answer = 0;
  g_variant_get(reply.get(), "(u)", &answer);
  return answer;
}

// Without a session bus there is no one to hand over to: this start is the only one.
std::expected<ConnectionPtr, std::string> private_session_connection() {
  GErrorSlot error;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) return std::unexpected(error.message());
  // A connection of our own, so giving the name up is closing it.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out());
  if (!connection) return std::unexpected(error.message());
  return ConnectionPtr(connection, close_connection);
}

// Both errors say that nobody owns the name any more. Others, such as a timeout, may come from an
// owner that still runs and so must not lead to a second try.
bool owner_went_away(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

}  // namespace

SingleInstance::SingleInstance(Role role, std::shared_ptr<Server> server)
    : role_(role), server_(std::move(server)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
// Dropping the last reference to the Server unregisters the method and closes the connection,
// which frees the name. A forward still waiting for its sender's user puts that off until it is
// answered.
SingleInstance::~SingleInstance() = default;

std::expected<SingleInstance, std::string> SingleInstance::acquire(Options options,
                                                                   OnForward on_forward) {
  const std::string& name = options.identifier;
  // Unique names such as ":1.42" pass the first test, but the bus hands them out itself and they
  // cannot be requested. A valid name also holds no quotes or angle brackets, so it can go into
  // the XML below as it is.
  if (!g_dbus_is_name(name.c_str()) || g_dbus_is_unique_name(name.c_str())) {
    return std::unexpected("not a bus name: " + name);
  }
  auto connection = private_session_connection();
  if (!connection) {
    log()->warn("single-instance: no session bus ({}); running as the only instance",
                connection.error());
    return SingleInstance(Role::Primary, nullptr);
  }

  auto server = std::make_shared<Server>();
  server->connection = std::move(*connection);
  server->allowed_uid = options.allowed_uid.value_or(::getuid());
  server->on_forward = std::move(on_forward);
  // GLib checks incoming calls against this description, so the argument types here must match the
  // format string in on_method_call and the tuple built for the call below.
  const std::string xml = "<node><interface name='" + interface_for(name) +
                          "'><method name='Forward'><arg type='as' direction='in'/>"
                          "<arg type='s' direction='in'/></method></interface></node>";
  GErrorSlot error;
  server->node.reset(g_dbus_node_info_new_for_xml(xml.c_str(), error.out()));
  if (!server->node) return std::unexpected("single-instance interface: " + error.message());
  const std::string path = object_path_for(name);
  GDBusConnection* bus = server->connection.get();

  // A primary that quits between our name request and our call frees the name: try once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Served before the name is ours, so no later start can find the name without the method.
    GErrorSlot register_error;
    // The raw pointer avoids a Server that keeps itself alive; its destructor withdraws the
    // registration.
    server->registration =
        g_dbus_connection_register_object(bus, path.c_str(), server->node->interfaces[0], &kVTable,
                                          server.get(), nullptr, register_error.out());
    if (server->registration == 0) {
      return std::unexpected("single-instance: " + register_error.message());
    }
    auto answer = request_name(bus, name);
    if (!answer) {
      log()->warn("single-instance: the name {} was not granted ({}); running alone", name,
                  answer.error());
      // The local Server goes away on return, so this Primary serves no later starts.
      return SingleInstance(Role::Primary, nullptr);
    }
    // The Server moves into the result and with it the connection that owns the name; closing that
    // connection would give the name up.
    if (*answer == kPrimaryOwner) return SingleInstance(Role::Primary, std::move(server));

    // Another process owns the name, so this one stops offering the method. A second round
    // registers it anew before asking again.
    server->unregister();
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_STRING_ARRAY);
    // A bus string must be UTF-8: anything else would be a GLib critical, not a hand-over.
    auto is_utf8 = [](const std::string& text) {
      return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
    };
    for (const auto& arg : options.args) {
      if (is_utf8(arg))
        g_variant_builder_add(&args, "s", arg.c_str());
      else
        log()->warn("single-instance: an argument that is not UTF-8 is not handed over");
    }
    const std::string working_dir = is_utf8(options.working_dir) ? options.working_dir : "";
    GVariant* parameters = g_variant_new("(ass)", &args, working_dir.c_str());
    GErrorSlot call_error;
    // Blocks until the owner's handler has run or forward_timeout, in milliseconds, is over.
    // NO_AUTO_START keeps the bus from launching a service for the name when its owner has just
    // quit.
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus, name.c_str(), path.c_str(), interface_for(name).c_str(), "Forward", parameters,
        nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(options.forward_timeout.count()),
        nullptr, call_error.out()));
    if (reply) return SingleInstance(Role::Forwarded, nullptr);
    // If the owner quits after the first name request, the call fails with "no owner" and attempt
    // 1 asks for the name again, this time normally becoming the Primary. The same failure in
    // attempt 1 is returned as an error.
    if (attempt == 0 && owner_went_away(call_error.get())) continue;
    return std::unexpected("the running instance did not take the arguments: " +
                           call_error.message());
  }
  return std::unexpected("the running instance did not take the arguments");
}

}  // namespace shell
