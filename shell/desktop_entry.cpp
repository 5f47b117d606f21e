/*
 * Turns strings into values for desktop entry files and writes such files only when needed. An
 * Exec argument passes through two layers in a fixed order: first the quoting of the command line,
 * then the escaping that all string values of the file get. A reader undoes them in reverse.
 */
#include "shell/desktop_entry.h"

#include <system_error>

#include "src/util/files.h"

namespace shell {
namespace {

// The Desktop Entry specification's reserved characters of Exec arguments.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// A single pass over the input, so the backslashes it adds are not escaped again.
std::string escape_string(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string desktop_exec_arg(std::string_view arg) {
  // An empty argument needs the quotes as well, or it would vanish from the command line.
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string quoted;
  if (quote) quoted += '"';
  for (char c : arg) {
    // The file's own escaping doubles this backslash afterwards: a$b becomes "a\$b" here and
    // "a\\$b" in the file. A percent sign alone asks for no quotes, but is doubled either way.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  if (quote) quoted += '"';
  return escape_string(quoted);
}

std::string desktop_exec(const std::filesystem::path& program, std::span<const std::string> args,
                         std::string_view field_codes) {
  std::string exec = desktop_exec_arg(program.string());
  for (const auto& arg : args) exec += " " + desktop_exec_arg(arg);
  // Appended raw: through `desktop_exec_arg` "%u" would become "%%u", a literal text instead of
  // the link.
  if (!field_codes.empty()) exec.append(" ").append(field_codes);
  return exec;
}

std::string desktop_string(std::string_view value) {
  std::string out = escape_string(value);
  // A leading blank would be trimmed by readers.
  if (out.starts_with(' ')) out.replace(0, 1, "\\s");
  return out;
}

std::expected<std::filesystem::path, std::string> program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("the program's path is unknown: " + ec.message());
  return path;
}

std::expected<void, std::string> write_if_changed(const std::filesystem::path& path,
                                                  std::string_view content) {
  // A read that fails counts as a change, so the write below is still tried.
  if (auto existing = tw::read_file(path); existing && *existing == content) return {};
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(path.parent_path().string() + ": " + ec.message());
  if (auto written = tw::write_file_atomically(path, content); !written) {
    return std::unexpected(path.string() + ": " + written.error());
  }
  return {};
}

}  // namespace shell
