// Robot players against a ladder of opponents on the rules alone, by
// duplicate deals: each deal is played twice with the seats swapped, so
// that both players hold each hand once and the luck of the cards cancels
// out. For every game and every opponent it prints the first player's
// share of hands won (a tie counts half; in Traversone the fewer penalty
// points win) and its points per hand, each with its 95% interval taken
// over the pairs, and its move times.
//
// The pairs are shared out over `--threads` threads (both cores by
// default). Each pair's deck and each player's generator come from the seed
// and the pair's number alone, so a run repeats whatever the threads do;
// players with a time per move (the searches) still see as many imagined
// deals as fit in their time.
//
// With --matches N it plays whole matches instead (robot_match.h), one
// thread: N sequences of decks, each played twice with the seats swapped,
// and prints the share of matches won with its (Wilson) interval, then the
// hand figures.
//
//   bench_robot_tournament [--game G[,G...]|all] [--deals N | --matches N]
//                          [--a LEVEL] [--b LEVEL[,LEVEL...]] [--move-ms MS]
//                          [--seed S] [--threads T]
//
// Games: 0 Briscola, 1 Briscola scoperta, 2 Scopa, 3 Scopa scoperta,
// 4 Scopone, 5 Tressette, 6 Traversone. LEVEL: the robot's casuale,
// facile, medio, difficile, and the yardsticks esperto (rule-based play of
// the family) and pimc (perfect-information Monte Carlo with the time per
// move of difficile). Defaults: difficile against facile, Briscola, 1000
// deals, 100 ms per move, two threads. The time shown after A's name is
// --move-ms: difficile and pimc search that long, medio a quarter of it.

#include "games/rules/briscola_rules.h"
#include "games/rules/deal.h"
#include "games/rules/scopa_rules.h"
#include "games/rules/tressette_rules.h"
#include "robot/expert.h"
#include "robot/pimc.h"
#include "robot/strategy.h"
#include "robot/tressette_strategy.h"
#include "robot_match.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qz;
namespace br = rules::briscola;
namespace sc = rules::scopa;
namespace tr = rules::tressette;
using Clock = std::chrono::steady_clock;

struct Options {
    std::vector<int> games{0};
    int deals = 1000;
    int matches = 0; // 0: duplicate hands
    std::string a = "difficile";
    std::vector<std::string> b{"facile"};
    int move_ms = 100;
    std::uint64_t seed = 20260101;
    int threads = 2;
};


// Any player of the ladder, for any family: the robot at a level, the
// expert or PIMC.
class Player {
public:
    enum class Kind { Robot, Expert, Pimc };

    static bool known(const std::string &name)
    {
        robot::Level l;
        return name == "esperto" || name == "pimc" || robot::level_from_name(name, 0, l);
    }

    Player(const std::string &name, int move_ms, std::uint64_t seed)
        : m_kind(name == "esperto" ? Kind::Expert : name == "pimc" ? Kind::Pimc : Kind::Robot),
          m_level(level(name, move_ms)), m_briscola(m_level, seed), m_scopa(m_level, seed), m_tressette(m_level, seed),
          m_pimc(move_ms, seed)
    {
    }

    rules::Move choose(const br::State &s, int seat)
    {
        return m_kind == Kind::Expert ? robot::expert_briscola(s, seat)
               : m_kind == Kind::Pimc ? m_pimc.choose(s, seat)
                                      : m_briscola.choose(s, seat);
    }
    rules::Move choose(const sc::State &s, int seat)
    {
        return m_kind == Kind::Expert ? robot::expert_scopa(s, seat)
               : m_kind == Kind::Pimc ? m_pimc.choose(s, seat)
                                      : m_scopa.choose(s, seat);
    }
    rules::Move choose(const tr::State &s, int seat)
    {
        return m_kind == Kind::Expert ? robot::expert_tressette(s, seat)
               : m_kind == Kind::Pimc ? m_pimc.choose(s, seat)
                                      : m_tressette.choose(s, seat);
    }

private:
    static robot::Level level(const std::string &name, int move_ms)
    {
        robot::Level l;
        if (!robot::level_from_name(name, move_ms, l))
            l = {robot::PlayerKind::Search, move_ms};
        return l;
    }

    Kind m_kind;
    robot::Level m_level;
    robot::BriscolaPlayer m_briscola;
    robot::ScopaPlayer m_scopa;
    robot::TressettePlayer m_tressette;
    robot::PimcPlayer m_pimc;
};

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const char *k = argv[i];
        const char *v = argv[i + 1];
        if (!std::strcmp(k, "--game")) {
            o.games.clear();
            if (!std::strcmp(v, "all"))
                o.games = {0, 1, 2, 3, 4, 5, 6};
            else
                for (const std::string &g : bench::split(v))
                    o.games.push_back(std::atoi(g.c_str()));
        } else if (!std::strcmp(k, "--deals")) {
            o.deals = std::atoi(v);
        } else if (!std::strcmp(k, "--matches")) {
            o.matches = std::atoi(v);
        } else if (!std::strcmp(k, "--a")) {
            o.a = v;
        } else if (!std::strcmp(k, "--b")) {
            o.b = bench::split(v);
        } else if (!std::strcmp(k, "--move-ms")) {
            o.move_ms = std::atoi(v);
        } else if (!std::strcmp(k, "--seed")) {
            o.seed = std::strtoull(v, nullptr, 10);
        } else if (!std::strcmp(k, "--threads")) {
            o.threads = std::atoi(v);
        } else {
            return false;
        }
    }
    bool ok = argc % 2 == 1 && o.deals > 0 && o.matches >= 0 && o.move_ms >= 0 && o.threads >= 1 && o.threads <= 64
              && Player::known(o.a) && !o.games.empty();
    for (int g : o.games)
        ok = ok && g >= 0 && g <= 6;
    for (const std::string &b : o.b)
        ok = ok && Player::known(b);
    return ok;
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
    static constexpr const char *names[] = {"Briscola", "Briscola scoperta", "Scopa", "Scopa scoperta",
                                            "Scopone", "Tressette", "Traversone"};
    return names[game];
}

// One hand of `game` on `deck`, A in `a_seat`: its points by seat (card
// points in Briscola, the hand's points, penalties in Traversone).
rules::HandPoints play_one(int game, const rules::DeckOrder &deck, int leader, int a_seat, Player &a, Player &b,
                           std::vector<double> &move_ms)
{
    if (game <= 1)
        return br::hand_points(bench::play_hand(br::deal(deck, leader, game), a_seat, a, b, move_ms));
    if (game <= 4)
        return sc::hand_points(bench::play_hand(sc::deal(deck, leader, game), a_seat, a, b, move_ms));
    return tr::hand_score(bench::play_hand(tr::deal(deck, leader, game), a_seat, a, b, move_ms));
}

// What A made on one pair of hands, each half of it.
struct Pair {
    double won = 0;    // 0..1: hands won over the two, a tie half
    double points = 0; // A's points (margin in the Scopa family) a hand
};

// The mean of `v` and the half width of its 95% interval.
void mean_interval(const std::vector<double> &v, double &mean, double &half)
{
    const double n = double(v.size());
    mean = 0;
    for (double x : v)
        mean += x;
    mean /= n;
    double var = 0;
    for (double x : v)
        var += (x - mean) * (x - mean);
    var = n > 1 ? var / (n - 1) : 0;
    half = 1.96 * std::sqrt(var / n);
}

// Plays the `deals` duplicate pairs of `game`, A against B, over `threads`
// threads; every pair's deck and players come from the seed and its number.
void duplicate_run(const Options &o, int game, const std::string &b_name)
{
    const bool margin = game >= 2 && game <= 4;
    const bool lower_wins = game == 6;
    std::vector<Pair> pairs(size_t(o.deals));
    std::vector<std::vector<double>> times(size_t(o.threads));
    std::atomic<int> next{0};
    const auto start = Clock::now();
    auto work = [&](int t) {
        for (int d = next++; d < o.deals; d = next++) {
            rules::Random decks(o.seed * 1000003u + std::uint64_t(d) * 7919u + std::uint64_t(game));
            const rules::DeckOrder deck = rules::shuffled_deck(decks);
            Pair &p = pairs[size_t(d)];
            for (int a_seat = 0; a_seat < 2; ++a_seat) {
                Player a(o.a, o.move_ms, decks.next()), b(b_name, o.move_ms, decks.next());
                const rules::HandPoints hp = play_one(game, deck, 0, a_seat, a, b, times[size_t(t)]);
                const int mine = hp.seat[a_seat], theirs = hp.seat[1 - a_seat];
                p.won += 0.5 * (mine == theirs ? 0.5 : (mine > theirs) != lower_wins ? 1.0 : 0.0);
                p.points += 0.5 * (margin ? mine - theirs : mine);
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < o.threads; ++t)
        pool.emplace_back(work, t);
    work(0);
    for (std::thread &th : pool)
        th.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<double> won, points, move_ms;
    for (const Pair &p : pairs) {
        won.push_back(p.won);
        points.push_back(p.points);
    }
    for (const auto &t : times)
        move_ms.insert(move_ms.end(), t.begin(), t.end());
    double w = 0, wh = 0, pt = 0, ph = 0;
    mean_interval(won, w, wh);
    mean_interval(points, pt, ph);
    const double p50 = percentile(move_ms, 0.50);
    const double p99 = percentile(move_ms, 0.99);
    std::printf("| %s | %s (%d ms) | %s | %d | %.1f%% | %.1f%%..%.1f%% | %+.2f ± %.2f | %.2f ms | %.2f ms | %.0f s |\n",
                game_name(game), o.a.c_str(), o.move_ms, b_name.c_str(), o.deals, 100 * w, 100 * std::max(0.0, w - wh),
                100 * std::min(1.0, w + wh), pt, ph, p50, p99, seconds);
    std::fflush(stdout);
}

void match_run(const Options &o, int game, const std::string &b_name)
{
    const bool margin = game >= 2 && game <= 4;
    Player a(o.a, o.move_ms, o.seed * 2 + 1), b(b_name, o.move_ms, o.seed * 2 + 2);
    rules::Random decks(o.seed);
    std::vector<double> move_ms;
    bench::RobotScore score;
    const auto start = Clock::now();
    for (int m = 0; m < o.matches; ++m) {
        const std::uint64_t deck_seed = decks.next();
        for (int a_seat = 0; a_seat < 2; ++a_seat)
            bench::play_match(
                game, deck_seed, a_seat, margin,
                [&](const rules::DeckOrder &deck, int leader) { return play_one(game, deck, leader, a_seat, a, b, move_ms); },
                score);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double pm = score.matches_won / score.matches;
    double low = 0, high = 1;
    bench::wilson_interval(pm, score.matches, low, high);
    std::printf("| %s | %s (%d ms) | %s | %d | %.1f%% | %.1f%%..%.1f%% | %d | %.1f%% | %+.2f | %.2f ms | %.2f ms | %.0f s |\n",
                game_name(game), o.a.c_str(), o.move_ms, b_name.c_str(), score.matches, 100 * pm, 100 * low, 100 * high,
                score.hands, 100 * score.hands_won / score.hands, double(score.points) / score.hands,
                percentile(move_ms, 0.5), percentile(move_ms, 0.99), seconds);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "uso: bench_robot_tournament [--game G[,G...]|all] [--deals N | --matches N] [--a LIVELLO] "
                             "[--b LIVELLO[,LIVELLO...]] [--move-ms MS] [--seed S] [--threads T]\n"
                             "LIVELLO: casuale, facile, medio, difficile, esperto, pimc\n");
        return 2;
    }
    if (o.matches > 0) {
        std::printf("| game | A | B | matches | A wins | 95%% interval | hands | A hand wins | A points/hand | A move p50 "
                    "| A move p99 | time |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    } else {
        std::printf("| game | A | B | pairs | A hands won | 95%% interval | A points/hand (margin in Scopa) | A move p50 "
                    "| A move p99 | time |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    }
    for (int game : o.games)
        for (const std::string &b : o.b) {
            if (o.matches > 0)
                match_run(o, game, b);
            else
                duplicate_run(o, game, b);
        }
    return 0;
}
