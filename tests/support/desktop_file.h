// Reads a .desktop file the way a launcher does: key file unescaping, then the Exec key's field
// codes ("%%" → "%", others dropped) and its quoting undone into an argument list.
#pragma once

#include <glib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw_test {

inline std::optional<std::string> desktop_value(const std::filesystem::path& file,
                                                const char* key) {
  GKeyFile* keys = g_key_file_new();
  std::optional<std::string> value;
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    if (gchar* text = g_key_file_get_string(keys, "Desktop Entry", key, nullptr)) {
      value = text;
      g_free(text);
    }
  }
  g_key_file_free(keys);
  return value;
}

inline std::vector<std::string> desktop_exec_argv(const std::filesystem::path& file) {
  const auto exec = desktop_value(file, "Exec");
  if (!exec) return {};
  std::string expanded;
  for (std::size_t i = 0; i < exec->size(); ++i) {
    if ((*exec)[i] != '%' || i + 1 == exec->size()) {
      expanded += (*exec)[i];
    } else if ((*exec)[++i] == '%') {
      expanded += '%';
    }
  }
  std::vector<std::string> argv;
  gchar** parsed = nullptr;
  if (g_shell_parse_argv(expanded.c_str(), nullptr, &parsed, nullptr)) {
    for (gchar** arg = parsed; *arg; ++arg) argv.emplace_back(*arg);
    g_strfreev(parsed);
  }
  return argv;
}

}  // namespace tw_test
