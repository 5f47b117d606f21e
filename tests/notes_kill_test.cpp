// Note saves killed with SIGKILL at points a fixed seed picks: after the next start every
// acknowledged save is there, note.json and content.html agree, and no temporary or pending
// file is left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "shell/testing/recording_app.h"
#include "src/stores/notes.h"
#include "src/util/files.h"
#include "src/util/uuid.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 50;
constexpr int kNotes = 3;

// A save's content: the version in the text and in the HTML, with enough bytes that a kill
// often lands inside a write.
std::string html_of(long version) {
  return "<p>v" + std::to_string(version) + "</p>" + std::string(64 * 1024, 'x');
}
std::string text_of(long version) {
  return "v" + std::to_string(version);
}

// The version a note's text names, or -1.
long version_in(std::string_view body) {
  if (!body.starts_with('v')) return -1;
  return std::stol(std::string(body.substr(1)));
}

std::vector<Note> start_notes(const fs::path& folder) {
  shell::testing::RecordingApp app;
  return load_notes(app, folder).notes;
}

// Saves one note after another for ever, writing "<note index> <version>\n" once each save is
// acknowledged.
[[noreturn]] void save_until_killed(const fs::path& folder, std::vector<Note> notes, long first,
                                    int ack_fd) {
  NotesState state;
  state.folder = folder;
  state.notes = std::move(notes);
  for (long version = first;; ++version) {
    const int index = static_cast<int>(version % kNotes);
    auto saved =
        update_note_content(state, state.notes[static_cast<std::size_t>(index)].id, std::nullopt,
                            html_of(version), text_of(version), std::nullopt);
    if (!saved) _exit(3);
    const std::string ack = std::to_string(index) + " " + std::to_string(version) + "\n";
    if (::write(ack_fd, ack.data(), ack.size()) != static_cast<ssize_t>(ack.size())) _exit(4);
  }
}

std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name.ends_with(".tmp") || name.ends_with(".pending")) found.push_back(entry.path());
  }
  return found;
}

TEST(NotesKill, EveryAcknowledgedSaveIsWholeAfterTheNextStart) {
  const fs::path folder = fs::temp_directory_path() / ("tw-notes-kill-" + new_uuid_v4());
  fs::create_directories(folder);
  {
    NotesState state;
    state.folder = folder;
    for (int i = 0; i < kNotes; ++i) ASSERT_TRUE(create_note(state, std::nullopt, "kept"));
  }
  std::map<int, long> acknowledged;  // note index -> last acknowledged version
  long next_version = 0;
  long saves = 0;

  for (unsigned seed = 1; seed <= kRounds; ++seed) {
    const auto notes = start_notes(folder);
    ASSERT_EQ(notes.size(), static_cast<std::size_t>(kNotes)) << "round " << seed;
    EXPECT_EQ(leftovers(folder), std::vector<std::string>{}) << "round " << seed;
    // Ids load in sorted order: a note keeps its index from round to round.
    std::map<std::string, int> index_of;
    for (int i = 0; i < kNotes; ++i) index_of[notes[static_cast<std::size_t>(i)].id] = i;
    for (const auto& note : notes) {
      const int index = index_of.at(note.id);
      const long version = version_in(note.body);
      if (acknowledged.contains(index)) {
        EXPECT_GE(version, acknowledged[index]) << "round " << seed << ": a save was lost";
      }
      if (version >= 0) {
        auto html = read_file(folder / note.id / "content.html");
        const bool whole = note.has_rich_text && html && *html == html_of(version);
        EXPECT_TRUE(whole) << "round " << seed << ": note.json names v" << version
                           << " but content.html holds another save";
        next_version = std::max(next_version, version + 1);
      }
    }

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      save_until_killed(folder, notes, next_version, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    std::mt19937 random(seed);
    const int acks_before_kill = static_cast<int>(random() % 12);
    const auto extra_wait = std::chrono::microseconds(random() % 4000);
    FILE* acks = ::fdopen(pipe_fds[0], "r");
    int index = 0;
    long version = 0;
    auto record = [&] {
      ++saves;
      acknowledged[index] = std::max(acknowledged[index], version);
      next_version = std::max(next_version, version + 1);
    };
    for (int seen = 0;
         seen < acks_before_kill && std::fscanf(acks, "%d %ld", &index, &version) == 2; ++seen)
      record();
    std::this_thread::sleep_for(extra_wait);
    ::kill(child, SIGKILL);
    while (std::fscanf(acks, "%d %ld", &index, &version) == 2) record();
    std::fclose(acks);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << seed << ": the saver ended by itself";
  }
  std::printf("%d kills during %ld acknowledged saves\n", kRounds, saves);
  const auto notes = start_notes(folder);
  EXPECT_EQ(leftovers(folder), std::vector<std::string>{});
  for (const auto& note : notes) EXPECT_GE(version_in(note.body), 0);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tw
