#pragma once
#include "games/rules/cards.h"
#include "games/rules/lcg24.h"
#include "games/rules/random.h"

#include <algorithm>
#include <string_view>

namespace qz::rules {

// The seed travels as decimal text; anything that is not a whole number
// reads as its leading digits (0 when none), after blanks and a sign.
std::int64_t seed_from_text(std::string_view text);

// The shuffle one deck position at a time, so that a table engine can run
// its own per-card step between positions (which may draw from the same
// generator and so shifts the sequence).
class Shuffle {
public:
    // Resets and seeds `rng`, which must outlive the shuffle.
    Shuffle(std::int64_t seed, Lcg24 &rng);
    // The card of the next deck position, 1 up to 40; one draw.
    CardCode next();

private:
    Lcg24 &m_rng;
    std::array<CardCode, kCardCount> m_list{};
    int m_left = kCardCount;
};

// The deck both programs derive from a seed: for each position 1..40 the
// shuffle draw followed by `extra_draws` draws of the engine's own per-card
// step (table jitter). `rng`, when given, is left where the table engine's
// generator is after the deal.
DeckOrder deal_order(std::int64_t seed, int extra_draws, Lcg24 *rng = nullptr);

// The Scopone and Tressette deals then sort each hand of ten in place,
// positions 1..10 and 11..20, both programs alike, so that the positions
// name the same cards on both sides. `before(a, b)` is the game's strict
// order of two card codes; the result is the sorted order whatever the
// sorting method.
template <class Before> void sort_hands(DeckOrder &deck, Before before)
{
    std::sort(deck.begin() + 1, deck.begin() + 11, before);
    std::sort(deck.begin() + 11, deck.begin() + 21, before);
}

// A deck shuffled with a robot's own generator, for imagined hands, tests
// and benchmarks; never for a hand both programs play.
DeckOrder shuffled_deck(Random &rng);

} // namespace qz::rules
