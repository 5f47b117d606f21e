/*
 * Plays a built-in script on the card in small timed pieces. The name is looked up in a fixed
 * table, the card's request number is advanced to claim the card, and the page gets the question
 * before any of the script. The script then goes through a CardChannel holding that number, and
 * the run stops once the channel refuses a piece.
 */
#include "src/card/sample.h"

#include <fmt/format.h>

#include <array>
#include <thread>
#include <vector>

#include "embedded/sample_deltoid.h"
#include "embedded/sample_f35.h"
#include "embedded/sample_inflation.h"
#include "embedded/sample_tensors.h"
#include "src/card/card.h"
#include "src/util/text.h"

namespace tw {
namespace {

constexpr std::size_t kPieceScalars = 40;

// Built on the first call and kept, so the spans and pointers that `samples` and `find_sample`
// give out stay valid.
const std::array<Sample, 4>& table() {
  static const std::array<Sample, 4> all = {{
      {"f35", "How does the F-35B hover?", embedded_sample_f35()},
      {"deltoid", "Which muscles move the shoulder?", embedded_sample_deltoid()},
      {"tensors", "What are tensors and targets?", embedded_sample_tensors()},
      {"inflation", "inflation kya hota hai, simple me batao", embedded_sample_inflation()},
  }};
  return all;
}

}  // namespace

std::span<const Sample> samples() {
  return table();
}

const Sample* find_sample(std::string_view name) {
  for (const Sample& sample : table())
    if (sample.name == name) return &sample;
  return nullptr;
}

// The pieces are views into `script`, whose text must outlive them. 100 characters give pieces of
// 40, 40 and 20; an empty script gives none.
std::vector<std::string_view> sample_pieces(std::string_view script) {
  std::vector<std::string_view> pieces;
  while (!script.empty()) {
    const std::string_view piece = first_scalars(script, kPieceScalars);
    pieces.push_back(piece);
    script.remove_prefix(piece.size());
  }
  return pieces;
}

std::expected<void, std::string> play_demo_card(shell::App& app, std::string_view name,
                                                SamplePacing pacing) {
  // Checked before anything on the card changes, so an unknown name leaves the card as it was.
  const Sample* sample = find_sample(name);
  if (!sample) return std::unexpected(fmt::format("no saved answer called {}", name));
  auto window = ensure_card_window(app);
  if (!window) return std::unexpected(window.error());
  std::uint64_t token = 0;
  {
    auto& card = app.state<CardState>();
    std::lock_guard lock(card.mutex);
    token = ++card.request;
    card.changed.notify_all();
    card.sample = std::string(name);
    card.mark_rect.reset();
    card.snapshot.reset();
  }
  send_to_card(app, "reset");
  send_to_card(app, "setFollowup", shell::Json::array({false}));
  send_to_card(app, "start", shell::Json::array({sample->question}));
  send_to_card(app, "level", shell::Json::array({nullptr, shell::Json::array(), false}));
  // Not placed here: the page's "size" places the card.
  (void)(*window)->set_always_on_top(true);
  if (auto shown = (*window)->show(); !shown) return std::unexpected(shown.error());
  (void)(*window)->set_focus();

  // With the default pacing, 100 characters take at least 350 + 3 × 16 = 398 ms.
  std::this_thread::sleep_for(pacing.pause);
  CardChannel channel(app, token);
  for (std::string_view piece : sample_pieces(sample->script)) {
    // Losing the card to a newer answer is no failure: the run just ends.
    if (!channel.feed(piece)) return {};
    std::this_thread::sleep_for(pacing.interval);
  }
  channel.end();
  return {};
}

}  // namespace tw
