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

constexpr int points_of(int code) { return kPoints[std::size_t(rank_of(code))]; }

// True when `second`, played to `led`, takes the trick. Same suit: more
// points, then the higher rank; otherwise only a trump takes.
constexpr bool second_takes(int led, int second, int trump_suit)
{
    if (suit_of(led) == suit_of(second)) {
        const int a = points_of(led), b = points_of(second);
        return b > a || (b == a && rank_of(second) > rank_of(led));
    }
    return suit_of(second) == trump_suit;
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
State deal(const DeckOrder &deck, int leader, int game_code);
int legal_moves(const State &s, Move *out);
bool is_legal(const State &s, const Move &m);
// Plays the card of the seat to move. The second card of a trick settles
// it: the taker gets both cards and their points, then, while the stock
// lasts, draws first and the other seat after; the taker leads next.
void play(State &s, const Move &m);
inline bool hand_over(const State &s) { return s.tricks >= kTricks; }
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
