// How short a real match can be, for the directory's rules on rated
// matches: robot players play N whole matches of every game on the rules
// alone (robot_match.h) and the shortest ones, in hands and in plays of
// each side, are turned into time with the pacing every real match has:
//
// - the robot waits `--pace-ms` (its default, 1200 ms) before each of its plays;
// - the program pauses 500 ms after every trick (Briscola, Tressette,
//   Traversone: each play of the hand's second card closes one);
// - a person needs at least `--click-ms` (300 ms) to pick and click a card.
//
// Printed per game: hands and plays per side of the shortest match and of
// the 1st percentile, and the seconds of the shortest match program
// against robot and person against person.
//
//   bench_match_length [--matches N] [--level LEVEL] [--pace-ms MS] [--click-ms MS] [--seed S]

#include "games/rules/briscola_rules.h"
#include "games/rules/deal.h"
#include "games/rules/scopa_rules.h"
#include "games/rules/tressette_rules.h"
#include "robot/strategy.h"
#include "robot/tressette_strategy.h"
#include "robot_match.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace qz;

struct Options {
    int matches = 2000;
    std::string level = "facile";
    int pace_ms = 1200;
    int click_ms = 300;
    std::uint64_t seed = 20261214;
};

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const char *k = argv[i];
        const char *v = argv[i + 1];
        if (!std::strcmp(k, "--matches"))
            o.matches = std::atoi(v);
        else if (!std::strcmp(k, "--level"))
            o.level = v;
        else if (!std::strcmp(k, "--pace-ms"))
            o.pace_ms = std::atoi(v);
        else if (!std::strcmp(k, "--click-ms"))
            o.click_ms = std::atoi(v);
        else if (!std::strcmp(k, "--seed"))
            o.seed = std::strtoull(v, nullptr, 10);
        else
            return false;
    }
    return argc % 2 == 1 && o.matches > 0 && o.pace_ms >= 0 && o.click_ms >= 0;
}

struct Length {
    int hands = 0;
    int plays = 0; // of one side
};

const char *kNames[] = {"Briscola", "Briscola scoperta", "Scopa", "Scopa scoperta", "Scopone", "Tressette",
                        "Traversone"};

} // namespace

int main(int argc, char **argv)
{
    Options o;
    robot::Level level;
    if (!parse(argc, argv, o) || !robot::level_from_name(o.level, 1, level)) {
        std::fprintf(stderr, "uso: bench_match_length [--matches N] [--level LIVELLO] [--pace-ms MS] "
                             "[--click-ms MS] [--seed S]\n");
        return 2;
    }
    std::printf("| game | matches | shortest: hands | plays each | 1st pct: hands | plays each | "
                "program v robot | person v person |\n|---|---|---|---|---|---|---|---|\n");
    for (int game = 0; game <= 6; ++game) {
        robot::BriscolaPlayer ba(level, o.seed * 2 + 1), bb(level, o.seed * 2 + 2);
        robot::ScopaPlayer sa(level, o.seed * 2 + 1), sb(level, o.seed * 2 + 2);
        robot::TressettePlayer ta(level, o.seed * 2 + 1), tb(level, o.seed * 2 + 2);
        rules::Random decks(o.seed + std::uint64_t(game));
        std::vector<double> plays_of_a;
        std::vector<Length> lengths;
        bench::RobotScore score;
        auto hand = [&](const rules::DeckOrder &deck, int leader) {
            if (game <= 1)
                return rules::briscola::hand_points(
                    bench::play_hand(rules::briscola::deal(deck, leader, game), 0, ba, bb, plays_of_a));
            if (game <= 4)
                return rules::scopa::hand_points(
                    bench::play_hand(rules::scopa::deal(deck, leader, game), 0, sa, sb, plays_of_a));
            return rules::tressette::hand_score(
                bench::play_hand(rules::tressette::deal(deck, leader, game), 0, ta, tb, plays_of_a));
        };
        for (int m = 0; m < o.matches; ++m) {
            const int hands_before = score.hands;
            const size_t plays_before = plays_of_a.size();
            bench::play_match(game, decks.next(), 0, game >= 2 && game <= 4, hand, score);
            lengths.push_back({score.hands - hands_before, int(plays_of_a.size() - plays_before)});
        }
        std::sort(lengths.begin(), lengths.end(), [](const Length &a, const Length &b) { return a.plays < b.plays; });
        const Length shortest = lengths.front();
        const Length p1 = lengths[lengths.size() / 100];
        // Every play of the second card of a trick closes one.
        const bool tricks = game <= 1 || game >= 5;
        const double pause_s = tricks ? 0.5 * shortest.plays : 0.0;
        const double robot_s = shortest.plays * o.pace_ms / 1000.0 + pause_s;
        const double people_s = 2.0 * shortest.plays * o.click_ms / 1000.0 + pause_s;
        std::printf("| %s | %d | %d | %d | %d | %d | %.0f s | %.0f s |\n", kNames[game], o.matches, shortest.hands,
                    shortest.plays, p1.hands, p1.plays, robot_s, people_s);
    }
    return 0;
}
