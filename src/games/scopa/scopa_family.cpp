/*
 * Runs a hand of the Scopa family against one remote opponent and keeps a rules position in step
 * with the card images. Local clicks go through press_hand_card and press_table_card, where
 * CaptureChoice decides between laying, capturing and choosing slots. lay_mine and capture_mine
 * send the move first, and only then play it in the rules and animate it. Received moves come
 * through handle_message and are checked against the position before take_their_lay or
 * take_their_capture apply them. Every play ends in settle_play, which counts plays per batch and
 * then deals the next batch through the derived engine or closes the hand.
 */
#include "games/scopa/scopa_family.h"

#include "cards/artwork.h"
#include "cards/deck.h"
#include "cards/motion.h"
#include "cards/table_model.h"
#include "match/match_control.h"
#include "platform/seeded_random.h"

#include "match/catalogue.h"
#include "match/match_control.h"
#include "match/status_texts.h"
#include "net/move_wire.h"


namespace qz {

using rules::Move;
namespace sr = rules::scopa;

namespace {

const QString kMine = QStringLiteral("mia");
const QString kTheirs = QStringLiteral("sua");
const QString kTable = QStringLiteral("tav");

// These are the left edges of the slots: ten in a row, then four overflow slots. slot_top places
// slots from kRowSlots onward 20 pixels lower.
constexpr int kSlotLeft[sr::kSlots] = {-24, 18, 60, 112, 189, 266, 343, 395, 437, 479,
                                       // overflow places, over the gaps of the middle
                                       150, 228, 305, 73};

} // namespace

ScopaFamilyEngine::ScopaFamilyEngine(const TableParts &parts) : TableEngine(parts) {}
ScopaFamilyEngine::~ScopaFamilyEngine() = default;

int ScopaFamilyEngine::slot_left(int slot)
{
    // Any slot outside 0 to kSlots - 1 gives 0 instead of reading past the array.
    return slot >= 0 && slot < sr::kSlots ? kSlotLeft[slot] : 0;
}

int ScopaFamilyEngine::slot_top(int slot)
{
    return slot >= sr::kRowSlots ? 160 : 140;
}

int ScopaFamilyEngine::code_of(int index) const
{
    return m_parts.deck[size_t(index)].code();
}

void ScopaFamilyEngine::deal_hand(const QString &seed)
{
    TableParts &p = m_parts;
    // If begin_hand refuses the hand, nothing is reset.
    if (!begin_hand(seed))
        return;
    // State, choice and markers are cleared before the derived deal, because its deal_card and
    // put_on_table write into m_state.
    m_state = ScopaState{};
    m_choice.reset();
    m_waiting = Waiting::Nothing;
    for (TableShape &ball : p.table.palla)
        ball.visible = false;
    lay_out_deal(seed);
}

// Builds the rules' position from the deck just shuffled (and, in
// Scopone, sorted), then lets the first turn begin.
void ScopaFamilyEngine::start_first_turn()
{
    TableParts &p = m_parts;
    rules::DeckOrder order{};
    // Position 0 holds no card, so deck positions 1 to 40 line up with image numbers.
    order[0] = rules::kNoCard;
    for (int i = 1; i <= 40; ++i)
        order[size_t(i)] = rules::CardCode(code_of(i));
    const bool i_lead = p.match.my_turn == 1;
    m_rules = sr::deal(order, i_lead ? 0 : 1, p.match.game_code);
    if (i_lead) {
        p.set_table_enabled(true);
        p.set_panel(kStatusPlay);
        m_waiting = Waiting::MyCard;
    } else {
        p.set_table_enabled(false);
        p.set_panel(kStatusWait);
        m_waiting = Waiting::TheirCard;
    }
    p.table.changed();
}

void ScopaFamilyEngine::put_on_table(int index, int slot)
{
    TableParts &p = m_parts;
    CardImage *c = p.table.card(index);
    // A missing image or a slot out of range leaves the card, table_slots and table_count
    // untouched.
    if (!c || slot < 0 || slot >= sr::kSlots)
        return;
    c->tooltip = p.deck[size_t(index)].name;
    // The slot is kept in the tag as one character, which press_table_card turns back into the
    // slot.
    c->tag = QString(QLatin1Char(sr::slot_char(slot)));
    c->owner = kTable;
    p.table.to_front(index);
    p.show_card_face(index);
    // The -2 below centres the horizontal jitter around slot_left. The vertical jitter only moves
    // the card down from slot_top.
    const int j1 = p.rng.whole(5);
    const int j2 = p.rng.whole(10);
    p.motion.move_card(index, slot_left(slot) + j1 - 2, slot_top(slot) + j2);
    // table_slots maps each slot to its image so that gather and end_of_hand can find it.
    // table_count counts the filled slots.
    m_state.table_slots[size_t(slot)] = index;
    ++m_state.table_count;
}

void ScopaFamilyEngine::on_card_click(int index, int button)
{
    TableParts &p = m_parts;
    // Only button 1 acts, and only while a game is in progress.
    if (button != 1 || !p.game_in_progress())
        return;
    const CardImage *c = p.table.card(index);
    if (!c)
        return;
    if (c->owner == kTable)
        press_table_card(index);
    else if (c->owner == kMine && m_state.my_played_card == 0)
        press_hand_card(index);
}

void ScopaFamilyEngine::press_table_card(int index)
{
    TableParts &p = m_parts;
    // Also with no card selected: a card a neighbour covers can be uncovered.
    p.table.to_front(index);
    p.table.changed();
    // A table press feeds the capture choice only while one of my cards is pending.
    if (m_state.my_played_card == 0)
        return;
    const CardImage *c = p.table.card(index);
    // A tag that is not exactly one character gives kNoSlot.
    const int slot = c->tag.size() == 1 ? sr::slot_of_char(char(c->tag.at(0).toLatin1())) : sr::kNoSlot;
    switch (m_choice.press(slot)) {
    case CaptureChoice::Press::Nothing:
        return;
    case CaptureChoice::Press::Rejected:
        p.flash_red_card(index);
        return;
    case CaptureChoice::Press::Continues: {
        // The ball marks the pressed card 15 pixels above it while the choice goes on.
        TableShape &ball = p.table.palla[size_t(slot)];
        ball.left = c->left;
        ball.top = c->top - 15;
        ball.visible = true;
        p.table.changed();
        return;
    }
    case CaptureChoice::Press::Capture:
        // The pending hand card is played, not the pressed table card.
        capture_mine(m_state.my_played_card);
        return;
    }
}

void ScopaFamilyEngine::press_hand_card(int index)
{
    TableParts &p = m_parts;
    const int code = code_of(index);
    // The card is played only when my card is awaited, seat 0 is to move, and the rules' hand for
    // seat 0 holds this card.
    if (m_waiting != Waiting::MyCard || sr::to_move(m_rules) != 0 || !rules::has(m_rules.hand[0], code))
        return;
    switch (m_choice.decide(m_rules.table, code, sr::last_play(m_rules))) {
    case CaptureChoice::Decision::Lay:
        // The table has room for every card that can be laid; never lose one.
        if (sr::choose_table_slot(m_rules.table.used) != sr::kNoSlot)
            lay_mine(index);
        return;
    case CaptureChoice::Decision::Capture:
        m_state.my_played_card = index;
        capture_mine(index);
        return;
    // The card is lifted to y = 280, ten pixels above the hand row, and waits in my_played_card
    // for table presses.
    case CaptureChoice::Decision::ChoiceOpened: {
        m_state.my_played_card = index;
        const CardImage *c = p.table.card(index);
        p.table.move_to(index, c->left, 280);
        p.set_panel(kStatusCapture);
        p.host.show_hint(hint_number());
        return;
    }
    }
}

void ScopaFamilyEngine::lay_mine(int index)
{
    TableParts &p = m_parts;
    p.set_table_enabled(false);
    // The move is sent before the position changes. If sending fails, the table stays disabled and
    // nothing is played.
    if (!send_and_let_events_run(move_fields(LinkMove::lay(index))))
        return;
    // The slot is chosen from the position before play, as take_their_lay does, so both tables use
    // the same slot.
    const int slot = sr::choose_table_slot(m_rules.table.used);
    sr::play(m_rules, Move{rules::CardCode(code_of(index)), 0});
    put_on_table(index, slot);
    m_state.my_played_card = 0;
    p.set_panel(kStatusWait);
    // Setting 0 here makes settle_play wait for the opponent's card next.
    m_state.opponent_moved_last = 0;
    settle_play();
}

void ScopaFamilyEngine::capture_mine(int index)
{
    TableParts &p = m_parts;
    // The result is a bit set over slots: bit s set means slot s is taken.
    const std::uint16_t slot_set = m_choice.chosen_slots();
    p.set_table_enabled(false);
    if (!send_and_let_events_run(move_fields(LinkMove::capture(index, slot_set))))
        return;
    const Move m{rules::CardCode(code_of(index)), m_rules.table.cards_in(slot_set)};
    // Whether the move sweeps is asked before play, while the captured cards are still on the
    // rules' table.
    const bool sweep = sr::is_sweep(m_rules, m);
    sr::play(m_rules, m);
    m_choice.reset();
    gather(index, slot_set, true, sweep);
    p.set_panel(kStatusWait);
    m_state.opponent_moved_last = 0;
    settle_play();
}

void ScopaFamilyEngine::gather(int played, std::uint16_t slot_set, bool mine, bool sweep)
{
    TableParts &p = m_parts;
    TableModel &t = p.table;
    // first ends as the lowest captured slot, and the played card is placed beside that slot's
    // card.
    int first = -1;
    for (int s = 0; s < sr::kSlots; ++s) {
        if (!((slot_set >> s) & 1u))
            continue;
        const int k = m_state.table_slots[size_t(s)];
        const CardImage *c = t.card(k);
        if (!c)
            continue;
        if (first < 0)
            first = s;
        // Each captured card gets its ball: 15 pixels above it for my captures and 130 pixels
        // lower for theirs.
        t.palla[size_t(s)] = TableShape{c->left, mine ? c->top - 15 : c->top + 130, true};
        t.to_front(k);
    }
    t.to_front(played);
    t.changed();
    if (const CardImage *f = first >= 0 ? t.card(m_state.table_slots[size_t(first)]) : nullptr)
        p.motion.move_card(played, f->left + (first >= 5 && first <= 9 ? -20 : 20), f->top + (mine ? 50 : -50));
    // The pause keeps the capture in view before the cards leave for the pile.
    p.motion.pause_for(0.5);

    // Only the played card carries the sweep flag, so it alone ends face up among the sweep cards.
    into_pile(played, mine, sweep);
    (mine ? m_state.my_played_card : m_state.their_played_card) = 0;

    for (int s = 0; s < sr::kSlots; ++s) {
        if (!((slot_set >> s) & 1u))
            continue;
        t.palla[size_t(s)].visible = false;
        into_pile(m_state.table_slots[size_t(s)], mine);
        --m_state.table_count;
        m_state.table_slots[size_t(s)] = 0;
    }
    // This is recorded for end_of_hand, which gives the remaining table cards to the last
    // capturer.
    p.match.tallies.last_trick_mine = mine;
}

// A card into a pile, as a back, or face up beneath the piles when it made
// a sweep; counted and tallied.
void ScopaFamilyEngine::into_pile(int index, bool mine, bool sweep)
{
    TableParts &p = m_parts;
    TableModel &t = p.table;
    Tallies &tl = p.match.tallies;
    // n is the number of cards already in that pile, and it shifts each new card by one more
    // pixel, so the pile grows diagonally.
    const int n = mine ? tl.my_card_count : tl.their_card_count;
    const int j1 = p.rng.whole(2);
    const int j2 = p.rng.whole(2);
    const QPoint to = mine ? my_pile_glide(n, j1, j2) : QPoint(27 + n + j1, 56 + n + j2);
    p.motion.move_card(index, to.x(), to.y());
    if (CardImage *c = t.card(index)) {
        c->visible = false;
        if (sweep) {
            std::vector<int> &list = mine ? m_state.my_sweep_cards : m_state.their_sweep_cards;
            qint16 &scope = mine ? tl.my_scope : tl.their_scope;
            // Sweep cards line up 15 pixels apart by sweep count. For example, the opponent's
            // third sweep (scope 2) sits at (30, 0).
            const QPoint spot = mine ? my_sweep_spot(scope) : QPoint(15 * scope, 0);
            c->left = spot.x();
            c->top = spot.y();
            c->owner = mine ? QStringLiteral("scopamia") : QStringLiteral("scopasua");
            c->tooltip = p.deck[size_t(index)].name;
            ++scope;
            list.push_back(index);
            // Beneath everything, the oldest lowest.
            for (auto it = list.rbegin(); it != list.rend(); ++it)
                t.to_back(*it);
        } else {
            c->picture = t.d01;
            if (mine) {
                c->top += my_pile_rest_dy();
            } else {
                // Measured from the card's position after the glide, their backs rest 27 pixels
                // further left and 56 pixels higher.
                c->left -= 27;
                c->top -= 56;
            }
            c->owner = mine ? QStringLiteral("presamia") : QStringLiteral("presasua");
            c->tooltip.clear();
        }
        c->visible = true;
    }
    // Every card is counted, sweeps included, and the count also sets the next card's offset in
    // the pile.
    ++(mine ? tl.my_card_count : tl.their_card_count);
    tally(index, mine);
    t.changed();
}

void ScopaFamilyEngine::tally(int index, bool mine)
{
    Tallies &t = m_parts.match.tallies;
    const Card &card = m_parts.deck[size_t(index)];
    // Suit 2 counts toward the denari tally, and its rank-6 card records which side holds
    // settebello.
    if (card.suit == 2) {
        ++(mine ? t.my_denari : t.their_denari);
        if (card.rank == 6)
            t.settebello_mine = mine;
    }
    qint16 *mine_parts[4] = {&t.my_primiera_bastoni, &t.my_primiera_coppe, &t.my_primiera_denari,
                             &t.my_primiera_spade};
    qint16 *their_parts[4] = {&t.their_primiera_bastoni, &t.their_primiera_coppe, &t.their_primiera_denari,
                              &t.their_primiera_spade};
    // A suit outside 0 to 3 is left out of primiera. Only the best points per suit are kept, so
    // taking cards worth 16 and then 21 in one suit leaves 21.
    if (card.suit < 0 || card.suit > 3)
        return;
    qint16 &best = *(mine ? mine_parts : their_parts)[card.suit];
    if (card.points > best)
        best = card.points;
}

void ScopaFamilyEngine::on_game_message(const QString &text)
{
    // Messages that arrive while no game is in progress are dropped.
    if (!m_parts.game_in_progress())
        return;
    handle_message(text);
}

void ScopaFamilyEngine::handle_message(const QString &text)
{
    TableParts &p = m_parts;
    // The text is parsed once. move_kind chooses the branch even when parsing fails.
    const std::optional<LinkMove> move = read_move(text);
    switch (move_kind(text)) {
    case MoveKind::Capture:
        p.match_control->close_score_sheet();
        // A capture that cannot be read goes to fail.
        if (move)
            take_their_capture(move->card, move->slot_set);
        else
            fail();
        return;
    case MoveKind::Lay:
        p.match_control->close_score_sheet();
        // An unreadable lay becomes image 0, which take_their_lay refuses.
        take_their_lay(move ? move->card : 0);
        return;
    case MoveKind::Feedback:
    case MoveKind::Seed:
        break;
    }
    // Anything else is the seed of the next hand.
    take_seed(move && move->kind == MoveKind::Seed ? move->seed : QString());
}

void ScopaFamilyEngine::take_their_lay(int index)
{
    TableParts &p = m_parts;
    // Image 0 has no card image and gets code -1, so the checks below refuse it.
    const CardImage *c = index ? p.table.card(index) : nullptr;
    const Move m{rules::CardCode(index ? code_of(index) : -1), 0};
    if (!c || c->owner != kTheirs || m_waiting != Waiting::TheirCard || sr::to_move(m_rules) != 1
        || !sr::is_legal(m_rules, m)) {
        fail();
        return;
    }
    // The slot is chosen before play, as in lay_mine, so both tables fill the same slot.
    const int slot = sr::choose_table_slot(m_rules.table.used);
    sr::play(m_rules, m);
    put_on_table(index, slot);
    p.set_table_enabled(true);
    p.set_panel(kStatusPlay);
    // Setting 1 here makes settle_play wait for my card next.
    m_state.opponent_moved_last = 1;
    settle_play();
}

void ScopaFamilyEngine::take_their_capture(int index, std::uint16_t slot_set)
{
    TableParts &p = m_parts;
    const CardImage *c = p.table.card(index);
    bool fits = c && c->owner == kTheirs && m_waiting == Waiting::TheirCard && sr::to_move(m_rules) == 1;
    // Every slot named in the set must hold a card on this table; otherwise the move does not fit.
    for (int s = 0; fits && s < sr::kSlots; ++s)
        if (((slot_set >> s) & 1u) && m_state.table_slots[size_t(s)] == 0)
            fits = false;
    // The capture is read from the rules' table only when the move fits. An empty capture is
    // refused, since a lay arrives as its own message.
    const Move m{rules::CardCode(index ? code_of(index) : -1), fits ? m_rules.table.cards_in(slot_set) : 0};
    if (!fits || m.capture == 0 || !sr::is_legal(m_rules, m)) {
        fail();
        return;
    }
    m_state.their_played_card = index;
    // Their card is turned face up before it glides onto the captured cards.
    p.show_card_face(index);
    const bool sweep = sr::is_sweep(m_rules, m);
    sr::play(m_rules, m);
    gather(index, slot_set, false, sweep);
    p.set_table_enabled(true);
    p.set_panel(kStatusPlay);
    m_state.opponent_moved_last = 1;
    settle_play();
}

void ScopaFamilyEngine::settle_play()
{
    // Turns alternate, so whichever side did not move last moves next.
    const bool mine_next = m_state.opponent_moved_last == 1;
    // In Scopa there are 6 plays per batch. After the sixth play, trick_cards reaches 6, is reset
    // to 0, and hand_progress goes up by one.
    if (++m_state.trick_cards < plays_per_batch()) {
        m_waiting = mine_next ? Waiting::MyCard : Waiting::TheirCard;
        return;
    }
    m_waiting = Waiting::Nothing;
    m_state.trick_cards = 0;
    ++m_state.hand_progress;
    // If let_events_run returns false, the hand stops here with nothing awaited.
    if (!let_events_run())
        return;
    m_parts.motion.pause_for(0.5);
    // With 6 batches, hand_progress 1 to 5 deals again and 6 ends the hand. With Scopone's 2
    // batches, the hand ends at 2.
    if (m_state.hand_progress < batches()) {
        deal_next_batch();
        m_waiting = mine_next ? Waiting::MyCard : Waiting::TheirCard;
        return;
    }
    end_of_hand();
}

// The cards left on the table go to the last capturer; then the hand ends
// as every hand does.
void ScopaFamilyEngine::end_of_hand()
{
    const bool mine = m_parts.match.tallies.last_trick_mine;
    // Leftover table cards go to the last capturer's pile face down, never as sweeps.
    for (int s = 0; s < sr::kSlots; ++s) {
        const int k = m_state.table_slots[size_t(s)];
        if (!k)
            continue;
        into_pile(k, mine);
        m_state.table_slots[size_t(s)] = 0;
        --m_state.table_count;
    }
    // end_hand is told whether the opponent made the last play.
    end_hand(m_state.opponent_moved_last == 1);
}

void ScopaFamilyEngine::fail()
{
    // Waiting and the choice are cleared first, so later clicks and messages find nothing awaited.
    m_waiting = Waiting::Nothing;
    m_choice.reset();
    interrupt();
}

} // namespace qz
