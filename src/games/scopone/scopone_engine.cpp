/*
 * Deals a Scopone hand for the shared Scopa engine: nothing goes to the table, and each player
 * gets ten cards now and ten more after twenty plays. Each ten-card range of deck records is
 * sorted before its faces are painted, so hands appear in order. My cards glide from the left edge
 * to a row at y = 290. The opponent's cards are placed face down along the top without a glide.
 */
#include "games/scopone/scopone_engine.h"

#include "cards/artwork.h"
#include "cards/deck.h"
#include "cards/motion.h"
#include "cards/table_model.h"
#include "match/match_control.h"
#include "platform/seeded_random.h"


#include <algorithm>

namespace qz {

namespace {
const QString kMine = QStringLiteral("mia");
const QString kTheirs = QStringLiteral("sua");
} // namespace

// Ascending rank, then suit; whole records move, and since image k always
// shows record k, sorting before the faces are painted orders the hand.
void ScoponeEngine::sort_hand(int first, int last)
{
    std::stable_sort(m_parts.deck.begin() + first, m_parts.deck.begin() + last + 1,
                     [](const Card &a, const Card &b) { return a.rank != b.rank ? a.rank < b.rank : a.suit < b.suit; });
}

void ScoponeEngine::lay_out_deal(const QString &seed)
{
    TableParts &p = m_parts;
    shuffle_deck(p.deck, p.rng, p.table, p.words, seed, kPrimieraPoints, std::nullopt, {});
    // Both hands are sorted before start_first_turn reads the codes, so the rules and the images
    // agree.
    sort_hand(1, 10);
    sort_hand(11, 20);
    if (p.match.my_turn != 1)
        p.set_table_enabled(false);
    deal_ten(0);
    start_first_turn();
}

void ScoponeEngine::deal_ten(int base)
{
    const bool i_lead = m_parts.match.my_turn == 1;
    for (int i = 1; i <= 10; ++i) {
        // Cards are dealt image by image in alternation. The leader gets base + 1 to base + 10,
        // and the other side gets base + 11 to base + 20.
        deal_card(base + i, i - 1, i_lead ? kMine : kTheirs);
        deal_card(base + 10 + i, i - 1, i_lead ? kTheirs : kMine);
    }
}

void ScoponeEngine::deal_next_batch()
{
    // Sorting within each ten only reorders a player's cards; it never changes which cards that
    // player gets.
    sort_hand(21, 30);
    sort_hand(31, 40);
    deal_ten(20);
}

void ScoponeEngine::deal_card(int index, int position, const QString &place)
{
    TableParts &p = m_parts;
    CardImage *c = p.table.card(index);
    if (!c)
        return;
    c->visible = false;
    c->owner = place;
    p.table.to_front(index);
    if (place == kTheirs) {
        // Always face down: Scopone has no open version.
        c->picture = p.table.d02;
        c->left = 160 + 15 * position;
        c->top = 0;
        c->visible = true;
        p.table.changed();
        return;
    }
    c->tooltip = p.deck[size_t(index)].name;
    c->left = 0;
    c->top = 145;
    p.show_card_face(index);
    // Cards are spaced 46 pixels apart: position 9 ends at x = 435.
    p.motion.move_card(index, 21 + 46 * position, 290);
}

} // namespace qz
