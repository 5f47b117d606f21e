/*
 * Builds the window permission table from JSON and answers whether a window may call a command.
 * Manifests are parsed into a catalogue first, then each window group's references are expanded
 * through it into command keys, which the table stores as grants. A query then looks the key up by
 * exact text, with refusals taking precedence over grants. The first error stops the reading and
 * is passed up as text with its context in front.
 */
#include "src/core/permissions.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "embedded/permissions.h"
#include "src/util/json_strict.h"

namespace tw {
namespace {

using Json = nlohmann::ordered_json;

// Sets nest a few levels at most; a deeper chain can only be a loop in the data.
constexpr int kMaxSetDepth = 8;

// Only underscores change: "allow-" with "open_file" gives "allow-open-file". Two names can
// therefore meet in one identifier, which read_manifest checks for.
std::string identifier_of(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

std::expected<std::vector<std::string>, std::string> read_texts(const Json& node,
                                                                std::string_view where) {
  if (!node.is_array()) return std::unexpected(fmt::format("{}: expected a list", where));
  std::vector<std::string> texts;
  for (const auto& item : node) {
    if (!item.is_string()) return std::unexpected(fmt::format("{}: expected strings", where));
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

// Fills the permission map in two passes: the allow and deny pair derived from each command, then
// the scope entries. The size check between them relies on this order, since scope entries would
// upset the count.
std::expected<PermissionManifest, std::string> read_manifest(const std::string& key,
                                                             const Json& node) {
  if (!node.is_object()) return std::unexpected(fmt::format("manifest {}: not an object", key));
  PermissionManifest manifest;
  // A manifest without commands is valid and may still carry scopes or a default set.
  auto commands = read_texts(node.contains("commands") ? node["commands"] : Json::array(),
                             "manifest " + key + " commands");
  if (!commands) return std::unexpected(commands.error());
  manifest.commands = std::move(*commands);
  for (const auto& command : manifest.commands) {
    manifest.permissions[identifier_of("allow-", command)].allowed = {command};
    manifest.permissions[identifier_of("deny-", command)].denied = {command};
  }
  // Each command must have added two new entries. "a_b" and "a-b" both give "allow-a-b" and
  // "deny-a-b", leaving two entries where four are expected; a command listed twice is caught the
  // same way.
  if (manifest.permissions.size() != 2 * manifest.commands.size())
    return std::unexpected(fmt::format("manifest {}: two commands give one identifier", key));
  // An absent default stays an empty optional, which differs from an empty list: the list resolves
  // to no keys, the absent set is an error when referenced.
  if (node.contains("default")) {
    auto members = read_texts(node["default"], "manifest " + key + " default");
    if (!members) return std::unexpected(members.error());
    manifest.default_set = std::move(*members);
  }
  if (node.contains("scopes")) {
    if (!node["scopes"].is_object())
      return std::unexpected(fmt::format("manifest {}: scopes: not an object", key));
    for (const auto& [id, scope] : node["scopes"].items()) {
      if (manifest.permissions.contains(id))
        return std::unexpected(fmt::format("manifest {}: {} given twice", key, id));
      // This entry has no allowed or denied commands, so a reference to it resolves successfully
      // but yields no keys.
      manifest.permissions[id].scope_allowed = nlohmann::json(scope);
    }
  }
  return manifest;
}

// A linear search keeps the order of first appearance, which a set would lose.
void append_once(std::vector<std::string>& into, const std::vector<std::string>& keys) {
  for (const auto& key : keys)
    if (std::find(into.begin(), into.end(), key) == into.end()) into.push_back(key);
}

// Splits the reference into manifest and identifier, then either expands the default set by
// calling itself for each member or turns one permission's commands into keys. Any failing member
// fails the whole set, so no partial result gets out.
std::expected<ResolvedPermissions, std::string> resolve_in(const PermissionCatalogue& catalogue,
                                                           std::string_view reference,
                                                           std::string_view from, int depth) {
  // The outermost call has depth 0, so depths 0 to 8 pass. A default set that names itself is
  // stopped at depth 9 instead of exhausting the stack.
  if (depth > kMaxSetDepth)
    return std::unexpected(fmt::format("permission sets nest too deep at {}", reference));
  // Manifest keys hold colons themselves: the identifier is what follows the last one.
  std::string_view manifest_key = from;
  std::string_view identifier = reference;
  // "core:window:allow-close" splits into "core:window" and "allow-close"; splitting at the first
  // colon would look for a manifest named "core". Without a colon, the manifest stays the one the
  // reference came from.
  if (auto colon = reference.rfind(':'); colon != std::string_view::npos) {
    manifest_key = reference.substr(0, colon);
    identifier = reference.substr(colon + 1);
  }
  auto manifest = catalogue.manifests.find(manifest_key);
  if (manifest == catalogue.manifests.end())
    return std::unexpected(fmt::format("no manifest {} for {}", manifest_key, reference));
  ResolvedPermissions resolved;
  if (identifier == "default") {
    if (!manifest->second.default_set)
      return std::unexpected(fmt::format("manifest {} has no default set", manifest_key));
    for (const auto& member : *manifest->second.default_set) {
      // The current manifest becomes the starting point for the member, so a bare "allow-close"
      // inside a set means that manifest's own permission, whoever referenced the set.
      auto inner = resolve_in(catalogue, member, manifest_key, depth + 1);
      if (!inner) return inner;
      append_once(resolved.allowed, inner->allowed);
      append_once(resolved.denied, inner->denied);
    }
    return resolved;
  }
  auto permission = manifest->second.permissions.find(identifier);
  if (permission == manifest->second.permissions.end())
    return std::unexpected(fmt::format("no permission {} in {}", identifier, manifest_key));
  for (const auto& command : permission->second.allowed)
    append_once(resolved.allowed, {command_key(manifest_key, command)});
  for (const auto& command : permission->second.denied)
    append_once(resolved.denied, {command_key(manifest_key, command)});
  return resolved;
}

}  // namespace

std::expected<ResolvedPermissions, std::string> PermissionCatalogue::resolve(
    std::string_view reference, std::string_view from_manifest) const {
  return resolve_in(*this, reference, from_manifest, 0);
}

// "core:window" with "close" gives "plugin:window|close", while a command of the app manifest
// stays as it is. Table keys and the keys passed to allows must both have this form, because they
// are compared as plain text.
std::string command_key(std::string_view manifest, std::string_view command) {
  if (manifest == kAppManifest) return std::string(command);
  if (manifest.starts_with("core:")) manifest.remove_prefix(5);
  return fmt::format("plugin:{}|{}", manifest, command);
}

bool PermissionTable::matches(const std::vector<Grant>& grants, std::string_view label) {
  return std::any_of(grants.begin(), grants.end(), [&](const Grant& grant) {
    return std::find(grant.windows.begin(), grant.windows.end(), label) != grant.windows.end();
  });
}

// A refusal in any group wins over a grant in any other, whatever order the groups were added in.
// A key found in neither map is refused.
bool PermissionTable::allows(std::string_view label, std::string_view command) const {
  if (auto refused = refused_.find(command);
      refused != refused_.end() && matches(refused->second, label))
    return false;
  auto allowed = allowed_.find(command);
  return allowed != allowed_.end() && matches(allowed->second, label);
}

std::vector<std::string> PermissionTable::keys_for(std::string_view label) const {
  std::vector<std::string> keys;
  // Filtering through allows drops keys that are granted but also refused for this label. The
  // map's ordering gives the order of the result.
  for (const auto& [key, grants] : allowed_)
    if (allows(label, key)) keys.push_back(key);
  return keys;
}

// Adds to the existing grants and never replaces them, so a window named in several groups holds
// the union of their permissions, less whatever any of them refuses.
void PermissionTable::add(const std::vector<std::string>& windows,
                          const ResolvedPermissions& permissions) {
  for (const auto& key : permissions.allowed) allowed_[key].push_back(Grant{windows});
  for (const auto& key : permissions.denied) refused_[key].push_back(Grant{windows});
}

// The order matters: all manifests are read before any set is resolved, since a set may refer to a
// manifest further down, and the window groups come last because they resolve against the finished
// catalogue.
std::expected<Permissions, std::string> read_permissions(std::string_view json_text) {
  auto parsed = parse_json_strict(json_text);
  if (!parsed) return std::unexpected("permissions: " + parsed.error());
  const Json& root = *parsed;
  if (!root.is_object() || !root.contains("manifests") || !root["manifests"].is_object() ||
      !root.contains("windows") || !root["windows"].is_array())
    return std::unexpected("permissions: expected \"manifests\" and \"windows\"");

  Permissions result;
  for (const auto& [key, node] : root["manifests"].items()) {
    auto manifest = read_manifest(key, node);
    if (!manifest) return std::unexpected("permissions: " + manifest.error());
    result.catalogue.manifests.emplace(key, std::move(*manifest));
  }
  // Every set must resolve, also those no window holds.
  for (const auto& [key, manifest] : result.catalogue.manifests)
    if (manifest.default_set)
      if (auto set = result.catalogue.resolve(key + ":default"); !set)
        return std::unexpected("permissions: " + set.error());

  for (const auto& group : root["windows"]) {
    if (!group.is_object() || !group.contains("windows") || !group.contains("permissions"))
      return std::unexpected("permissions: a window group needs windows and permissions");
    auto windows = read_texts(group["windows"], "window group");
    auto references = read_texts(group["permissions"], "window group");
    if (!windows) return std::unexpected("permissions: " + windows.error());
    if (!references) return std::unexpected("permissions: " + references.error());
    // One grant per group and key, however many of the group's permissions name the key.
    ResolvedPermissions held;
    // A bare reference here belongs to the app manifest, the default argument of resolve. Allowed
    // and denied keys are gathered separately, so a group naming both for one key ends up refusing
    // it.
    for (const auto& reference : *references) {
      auto resolved = result.catalogue.resolve(reference);
      if (!resolved) return std::unexpected("permissions: " + resolved.error());
      append_once(held.allowed, resolved->allowed);
      append_once(held.denied, resolved->denied);
    }
    result.table.add(*windows, held);
  }
  return result;
}

// Aborting after printing the reason keeps the program from running with an empty or partial
// table.
Permissions build_permissions() {
  auto permissions = read_permissions(embedded_permissions());
  if (!permissions) {
    std::fprintf(stderr, "%s\n", permissions.error().c_str());
    std::abort();
  }
  return std::move(*permissions);
}

std::string acl_refusal(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

}  // namespace tw
