// Robot players of Tressette and Traversone against each other on the rules
// alone: N deals, each played twice with the seats swapped, so that both
// players hold each hand once. For every game and every opponent it prints
// the first player's share of hands won (more points in Tressette, fewer
// penalty points in Traversone; 11 in a hand, so never a tie) with its 95%
// interval, its points a hand and its move times.
//
// With --matches N it plays whole matches instead (robot_match.h): N
// sequences of decks, each played twice with the seats swapped, and prints
// the share of matches won with its (Wilson) interval, then the hand
// figures.
//
//   bench_robot_tressette [--game 5|6|both] [--deals N | --matches N] [--a LEVEL]
//                         [--b LEVEL[,LEVEL...]] [--move-ms MS] [--seed S]
//
// LEVEL: casuale, facile, medio, difficile (defaults: difficile against
// facile and casuale, both games, 500 deals, 100 ms per move).

#include "games/rules/deal.h"
#include "games/rules/tressette_rules.h"
#include "robot/tressette_strategy.h"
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
namespace tr = rules::tressette;
using Clock = std::chrono::steady_clock;

struct Options {
    std::vector<int> games{5, 6};
    int deals = 500;
    int matches = 0; // 0: hands alone
    std::string a = "difficile";
    std::vector<std::string> b{"facile", "casuale"};
    int move_ms = 100;
    std::uint64_t seed = 20260101;
};


bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const char *k = argv[i];
        const char *v = argv[i + 1];
        if (!std::strcmp(k, "--game"))
            o.games = !std::strcmp(v, "both") ? std::vector<int>{5, 6} : std::vector<int>{std::atoi(v)};
        else if (!std::strcmp(k, "--deals"))
            o.deals = std::atoi(v);
        else if (!std::strcmp(k, "--matches"))
            o.matches = std::atoi(v);
        else if (!std::strcmp(k, "--a"))
            o.a = v;
        else if (!std::strcmp(k, "--b"))
            o.b = bench::split(v);
        else if (!std::strcmp(k, "--move-ms"))
            o.move_ms = std::atoi(v);
        else if (!std::strcmp(k, "--seed"))
            o.seed = std::strtoull(v, nullptr, 10);
        else
            return false;
    }
    for (int g : o.games)
        if (g != 5 && g != 6)
            return false;
    return argc % 2 == 1 && o.deals > 0 && o.matches >= 0 && o.move_ms >= 0;
}

double percentile(std::vector<double> &v, double p)
{
    if (v.empty())
        return 0;
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k];
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    robot::Level la;
    bool ok = parse(argc, argv, o) && robot::level_from_name(o.a, o.move_ms, la);
    std::vector<robot::Level> lbs;
    for (const std::string &name : o.b) {
        robot::Level lb;
        ok = ok && robot::level_from_name(name, o.move_ms, lb);
        lbs.push_back(lb);
    }
    if (!ok) {
        std::fprintf(stderr, "uso: bench_robot_tressette [--game 5|6|both] [--deals N | --matches N] [--a LIVELLO] "
                             "[--b LIVELLO[,LIVELLO...]] [--move-ms MS] [--seed S]\n");
        return 2;
    }
    if (o.matches > 0) {
        std::printf("| game | A | B | matches | A wins | 95%% interval | hands | A hand wins | A points/hand | A move p50 "
                    "| A move p99 |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    } else {
        std::printf(
            "| game | A | B | deals | hands | A wins | 95%% interval | A points/hand | A move p50 | A move p99 |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    }
    const auto start = Clock::now();
    for (int game : o.games) {
        for (size_t bi = 0; bi < lbs.size(); ++bi) {
            robot::TressettePlayer a(la, o.seed * 2 + 1), b(lbs[bi], o.seed * 2 + 2);
            rules::Random decks(o.seed); // the same deals for every pairing
            std::vector<double> move_ms;
            bench::RobotScore score;
            auto hand = [&](const rules::DeckOrder &deck, int leader, int a_seat) {
                return tr::hand_score(bench::play_hand(tr::deal(deck, leader, game), a_seat, a, b, move_ms));
            };
            if (o.matches > 0) {
                for (int mi = 0; mi < o.matches; ++mi) {
                    const std::uint64_t deck_seed = decks.next();
                    for (int a_seat = 0; a_seat < 2; ++a_seat)
                        bench::play_match(
                            game, deck_seed, a_seat, false,
                            [&](const rules::DeckOrder &deck, int leader) { return hand(deck, leader, a_seat); },
                            score);
                }
            } else {
                for (int d = 0; d < o.deals; ++d) {
                    const rules::DeckOrder deck = rules::shuffled_deck(decks);
                    for (int a_seat = 0; a_seat < 2; ++a_seat)
                        bench::add_hand(game, hand(deck, 0, a_seat), a_seat, false, score);
                }
            }
            const double p = score.hands_won / score.hands;
            const double half = bench::half_interval(p, score.hands);
            const double p50 = percentile(move_ms, 0.50);
            const double p99 = percentile(move_ms, 0.99);
            const char *name = game == 5 ? "Tressette" : "Traversone";
            if (o.matches > 0) {
                const double pm = score.matches_won / score.matches;
                double low = 0, high = 1;
                bench::wilson_interval(pm, score.matches, low, high);
                std::printf("| %s | %s (%d ms) | %s | %d | %.1f%% | %.1f%%..%.1f%% | %d | %.1f%% | %.2f | %.2f ms | "
                            "%.2f ms |\n",
                            name, o.a.c_str(), la.budget_ms, o.b[bi].c_str(), score.matches, 100 * pm,
                            100 * low, 100 * high, score.hands, 100 * p,
                            double(score.points) / score.hands, p50, p99);
            } else {
                std::printf("| %s | %s (%d ms) | %s | %d | %d | %.1f%% | %.1f%%..%.1f%% | %.2f | %.2f ms | %.2f ms |\n",
                            name, o.a.c_str(), la.budget_ms, o.b[bi].c_str(), o.deals, score.hands, 100 * p,
                            100 * std::max(0.0, p - half), 100 * std::min(1.0, p + half),
                            double(score.points) / score.hands, p50, p99);
            }
            std::fflush(stdout);
        }
    }
    std::printf("(%.1f s)\n", std::chrono::duration<double>(Clock::now() - start).count());
    return 0;
}
