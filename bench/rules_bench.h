#pragma once
// Shared by the rules benchmarks: random whole hands on one core, rated per
// second of this process's own CPU time, so that other work on a shared
// machine does not count; the wall clock is shown beside.
#include "games/rules/game.h"
#include "games/rules/random.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace qz::bench {

struct Timer {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    std::clock_t cpu = std::clock();
};

inline void report(const char *what, long hands, const Timer &t, long checksum)
{
    const double cpu = double(std::clock() - t.cpu) / CLOCKS_PER_SEC;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t.wall).count();
    std::printf("%-52s %9.0f hands/s  (%ld hands, %.3f s CPU, %.3f s wall, check %ld)\n", what,
                double(hands) / cpu, hands, cpu, wall, checksum);
}

// Random legal moves to the end of the hand, by the rules the state's own
// namespace gives; `score` reads the result. `N`: room for the most legal
// moves the game can have (every slot of the list is set up per hand).
template <int N = rules::kMaxMoves, typename State, typename Score>
long random_playout(State &s, rules::Random &rng, Score score)
{
    rules::Move moves[N];
    while (!hand_over(s)) {
        const int n = legal_moves(s, moves);
        play(s, moves[rng.below(std::uint32_t(n))]);
    }
    return score(s);
}

} // namespace qz::bench
