#pragma once
// Whole matches between two robot players, decided as the program decides
// them: Briscola to three hands won (a hand of 60 each counts for nobody),
// the points games once a total reaches the target and the totals differ
// (Traversone's totals are penalties, so the lower one wins). The lead
// passes at every hand; seat 0 leads the first.

#include "games/rules/deal.h"
#include "games/rules/game.h"
#include "games/rules/random.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace qz::bench {

// Plays the hand from `s` to its end, A in `a_seat` against B, by the rules
// of the state's own namespace; A's move times go to `move_ms`.
template <typename State, typename Player>
State play_hand(State s, int a_seat, Player &a, Player &b, std::vector<double> &move_ms)
{
    using Clock = std::chrono::steady_clock;
    while (!hand_over(s)) {
        const int seat = to_move(s);
        rules::Move m;
        if (seat == a_seat) {
            const auto t0 = Clock::now();
            m = a.choose(s, seat);
            move_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        } else {
            m = b.choose(s, seat);
        }
        play(s, m);
    }
    return s;
}

// What the first player (A) made over a run of hands and matches.
struct RobotScore {
    double matches_won = 0; // an undecided match counts half
    int matches = 0;
    double hands_won = 0; // a hand tied counts half
    int hands = 0;
    long points = 0; // A's points, or its margin in the Scopa family
};

// Seat points of one hand to A's side of the score.
inline void add_hand(int game, const rules::HandPoints &p, int a_seat, bool margin, RobotScore &score)
{
    const int mine = p.seat[a_seat], theirs = p.seat[1 - a_seat];
    const bool lower_wins = game == 6;
    score.hands_won += mine == theirs ? 0.5 : (mine > theirs) != lower_wins ? 1.0 : 0.0;
    score.points += margin ? mine - theirs : mine;
    ++score.hands;
}

// Plays one match with A in `a_seat` on the decks that `deck_seed` makes,
// one shuffled deck per hand. `play_hand(deck, leader)` plays a hand and
// returns its points by seat: card points in Briscola, the hand's score
// (penalties in Traversone) in the others.
template <class PlayHand>
void play_match(int game, std::uint64_t deck_seed, int a_seat, bool margin, PlayHand &&play_hand, RobotScore &score)
{
    // Far beyond any real match; only a runaway pair of players stops here.
    constexpr int kMaxHands = 500;
    rules::Random decks(deck_seed);
    const int target = rules::match_target(game);
    const bool briscola = game <= 1;
    int total[2] = {0, 0};
    int winner = -1;
    for (int hand = 0; hand < kMaxHands && winner < 0; ++hand) {
        const rules::DeckOrder deck = rules::shuffled_deck(decks);
        const rules::HandPoints p = play_hand(deck, hand % 2);
        add_hand(game, p, a_seat, margin, score);
        if (briscola) {
            if (p.seat[0] != p.seat[1])
                ++total[p.seat[0] > p.seat[1] ? 0 : 1];
            if (total[0] == target || total[1] == target)
                winner = total[0] == target ? 0 : 1;
        } else {
            total[0] += p.seat[0];
            total[1] += p.seat[1];
            if ((total[0] >= target || total[1] >= target) && total[0] != total[1]) {
                const bool zero_higher = total[0] > total[1];
                winner = zero_higher != (game == 6) ? 0 : 1;
            }
        }
    }
    score.matches_won += winner < 0 ? 0.5 : winner == a_seat ? 1.0 : 0.0;
    ++score.matches;
}

// Half width of the 95% interval of a share `p` over `n` trials.
inline double half_interval(double p, int n) { return n ? 1.96 * std::sqrt(p * (1 - p) / n) : 0.0; }

// The 95% Wilson interval: matches are few and their shares near 100%,
// where the plain interval above shrinks to nothing.
inline void wilson_interval(double p, int n, double &low, double &high)
{
    low = 0;
    high = 1;
    if (n == 0)
        return;
    const double z2 = 1.96 * 1.96;
    const double mid = (p + z2 / (2.0 * n)) / (1 + z2 / n);
    const double half = 1.96 * std::sqrt(p * (1 - p) / n + z2 / (4.0 * n * n)) / (1 + z2 / n);
    low = std::max(0.0, mid - half);
    high = std::min(1.0, mid + half);
}

// The items of a comma-separated option ("a,b" gives a and b).
inline std::vector<std::string> split(const char *v)
{
    std::vector<std::string> out;
    const std::string s(v);
    size_t from = 0;
    while (from <= s.size()) {
        const size_t comma = s.find(',', from);
        out.push_back(s.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return out;
}

} // namespace qz::bench
