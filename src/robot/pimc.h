#pragma once
// Perfect-information Monte Carlo, the other yardstick: imagine the hidden
// cards (`determinize`), solve each imagined deal as an open game by
// minimax with alpha-beta pruning, and play the card that does best on
// average. The open game is searched `depth` plays ahead and then judged
// by `eval`, which a whole hand's rest would take far beyond a move's time
// in all but the last tricks.
#include "games/rules/briscola_rules.h"
#include "games/rules/game.h"
#include "games/rules/random.h"
#include "games/rules/scopa_rules.h"
#include "games/rules/tressette_rules.h"

#include <algorithm>
#include <chrono>
#include <climits>

namespace qz::robot {

// The open game's value for `seat` from `s`, searched `depth` plays deep;
// `N` bounds the game's legal moves. `eval(s)` values a state for `seat`.
template <int N, typename State, typename Eval>
int open_value(const State &s, int depth, int alpha, int beta, int seat, const Eval &eval)
{
    if (depth <= 0 || hand_over(s))
        return eval(s);
    rules::Move moves[N];
    const int n = legal_moves(s, moves);
    if (n == 0)
        return eval(s);
    const bool mine = to_move(s) == seat;
    int best = mine ? INT_MIN : INT_MAX;
    for (int i = 0; i < n; ++i) {
        State next = s;
        play(next, moves[i]);
        const int v = open_value<N>(next, depth - 1, alpha, beta, seat, eval);
        if (mine) {
            best = std::max(best, v);
            alpha = std::max(alpha, v);
        } else {
            best = std::min(best, v);
            beta = std::min(beta, v);
        }
        if (alpha >= beta)
            break;
    }
    return best;
}

// One move by PIMC within `budget_ms` (at least `min_samples` imagined
// deals whatever the time). Nothing is allocated. `searched`, when given,
// gets how many open games were searched (imagined deals times moves).
template <int N, typename State, typename Eval>
rules::Move pimc_choose(const State &s, int seat, int budget_ms, int depth, int min_samples, rules::Random &rng,
                        const Eval &eval, int *searched = nullptr)
{
    rules::Move moves[N];
    const int n = legal_moves(s, moves);
    if (n <= 1)
        return n ? moves[0] : rules::Move{};
    long total[N] = {};
    const auto view = view_of(s, seat);
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::microseconds(budget_ms * 900);
    State imagined;
    int samples = 0;
    for (; samples < min_samples || clock::now() < deadline; ++samples) {
        determinize(view, rng, imagined);
        for (int i = 0; i < n; ++i) {
            State next = imagined;
            play(next, moves[i]);
            total[i] += open_value<N>(next, depth - 1, INT_MIN, INT_MAX, seat, eval);
        }
    }
    if (searched)
        *searched = samples * n;
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (total[i] > total[best])
            best = i;
    return moves[best];
}

// The judges of an open game's state for `seat`, in small whole numbers.
struct PimcEval {
    // Card points taken.
    static int briscola(const rules::briscola::State &s, int seat) { return s.points[seat] - s.points[1 - seat]; }
    // Thirds taken, the hand's points once it is over; Traversone counts
    // them against.
    static int tressette(const rules::tressette::State &s, int seat)
    {
        int v = s.thirds[seat] - s.thirds[1 - seat];
        if (rules::tressette::hand_over(s)) {
            const rules::HandPoints p = rules::tressette::hand_score(s);
            v = 3 * (p.seat[seat] - p.seat[1 - seat]);
        }
        return s.game_code == 6 ? -v : v;
    }
    // The hand's points once it is over; before, sweeps and a share of each
    // point still to be decided by what each side has taken so far.
    static int scopa(const rules::scopa::State &s, int seat)
    {
        namespace sc = rules::scopa;
        const int opp = 1 - seat;
        if (sc::hand_over(s)) {
            const rules::HandPoints p = sc::hand_points(s);
            return 100 * (p.seat[seat] - p.seat[opp]);
        }
        const rules::Mask mine = s.taken[size_t(seat)], theirs = s.taken[size_t(opp)];
        const auto sevens = [](rules::Mask m) { return rules::count(m & rules::rank_mask(6)); };
        const auto denari = [](rules::Mask m) { return rules::count(m & rules::suit_mask(2)); };
        int v = 100 * (s.scope[size_t(seat)] - s.scope[size_t(opp)]);
        v += rules::has(mine, sc::kSettebello) ? 100 : rules::has(theirs, sc::kSettebello) ? -100 : 0;
        v += 15 * (denari(mine) - denari(theirs)) + 25 * (sevens(mine) - sevens(theirs));
        v += 5 * (rules::count(mine) - rules::count(theirs));
        return v;
    }
};

// The ladder's PIMC player for each family, searching as deep as a
// move's time allows on one core: Briscola four tricks, Tressette two, the
// Scopa family a play and the reply.
class PimcPlayer {
public:
    PimcPlayer(int budget_ms, std::uint64_t seed) : m_budget_ms(budget_ms), m_rng(seed) {}

    rules::Move choose(const rules::briscola::State &s, int seat)
    {
        return pimc_choose<rules::briscola::kMostMoves>(s, seat, m_budget_ms, 8, 4, m_rng,
                                                        [seat](const rules::briscola::State &e) { return PimcEval::briscola(e, seat); });
    }
    rules::Move choose(const rules::tressette::State &s, int seat)
    {
        return pimc_choose<rules::tressette::kMostMoves>(
            s, seat, m_budget_ms, 4, 4, m_rng, [seat](const rules::tressette::State &e) { return PimcEval::tressette(e, seat); });
    }
    rules::Move choose(const rules::scopa::State &s, int seat)
    {
        return pimc_choose<rules::kMaxMoves>(s, seat, m_budget_ms, 2, 2, m_rng,
                                             [seat](const rules::scopa::State &e) { return PimcEval::scopa(e, seat); });
    }

private:
    int m_budget_ms;
    rules::Random m_rng;
};

} // namespace qz::robot
