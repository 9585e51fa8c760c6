#pragma once
// Tressette (game code 5) and Traversone (code 6), two players: ten cards
// each, twenty in a stock, no trump, the led suit to be followed when
// possible, the higher card of the led suit taking, the taker drawing first
// while the stock lasts and leading next; 20 tricks a hand. Points are
// counted in thirds: 32 in the deck, plus one whole point for the last
// trick, 11 points a hand. Traversone plays alike; its points are
// penalties.
#include "games/rules/game.h"

#include <array>
#include <cstdint>

namespace qz::rules::tressette {

// By rank 0..9 (asso, due, tre, quattro .. sette, fante, cavallo, re).
inline constexpr std::array<std::int8_t, 10> kThirds{3, 1, 1, 0, 0, 0, 0, 1, 1, 1};
// Strength within a suit: tre, due, asso, re, cavallo, fante, sette .. quattro.
inline constexpr std::array<std::int8_t, 10> kOrder{7, 8, 9, 0, 1, 2, 3, 4, 5, 6};
inline constexpr int kTricks = 20;
inline constexpr int kDeckThirds = 32;
inline constexpr int kHandPoints = 11;
// The most legal moves there can be: a card of the hand each.
inline constexpr int kMostMoves = 10;
inline constexpr int kFirstStock = 21; // deck position of the first stock card

constexpr int thirds_of(int code) { return kThirds[std::size_t(rank_of(code))]; }
constexpr int order_of(int code) { return kOrder[std::size_t(rank_of(code))]; }

// The order of a hand as both tables show it: by suit (bastoni, coppe,
// denari, spade), then from the strongest card down.
constexpr bool hand_before(int a, int b)
{
    return suit_of(a) != suit_of(b) ? suit_of(a) < suit_of(b) : order_of(a) > order_of(b);
}

// True when `second`, played to `led`, takes the trick: only a stronger
// card of the led suit does.
constexpr bool second_takes(int led, int second)
{
    return suit_of(led) == suit_of(second) && order_of(second) > order_of(led);
}

// The deck both programs derive from a seed: the plain shuffle, then each
// hand of ten (positions 1..10 and 11..20) in `hand_before` order.
DeckOrder deck_for(std::int64_t seed);

struct State {
    DeckOrder deck{};             // position -> card; kNoCard where unknown (views)
    Mask hand[2] = {0, 0};
    Mask taken[2] = {0, 0};       // each seat's pile
    Mask drawn[2] = {0, 0};       // every card a seat drew from the stock, shown to the other as drawn
    std::int16_t thirds[2] = {0, 0};
    CardCode led = kNoCard;       // first card of the trick in progress, or none
    // The card each seat drew last, face up for the other until the next
    // card is played; kNoCard otherwise.
    CardCode shown[2] = {kNoCard, kNoCard};
    std::uint8_t void_suits[2] = {0, 0}; // bit per suit a seat showed it lacks
    std::int8_t turn = 0;         // seat to play
    std::int8_t leader = 0;       // seat that led the hand's first trick
    std::int8_t next = kFirstStock; // next stock position to draw; 41 once the stock is gone
    std::int8_t tricks = 0;       // tricks taken so far, 0..20
    std::int8_t last_taker = -1;
    std::int8_t game_code = 5;

    friend bool operator==(const State &, const State &) = default;
};

// The leader gets deck positions 1..10, the other seat 11..20.
State deal(const DeckOrder &deck, int leader, int game_code);
// The cards the seat to move may play: when it answers a lead and holds
// that suit, only that suit.
int legal_moves(const State &s, Move *out);
Mask legal_cards(const State &s);
// Checks a play made on the other table: the seat to move holds the card
// and, answering, follows suit when it can.
bool is_legal(const State &s, const Move &m);
// Plays a legal card of the seat to move. The second card of a trick
// settles it: the taker gets both cards and their thirds, then, while the
// stock lasts, draws first and the other seat after; the taker leads next.
void play(State &s, const Move &m);
inline bool hand_over(const State &s) { return s.tricks >= kTricks; }
inline int to_move(const State &s) { return s.turn; }
// Thirds taken by each seat; 32 in all once the hand is over.
inline HandPoints hand_points(const State &s) { return HandPoints{{s.thirds[0], s.thirds[1]}}; }

// Whole points of a hand from the thirds taken and the seat that took the
// last trick: the other seat gets its thirds divided by 3, rounded down,
// and the last taker the rest of 11. In Traversone (`penalty`) a seat
// without the last trick that made no whole point is charged all 11.
HandPoints points_from_thirds(int thirds0, int thirds1, int last_taker, bool penalty);
// The points of a finished hand, penalties in Traversone; 11 in all.
HandPoints hand_score(const State &s);

// What one seat knows. `known` is the state with every card the seat has
// not seen left out: the opponent's hand holds only the cards it drew,
// the positions of its first ten cards and of the stock still to come hold
// kNoCard. A seat also knows the suits the opponent showed it lacks.
struct View {
    State known;
    std::int8_t seat = 0;
    std::int8_t hidden_in_hand = 0; // the opponent's cards the seat has not seen
    Mask unseen = 0;                // those cards and the stock together

    friend bool operator==(const View &, const View &) = default;
};

// Seen: own hand, every card played, every card drawn (the opponent's
// drawn cards are shown face up), and so the suits the opponent could not
// follow. The opponent's hidden cards in an imagined deal avoid those
// suits.
View view_of(const State &s, int seat);
void determinize(const View &v, Random &rng, State &out);

} // namespace qz::rules::tressette
