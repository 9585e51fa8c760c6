#pragma once
// What every game's rules offer, so that robots, property tests and
// benchmarks can drive any game the same way. Each game has its own state
// type; they all follow the same shape (see the games' headers):
//
//   State deal(const DeckOrder &deck, int leader, int game_code);
//   int   legal_moves(const State &s, Move *out);     // out: kMaxMoves slots
//   bool  is_legal(const State &s, const Move &m);     // checks received plays
//   void  play(State &s, const Move &m);               // m must be legal
//   bool  hand_over(const State &s);
//   int   to_move(const State &s);                     // seat 0 or 1
//   HandPoints hand_points(const State &s);            // once hand_over
//
// Seats are 0 and 1; the seat that leads the hand is given to `deal`.
// States are plain values: copy one to try a line of play.
//
// Imperfect information, for robots that search imagined deals:
//
//   View  view_of(const State &s, int seat);        // what `seat` has seen
//   void  determinize(const View &v, Random &rng, State &out);
//
// A View holds exactly what its seat knows: its own hand, the cards face
// up or played, what the opponent showed (drawn cards in Tressette, whole
// hands in the open games), and how many cards are still hidden where.
// `determinize` deals the hidden cards at random into the hidden places,
// so that `out` is a whole state that the seat cannot tell from the real
// one; `view_of(out, seat)` equals `v`. Both are allocation-free and cheap
// enough to call thousands of times per move.
#include "games/rules/cards.h"
#include "games/rules/random.h"

namespace qz::rules {

// A play: the card from the hand and, in the Scopa family, the table cards
// it takes (empty when it is laid). Other games leave `capture` empty.
struct Move {
    CardCode card = kNoCard;
    Mask capture = 0;
    friend constexpr bool operator==(const Move &, const Move &) = default;
};

// Enough for any game: ten cards in hand, and in the Scopa family a card
// may have several captures to choose from.
inline constexpr int kMaxMoves = 256;

// A hand's outcome seen from each seat: Briscola card points (0..120),
// Tressette/Traversone thirds, Scopa family points of the hand.
struct HandPoints {
    int seat[2] = {0, 0};
};

// What a match is played to: hands won in Briscola (codes 0, 1), points in
// the others (penalty points in Traversone, 6); 0 outside 0..6.
constexpr int match_target(int game_code)
{
    switch (game_code) {
    case 0: case 1: return 3;
    case 2: case 3: return 11;
    case 4: return 21;
    case 5: case 6: return 41;
    default: return 0;
    }
}

} // namespace qz::rules
