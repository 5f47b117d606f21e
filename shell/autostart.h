// Start at login: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<identifier>.desktop.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace shell {

class Autostart {
 public:
  // `args` are the launch arguments the login start passes (["--at-login"]).
  Autostart(std::string identifier, std::string name, std::filesystem::path program,
            std::vector<std::string> args);

  // Writes the entry (only when its content differs), replacing one the user switched off.
  std::expected<void, std::string> enable() const;
  // Removes the entry; an absent entry is already disabled.
  std::expected<void, std::string> disable() const;
  // True when the entry exists and is not switched off (Hidden=true or
  // X-GNOME-Autostart-enabled=false); an entry that is not a valid key file counts as absent,
  // as the session's autostart would ignore it.
  std::expected<bool, std::string> is_enabled() const;

  std::expected<std::filesystem::path, std::string> entry_path() const;

 private:
  std::string identifier_;
  std::string name_;
  std::filesystem::path program_;
  std::vector<std::string> args_;
};

}  // namespace shell
