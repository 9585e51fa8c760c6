// Random legal whole hands of Scopa and Scopone from the deal, one core:
// how many a robot can imagine per second.
//
//   bench_scopa_rules [hands]        (default 300000 per game)

#include "games/rules/scopa_rules.h"
#include "rules_bench.h"

#include <algorithm>
#include <cstdlib>

using namespace qz::rules;

int main(int argc, char **argv)
{
    const long hands = argc > 1 ? std::max(1L, std::atol(argv[1])) : 300000L;
    Random rng(20260103);
    const struct {
        int code;
        const char *what;
    } games[] = {{2, "scopa: deck from a seed, random whole hand"},
                 {3, "scopa scoperta: deck from a seed, random whole hand"},
                 {4, "scopone: sorted deck from a seed, random whole hand"}};
    for (const auto &g : games) {
        long sum = 0;
        const qz::bench::Timer t;
        for (long h = 0; h < hands; ++h) {
            scopa::State s = scopa::deal(scopa::deck_for(h % 86400, g.code), int(h & 1), g.code);
            sum += qz::bench::random_playout(s, rng, [](const scopa::State &e) { return scopa::hand_points(e).seat[0]; });
        }
        qz::bench::report(g.what, hands, t, sum);
    }
    return 0;
}
