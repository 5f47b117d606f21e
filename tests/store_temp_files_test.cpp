// Temporary files that a crash left behind in a store's folder are removed when the store loads;
// the store's records and files that are not ours stay.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "shell/testing/recording_app.h"
#include "src/core/settings.h"
#include "src/core/store_folder.h"
#include "src/stores/explanations.h"
#include "src/stores/history.h"
#include "src/stores/reminders.h"
#include "src/stores/snippets.h"

namespace {

namespace fs = std::filesystem;

struct TempCase {
  const char* name;
  const char* record;  // a file the store keeps, which must survive
  std::function<void(shell::App&, const fs::path&)> load;
  const char* stale;  // left by a write cut short
  const char* kept;   // looks alike but is not a temporary file of that store's
};

class StoreTempFiles : public ::testing::TestWithParam<TempCase> {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("tw-store-temp-" + std::to_string(::getpid()) + "-" + GetParam().name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  void put(const char* name) { std::ofstream(folder_ / name) << "x"; }

  fs::path folder_;
  shell::testing::RecordingApp app_;
};

TEST_P(StoreTempFiles, LoadingRemovesWhatACrashLeftAndNothingElse) {
  const auto& param = GetParam();
  put(param.record);
  put(param.stale);
  put(param.kept);
  param.load(app_, folder_);
  EXPECT_FALSE(fs::exists(folder_ / param.stale));
  EXPECT_TRUE(fs::exists(folder_ / param.record));
  EXPECT_TRUE(fs::exists(folder_ / param.kept));
}

const TempCase kTempCases[] = {
    {"snippets", "0b6f3c0e-7c1e-4c43-9d0a-8b1f6f1c2a11.json",
     [](shell::App& app, const fs::path& folder) { tw::load_snippets(app, folder); },
     ".0b6f3c0e-7c1e-4c43-9d0a-8b1f6f1c2a11.json.Ab12Cd.tmp", "draft.tmp"},
    {"reminders", "5e3e0c55-2a7a-4d8e-9a55-3f0f7c1b9e02.json",
     [](shell::App& app, const fs::path& folder) { tw::load_reminders(app, folder); },
     ".5e3e0c55-2a7a-4d8e-9a55-3f0f7c1b9e02.json.zz9.tmp", ".hidden-note"},
    {"explanations", "exp-1.json",
     [](shell::App& app, const fs::path& folder) { tw::load_explanations(app, folder); },
     ".exp-1.json.q1w2.tmp", "exp-2.json.tmp"},
    {"history", "index.json",
     [](shell::App& app, const fs::path& folder) {
       tw::load_history(app, tw::StoreFolder{.path = folder});
     },
     ".index.json.r4nd0m.tmp", ".tmp"},
    // The settings share the app data folder with other files: only their own temporary files go.
    {"settings", "settings.json",
     [](shell::App&, const fs::path& folder) {
       tw::SettingsStore([folder] { return std::optional<fs::path>(folder); }).load();
     },
     ".settings.json.XyZ123.tmp", ".server-id.XyZ123.tmp"},
};

INSTANTIATE_TEST_SUITE_P(Stores, StoreTempFiles, ::testing::ValuesIn(kTempCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
