// The app's heap hands large blocks (screen pictures, page replies, downloads) back to the system
// when they are freed, instead of keeping them for later in a heap that only grows; the web
// processes are started to collect their garbage in full, and the programs the app starts are
// not.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "shell/glib_ptr.h"
#include "shell/memory.h"
#include "shell/spawn.h"

namespace {

void keep(void* block) {
  asm volatile("" : : "r"(block) : "memory");
}

// Whether a block of `bytes`, made right after a larger one was freed, is mapped on its own.
bool mapped_after_a_larger_one_was_freed(std::size_t bytes) {
  void* larger = std::malloc(bytes * 2);
  keep(larger);
  std::free(larger);
  const auto before = mallinfo2().hblks;
  void* block = std::malloc(bytes);
  keep(block);
  const bool mapped = mallinfo2().hblks > before;
  std::free(block);
  return mapped;
}

TEST(Heap, APictureSizedBlockIsMappedOnItsOwnEvenAfterALargerOneWasFreed) {
  shell::keep_large_blocks_off_the_heap();
  for (std::size_t bytes : {std::size_t(1) << 20, std::size_t(8) << 20, std::size_t(24) << 20})
    EXPECT_TRUE(mapped_after_a_larger_one_was_freed(bytes)) << bytes << " bytes";
}

// The environment a program started by `spawn_detached` saw, one "NAME=value" a line.
std::string environment_of_a_started_program() {
  const auto folder =
      std::filesystem::temp_directory_path() / ("tw-heap-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto seen = folder / "env";
  const std::vector<std::string> args{"/bin/sh", "-c", "env > \"$1.part\" && mv \"$1.part\" \"$1\"",
                                      "sh", seen.string()};
  EXPECT_TRUE(shell::spawn_detached(args, {}));
  for (int check = 0; check < 500 && !std::filesystem::exists(seen); ++check)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream file(seen);
  std::string text((std::istreambuf_iterator<char>(file)), {});
  std::filesystem::remove_all(folder);
  return text;
}

TEST(Heap, TheWebProcessesCollectInFullAndWhatTheAppStartsDoesNot) {
  ASSERT_FALSE(shell::page_heap_variables().empty());
  for (const char* name : shell::page_heap_variables()) g_unsetenv(name);
  shell::collect_page_garbage_in_full();
  for (const char* name : shell::page_heap_variables()) {
    // The web processes start with this process's environment.
    ASSERT_NE(g_getenv(name), nullptr) << name;
    EXPECT_EQ(std::string(g_getenv(name)), "false") << name;
  }

  const std::string started = environment_of_a_started_program();
  ASSERT_NE(started.find("PATH="), std::string::npos) << "the program did not run";
  shell::GObjectPtr<GAppLaunchContext> context(shell::new_launch_context());
  gchar** opened = g_app_launch_context_get_environment(context.get());
  for (const char* name : shell::page_heap_variables()) {
    EXPECT_EQ(started.find(std::string("\n") + name + "="), std::string::npos) << name;
    EXPECT_EQ(started.rfind(std::string(name) + "=", 0), std::string::npos) << name;
    EXPECT_EQ(g_environ_getenv(opened, name), nullptr) << name;
  }
  g_strfreev(opened);
}

TEST(Heap, AHeapSettingTheUserMadeIsKept) {
  for (const char* name : shell::page_heap_variables()) g_setenv(name, "true", TRUE);
  shell::collect_page_garbage_in_full();
  for (const char* name : shell::page_heap_variables())
    EXPECT_EQ(std::string(g_getenv(name)), "true") << name;
  for (const char* name : shell::page_heap_variables()) g_unsetenv(name);
}

}  // namespace
