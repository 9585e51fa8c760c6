/*
 * Copies the Scopa-family rules' per-seat tallies into the Tallies this side reads, taking seat as
 * "mine" and the other seat as "theirs". Primiera values are stored suit by suit in the order
 * bastoni, coppe, denari, spade.
 */
#include "match/scopa_tallies.h"

namespace qz {

void fill_scopa_tallies(Tallies &t, const rules::scopa::State &s, int seat)
{
    namespace sr = rules::scopa;
    // Only the low bit is kept, so seats 0 and 2 count as 0 and seats 1 and 3 as 1. The other side
    // is then always 1 - seat.
    seat &= 1;
    const sr::Tally mine = sr::tally(s, seat);
    const sr::Tally theirs = sr::tally(s, 1 - seat);
    t.my_card_count = qint16(mine.cards);
    t.their_card_count = qint16(theirs.cards);
    t.my_denari = qint16(mine.denari);
    t.their_denari = qint16(theirs.denari);
    // Untouched by a hand in which neither side took it.
    if (mine.settebello || theirs.settebello)
        t.settebello_mine = mine.settebello;
    t.my_primiera_bastoni = qint16(mine.primiera[0]);
    t.my_primiera_coppe = qint16(mine.primiera[1]);
    t.my_primiera_denari = qint16(mine.primiera[2]);
    t.my_primiera_spade = qint16(mine.primiera[3]);
    t.their_primiera_bastoni = qint16(theirs.primiera[0]);
    t.their_primiera_coppe = qint16(theirs.primiera[1]);
    t.their_primiera_denari = qint16(theirs.primiera[2]);
    t.their_primiera_spade = qint16(theirs.primiera[3]);
    t.my_scope = qint16(mine.scope);
    t.their_scope = qint16(theirs.scope);
    // This is false both when the other seat made the last capture and when last_capturer names
    // neither seat.
    t.last_trick_mine = s.last_capturer == seat;
}

} // namespace qz
