#pragma once
// Briscola and Briscola scoperta (game codes 0 and 1), two players: three
// cards each, the 40th card of the deck turned up as trump, a trick of two
// cards, the taker drawing first while the stock lasts, 20 tricks a hand,
// 120 card points in the deck. The open version differs only in what each
// player sees (the opponent's hand and the next card of the stock).
#include "games/rules/game.h"

#include <array>
#include <cstdint>

namespace qz::rules::briscola {

// Card points by rank 0..9: ace 11, three 10, king 4, horse 3, jack 2.
inline constexpr std::array<std::int8_t, 10> kPoints{11, 0, 10, 0, 0, 0, 0, 2, 3, 4};
inline constexpr int kTricks = 20;
inline constexpr int kHandPoints = 120;
// The most legal moves there can be: a card of the hand each.
inline constexpr int kMostMoves = 3;

// By card code, worked out once: a playout looks these up twice a card,
// and a division by ten each time shows in its speed.
struct CardFacts {
    std::array<std::int8_t, kCardCount> points{};
    std::array<std::int8_t, kCardCount> suit{};
    // Within a suit: more points, then the higher rank.
    std::array<std::int8_t, kCardCount> strength{};
    constexpr CardFacts()
    {
        for (int c = 0; c < kCardCount; ++c) {
            points[std::size_t(c)] = kPoints[std::size_t(rank_of(c))];
            suit[std::size_t(c)] = std::int8_t(suit_of(c));
            strength[std::size_t(c)] = std::int8_t(points[std::size_t(c)] * 10 + rank_of(c));
        }
    }
};
inline constexpr CardFacts kFacts;

constexpr int points_of(int code) { return kFacts.points[std::size_t(code)]; }

// True when `second`, played to `led`, takes the trick. Same suit: more
// points, then the higher rank; otherwise only a trump takes.
constexpr bool second_takes(int led, int second, int trump_suit)
{
    // Without branches: which way a random trick goes is a coin toss to the
    // processor.
    const int s = kFacts.suit[std::size_t(second)];
    const bool same = kFacts.suit[std::size_t(led)] == s;
    const bool stronger = kFacts.strength[std::size_t(second)] > kFacts.strength[std::size_t(led)];
    return (same & stronger) | (!same & (s == trump_suit));
}

struct State {
    DeckOrder deck{};          // deck position 1..40 -> card; kNoCard where unknown (views)
    Mask hand[2] = {0, 0};
    Mask taken[2] = {0, 0};    // each seat's pile
    std::int16_t points[2] = {0, 0};
    CardCode trump = kNoCard;  // the turned card, deck position 40
    CardCode led = kNoCard;    // first card of the trick in progress, or none
    std::int8_t turn = 0;      // seat to play
    std::int8_t next = 7;      // next stock position to draw; 41 once the stock is gone
    std::int8_t tricks = 0;    // tricks taken so far, 0..20
    std::int8_t last_taker = -1;
    std::int8_t game_code = 0;

    friend bool operator==(const State &, const State &) = default;
};

// The leader gets deck positions 1, 3, 5 and the other seat 2, 4, 6.
inline State deal(const DeckOrder &deck, int leader, int game_code)
{
    State s;
    s.deck = deck;
    s.game_code = std::int8_t(game_code);
    s.turn = std::int8_t(leader & 1);
    s.trump = deck[kCardCount];
    const int other = 1 - s.turn;
    s.hand[s.turn] = bit(deck[1]) | bit(deck[3]) | bit(deck[5]);
    s.hand[other] = bit(deck[2]) | bit(deck[4]) | bit(deck[6]);
    return s;
}
inline bool hand_over(const State &s) { return s.tricks >= kTricks; }
// In the header, like `play`: a playout calls both forty times a hand, and a
// call into another file costs as much as the work itself.
inline int legal_moves(const State &s, Move *out)
{
    if (hand_over(s))
        return 0;
    int n = 0;
    for_each_card(s.hand[s.turn], [&](int c) { out[n++] = Move{CardCode(c), 0}; });
    return n;
}
bool is_legal(const State &s, const Move &m);
// Plays the card of the seat to move. The second card of a trick settles
// it: the taker gets both cards and their points, then, while the stock
// lasts, draws first and the other seat after; the taker leads next.
inline void play(State &s, const Move &m)
{
    const int seat = s.turn;
    const int other = 1 - seat;
    s.hand[seat] &= ~bit(m.card);
    if (s.led == kNoCard) {
        s.led = m.card;
        s.turn = std::int8_t(other);
        return;
    }
    const int taker = second_takes(s.led, m.card, suit_of(s.trump)) ? seat : other;
    s.taken[taker] |= bit(s.led) | bit(m.card);
    s.points[taker] = std::int16_t(s.points[taker] + points_of(s.led) + points_of(m.card));
    s.led = kNoCard;
    ++s.tricks;
    s.last_taker = std::int8_t(taker);
    s.turn = std::int8_t(taker);
    if (s.next <= kCardCount) {
        s.hand[taker] |= bit(s.deck[s.next]);
        s.hand[1 - taker] |= bit(s.deck[s.next + 1]);
        s.next = std::int8_t(s.next + 2);
    }
}
inline int to_move(const State &s) { return s.turn; }
// Card points taken by each seat; 120 in all once the hand is over.
inline HandPoints hand_points(const State &s) { return HandPoints{{s.points[0], s.points[1]}}; }

// What one seat knows. `known` is the state with every card the seat has
// not seen left out: the opponent's hand holds only its seen cards, unseen
// stock positions and every position already drawn hold kNoCard.
struct View {
    State known;
    std::int8_t seat = 0;
    std::int8_t hidden_in_hand = 0; // the opponent's cards the seat has not seen
    Mask unseen = 0;                // those cards and the unseen stock together

    friend bool operator==(const View &, const View &) = default;
};

// Seen: own hand, every card played, the turned trump (and where it went
// when drawn), and in the open version the opponent's hand and the next
// card of the stock.
View view_of(const State &s, int seat);
void determinize(const View &v, Random &rng, State &out);

} // namespace qz::rules::briscola
