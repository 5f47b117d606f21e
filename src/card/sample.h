// The built-in sample answers, played on the card as if an answer streamed in.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace tw {

struct Sample {
  std::string_view name;      // matched exactly, case included
  std::string_view question;  // shown on the card's top line
  std::string_view script;    // the card script, the same bytes as the asset /samples/<name>.ndjson
};

std::span<const Sample> samples();
const Sample* find_sample(std::string_view name);

// How a sample streams: a pause, then 40 characters at a time.
struct SamplePacing {
  std::chrono::milliseconds pause{350};
  std::chrono::milliseconds interval{16};
};

// The script cut into pieces of 40 Unicode scalar values (the last may be shorter).
std::vector<std::string_view> sample_pieces(std::string_view script);

// Plays a sample on the card and returns when it has streamed, or at once when a newer answer,
// a reset or another sample takes the card. Blocks: call it from a blocking task or a thread.
std::expected<void, std::string> play_demo_card(shell::App& app, std::string_view name,
                                                SamplePacing pacing = {});

}  // namespace tw
