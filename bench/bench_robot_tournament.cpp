// Two robot players against each other on the rules alone: N deals, each
// played twice with the seats swapped, so that both players hold each hand
// once. Prints the first player's share of hands won (a tie, 60 in
// Briscola or equal points in the Scopa family, counts half) with its 95%
// interval, its points per hand and its move times.
//
// With --matches N it plays whole matches instead (robot_match.h): N
// sequences of decks, each played twice with the seats swapped, and prints
// the share of matches won with its (Wilson) interval, then the hand
// figures.
//
//   bench_robot_tournament [--game 0..4] [--deals N | --matches N] [--a LEVEL]
//                          [--b LEVEL] [--move-ms MS] [--seed S]
//
// Games: 0 Briscola, 1 Briscola scoperta, 2 Scopa, 3 Scopa scoperta,
// 4 Scopone. LEVEL: casuale, facile, medio, difficile (defaults: difficile
// against facile, 1000 deals, 100 ms per move, Briscola).

#include "games/rules/briscola_rules.h"
#include "games/rules/deal.h"
#include "games/rules/scopa_rules.h"
#include "robot/strategy.h"
#include "robot_match.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace qz;
namespace br = rules::briscola;
namespace sc = rules::scopa;
using Clock = std::chrono::steady_clock;

struct Options {
    int game = 0;
    int deals = 1000;
    int matches = 0; // 0: hands alone
    std::string a = "difficile";
    std::string b = "facile";
    int move_ms = 100;
    std::uint64_t seed = 20260101;
};

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const char *k = argv[i];
        const char *v = argv[i + 1];
        if (!std::strcmp(k, "--game"))
            o.game = std::atoi(v);
        else if (!std::strcmp(k, "--deals"))
            o.deals = std::atoi(v);
        else if (!std::strcmp(k, "--matches"))
            o.matches = std::atoi(v);
        else if (!std::strcmp(k, "--a"))
            o.a = v;
        else if (!std::strcmp(k, "--b"))
            o.b = v;
        else if (!std::strcmp(k, "--move-ms"))
            o.move_ms = std::atoi(v);
        else if (!std::strcmp(k, "--seed"))
            o.seed = std::strtoull(v, nullptr, 10);
        else
            return false;
    }
    return argc % 2 == 1 && o.game >= 0 && o.game <= 4 && o.deals > 0 && o.matches >= 0 && o.move_ms >= 0;
}

double percentile(std::vector<double> &v, double p)
{
    if (v.empty())
        return 0;
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k];
}

const char *game_name(int game)
{
    static constexpr const char *names[] = {"Briscola", "Briscola scoperta", "Scopa", "Scopa scoperta", "Scopone"};
    return names[game];
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    robot::Level la, lb;
    if (!parse(argc, argv, o) || !robot::level_from_name(o.a, o.move_ms, la)
        || !robot::level_from_name(o.b, o.move_ms, lb)) {
        std::fprintf(stderr, "uso: bench_robot_tournament [--game 0..4] [--deals N | --matches N] [--a LIVELLO] "
                             "[--b LIVELLO] "
                             "[--move-ms MS] [--seed S]\n");
        return 2;
    }
    robot::BriscolaPlayer ba(la, o.seed * 2 + 1), bb(lb, o.seed * 2 + 2);
    robot::ScopaPlayer sa(la, o.seed * 2 + 1), sb(lb, o.seed * 2 + 2);
    const bool scopa = o.game >= 2;
    rules::Random decks(o.seed);
    std::vector<double> move_ms;
    bench::RobotScore score;
    const auto start = Clock::now();
    auto hand = [&](const rules::DeckOrder &deck, int leader, int a_seat) {
        return scopa ? sc::hand_points(bench::play_hand(sc::deal(deck, leader, o.game), a_seat, sa, sb, move_ms))
                     : br::hand_points(bench::play_hand(br::deal(deck, leader, o.game), a_seat, ba, bb, move_ms));
    };

    if (o.matches > 0) {
        for (int m = 0; m < o.matches; ++m) {
            const std::uint64_t deck_seed = decks.next();
            for (int a_seat = 0; a_seat < 2; ++a_seat)
                bench::play_match(
                    o.game, deck_seed, a_seat, scopa,
                    [&](const rules::DeckOrder &deck, int leader) { return hand(deck, leader, a_seat); }, score);
        }
    } else {
        for (int d = 0; d < o.deals; ++d) {
            const rules::DeckOrder deck = rules::shuffled_deck(decks);
            for (int a_seat = 0; a_seat < 2; ++a_seat)
                bench::add_hand(o.game, hand(deck, 0, a_seat), a_seat, scopa, score);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double p = score.hands_won / score.hands;
    const double half = bench::half_interval(p, score.hands);
    const double p50 = percentile(move_ms, 0.50);
    const double p99 = percentile(move_ms, 0.99);
    const char *per_hand = scopa ? "A margin/hand" : "A points/hand";
    if (o.matches > 0) {
        const double pm = score.matches_won / score.matches;
        double low = 0, high = 1;
        bench::wilson_interval(pm, score.matches, low, high);
        std::printf("| game | A | B | matches | A wins | 95%% interval | hands | A hand wins | %s | A move p50 | A move p99 |\n",
                    per_hand);
        std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
        std::printf("| %s | %s (%d ms) | %s | %d | %.1f%% | %.1f%%..%.1f%% | %d | %.1f%% | ", game_name(o.game),
                    o.a.c_str(), la.budget_ms, o.b.c_str(), score.matches, 100 * pm, 100 * low, 100 * high,
                    score.hands, 100 * p);
    } else {
        std::printf("| game | A | B | deals | hands | A wins | 95%% interval | %s | A move p50 | A move p99 |\n",
                    per_hand);
        std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
        std::printf("| %s | %s (%d ms) | %s | %d | %d | %.1f%% | %.1f%%..%.1f%% | ", game_name(o.game), o.a.c_str(),
                    la.budget_ms, o.b.c_str(), o.deals, score.hands, 100 * p, 100 * std::max(0.0, p - half),
                    100 * std::min(1.0, p + half));
    }
    if (scopa)
        std::printf("%+.2f", double(score.points) / score.hands);
    else
        std::printf("%.1f", double(score.points) / score.hands);
    std::printf(" | %.2f ms | %.2f ms |\n", p50, p99);
    std::printf("(%.1f s)\n", seconds);
    return 0;
}
