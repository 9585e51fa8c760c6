#include "robot/expert.h"

#include <cstddef>

namespace qz::robot {

using rules::Mask;
using rules::Move;

// ---- Briscola

namespace br = rules::briscola;

namespace {

// How dear a card is to give away: plain cards without points, then plain
// cards with a few, then trumps, the aces and threes last of all.
int briscola_cost(int card, int trump)
{
    const int points = br::points_of(card);
    const bool is_trump = rules::suit_of(card) == trump;
    const int group = points >= 10 ? (is_trump ? 5 : 4) : is_trump ? (points ? 3 : 2) : (points ? 1 : 0);
    return group * 100 + points * 10 + rules::rank_of(card);
}

} // namespace

Move expert_briscola(const br::State &s, int seat)
{
    (void)seat; // its own hand and the cards on the table are all it uses
    Move moves[br::kMostMoves];
    const int n = br::legal_moves(s, moves);
    if (n == 0)
        return Move{};
    const int trump = rules::suit_of(s.trump);
    auto cheapest = [&](auto keep) {
        int best = -1;
        for (int i = 0; i < n; ++i)
            if (keep(moves[i].card) && (best < 0 || briscola_cost(moves[i].card, trump) < briscola_cost(moves[best].card, trump)))
                best = i;
        return best;
    };
    const int any = cheapest([](int) { return true; });
    if (s.led == rules::kNoCard)
        return moves[any];

    const int led = s.led;
    const int led_points = br::points_of(led);
    const bool led_trump = rules::suit_of(led) == trump;
    const auto same_suit_taker = [&](int c) { return rules::suit_of(c) == rules::suit_of(led) && br::second_takes(led, c, trump); };
    int pick = -1;
    if (led_trump) {
        if (led_points >= 10)
            pick = cheapest(same_suit_taker);
    } else if (led_points >= 10) {
        pick = cheapest(same_suit_taker);
        if (pick < 0)
            pick = cheapest([&](int c) { return rules::suit_of(c) == trump; });
    } else {
        // A plain card led: the ace or three of its suit takes it safely.
        pick = cheapest([&](int c) { return same_suit_taker(c) && br::points_of(c) >= 10; });
        if (pick < 0)
            pick = cheapest([&](int c) { return same_suit_taker(c); });
    }
    return moves[pick >= 0 ? pick : any];
}

} // namespace qz::robot

// ---- Scopa, Scopa scoperta and Scopone

namespace qz::robot {

namespace sc = rules::scopa;

namespace {

int sum_of(Mask cards)
{
    int total = 0;
    rules::for_each_card(cards, [&](int c) { total += sc::value_of(c); });
    return total;
}

// What the cards are worth to whoever takes them: the settebello, denari,
// sevens and sixes for primiera, and the count of cards.
int scopa_worth(Mask cards)
{
    int w = 0;
    rules::for_each_card(cards, [&](int c) {
        w += 10;
        if (c == sc::kSettebello)
            w += 300;
        if (rules::suit_of(c) == 2)
            w += 25;
        if (rules::rank_of(c) == 6)
            w += 30;
        else if (rules::rank_of(c) == 5)
            w += 10;
        else if (rules::rank_of(c) == 0)
            w += 8;
    });
    return w;
}

} // namespace

Move expert_scopa(const sc::State &s, int seat)
{
    Move moves[rules::kMaxMoves];
    const int n = sc::legal_moves(s, moves);
    if (n == 0)
        return Move{};
    const sc::View v = sc::view_of(s, seat);
    // The cards the opponent may hold: unseen ones, and in Scopa scoperta
    // the hand it shows.
    const Mask threat = v.unseen | v.known.hand[std::size_t(1 - seat)];
    const bool last = sc::last_play(s);
    int best = 0, best_score = 0;
    for (int i = 0; i < n; ++i) {
        const Move &m = moves[i];
        int score = 0;
        Mask left = s.table.cards;
        if (m.capture) {
            const Mask taken = m.capture | rules::bit(m.card);
            score += sc::is_sweep(s, m) ? 1000 : 0;
            score += scopa_worth(taken);
            left &= ~m.capture;
        } else {
            score -= scopa_worth(rules::bit(m.card));
            left |= rules::bit(m.card);
        }
        if (!last && left) {
            // An easy sweep for the opponent: the table adds up to a value it may hold.
            const int total = sum_of(left);
            if (total <= 10 && (threat & rules::rank_mask(total - 1)))
                score -= 400;
            // Primiera and denari lying there for the taking.
            if (rules::has(left, sc::kSettebello))
                score -= 150;
        }
        if (i == 0 || score > best_score) {
            best = i;
            best_score = score;
        }
    }
    return moves[best];
}

} // namespace qz::robot

// ---- Tressette and Traversone

namespace qz::robot {

namespace tr = rules::tressette;

namespace {

int tressette_worth(int c) { return tr::thirds_of(c) * 16 + tr::order_of(c); }

// The seat's card of `suit` that no card left outside its hand beats, or
// kNoCard: `gone` are the cards already played.
int master_of(Mask hand, Mask gone, int suit)
{
    const Mask mine = hand & rules::suit_mask(suit);
    if (!mine)
        return rules::kNoCard;
    int top = -1;
    rules::for_each_card(mine, [&](int c) {
        if (top < 0 || tr::order_of(c) > tr::order_of(top))
            top = c;
    });
    const Mask outside = rules::suit_mask(suit) & ~hand & ~gone;
    bool beaten = false;
    rules::for_each_card(outside, [&](int c) { beaten |= tr::order_of(c) > tr::order_of(top); });
    return beaten ? rules::kNoCard : top;
}

template <class Key> int best_by(const Move *moves, int n, Key key)
{
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (key(moves[i].card) < key(moves[best].card))
            best = i;
    return best;
}

Move tressette_lead(const tr::State &s, const Move *moves, int n, Mask hand, Mask gone, unsigned opp_void)
{
    // A sure taker with points, of a suit the opponent still answers.
    int sure = -1;
    for (int suit = 0; suit < 4; ++suit) {
        const int top = master_of(hand, gone, suit);
        if (top == rules::kNoCard || tr::thirds_of(top) == 0 || ((opp_void >> suit) & 1u))
            continue;
        if (sure < 0 || tressette_worth(top) > tressette_worth(sure))
            sure = top;
    }
    if (sure >= 0)
        return Move{rules::CardCode(sure), 0};
    (void)s;
    // A low card of the longest suit; an ace only when nothing else is left.
    auto length = [&](int c) { return rules::count(hand & rules::suit_mask(rules::suit_of(c))); };
    return moves[best_by(moves, n, [&](int c) {
        return (rules::rank_of(c) == 0 ? 1000 : 0) - length(c) * 20 + tr::order_of(c);
    })];
}

Move tressette_follow(const tr::State &s, const Move *moves, int n, Mask hand)
{
    const int led = s.led;
    const bool follows = rules::suit_of(moves[0].card) == rules::suit_of(led);
    if (follows) {
        int taker = -1;
        for (int i = 0; i < n; ++i)
            if (tr::second_takes(led, moves[i].card) && (taker < 0 || tr::order_of(moves[i].card) < tr::order_of(moves[taker].card)))
                taker = i;
        if (taker >= 0 && tr::thirds_of(led) > 0)
            return moves[taker];
        // Not taking: the lowest card, an ace never given away while another is left.
        return moves[best_by(moves, n, tressette_worth)];
    }
    // Void: the lowest card of the longest suit, aces and honours last.
    auto length = [&](int c) { return rules::count(hand & rules::suit_mask(rules::suit_of(c))); };
    return moves[best_by(moves, n, [&](int c) { return tr::thirds_of(c) * 100 - length(c) * 10 + tr::order_of(c); })];
}

Move traversone_play(const tr::State &s, const Move *moves, int n)
{
    if (s.led == rules::kNoCard)
        return moves[best_by(moves, n, [](int c) { return tr::order_of(c) * 4 + tr::thirds_of(c); })];
    const bool follows = rules::suit_of(moves[0].card) == rules::suit_of(s.led);
    if (!follows) // void: shed the points, the ace first, then the strongest
        return moves[best_by(moves, n, [](int c) { return -tressette_worth(c); })];
    int duck = -1;
    for (int i = 0; i < n; ++i)
        if (!tr::second_takes(s.led, moves[i].card) && (duck < 0 || tressette_worth(moves[i].card) > tressette_worth(moves[duck].card)))
            duck = i;
    if (duck >= 0)
        return moves[duck];
    // Taking anyway: the fewest points, and of those the strongest card.
    return moves[best_by(moves, n, [](int c) { return tr::thirds_of(c) * 16 - tr::order_of(c); })];
}

} // namespace

Move expert_tressette(const tr::State &s, int seat)
{
    Move moves[tr::kMostMoves];
    const int n = tr::legal_moves(s, moves);
    if (n == 0)
        return Move{};
    if (s.game_code == 6)
        return traversone_play(s, moves, n);
    const Mask hand = s.hand[seat];
    const Mask gone = s.taken[0] | s.taken[1];
    if (s.led == rules::kNoCard)
        return tressette_lead(s, moves, n, hand, gone, s.void_suits[1 - seat]);
    return tressette_follow(s, moves, n, hand);
}

} // namespace qz::robot
