#include "src/platform/package.h"

#include <mutex>
#include <string_view>
#include <system_error>

namespace tw::platform {

std::expected<std::filesystem::path, std::string> running_program() {
  std::error_code error;
  auto link = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("the running program cannot be found: " + error.message());
  return program_from_exe_link(link.string());
}

std::filesystem::path program_from_exe_link(std::string link) {
  constexpr std::string_view kDeleted = " (deleted)";
  // "/usr/bin/app (deleted)" becomes "/usr/bin/app"; other links pass unchanged.
  if (link.ends_with(kDeleted)) link.resize(link.size() - kDeleted.size());
  return link;
}

bool program_is_packaged(const std::filesystem::path& program) {
  const auto normal = program.lexically_normal();
  if (!normal.is_absolute()) return false;
  // The first part is the root "/", so the second is compared: "/usr/bin/app" passes, "/usr" alone
  // does not, since something has to follow.
  auto part = normal.begin();
  return ++part != normal.end() && *part == "usr" && std::next(part) != normal.end();
}

namespace {

std::mutex stand_in_mutex;
std::optional<std::filesystem::path> stand_in;

std::optional<std::filesystem::path> program_in_use() {
  {
    std::lock_guard lock(stand_in_mutex);
    if (stand_in) return stand_in;
  }
  auto program = running_program();
  if (!program) return std::nullopt;
  return *program;
}

}  // namespace

std::optional<std::string> packaged_app_id() {
  auto program = program_in_use();
  if (!program || !program_is_packaged(*program)) return std::nullopt;
  return program->string();
}

bool is_packaged() {
  {
    std::lock_guard lock(stand_in_mutex);
    if (stand_in) return program_is_packaged(*stand_in);
  }
  // packaged_app_id() takes the same non-recursive mutex, so the lock above must be released by
  // now.
  static const bool packaged = packaged_app_id().has_value();
  return packaged;
}

void stand_in_program(std::optional<std::filesystem::path> program) {
  std::lock_guard lock(stand_in_mutex);
  stand_in = std::move(program);
}

}  // namespace tw::platform
