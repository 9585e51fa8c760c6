// Two robot players against each other on the rules alone: N deals, each
// played twice with the seats swapped, so that both players hold each hand
// once. Prints the first player's share of hands won (a tie, 60 in
// Briscola or equal points in the Scopa family, counts half) with its 95%
// interval, its points per hand and its move times.
//
//   bench_robot_tournament [--game 0..4] [--deals N] [--a LEVEL] [--b LEVEL]
//                          [--move-ms MS] [--seed S]
//
// Games: 0 Briscola, 1 Briscola scoperta, 2 Scopa, 3 Scopa scoperta,
// 4 Scopone. LEVEL: casuale, facile, medio, difficile (defaults: difficile
// against facile, 1000 deals, 100 ms per move, Briscola).

#include "games/rules/briscola_rules.h"
#include "games/rules/deal.h"
#include "games/rules/scopa_rules.h"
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
namespace sc = rules::scopa;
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
    return argc % 2 == 1 && o.game >= 0 && o.game <= 4 && o.deals > 0 && o.move_ms >= 0;
}

double percentile(std::vector<double> &v, double p)
{
    if (v.empty())
        return 0;
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k];
}

// One hand between A and B on `deck`, A in `a_seat`: A's share of the win
// and its points; A's move times go to `move_ms`.
struct Outcome {
    double won = 0;
    int points = 0;
};

Outcome briscola_hand(const rules::DeckOrder &deck, int game, int a_seat, robot::BriscolaPlayer &a,
                      robot::BriscolaPlayer &b, std::vector<double> &move_ms)
{
    br::State s = br::deal(deck, 0, game);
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
    return {mine > 60 ? 1.0 : mine == 60 ? 0.5 : 0.0, mine};
}

Outcome scopa_hand(const rules::DeckOrder &deck, int game, int a_seat, robot::ScopaPlayer &a, robot::ScopaPlayer &b,
                   std::vector<double> &move_ms)
{
    sc::State s = sc::deal(deck, 0, game);
    while (!sc::hand_over(s)) {
        const int seat = sc::to_move(s);
        rules::Move m;
        if (seat == a_seat) {
            const auto t0 = Clock::now();
            m = a.choose(s, seat);
            move_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        } else {
            m = b.choose(s, seat);
        }
        sc::play(s, m);
    }
    const rules::HandPoints p = sc::hand_points(s);
    const int mine = p.seat[a_seat], theirs = p.seat[1 - a_seat];
    return {mine > theirs ? 1.0 : mine == theirs ? 0.5 : 0.0, mine - theirs};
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
        std::fprintf(stderr, "uso: bench_robot_tournament [--game 0..4] [--deals N] [--a LIVELLO] [--b LIVELLO] "
                             "[--move-ms MS] [--seed S]\n");
        return 2;
    }
    robot::BriscolaPlayer ba(la, o.seed * 2 + 1), bb(lb, o.seed * 2 + 2);
    robot::ScopaPlayer sa(la, o.seed * 2 + 1), sb(lb, o.seed * 2 + 2);
    const bool scopa = o.game >= 2;
    rules::Random decks(o.seed);
    std::vector<double> move_ms;
    double won = 0;
    long points = 0;
    int hands = 0;
    const auto start = Clock::now();

    for (int d = 0; d < o.deals; ++d) {
        const rules::DeckOrder deck = rules::shuffled_deck(decks);
        for (int a_seat = 0; a_seat < 2; ++a_seat) {
            const Outcome r = scopa ? scopa_hand(deck, o.game, a_seat, sa, sb, move_ms)
                                    : briscola_hand(deck, o.game, a_seat, ba, bb, move_ms);
            won += r.won;
            points += r.points;
            ++hands;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double p = won / hands;
    const double half = 1.96 * std::sqrt(p * (1 - p) / hands);
    const double p50 = percentile(move_ms, 0.50);
    const double p99 = percentile(move_ms, 0.99);
    std::printf("| game | A | B | deals | hands | A wins | 95%% interval | %s | A move p50 | A move p99 |\n",
                scopa ? "A margin/hand" : "A points/hand");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    const char *row = scopa ? "| %s | %s (%d ms) | %s | %d | %d | %.1f%% | %.1f%%..%.1f%% | %+.2f | %.2f ms | %.2f ms |\n"
                            : "| %s | %s (%d ms) | %s | %d | %d | %.1f%% | %.1f%%..%.1f%% | %.1f | %.2f ms | %.2f ms |\n";
    std::printf(row,
                game_name(o.game), o.a.c_str(), la.budget_ms, o.b.c_str(), o.deals, hands, 100 * p,
                100 * std::max(0.0, p - half), 100 * std::min(1.0, p + half), double(points) / hands, p50, p99);
    std::printf("(%.1f s)\n", seconds);
    return 0;
}
