/*
 * Starts programs through GLib in an environment cleared of the page_heap_variables() names, and
 * reads or replaces this process's own command line. own_arguments() returns a list in the form
 * replace_process() takes. Nothing is kept between calls.
 */
#include "shell/spawn.h"

#include <gio/gio.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "shell/glib_ptr.h"
#include "shell/memory.h"

namespace shell {

std::expected<void, std::string> spawn_detached(
    std::span<const std::string> args, std::span<const std::pair<std::string, std::string>> extra) {
  std::vector<char*> argv;
  // The pointers borrow from `args`, which must stay unchanged until the spawn call returns.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  gchar** env = g_get_environ();
  // The g_environ calls may return a new array, hence the reassignment. Removal comes first, so
  // `extra` can still set one of these names.
  for (const char* name : page_heap_variables()) env = g_environ_unsetenv(env, name);
  for (const auto& [name, value] : extra)
    env = g_environ_setenv(env, name.c_str(), value.c_str(), TRUE);
  GErrorSlot error;
  const bool started = g_spawn_async(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr,
                                     nullptr, error.out());
  g_strfreev(env);
  if (!started) return std::unexpected(error.message());
  return {};
}

GAppLaunchContext* new_launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const char* name : page_heap_variables()) g_app_launch_context_unsetenv(context, name);
  return context;
}

std::expected<std::vector<std::string>, std::string> own_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  if (!file) return std::unexpected(std::string("/proc/self/cmdline cannot be read"));
  std::vector<std::string> args;
  // Arguments end in a NUL, so `app`, NUL, `--x`, NUL gives two entries; an empty argument is
  // kept.
  for (std::string arg; std::getline(file, arg, '\0');) args.push_back(std::move(arg));
  if (args.empty()) return std::unexpected(std::string("/proc/self/cmdline is empty"));
  return args;
}

std::string replace_process(const std::string& program, std::span<const std::string> args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  // Reached only when execv failed, since success never returns here.
  return std::strerror(errno);
}

}  // namespace shell
