// The check driver, and the two checks that look at the app from outside its windows: the update
// feed and the log file.
#include "src/selftest/selftest_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "src/core/config.h"
#include "src/core/version.h"
#include "src/system/minisign.h"
#include "src/system/updater.h"
#include "src/util/files.h"
#include "src/util/paths.h"

namespace tw {

namespace {

std::size_t text_line_count(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t lines = std::count(text.begin(), text.end(), '\n');
  if (!text.ends_with('\n')) ++lines;
  return lines;
}

}  // namespace

CheckOutcome update_feed_outcome(const UpdaterSettings& settings, std::string_view current) {
  auto answer = ask_update_feed(settings, current);
  if (!answer) return std::unexpected(answer.error());
  if (!answer->offer) return fmt::format("the feed answers; nothing newer than {}", current);
  // Without downloading anything: the offer's signature must come from the configured key.
  auto key = decode_configured_public_key(settings.pubkey);
  if (!key) return std::unexpected(key.error());
  auto signature = parse_minisign_signature(answer->offer->signature);
  if (!signature) return std::unexpected(signature.error());
  if (auto origin = verify_minisign_origin(*key, *signature); !origin)
    return std::unexpected(origin.error());
  return fmt::format("the feed answers; {} is newer than {}", *answer->newer, current);
}

void check_update_feed(shell::App& app, Report& report) {
  const auto start = monotonic_now();
  record_outcome(
      report, "Update feed", start,
      update_feed_outcome(effective_updater_settings(app.state<AppContext>().config.updater),
                          kAppVersion));
}

std::expected<std::filesystem::path, std::string> first_log_file(
    const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<std::filesystem::path> entries;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    entries.push_back(it->path());
  if (error) return std::unexpected(fmt::format("{}: {}", folder.string(), error.message()));
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries)
    if (entry.extension() == ".log") return entry;
  return std::unexpected(fmt::format("no .log file in {}", folder.string()));
}

CheckOutcome log_text_outcome(const std::filesystem::path& file, std::string_view text,
                              std::span<const std::string> session_tokens) {
  if (text.find("starting") == std::string_view::npos ||
      text.find("ask: answered") == std::string_view::npos)
    return std::unexpected(file.string() + " lacks the start or the ask lines");
  std::vector<std::string_view> secrets{kSelftestToken};
  for (const auto& token : session_tokens) secrets.push_back(token);
  secrets.push_back("client-");
  secrets.push_back("How does");
  for (auto secret : secrets)
    if (!secret.empty() && text.find(secret) != std::string_view::npos)
      return std::unexpected(file.string() + " holds a token or a question");
  return fmt::format("{} ({} lines, no token or question in it)", file.string(),
                     text_line_count(text));
}

void check_log_file(Report& report, SignInMock& sign_in) {
  const auto start = monotonic_now();
  auto outcome = [&]() -> CheckOutcome {
    auto folder = log_dir();
    if (!folder) return std::unexpected(std::string("the log folder cannot be found: no home"));
    auto file = first_log_file(*folder);
    if (!file) return std::unexpected(file.error());
    auto text = read_file(*file);
    if (!text) return std::unexpected(text.error());
    std::vector<std::string> tokens;
    {
      std::lock_guard lock(sign_in.mutex);
      tokens = sign_in.session_tokens;
    }
    return log_text_outcome(*file, *text, tokens);
  }();
  record_outcome(report, "Log file", start, outcome);
}

namespace {

// The tests that break a feature on purpose run only the groups that feature's checks are in:
// the pages' checks, then the groups named in this variable, in the run's order. Read only in
// self-test mode, as the run is.
constexpr const char* kGroupsVariable = "TIDEWICK_SELFTEST_GROUPS";

bool chosen_group(std::string_view groups, std::string_view group) {
  for (std::size_t at = 0; at <= groups.size();) {
    const auto comma = std::min(groups.find(',', at), groups.size());
    if (groups.substr(at, comma - at) == group) return true;
    at = comma + 1;
  }
  return false;
}

}  // namespace

void run_selftest_checks(shell::App& app, Report& report, const MockHandle& mock) {
  if (!run_page_checks(app, report)) return;
  if (const char* groups = std::getenv(kGroupsVariable)) {
    const std::string_view chosen(groups);
    if (chosen_group(chosen, "mark")) run_mark_checks(app, report, mock);
    if (chosen_group(chosen, "notch")) run_notch_checks(app, report);
    if (chosen_group(chosen, "sign-in")) run_sign_in_checks(app, report, mock);
    if (chosen_group(chosen, "input")) run_input_checks(app, report);
    if (chosen_group(chosen, "notes")) run_notes_checks(app, report);
    if (chosen_group(chosen, "sync")) run_sync_checks(app, report, mock);
    if (chosen_group(chosen, "3d")) run_3d_checks(app, report, mock);
    return;
  }
  run_mark_checks(app, report, mock);
  if (selftest_quick_run()) {
    check_update_feed(app, report);
    check_log_file(report, *mock.sign_in);
    return;
  }
  run_pointer_checks(app, report, mock);
  // Saved answers, history and levels; downloads, save to notes and page pictures; invite
  // friends, notch, tour and agent tasks.
  const SavedAnswerUnderTest saved = run_saved_answer_checks(app, report, *mock.requests);
  run_download_checks(app, report, saved);
  run_page_pictures(app, report);
  run_invite_checks(app, report, mock);
  run_notch_checks(app, report);
  run_tour_checks(app, report);
  run_agent_checks(app, report, mock);
  run_failure_checks(app, report, mock);
  run_sign_in_checks(app, report, mock);
  run_input_checks(app, report);
  run_notes_checks(app, report);
  // Sync, with the 3D diagrams' sync in its middle.
  run_sync_checks(app, report, mock);
  // Overlay, panel and 3D stage; 3D ask; 3D diagrams.
  run_3d_checks(app, report, mock);
  check_log_file(report, *mock.sign_in);
}

}  // namespace tw
