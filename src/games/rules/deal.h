#pragma once
#include "games/rules/cards.h"
#include "games/rules/lcg24.h"

#include <string_view>

namespace qz::rules {

// The seed travels as decimal text; anything that is not a whole number
// reads as its leading digits (0 when none), after blanks and a sign.
std::int64_t seed_from_text(std::string_view text);

// The deck both programs derive from a seed: reset, seed, then for each
// position 1..40 the shuffle draw followed by `extra_draws` draws of the
// engine's own per-card step (table jitter), which shift the sequence.
// `rng`, when given, is left where the table engine's generator is after
// the deal.
DeckOrder deal_order(std::int64_t seed, int extra_draws, Lcg24 *rng = nullptr);

} // namespace qz::rules
