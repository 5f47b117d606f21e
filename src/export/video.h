// The video download: the answer filmed step by step at 30 frames a second into an H.264 MP4.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "shell/app.h"
#include "src/export/export.h"

namespace tw {

// The frames of one step from the page's answer to "step": its "duration" in ms (3000 when it
// has none), kept within 800 … 20000, at 30 frames a second, rounded up.
std::uint32_t step_frames(const nlohmann::json& answer);

// Films the loaded, scaled page and saves the video in the folder; the saved path.
std::expected<std::filesystem::path, std::string> make_export_video(
    shell::App& app, ExportWindow& window, const ExportPage& size,
    const std::filesystem::path& folder, const std::string& title);

}  // namespace tw
