// Random whole hands of Tressette and Traversone played by the rules alone,
// one core: how many a robot can imagine per second.
//
//   bench_tressette_rules [hands]        (default 1000000 per line)

#include "games/rules/deal.h"
#include "games/rules/tressette_rules.h"
#include "rules_bench.h"

#include <algorithm>
#include <cstdlib>

namespace {

using namespace qz::rules;
using qz::bench::report;
using qz::bench::Timer;

// Plays random legal cards to the end; returns the first seat's points.
long playout(tressette::State &s, Random &rng)
{
    return qz::bench::random_playout(s, rng, [](const tressette::State &e) { return tressette::hand_score(e).seat[0]; });
}

// The same without the move list: a random card of the legal set.
long playout_masks(tressette::State &s, Random &rng)
{
    while (!tressette::hand_over(s)) {
        Mask legal = tressette::legal_cards(s);
        for (int k = int(rng.below(std::uint32_t(count(legal)))); k > 0; --k)
            legal &= legal - 1;
        tressette::play(s, Move{CardCode(lowest(legal)), 0});
    }
    return tressette::hand_score(s).seat[0];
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
