#pragma once
#include <QString>
#include <QtGlobal>

namespace qz {

// Counters of the hand in progress, seen from this side.
struct Tallies {
    qint16 my_hand_points = 0, their_hand_points = 0;
    qint16 my_card_count = 0, their_card_count = 0;
    qint16 my_aces = 0, my_twos = 0, my_threes = 0, my_jacks = 0, my_horses = 0, my_kings = 0;
    qint16 my_denari = 0, their_denari = 0;
    bool settebello_mine = false; // survives every reset
    qint16 my_primiera_bastoni = 0, my_primiera_coppe = 0, my_primiera_denari = 0, my_primiera_spade = 0;
    qint16 their_primiera_bastoni = 0, their_primiera_coppe = 0, their_primiera_denari = 0,
           their_primiera_spade = 0;
    qint16 my_scope = 0, their_scope = 0;
    bool last_trick_mine = false;

    // Every tally back to 0 but `settebello_mine`.
    void reset()
    {
        const bool keep = settebello_mine;
        *this = Tallies{};
        settebello_mine = keep;
    }
};

struct MatchState {
    qint16 game_code = 2;
    qint16 match_target = 0;
    qint16 my_turn = 0;
    bool match_over = false;
    qint16 my_total = 0;
    qint16 their_total = 0;
    Tallies tallies;

    // Totals, tallies (but settebello) and the decided flag, as at a match start.
    void reset_match()
    {
        my_total = 0;
        their_total = 0;
        match_over = false;
        tallies.reset();
    }
};

} // namespace qz
