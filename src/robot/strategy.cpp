#include "robot/strategy.h"

#include <chrono>

namespace qz::robot {

namespace br = rules::briscola;
using rules::Move;

bool level_from_name(std::string_view name, int budget_ms, Level &out)
{
    if (name == "casuale")
        out = {PlayerKind::Random, 0};
    else if (name == "facile")
        out = {PlayerKind::Greedy, 0};
    else if (name == "medio")
        out = {PlayerKind::Search, budget_ms / 4};
    else if (name == "difficile")
        out = {PlayerKind::Search, budget_ms};
    else
        return false;
    return true;
}

namespace {

// Worth of a card to its owner: any trump above any other card, then points,
// then rank.
int worth(int code, int trump_suit)
{
    return (rules::suit_of(code) == trump_suit ? 1000 : 0) + br::points_of(code) * 16 + rules::rank_of(code);
}

// Greedy playouts with a little noise, so that imagined lines vary.
Move playout_move(const br::State &s, const Move *moves, int n, rules::Random &rng)
{
    if (rng.below(4) == 0)
        return moves[rng.below(std::uint32_t(n))];
    return BriscolaPlayer::greedy(s);
}

// One imagined hand to its end from `s`: the result for `seat` in [0, 1],
// mostly whether the hand is won, a little its margin.
double play_out(br::State &s, int seat, rules::Random &rng)
{
    Move moves[rules::kMaxMoves];
    while (!br::hand_over(s)) {
        const int n = br::legal_moves(s, moves);
        br::play(s, playout_move(s, moves, n, rng));
    }
    const int mine = s.points[seat];
    const double won = mine > 60 ? 1.0 : mine == 60 ? 0.5 : 0.0;
    return 0.8 * won + 0.2 * double(mine) / double(br::kHandPoints);
}

} // namespace

Move BriscolaPlayer::greedy(const br::State &s)
{
    Move moves[rules::kMaxMoves];
    const int n = br::legal_moves(s, moves);
    const int trump = rules::suit_of(s.trump);
    int cheapest = 0, cheapest_taker = -1;
    for (int i = 0; i < n; ++i) {
        const int w = worth(moves[i].card, trump);
        if (w < worth(moves[cheapest].card, trump))
            cheapest = i;
        if (s.led != rules::kNoCard && br::second_takes(s.led, moves[i].card, trump)
            && (cheapest_taker < 0 || w < worth(moves[cheapest_taker].card, trump)))
            cheapest_taker = i;
    }
    return moves[cheapest_taker >= 0 ? cheapest_taker : cheapest];
}

Move BriscolaPlayer::choose(const br::State &s, int seat, SearchStats *stats)
{
    switch (m_level.kind) {
    case PlayerKind::Random: {
        Move moves[rules::kMaxMoves];
        const int n = br::legal_moves(s, moves);
        return moves[m_rng.below(std::uint32_t(n))];
    }
    case PlayerKind::Greedy:
        return greedy(s);
    case PlayerKind::Search:
        break;
    }
    return search(s, seat, stats);
}

// Information-set Monte Carlo: every round imagines one deal consistent
// with what the seat has seen and plays each candidate out on it; the
// candidate with the best average wins. Nothing is allocated in the loop.
Move BriscolaPlayer::search(const br::State &s, int seat, SearchStats *stats)
{
    Move moves[rules::kMaxMoves];
    const int n = br::legal_moves(s, moves);
    if (n == 1)
        return moves[0];
    double total[rules::kMaxMoves] = {};
    const br::View view = br::view_of(s, seat);

    using clock = std::chrono::steady_clock;
    // A tenth of the budget is kept for the last round and the reply, so
    // that the move as a whole stays within it.
    const auto deadline = clock::now() + std::chrono::microseconds(m_level.budget_ms * 900);
    br::State imagined;
    int rounds = 0;
    // At least a few rounds, whatever the budget, so that a zero budget
    // still plays sensibly.
    while (rounds < 8 || clock::now() < deadline) {
        br::determinize(view, m_rng, imagined);
        for (int i = 0; i < n; ++i) {
            br::State line = imagined;
            br::play(line, moves[i]);
            total[i] += play_out(line, seat, m_rng);
        }
        ++rounds;
    }
    if (stats)
        stats->iterations = rounds * n;
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (total[i] > total[best])
            best = i;
    return moves[best];
}

} // namespace qz::robot
