#include "robot/tressette_strategy.h"
#include "robot/choice.h"
#include "robot/search.h"

namespace qz::robot {

namespace tr = rules::tressette;
using rules::Move;

namespace {

// Worth of a card to its owner: points first, then strength in its suit.
int worth(int code)
{
    return tr::thirds_of(code) * 16 + tr::order_of(code);
}

Move greedy_tressette(const tr::State &s, const Move *moves, int n)
{
    return cheapest_taker_or_cheapest(moves, n, s.led, worth, [](int led, int card) { return tr::second_takes(led, card); });
}

// Traversone: points are penalties, so leading a weak card hands the trick
// over, and a card that does not take is the chance to shed points and
// strength.
Move greedy_traversone(const tr::State &s, const Move *moves, int n)
{
    if (s.led == rules::kNoCard) {
        int weakest = 0;
        for (int i = 1; i < n; ++i) {
            const int o = tr::order_of(moves[i].card), best = tr::order_of(moves[weakest].card);
            if (o < best || (o == best && tr::thirds_of(moves[i].card) < tr::thirds_of(moves[weakest].card)))
                weakest = i;
        }
        return moves[weakest];
    }
    int dump = -1, cheapest_taker = 0;
    for (int i = 0; i < n; ++i) {
        const int w = worth(moves[i].card);
        if (!tr::second_takes(s.led, moves[i].card)) {
            if (dump < 0 || w > worth(moves[dump].card))
                dump = i;
        } else {
            // Taking anyway: the fewest points, and of those the strongest,
            // which is best spent now.
            const int t = tr::thirds_of(moves[i].card), best = tr::thirds_of(moves[cheapest_taker].card);
            if (t < best || (t == best && tr::order_of(moves[i].card) > tr::order_of(moves[cheapest_taker].card)))
                cheapest_taker = i;
        }
    }
    return moves[dump >= 0 ? dump : cheapest_taker];
}

Move greedy_of(const tr::State &s, const Move *moves, int n)
{
    return s.game_code == 6 ? greedy_traversone(s, moves, n) : greedy_tressette(s, moves, n);
}

// One imagined hand to its end from `s`, every card either the greedy one
// or a random legal one, even odds: purely greedy lines read a greedy
// opponent well and any other badly, purely random ones the other way
// round. The result for `seat` in [0, 1]: mostly the points of the hand
// (penalties count against), a little whether it was won.
double play_out(tr::State &s, int seat, rules::Random &rng)
{
    Move moves[10];
    while (!tr::hand_over(s)) {
        int n = 0;
        rules::for_each_card(tr::legal_cards(s), [&](int c) { moves[n++] = Move{rules::CardCode(c), 0}; });
        const Move m = rng.below(2) == 0 ? moves[rng.below(std::uint32_t(n))] : greedy_of(s, moves, n);
        tr::play(s, m);
    }
    const rules::HandPoints p = tr::hand_score(s);
    int mine = p.seat[seat];
    if (s.game_code == 6)
        mine = tr::kHandPoints - mine;
    const double won = mine * 2 > tr::kHandPoints ? 1.0 : 0.0;
    return 0.7 * double(mine) / double(tr::kHandPoints) + 0.3 * won;
}

} // namespace

Move TressettePlayer::greedy(const tr::State &s)
{
    Move moves[rules::kMaxMoves];
    const int n = tr::legal_moves(s, moves);
    return greedy_of(s, moves, n);
}

Move TressettePlayer::choose(const tr::State &s, int seat, SearchStats *stats)
{
    return choose_by_level(m_level, m_rng, s, greedy, [&] { return search(s, seat, stats); });
}

Move TressettePlayer::search(const tr::State &s, int seat, SearchStats *stats)
{
    return determinized_search(s, seat, m_level.budget_ms, 8, m_rng, stats,
                               [&](tr::State &line) { return play_out(line, seat, m_rng); });
}

} // namespace qz::robot
