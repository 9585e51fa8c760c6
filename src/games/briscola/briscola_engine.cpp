/*
 * Runs a two-seat Briscola hand on the table model. deal_hand shuffles and stacks the 40 card
 * images and turns up the trump from deck position 40. It then builds the rules state m_rules from
 * the same deck order and deals three cards each. m_rules decides whose turn it is, which card may
 * be played and who takes each trick, while m_state keeps the table side of the hand: played
 * slots, the trick winner and hand_progress. A card image index and its deck position are the same
 * number throughout, so p.deck[index] and table.card(index) name one card. When scoperta() holds,
 * the opponent's cards and the next stock card are shown face up.
 */
#include "games/briscola/briscola_engine.h"

#include "cards/artwork.h"
#include "cards/deck.h"
#include "cards/motion.h"
#include "cards/table_model.h"
#include "match/briscola_tallies.h"
#include "platform/seeded_random.h"

namespace qz {

namespace {

const QString kMine = QStringLiteral("mia");
const QString kTheirs = QStringLiteral("sua");

constexpr int kHandTop = 290;
// Where played cards land: this far down, and up to `kSpotSpread` more.
constexpr int kSpotTop = 130;
constexpr int kSpotSpread = 30;
constexpr int kMe = 0; // my seat in the rules; the opponent's is 1

// Left edge of hand slot 0, 1 or 2: 156, 228 and 300, used for both my row and the opponent's.
int slot_left(int slot) { return 156 + 72 * slot; }

} // namespace

// second_takes wants the led card first, so the arguments swap with who played last. Example:
// trump suit 2, my card 5 (suit 0) led and their 21 (suit 2) second: second_takes(5, 21, 2) is
// true, so the result is 1.
int briscola_trick_winner(const Card &mine, const Card &theirs, int trump_suit, bool opponent_moved_last)
{
    using rules::briscola::second_takes;
    if (opponent_moved_last)
        return second_takes(mine.code(), theirs.code(), trump_suit) ? 1 : 0;
    return second_takes(theirs.code(), mine.code(), trump_suit) ? 0 : 1;
}

// Only the top-left 73 x 73 pixels of `face` are read. Example: the face's pixel (0, 0) lands at
// (72, 0), the right end of the top row.
QImage turned_trump(const QImage &face)
{
    QImage out(73, 73, QImage::Format_RGB32);
    for (int y = 0; y < 73; ++y)
        for (int x = 0; x < 73; ++x)
            out.setPixel(72 - y, x, face.pixel(x, y));
    return out;
}

BriscolaEngine::BriscolaEngine(const TableParts &parts) : TrickEngine(parts, 3) {}
BriscolaEngine::~BriscolaEngine() = default;

void BriscolaEngine::deal_hand(const QString &seed)
{
    TableParts &p = m_parts;
    // When begin_hand refuses, nothing of the previous hand is reset.
    if (!begin_hand(seed))
        return;
    m_state = BriscolaState{};

    TableModel &table = p.table;
    // The per-card step draws twice from p.rng, the generator the shuffle uses. Each pair of cards
    // stacks one step further right and down, and odd-indexed cards show the back d02.
    shuffle_deck(p.deck, p.rng, table, p.words, seed, kBriscolaPoints, std::nullopt, [&](int i) {
        CardImage *c = table.card(i);
        c->left = 5 + 2 * (i / 2) + p.rng.whole(2);
        c->top = 133 + (i / 2) + p.rng.whole(3);
        if (i % 2 == 1) {
            c->picture = table.d02;
            c->visible = true;
        }
    });

    // Its image stays hidden until the deal is done, then sits 73 pixels right of card 39.
    const Card &turned = p.deck[40];
    table.bri.left = table.card(39)->left + 73;
    table.bri.top = 173;
    table.bri.visible = false;
    table.bri.tooltip = turned.name;
    m_state.trump_card.rank = turned.rank;
    m_state.trump_card.suit = turned.suit;
    m_state.trump_card.points = turned.points;
    table.bri.picture = turned_trump(p.art.face(turned));
    table.bri.note_face(turned.code(), true);

    const bool i_lead = p.match.my_turn == 1;
    rules::DeckOrder order{};
    order[0] = rules::kNoCard;
    for (int i = 1; i <= 40; ++i)
        order[size_t(i)] = rules::CardCode(p.deck[size_t(i)].code());
    // The leader seat is kMe when my_turn is 1, else the other seat. The rules hand the leader
    // positions 1, 3, 5 and the other seat 2, 4, 6, which the loop below mirrors on the table.
    m_rules = rules::briscola::deal(order, i_lead ? kMe : 1 - kMe, p.match.game_code);
    if (!i_lead)
        p.set_table_enabled(false);
    // Round n deals positions 2n-1 and 2n into slot 3-n, so positions 1 and 2 fill slot 2 and
    // positions 5 and 6 fill slot 0. The leader always gets the odd position.
    for (int n = 1; n <= 3; ++n) {
        deal_card(2 * n - 1, 3 - n, i_lead ? kMine : kTheirs);
        deal_card(2 * n, 3 - n, i_lead ? kTheirs : kMine);
    }
    if (i_lead)
        my_turn();
    else
        their_turn();
    // With six cards dealt, position 7 is the next stock card.
    if (scoperta())
        show_next_stock_card(7);
    table.bri.visible = true;
    table.changed();
}

void BriscolaEngine::show_next_stock_card(int index)
{
    CardImage *c = m_parts.table.card(index);
    if (!c)
        return;
    c->tooltip = m_parts.deck[index].name;
    m_parts.show_card_face(index);
    // Lift it above the rest of the stock so it can be read.
    m_parts.table.to_front(index);
    m_parts.table.changed();
}

void BriscolaEngine::deal_card(int index, int slot, const QString &owner)
{
    TableParts &p = m_parts;
    CardImage *c = p.table.card(index);
    if (!c)
        return;
    c->visible = false;
    c->owner = owner;
    // The slot kept in the tag is read back by on_card_click and take_their_card. Cards start at
    // the trump's left edge and glide to their slot: the opponent's row at y 0, mine at kHandTop.
    c->tag = QString::number(slot);
    p.table.to_front(index);
    if (owner == kTheirs) {
        c->left = p.table.bri.left;
        c->top = 43;
        if (scoperta()) {
            c->tooltip = p.deck[index].name;
            p.show_card_face(index);
        } else {
            c->picture = p.table.d02;
            c->visible = true;
        }
        p.table.changed();
        p.motion.move_card(index, slot_left(slot), 0);
    } else {
        c->tooltip = p.deck[index].name;
        c->left = p.table.bri.left;
        c->top = 246;
        p.show_card_face(index);
        p.motion.move_card(index, slot_left(slot), kHandTop);
    }
}

void BriscolaEngine::on_card_click(int index, int button)
{
    TableParts &p = m_parts;
    if (button != 1)
        return;
    const CardImage *c = p.table.card(index);
    // A click counts only on my own card, while the engine waits for my card and the rules agree.
    // If send_my_card then fails, the card stays in hand.
    if (!c || c->owner != kMine || m_waiting != Waiting::MyCard || !legal_now(kMe, index))
        return;
    if (!send_my_card(index))
        return;
    glide_to_played_spot(index, kSpotTop, kSpotSpread);
    lay_card(false, index, p.table.card(index)->tag.toInt());
}

void BriscolaEngine::take_their_card(int index)
{
    TableParts &p = m_parts;
    // An illegal card from the opponent goes to fail() and is neither shown nor played.
    if (!legal_now(1 - kMe, index)) {
        fail();
        return;
    }
    // In the open game the tooltip was already set when the card was dealt.
    if (p.match.game_code == 0)
        p.table.card(index)->tooltip = p.deck[index].name;
    p.show_card_face(index);
    glide_to_played_spot(index, kSpotTop, kSpotSpread);
    lay_card(true, index, p.table.card(index)->tag.toInt());
}

bool BriscolaEngine::legal_now(int seat, int index) const
{
    // Capture is always 0 here, the only value is_legal accepts.
    const rules::Move m{rules::CardCode(m_parts.deck[size_t(index)].code()), 0};
    return rules::briscola::to_move(m_rules) == seat && rules::briscola::is_legal(m_rules, m);
}

void BriscolaEngine::play_in_rules(int image)
{
    rules::briscola::play(m_rules, {rules::CardCode(m_parts.deck[size_t(image)].code()), 0});
}

TrickEngine::TrickOutcome BriscolaEngine::outcome() const
{
    return {m_rules.last_taker == kMe, m_rules.tricks, rules::briscola::hand_over(m_rules)};
}

void BriscolaEngine::gather_trick(bool i_took)
{
    // The taker's pile already holds both cards in the rules.
    const int pile = rules::count(m_rules.taken[i_took ? kMe : 1 - kMe]) - 2;
    gather(m_state.my_played_card, i_took, pile);
    gather(m_state.their_played_card, i_took, pile + 1);
    fill_briscola_tallies(m_parts.match.tallies, m_rules, kMe);
}

void BriscolaEngine::draw_after_trick()
{
    const int n = m_state.hand_progress;
    // Example: n = 4 draws positions 7 and 8 and, in the open game, shows 9. n = 20 draws 39 and
    // the turned trump at 40, so the trump image is hidden first. Past 20 nothing is drawn.
    if (n <= 19) {
        refill_hands();
        if (scoperta())
            show_next_stock_card(2 * n + 1);
    } else if (n == 20) {
        m_parts.table.bri.visible = false;
        m_parts.table.changed();
        refill_hands();
    }
}

void BriscolaEngine::gather(int image, bool mine_taken, int k)
{
    TableParts &p = m_parts;
    // Both draws come before the null check, so the generator moves on even when the image is
    // missing. Card k sits k pixels further left, and up for my pile or down for theirs, plus
    // jitter.
    const int j1 = p.rng.whole(2);
    const int j2 = p.rng.whole(2);
    if (!p.table.card(image))
        return;
    if (mine_taken)
        p.motion.move_card(image, 428 - k - j1, 234 - k - j2);
    else
        p.motion.move_card(image, 428 - k - j1, 56 + k + j2);
    CardImage *c = p.table.card(image);
    c->visible = false;
    c->picture = p.table.d01;
    c->top += mine_taken ? 130 : -56;
    c->owner = mine_taken ? QStringLiteral("presamia") : QStringLiteral("presasua");
    c->tooltip.clear();
    c->visible = true;
    p.table.changed();
}

void BriscolaEngine::refill_hands()
{
    const int n = m_state.hand_progress;
    if (m_state.trick_winner == 0) {
        deal_card(2 * n - 1, m_state.my_played_slot, kMine);
        deal_card(2 * n, m_state.their_played_slot, kTheirs);
    } else {
        deal_card(2 * n - 1, m_state.their_played_slot, kTheirs);
        deal_card(2 * n, m_state.my_played_slot, kMine);
    }
}

} // namespace qz
