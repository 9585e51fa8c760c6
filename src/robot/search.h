#pragma once
// The search every robot player runs, on any game of the rules library
// whose state namespace offers legal_moves, view_of, determinize and play.
#include "games/rules/game.h"
#include "games/rules/random.h"
#include "robot/strategy.h"

#include <chrono>

namespace qz::robot {

// Information-set Monte Carlo: every round imagines one deal consistent
// with what the seat has seen and plays each candidate out on it; the
// candidate with the best average wins. At least `min_rounds` rounds,
// whatever the budget, so that a zero budget still plays sensibly; a tenth
// of the budget is kept for the last round and the reply. `play_out`
// takes the line after the candidate and returns its value for the seat.
// Nothing is allocated in the loop.
template <typename State, typename PlayOut>
rules::Move determinized_search(const State &s, int seat, int budget_ms, int min_rounds, rules::Random &rng,
                                SearchStats *stats, PlayOut play_out)
{
    rules::Move moves[rules::kMaxMoves];
    const int n = legal_moves(s, moves);
    if (n <= 1)
        return n ? moves[0] : rules::Move{};
    double total[rules::kMaxMoves] = {};
    const auto view = view_of(s, seat);

    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::microseconds(budget_ms * 900);
    State imagined;
    int rounds = 0;
    while (rounds < min_rounds || clock::now() < deadline) {
        determinize(view, rng, imagined);
        for (int i = 0; i < n; ++i) {
            State line = imagined;
            play(line, moves[i]);
            total[i] += play_out(line);
        }
        ++rounds;
    }
    if (stats)
        stats->iterations = rounds * n;
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (total[i] > total[best])
            best = i;
    return moves[best];
}

} // namespace qz::robot
