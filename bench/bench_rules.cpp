// Random whole hands of Briscola played by the rules alone, one core: how
// many a robot can imagine per second.
//
//   bench_rules [hands]        (default 1000000 per line)

#include "games/rules/briscola_rules.h"
#include "games/rules/deal.h"
#include "rules_bench.h"

#include <algorithm>
#include <cstdlib>

namespace {

using namespace qz::rules;
using qz::bench::report;
using qz::bench::Timer;

// Plays random legal moves to the end; returns the first seat's points.
long playout(briscola::State &s, Random &rng)
{
    return qz::bench::random_playout(s, rng, [](const briscola::State &e) { return briscola::hand_points(e).seat[0]; });
}

} // namespace

int main(int argc, char **argv)
{
    const long hands = argc > 1 ? std::max(1L, std::atol(argv[1])) : 1000000L;
    Random rng(20260101);

    {
        long sum = 0;
        const Timer t;
        for (long h = 0; h < hands; ++h) {
            briscola::State s = briscola::deal(shuffled_deck(rng), int(h & 1), 0);
            sum += playout(s, rng);
        }
        report("briscola: random deck, random whole hand", hands, t, sum);
    }
    {
        long sum = 0;
        const Timer t;
        for (long h = 0; h < hands; ++h) {
            briscola::State s = briscola::deal(deal_order(h % 86400, 2), int(h & 1), 0);
            sum += playout(s, rng);
        }
        report("briscola: deck from a seed, random whole hand", hands, t, sum);
    }
    {
        // A robot's search: one seat's view after the fifth trick, imagined
        // deals filled in and played out.
        briscola::State real = briscola::deal(deal_order(45296, 2), 0, 0);
        Move moves[kMaxMoves];
        for (int i = 0; i < 10; ++i)
            briscola::play(real, moves[rng.below(std::uint32_t(briscola::legal_moves(real, moves)))]);
        const briscola::View v = briscola::view_of(real, briscola::to_move(real));
        long sum = 0;
        const Timer t;
        for (long h = 0; h < hands; ++h) {
            briscola::State s;
            briscola::determinize(v, rng, s);
            sum += playout(s, rng);
        }
        report("briscola: imagined deal from a view + playout", hands, t, sum);
    }
    return 0;
}
