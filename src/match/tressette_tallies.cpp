/*
 * Copies one seat's Tressette tallies out of the rules' state, reading the other seat as `1 -
 * seat`.
 */
#include "match/tressette_tallies.h"

namespace qz {

void fill_tressette_tallies(Tallies &t, const rules::tressette::State &s, int seat)
{
    using rules::count;
    using rules::rank_mask;
    const rules::Mask mine = s.taken[seat];
    t.my_hand_points = qint16(s.thirds[seat]);
    t.their_hand_points = qint16(s.thirds[1 - seat]);
    t.my_card_count = qint16(count(mine));
    t.their_card_count = qint16(count(s.taken[1 - seat]));
    // Rank tallies are filled only for `seat`; for the other seat only the points and the card
    // count are filled.
    t.my_aces = qint16(count(mine & rank_mask(0)));
    t.my_twos = qint16(count(mine & rank_mask(1)));
    t.my_threes = qint16(count(mine & rank_mask(2)));
    t.my_jacks = qint16(count(mine & rank_mask(7)));
    t.my_horses = qint16(count(mine & rank_mask(8)));
    t.my_kings = qint16(count(mine & rank_mask(9)));
    // True only when `seat` took the last trick.
    t.last_trick_mine = s.last_taker == seat;
}

} // namespace qz
