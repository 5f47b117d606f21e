// Which window may call which command. Built once at start from `permissions.json` (compiled
// into the program): a catalogue of permission manifests, and window groups that hold
// permissions from it. The shell checks every page call against the composed table before any
// app code runs; a key the table does not hold is refused like a forbidden one.
//
// The data file:
//   "manifests": { key: { "commands": [names], "default": [references] (absent: no default
//                  set), "scopes": { identifier: [scope values] } (permissions that carry only
//                  a scope) } }
//   "windows":   [ { "windows": [labels], "permissions": [references] } ]
// Every command N of a manifest has the permissions "allow-N'" and "deny-N'", N' being N with
// "_" turned into "-". A reference is a bare identifier (the same manifest; from a window group,
// the app's own manifest "__app-acl__") or a manifest key, ":" and an identifier; the identifier
// "default" names the manifest's default set.
#pragma once

#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

inline constexpr std::string_view kAppManifest = "__app-acl__";

struct Permission {
  std::vector<std::string> allowed;  // command names within the manifest
  std::vector<std::string> denied;
  std::optional<nlohmann::json> scope_allowed;
};

struct PermissionManifest {
  std::vector<std::string> commands;
  std::optional<std::vector<std::string>> default_set;         // references
  std::map<std::string, Permission, std::less<>> permissions;  // by identifier
};

// The command keys a reference grants and refuses.
struct ResolvedPermissions {
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};

class PermissionCatalogue {
 public:
  std::map<std::string, PermissionManifest, std::less<>> manifests;

  // Expands sets recursively; each key once, in the order first met.
  std::expected<ResolvedPermissions, std::string> resolve(
      std::string_view reference, std::string_view from_manifest = kAppManifest) const;
};

// The key a page names: an app command by its bare name, a shell command as
// "plugin:" + area + "|" + command (the area is the manifest key without "core:").
std::string command_key(std::string_view manifest, std::string_view command);

class PermissionTable {
 public:
  struct Grant {
    std::vector<std::string> windows;  // labels, compared exactly
  };
  using Grants = std::map<std::string, std::vector<Grant>, std::less<>>;

  // `label` is the calling window's, known from the web view the call arrived on. Pages served
  // from elsewhere than the app's own origins are the shell's to refuse before asking.
  bool allows(std::string_view label, std::string_view command) const;
  // Every key granted to `label`, in byte order.
  std::vector<std::string> keys_for(std::string_view label) const;
  const Grants& allowed() const { return allowed_; }
  const Grants& refused() const { return refused_; }

  void add(const std::vector<std::string>& windows, const ResolvedPermissions& permissions);

 private:
  static bool matches(const std::vector<Grant>& grants, std::string_view label);
  Grants allowed_;
  Grants refused_;
};

struct Permissions {
  PermissionCatalogue catalogue;
  PermissionTable table;
};

std::expected<Permissions, std::string> read_permissions(std::string_view json_text);

// The catalogue and table from the compiled-in file; a file that does not build is a broken
// program and ends the process.
Permissions build_permissions();

// "Command {} not allowed by ACL"
std::string acl_refusal(std::string_view command);

}  // namespace tw
