#include "robot/strategy.h"
#include "robot/choice.h"
#include "robot/pimc.h"
#include "robot/search.h"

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
    Move moves[br::kMostMoves];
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
    // Sized for Briscola: every slot of a list is set up on each call, and
    // the playouts call this for nearly every card.
    Move moves[br::kMostMoves];
    const int n = br::legal_moves(s, moves);
    const int trump = rules::suit_of(s.trump);
    return cheapest_taker_or_cheapest(
        moves, n, s.led, [trump](int card) { return worth(card, trump); },
        [trump](int led, int card) { return br::second_takes(led, card, trump); });
}

Move BriscolaPlayer::choose(const br::State &s, int seat, SearchStats *stats)
{
    return choose_by_level(m_level, m_rng, s, greedy, [&] { return search(s, seat, stats); });
}

Move BriscolaPlayer::search(const br::State &s, int seat, SearchStats *stats)
{
    // In the open game little is hidden (the order of the stock), so each
    // imagined deal is searched as an open game a few tricks deep, judged
    // by the points taken, a win or loss once the hand is over, and before
    // that the trumps each side still holds. Greedy playouts misjudge an
    // opponent whose hand is known; with the hand hidden they do better.
    if (s.game_code == 1) {
        const int plays_left = 2 * (br::kTricks - s.tricks) - (s.led != rules::kNoCard ? 1 : 0);
        const int trump = rules::suit_of(s.trump);
        return pimc_choose<br::kMostMoves>(s, seat, m_level.budget_ms, std::min(plays_left, kOpenDepth), 8, m_rng,
                                           [seat, trump](const br::State &e) {
                                               const int diff = e.points[seat] - e.points[1 - seat];
                                               if (br::hand_over(e))
                                                   return diff + (diff > 0 ? 30 : diff < 0 ? -30 : 0);
                                               const rules::Mask t = rules::suit_mask(trump);
                                               return diff + 3 * (rules::count(e.hand[seat] & t) - rules::count(e.hand[1 - seat] & t));
                                           },
                                           stats ? &stats->iterations : nullptr);
    }
    return determinized_search(s, seat, m_level.budget_ms, 8, m_rng, stats,
                               [&](br::State &line) { return play_out(line, seat, m_rng); });
}

} // namespace qz::robot

// ---- Scopa, Scopa scoperta and Scopone

namespace qz::robot {

namespace sc = rules::scopa;
using rules::Move;

namespace {

// How much the greedy rule likes a capture: a sweep above all, then the
// settebello, then the number of cards taken.
int capture_rank(const sc::State &s, const Move &m)
{
    const rules::Mask taken = m.capture | rules::bit(m.card);
    return (sc::is_sweep(s, m) ? 1000 : 0) + (rules::has(taken, sc::kSettebello) ? 100 : 0) + rules::count(taken);
}

int table_total(const sc::Table &t)
{
    int total = 0;
    rules::for_each_card(t.cards, [&](int c) { total += sc::value_of(c); });
    return total;
}

// The playouts' policy: the greedy captures, and a lay that leaves no sweep
// of the whole table when there is one; now and then any legal play, so
// that imagined lines vary.
Move scopa_playout_move(const sc::State &s, const Move *moves, int n, rules::Random &rng)
{
    if (rng.below(8) == 0)
        return moves[rng.below(std::uint32_t(n))];
    int best = -1, best_rank = -1;
    int safe = -1, lowest = -1;
    const int total = table_total(s.table);
    for (int i = 0; i < n; ++i) {
        const Move &m = moves[i];
        if (m.capture) {
            const int r = capture_rank(s, m);
            if (r > best_rank) {
                best_rank = r;
                best = i;
            }
            continue;
        }
        const int v = sc::value_of(m.card);
        if (lowest < 0 || v < sc::value_of(moves[lowest].card))
            lowest = i;
        if (total + v > 10 && (safe < 0 || v < sc::value_of(moves[safe].card)))
            safe = i;
    }
    if (best >= 0)
        return moves[best];
    return moves[safe >= 0 ? safe : lowest];
}

// One imagined hand to its end: the seat's hand points less the
// opponent's.
double scopa_play_out(sc::State &s, int seat, rules::Random &rng)
{
    Move moves[rules::kMaxMoves];
    while (!sc::hand_over(s)) {
        const int n = sc::legal_moves(s, moves);
        if (n == 0)
            break;
        sc::play(s, scopa_playout_move(s, moves, n, rng));
    }
    const rules::HandPoints p = sc::hand_points(s);
    return double(p.seat[seat] - p.seat[1 - seat]);
}

} // namespace

Move ScopaPlayer::greedy(const sc::State &s)
{
    Move moves[rules::kMaxMoves];
    const int n = sc::legal_moves(s, moves);
    if (n == 0)
        return Move{};
    int best = -1, best_rank = -1, lowest = -1;
    for (int i = 0; i < n; ++i) {
        const Move &m = moves[i];
        if (m.capture) {
            const int r = capture_rank(s, m);
            if (r > best_rank) {
                best_rank = r;
                best = i;
            }
        } else if (lowest < 0 || sc::value_of(m.card) < sc::value_of(moves[lowest].card)) {
            lowest = i;
        }
    }
    return moves[best >= 0 ? best : lowest];
}

Move ScopaPlayer::choose(const sc::State &s, int seat, SearchStats *stats)
{
    return choose_by_level(m_level, m_rng, s, greedy, [&] { return search(s, seat, stats); });
}

Move ScopaPlayer::search(const sc::State &s, int seat, SearchStats *stats)
{
    return determinized_search(s, seat, m_level.budget_ms, 4, m_rng, stats,
                               [&](sc::State &line) { return scopa_play_out(line, seat, m_rng); });
}

} // namespace qz::robot
