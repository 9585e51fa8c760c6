#pragma once
// What every robot player does the same way around its own game: picking a
// play by level, and the greedy rule of the trick games.
#include "games/rules/game.h"
#include "games/rules/random.h"
#include "robot/strategy.h"

#include <cstdint>

namespace qz::robot {

// The play for `level`: a random legal one, the game's `greedy(s)`, or the
// game's `search()`; {kNoCard, 0} when a random play is asked and there is
// none. The state's namespace offers legal_moves.
template <typename State, typename Greedy, typename Search>
rules::Move choose_by_level(const Level &level, rules::Random &rng, const State &s, Greedy greedy, Search search)
{
    switch (level.kind) {
    case PlayerKind::Random: {
        rules::Move moves[rules::kMaxMoves];
        const int n = legal_moves(s, moves);
        return n ? moves[rng.below(std::uint32_t(n))] : rules::Move{};
    }
    case PlayerKind::Greedy:
        return greedy(s);
    case PlayerKind::Search:
        break;
    }
    return search();
}

// The greedy rule of a trick game among `n` legal cards (n >= 1): leading
// (`led` is kNoCard), the card worth least; following, the cheapest card
// that takes the trick, else the card worth least. `worth(card)` orders
// the cards, `takes(led, card)` says whether `card` beats the led one; of
// equal worth the first in `moves` is kept.
template <typename Worth, typename Takes>
rules::Move cheapest_taker_or_cheapest(const rules::Move *moves, int n, int led, Worth worth, Takes takes)
{
    int cheapest = 0, cheapest_taker = -1;
    for (int i = 0; i < n; ++i) {
        const int w = worth(moves[i].card);
        if (w < worth(moves[cheapest].card))
            cheapest = i;
        if (led != rules::kNoCard && takes(led, moves[i].card)
            && (cheapest_taker < 0 || w < worth(moves[cheapest_taker].card)))
            cheapest_taker = i;
    }
    return moves[cheapest_taker >= 0 ? cheapest_taker : cheapest];
}

} // namespace qz::robot
