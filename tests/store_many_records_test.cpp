// Stores of a heavy user are read on several threads; what they load must be what one reader
// would load: every good record, in the order of its file's name, the unreadable ones skipped,
// and the first of two files holding one id kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "shell/testing/recording_app.h"
#include "src/stores/notes.h"
#include "src/stores/reminders.h"
#include "src/stores/snippets.h"
#include "src/util/parallel.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 600;
constexpr int kBrokenEvery = 37;

// Ids whose name order is not the order they are written in.
std::string id_of(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012d",
                static_cast<unsigned>((i * 2654435761u) & 0xffffffffu), i);
  return text;
}

struct ManyCase {
  const char* name;
  // Writes the record with this id at its place in the store folder; text replaces its content.
  std::function<void(const fs::path&, const std::string& id, const std::string* text)> write;
  std::function<std::vector<std::string>(shell::App&, const fs::path&)> load_ids;
  bool one_file_per_id;  // records are files named by their ids: a second file can hold an id
};

void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

const ManyCase kCases[] = {
    {"notes",
     [](const fs::path& folder, const std::string& id, const std::string* text) {
       tw::Note note;
       note.id = id;
       note.title = "note " + id;
       note.body = "body of " + id;
       put(folder / id / "note.json", text ? *text : tw::note_file_text(note));
     },
     [](shell::App& app, const fs::path& folder) {
       std::vector<std::string> ids;
       for (const auto& note : tw::load_notes(app, folder).notes) ids.push_back(note.id);
       return ids;
     },
     false},
    {"snippets",
     [](const fs::path& folder, const std::string& id, const std::string* text) {
       tw::Snippet snippet;
       snippet.id = id;
       snippet.title = "snippet " + id;
       snippet.code = "let x = 1;";
       put(folder / (id + ".json"), text ? *text : tw::snippet_file_text(snippet));
     },
     [](shell::App& app, const fs::path& folder) {
       std::vector<std::string> ids;
       for (const auto& snippet : tw::load_snippets(app, folder).snippets)
         ids.push_back(snippet.id);
       return ids;
     },
     true},
    {"reminders",
     [](const fs::path& folder, const std::string& id, const std::string* text) {
       tw::Reminder reminder;
       reminder.id = id;
       reminder.title = "reminder " + id;
       put(folder / (id + ".json"), text ? *text : tw::reminder_file_text(reminder));
     },
     [](shell::App& app, const fs::path& folder) {
       std::vector<std::string> ids;
       for (const auto& reminder : tw::load_reminders(app, folder).reminders)
         ids.push_back(reminder.id);
       return ids;
     },
     true},
};

class StoreManyRecords : public ::testing::TestWithParam<ManyCase> {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("tw-many-" + std::to_string(::getpid()) + "-" + GetParam().name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  shell::testing::RecordingApp app_;
};

TEST_P(StoreManyRecords, LoadsWhatOneReaderWouldInNameOrder) {
  const auto& param = GetParam();
  const std::string garbage = "{\"id\": ";
  std::vector<std::string> expected;
  for (int i = 0; i < kRecords; ++i) {
    const auto id = id_of(i);
    const bool broken = i % kBrokenEvery == 0;
    param.write(folder_, id, broken ? &garbage : nullptr);
    if (!broken) expected.push_back(id);
  }
  std::sort(expected.begin(), expected.end());
  if (param.one_file_per_id) {
    // An upper-case twin of a record: both files load, each under the id written inside it.
    const auto& twin_of = expected[expected.size() / 2];
    std::string upper = twin_of;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    if (upper != twin_of) {
      param.write(folder_, upper, nullptr);
      expected.push_back(upper);
      std::sort(expected.begin(), expected.end());
    }
  }
  EXPECT_EQ(param.load_ids(app_, folder_), expected);
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreManyRecords, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadAllInOrder, EveryItemIsReadOnceAndTheResultsKeepTheItemsOrder) {
  for (std::size_t count : {0u, 1u, 63u, 64u, 1000u}) {
    std::vector<int> items(count);
    for (std::size_t i = 0; i < count; ++i) items[i] = static_cast<int>(i * 3);
    std::vector<std::atomic<int>> reads(count);
    const auto results = tw::read_all_in_order(std::span<const int>(items), [&](const int& item) {
      ++reads[static_cast<std::size_t>(item / 3)];
      return std::to_string(item);
    });
    ASSERT_EQ(results.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(results[i], std::to_string(i * 3)) << "count " << count;
      EXPECT_EQ(reads[i].load(), 1) << "count " << count << ", item " << i;
    }
  }
}

}  // namespace
