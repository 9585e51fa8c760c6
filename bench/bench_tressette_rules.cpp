// Random whole hands of Tressette and Traversone played by the rules alone,
// one core: how many a robot can imagine per second. Rates are per second
// of this process's own CPU time; the wall clock is shown beside.
//
//   bench_tressette_rules [hands]        (default 1000000 per line)

#include "games/rules/deal.h"
#include "games/rules/tressette_rules.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

using namespace qz::rules;
using Clock = std::chrono::steady_clock;

struct Timer {
    Clock::time_point wall = Clock::now();
    std::clock_t cpu = std::clock();
};

// Plays random legal cards to the end; returns the first seat's points.
int playout(tressette::State &s, Random &rng)
{
    Move moves[kMaxMoves];
    while (!tressette::hand_over(s)) {
        const int n = tressette::legal_moves(s, moves);
        tressette::play(s, moves[rng.below(std::uint32_t(n))]);
    }
    return tressette::hand_score(s).seat[0];
}

// The same without the move list: a random card of the legal set.
int playout_masks(tressette::State &s, Random &rng)
{
    while (!tressette::hand_over(s)) {
        Mask legal = tressette::legal_cards(s);
        for (int k = int(rng.below(std::uint32_t(count(legal)))); k > 0; --k)
            legal &= legal - 1;
        tressette::play(s, Move{CardCode(lowest(legal)), 0});
    }
    return tressette::hand_score(s).seat[0];
}

void report(const char *what, long hands, const Timer &t, long checksum)
{
    const double cpu = double(std::clock() - t.cpu) / CLOCKS_PER_SEC;
    const double wall = std::chrono::duration<double>(Clock::now() - t.wall).count();
    std::printf("%-52s %9.0f hands/s  (%ld hands, %.3f s CPU, %.3f s wall, check %ld)\n", what,
                double(hands) / cpu, hands, cpu, wall, checksum);
}

} // namespace

int main(int argc, char **argv)
{
    const long hands = argc > 1 ? std::max(1L, std::atol(argv[1])) : 1000000L;
    Random rng(20260105);

    {
        long sum = 0;
        const Timer t;
        for (long h = 0; h < hands; ++h) {
            tressette::State s = tressette::deal(shuffled_deck(rng), int(h & 1), 5);
            sum += playout(s, rng);
        }
        report("tressette: random deck, random whole hand", hands, t, sum);
    }
    {
        long sum = 0;
        const Timer t;
        for (long h = 0; h < hands; ++h) {
            tressette::State s = tressette::deal(shuffled_deck(rng), int(h & 1), 6);
            sum += playout_masks(s, rng);
        }
        report("traversone: random deck, whole hand by legal masks", hands, t, sum);
    }
    {
        long sum = 0;
        const Timer t;
        for (long h = 0; h < hands; ++h) {
            tressette::State s = tressette::deal(tressette::deck_for(h % 86400), int(h & 1), 5);
            sum += playout(s, rng);
        }
        report("tressette: sorted deck from a seed, random whole hand", hands, t, sum);
    }
    {
        // A robot's search: one seat's view after the fifth trick, imagined
        // deals filled in and played out.
        tressette::State real = tressette::deal(tressette::deck_for(45296), 0, 5);
        Move moves[kMaxMoves];
        for (int i = 0; i < 10; ++i)
            tressette::play(real, moves[rng.below(std::uint32_t(tressette::legal_moves(real, moves)))]);
        const tressette::View v = tressette::view_of(real, tressette::to_move(real));
        long sum = 0;
        const Timer t;
        for (long h = 0; h < hands; ++h) {
            tressette::State s;
            tressette::determinize(v, rng, s);
            sum += playout(s, rng);
        }
        report("tressette: imagined deal from a view + playout", hands, t, sum);
    }
    return 0;
}
