// Two robot players against each other on the rules alone: N deals, each
// played twice with the seats swapped, so that both players hold each hand
// once. Prints the first player's share of hands won (a tie of 60 counts
// half) with its 95% interval, and its move times.
//
//   bench_robot_tournament [--game 0|1] [--deals N] [--a LEVEL] [--b LEVEL]
//                          [--move-ms MS] [--seed S]
//
// LEVEL: casuale, facile, medio, difficile (defaults: difficile against
// facile, 1000 deals, 100 ms per move, Briscola).

#include "games/rules/briscola_rules.h"
#include "games/rules/deal.h"
#include "robot/strategy.h"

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
using Clock = std::chrono::steady_clock;

struct Options {
    int game = 0;
    int deals = 1000;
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
    return argc % 2 == 1 && (o.game == 0 || o.game == 1) && o.deals > 0 && o.move_ms >= 0;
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
    robot::Level la, lb;
    if (!parse(argc, argv, o) || !robot::level_from_name(o.a, o.move_ms, la)
        || !robot::level_from_name(o.b, o.move_ms, lb)) {
        std::fprintf(stderr, "uso: bench_robot_tournament [--game 0|1] [--deals N] [--a LIVELLO] [--b LIVELLO] "
                             "[--move-ms MS] [--seed S]\n");
        return 2;
    }
    robot::BriscolaPlayer a(la, o.seed * 2 + 1), b(lb, o.seed * 2 + 2);
    rules::Random decks(o.seed);
    std::vector<double> move_ms;
    double won = 0;
    long points = 0;
    int hands = 0;
    const auto start = Clock::now();

    for (int d = 0; d < o.deals; ++d) {
        const rules::DeckOrder deck = rules::shuffled_deck(decks);
        for (int a_seat = 0; a_seat < 2; ++a_seat) {
            br::State s = br::deal(deck, 0, o.game);
            while (!br::hand_over(s)) {
                const int seat = br::to_move(s);
                rules::Move m;
                if (seat == a_seat) {
                    const auto t0 = Clock::now();
                    m = a.choose(s, seat);
                    move_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                } else {
                    m = b.choose(s, seat);
                }
                br::play(s, m);
            }
            const int mine = s.points[a_seat];
            won += mine > 60 ? 1.0 : mine == 60 ? 0.5 : 0.0;
            points += mine;
            ++hands;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double p = won / hands;
    const double half = 1.96 * std::sqrt(p * (1 - p) / hands);
    const double p50 = percentile(move_ms, 0.50);
    const double p99 = percentile(move_ms, 0.99);
    std::printf("| game | A | B | deals | hands | A wins | 95%% interval | A points/hand | A move p50 | A move p99 |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    std::printf("| %s | %s (%d ms) | %s | %d | %d | %.1f%% | %.1f%%..%.1f%% | %.1f | %.2f ms | %.2f ms |\n",
                o.game == 0 ? "Briscola" : "Briscola scoperta", o.a.c_str(), la.budget_ms, o.b.c_str(), o.deals,
                hands, 100 * p, 100 * std::max(0.0, p - half), 100 * std::min(1.0, p + half),
                double(points) / hands, p50, p99);
    std::printf("(%.1f s)\n", seconds);
    return 0;
}
