/*
 * Deals a Scopa or Scopa scoperta hand for the shared Scopa engine. During the shuffle, every card
 * image is stacked at stack_spot, and only every second one is shown, as a back. deal_three then
 * gives three cards to each player, images 7 to 10 go to the table, and start_first_turn hands
 * over to the rules. Later batches reuse deal_three through deal_next_batch. deal_card starts each
 * card just off the stack and glides it to its hand row or table slot.
 */
#include "games/scopa/scopa_engine.h"

#include "cards/artwork.h"
#include "cards/deck.h"
#include "cards/motion.h"
#include "cards/table_model.h"
#include "match/match_control.h"
#include "platform/seeded_random.h"


namespace qz {

namespace {
const QString kMine = QStringLiteral("mia");
const QString kTheirs = QStringLiteral("sua");
const QString kTable = QStringLiteral("tav");
} // namespace

QPoint ScopaEngine::stack_spot(int index) const
{
    const int d = index / 2;
    return m_parts.match.my_turn == 1 ? QPoint(408 + d, 20 - d) : QPoint(20 - d, 344 + d);
}

void ScopaEngine::lay_out_deal(const QString &seed)
{
    TableParts &p = m_parts;
    TableModel &table = p.table;
    shuffle_deck(p.deck, p.rng, table, p.words, seed, kPrimieraPoints, std::nullopt, [&](int k) {
        CardImage *c = table.card(k);
        const QPoint at = stack_spot(k);
        c->left = at.x();
        c->top = at.y();
        if (k % 2 == 0) {
            c->picture = table.d01;
            c->visible = true;
        }
    });
    if (p.match.my_turn != 1)
        p.set_table_enabled(false);
    deal_three(0);
    // Images 7 to 10 go to table slots 3 to 6.
    for (int k = 7; k <= 10; ++k)
        deal_card(k, k - 4, kTable);
    start_first_turn();
}

// Deck positions base + 1, 3, 5 to the leader, base + 2, 4, 6 to the other;
// each side sees the opponent's hand as from across the table.
void ScopaEngine::deal_three(int base)
{
    const bool i_lead = m_parts.match.my_turn == 1;
    for (int i = 1; i <= 3; ++i) {
        if (i_lead) {
            deal_card(base + 2 * i - 1, i - 1, kMine);
            deal_card(base + 2 * i, i - 1, kTheirs);
        } else {
            deal_card(base + 2 * i - 1, 3 - i, kTheirs);
            deal_card(base + 2 * i, 3 - i, kMine);
        }
    }
}

void ScopaEngine::deal_next_batch()
{
    // The first deal used images 1 to 10, so batch h starts after 6h + 4. For example,
    // hand_progress 1 deals 11 to 16 and hand_progress 5 deals 35 to 40.
    deal_three(6 * m_state.hand_progress + 4);
}

void ScopaEngine::deal_card(int index, int position, const QString &place)
{
    TableParts &p = m_parts;
    CardImage *c = p.table.card(index);
    if (!c)
        return;
    const int turn = p.match.my_turn == 1 ? 1 : 0;
    const QPoint stack = stack_spot(index);
    c->visible = false;
    c->left = stack.x() + 100 - 173 * turn;
    c->top = stack.y() - 130 + 186 * turn;
    c->owner = place;
    p.table.to_front(index);
    if (place == kTheirs) {
        // With game code 3, the opponent's hand is dealt face up.
        if (p.match.game_code == 3) {
            c->tooltip = p.deck[size_t(index)].name;
            p.show_card_face(index);
        } else {
            c->picture = p.table.d02;
            c->visible = true;
        }
        p.table.changed();
        // Hand cards are spaced 72 pixels apart from x = 156. The opponent's row is at the top and
        // mine is at y = 290.
        p.motion.move_card(index, 156 + 72 * position, 0);
    } else if (place == kMine) {
        c->tooltip = p.deck[size_t(index)].name;
        p.show_card_face(index);
        p.motion.move_card(index, 156 + 72 * position, 290);
    } else {
        put_on_table(index, position);
    }
}

} // namespace qz
