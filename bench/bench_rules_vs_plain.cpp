// The rules library against plain hand-written playout loops
// (plain_playouts.h), side by side in one run: random legal plays to the end
// of a hand on the same decks, Briscola, Scopa and Tressette, one core.
// Each side runs three times, interleaved, and the best rate counts, so
// that a burst of other work on a shared machine hurts neither side alone.
//
//   bench_rules_vs_plain [hands]        (default 400000 per run and side)

#include "games/rules/briscola_rules.h"
#include "games/rules/deal.h"
#include "games/rules/scopa_rules.h"
#include "games/rules/tressette_rules.h"
#include "plain_playouts.h"
#include "rules_bench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

using namespace qz;
using rules::DeckOrder;
using rules::Random;

// Hands per CPU second of `run(deck, leader, rng)` over `hands` hands.
template <class Run> double rate(const std::vector<DeckOrder> &decks, long hands, Run run, long &check)
{
    Random rng(20260107);
    check = 0;
    const std::clock_t t0 = std::clock();
    for (long h = 0; h < hands; ++h)
        check += run(decks[size_t(h) % decks.size()], int(h & 1), rng);
    return double(hands) / (double(std::clock() - t0) / CLOCKS_PER_SEC);
}

template <class Lib, class Plain>
void compare(const char *game, const std::vector<DeckOrder> &decks, long hands, Lib lib, Plain plain)
{
    double best_lib = 0, best_plain = 0;
    long check_lib = 0, check_plain = 0;
    for (int round = 0; round < 3; ++round) {
        best_lib = std::max(best_lib, rate(decks, hands, lib, check_lib));
        best_plain = std::max(best_plain, rate(decks, hands, plain, check_plain));
    }
    // The checks are the first seat's points: the same game played at
    // random gives about the same mean on both sides.
    std::printf("| %-10s | %12.0f | %12.0f | %5.2fx | %6.2f | %6.2f |\n", game, best_lib, best_plain,
                best_lib / best_plain, double(check_lib) / double(hands), double(check_plain) / double(hands));
}

} // namespace

int main(int argc, char **argv)
{
    const long hands = argc > 1 ? std::max(1L, std::atol(argv[1])) : 400000L;
    // The same decks for both sides, made before the clocks start.
    std::vector<DeckOrder> decks, sorted;
    Random deck_rng(20260106);
    for (int i = 0; i < 4096; ++i) {
        decks.push_back(rules::shuffled_deck(deck_rng));
        DeckOrder d = decks.back();
        rules::sort_hands(d, [](int a, int b) { return rules::tressette::hand_before(a, b); });
        sorted.push_back(d);
    }
    std::printf("| game       | library hands/s | plain hands/s | ratio | library mean | plain mean |\n");
    std::printf("|---|---|---|---|---|---|\n");
    compare(
        "Briscola", decks, hands,
        [](const DeckOrder &d, int leader, Random &rng) -> long {
            rules::briscola::State s = rules::briscola::deal(d, leader, 0);
            return bench::random_playout<rules::briscola::kMostMoves>(s, rng, [](const rules::briscola::State &e) { return e.points[0]; });
        },
        [](const DeckOrder &d, int leader, Random &rng) -> long { return bench::plain::briscola(d, leader, rng); });
    compare(
        "Scopa", decks, hands / 4,
        [](const DeckOrder &d, int leader, Random &rng) -> long {
            rules::scopa::State s = rules::scopa::deal(d, leader, 2);
            return bench::random_playout(s, rng,
                                         [](const rules::scopa::State &e) { return rules::scopa::hand_points(e).seat[0]; });
        },
        [](const DeckOrder &d, int leader, Random &rng) -> long { return bench::plain::scopa(d, leader, rng); });
    compare(
        "Tressette", sorted, hands,
        [](const DeckOrder &d, int leader, Random &rng) -> long {
            rules::tressette::State s = rules::tressette::deal(d, leader, 5);
            return bench::random_playout<rules::tressette::kMostMoves>(
                s, rng, [](const rules::tressette::State &e) { return rules::tressette::hand_score(e).seat[0]; });
        },
        [](const DeckOrder &d, int leader, Random &rng) -> long { return bench::plain::tressette(d, leader, rng); });
    return 0;
}
