// The card's downloads: a picture of one step, a PDF of all steps or a video, made in the
// `export` window and saved into the Downloads folder; and pictures of the card for notes and
// links.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "src/export/export.h"

namespace tw {

enum class DownloadFormat { Picture, Pdf, Video };

std::optional<DownloadFormat> parse_download_format(std::string_view text);

// What the card sent: the answer as its page holds it.
struct DownloadJob {
  std::string scene;
  std::string question;
  std::string title;
};

inline constexpr std::string_view kWaitForAnswer =
    "Wait for the answer to finish, then download it.";

// The card's "download": refused at once without a known format or a job; dropped while another
// download runs; otherwise the job starts and the card hears how it went.
void download_card(shell::App& app, std::string_view format, std::uint64_t index,
                   std::optional<DownloadJob> job);

// Where downloads go: the override, else the Downloads folder, else ~/Downloads, else the
// temporary folder.
std::filesystem::path export_folder(shell::App& app);

// Self-test hooks: the folder downloads go to instead, and the outcome of the last request
// (taken out, so a second take gives nothing).
void set_export_folder_override(shell::App& app, std::optional<std::filesystem::path> folder);
std::optional<ExportOutcome> take_export_result(shell::App& app);

// A PNG of the answer's last step, fully drawn, at twice the card's size, without the footer, or
// why there is none.
using CardPicture = std::expected<std::string, std::string>;
// Makes it when the export window's turn comes and hands it to `done` on the export jobs'
// thread, which `done` keeps from the next job: anything long goes elsewhere.
void capture_card_pictures(shell::App& app, std::string script, std::string question,
                           std::function<void(CardPicture)> done);

}  // namespace tw
