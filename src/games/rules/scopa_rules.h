#pragma once
// Scopa (code 2), Scopa scoperta (code 3) and Scopone (code 4): the deal,
// the table row and its slots, captures, sweeps, batches and the hand's
// tallies and points. Plain values, no allocation per play.
//
// Seats are 0 and 1. A play is a `Move`: the card from the hand and the
// table cards it takes (empty mask: the card is laid).
#include "games/rules/game.h"

#include <array>
#include <cstdint>

namespace qz::rules::scopa {

// The table row has ten slots, 0..9 left to right. A card laid while all
// ten are taken goes to the first free one of four overflow places, 10..13,
// that lie over the middle of the row. Laid cards still on the table have
// values different from each other, so with the four opening cards the
// table never holds more than fourteen.
inline constexpr int kRowSlots = 10;
inline constexpr int kSlots = 14;
inline constexpr int kNoSlot = -1;

// More than enough: captures of one card on any reachable table.
inline constexpr int kMaxCaptures = 64;

constexpr int value_of(int code) { return rank_of(code) + 1; }
// Primiera values by rank, asso .. dieci.
inline constexpr std::array<int, 10> kPrimiera{16, 12, 13, 14, 15, 18, 21, 10, 10, 10};
inline constexpr int kSettebello = 26; // sette di denari

// Slot on the wire: one character, '0'..'9' for the row, 'a'..'d' for the
// overflow places, so that ascending slots stay in ascending text order.
char slot_char(int slot);
int slot_of_char(char c); // kNoSlot when not a slot character

struct Table {
    std::array<CardCode, kSlots> card{kNoCard, kNoCard, kNoCard, kNoCard, kNoCard, kNoCard, kNoCard,
                                      kNoCard, kNoCard, kNoCard, kNoCard, kNoCard, kNoCard, kNoCard};
    // When each card came to rest. The table lists every set of its cards
    // in the order the sets came about: by their newest card, then by the
    // rest in the same order (see `last_play_capture`).
    std::array<std::uint8_t, kSlots> age{};
    std::uint16_t used = 0; // bit per slot
    Mask cards = 0;

    friend bool operator==(const Table &, const Table &) = default;

    int count() const { return std::popcount(used); }
    int slot_of(int code) const; // kNoSlot when not on the table
    Mask cards_in(std::uint16_t slots) const;
    std::uint16_t slots_of(Mask cards) const;
};

// Where the next laid card goes: the row fills from the middle outwards and
// keeps its halves balanced (4, 5, 3, 6, 2, 7, 1, 8, 0, 9 on an empty row);
// with the row full, the first free overflow place; kNoSlot when none.
int choose_table_slot(std::uint16_t used);

// Every capture a card of this value may make on any play but the hand's
// last: the table cards of the same value one by one when there is any (a
// single card is taken before any sum), otherwise every set of table cards
// adding up to the value. Returns how many were written to `out`
// (kMaxCaptures slots); 0: the card is laid.
int captures(const Table &table, int value, Mask *out);

// The one capture a card of this value makes at the hand's last play, where
// nobody is asked: the only set adding up to the value; else the only table
// card of the value; else the last of all sets adding up to the value
// (single cards and larger sets alike) in the table's order, so a set may
// win over two single cards. 0: nothing adds up, the card is laid.
Mask last_play_capture(const Table &table, int value);

struct State {
    DeckOrder deck{};   // position -> card; Scopone halves sorted
    Table table;
    std::array<Mask, 2> hand{};
    std::array<Mask, 2> taken{}; // piles, sweep cards included
    std::array<std::int8_t, 2> scope{};
    std::int8_t game_code = 2;
    std::int8_t leader = 0;
    std::int8_t turn = 0;
    std::int8_t plays = 0;          // made in this hand
    std::int8_t last_capturer = -1; // none yet
    std::uint8_t next_age = 0;

    friend bool operator==(const State &, const State &) = default;
};

inline bool is_scopone(int game_code) { return game_code == 4; }
inline int plays_per_hand(int game_code) { return is_scopone(game_code) ? 40 : 36; } // 36 Scopa, 40 Scopone
// Positions 1..n of the deck have been handed out.
int dealt_positions(const State &s);
// Scopone's deck: each player's ten cards in ascending rank, then suit.
DeckOrder scopone_order(DeckOrder deck);
// Deck and first deal from a seed as the table engines make them.
DeckOrder deck_for(std::int64_t seed, int game_code);

// Scopa: positions 1, 3, 5 to the leader, 2, 4, 6 to the other and 7..10
// to slots 3..6; Scopone: 1..10 to the leader, 11..20 to the other (sorted
// here when they are not yet), empty table.
State deal(const DeckOrder &deck, int leader, int game_code);
// At the hand's last play, one move per card: `last_play_capture`.
int legal_moves(const State &s, Move *out);
// A received play. At the hand's last play `last_play_capture` and, as from
// earlier copies of ours, any capture another play could make: either way
// the mover takes the whole table, so the hand ends the same.
bool is_legal(const State &s, const Move &m);
// A legal play: lays or captures, sweeps, the next batch, and at the end of
// the hand the rest of the table to the last capturer.
void play(State &s, const Move &m);
inline bool hand_over(const State &s) { return s.plays >= plays_per_hand(s.game_code); }
inline int to_move(const State &s) { return s.turn; }
// The next play is the hand's last: never a sweep, never asks.
inline bool last_play(const State &s) { return s.plays == plays_per_hand(s.game_code) - 1; }
// What a capture does to the table: a sweep unless it is the last play.
bool is_sweep(const State &s, const Move &m);

// What one seat took in the hand.
struct Tally {
    int cards = 0;
    int denari = 0;
    bool settebello = false;
    std::array<int, 4> primiera{}; // best primiera value per suit, 0: none
    int scope = 0;
    int primiera_sum() const { return primiera[0] + primiera[1] + primiera[2] + primiera[3]; }
};
Tally tally(const State &s, int seat);
// Carte, Settebello, Denari, Primiera and Scope.
HandPoints hand_points(const State &s);

// What one seat knows. `known` is the state with every card the seat has
// not seen left out: deck positions of unseen cards hold kNoCard and, but
// in Scopa scoperta, the opponent's hand is empty.
struct View {
    State known;
    std::int8_t seat = 0;
    std::int8_t hidden_in_hand = 0; // the opponent's cards the seat has not seen
    Mask unseen = 0;                // those cards and the undealt ones together

    friend bool operator==(const View &, const View &) = default;
};
// Seen: own hand, the table, both piles (every card taken was shown), and
// in Scopa scoperta the opponent's hand.
View view_of(const State &s, int seat);
void determinize(const View &v, Random &rng, State &out);

} // namespace qz::rules::scopa
