/*
 * Runs a Tressette hand on top of the trick engine. deal_hand shuffles with Tressette points and
 * order, sorts both ten-card hands, builds the rules' position, and stacks the stock off the left
 * edge. Clicks and received cards are checked against the rules before lay_card takes over.
 * play_in_rules, outcome, gather_trick, draw_after_trick and before_hand_end supply this game's
 * part of each trick. Each hand image carries its slot 0 to 9 in its tag, and m_state maps the
 * slots back to images.
 */
#include "games/tresette/tresette_engine.h"

#include "cards/artwork.h"
#include "cards/deck.h"
#include "cards/motion.h"
#include "cards/table_model.h"
#include "match/status_texts.h"
#include "match/tressette_tallies.h"

#include <algorithm>

namespace qz {

namespace tr = rules::tressette;

namespace {

const QString kMine = QStringLiteral("mia");
const QString kTheirs = QStringLiteral("sua");

constexpr int kMe = 0; // my seat in the rules; the opponent's is 1
constexpr int kHandTop = 290;
constexpr int kDrawLeft = 21;
constexpr int kDrawTop = 145;
// Where played cards land: this far down, and up to `kSpotSpread` more.
constexpr int kSpotTop = 135;
constexpr int kSpotSpread = 20;

// The hand order of two card records, as the rules give it: by suit,
// strongest first.
bool hand_before(const Card &a, const Card &b)
{
    return tr::hand_before(a.code(), b.code());
}

} // namespace

TressetteEngine::TressetteEngine(const TableParts &parts, int hint) : TrickEngine(parts, 10), m_hint(hint) {}
TressetteEngine::~TressetteEngine() = default;

int TressetteEngine::code_of(int index) const
{
    return m_parts.deck[size_t(index)].code();
}

// Whole records move, and image k always shows record k, so sorting before
// the faces are painted orders the hand; both tables sort alike.
void TressetteEngine::sort_hand(int first, int last)
{
    std::stable_sort(m_parts.deck.begin() + first, m_parts.deck.begin() + last + 1, hand_before);
}

void TressetteEngine::deal_hand(const QString &seed)
{
    TableParts &p = m_parts;
    // If begin_hand refuses the hand, nothing changes.
    if (!begin_hand(seed))
        return;
    m_state = TressetteState{};
    m_waiting = Waiting::Nothing;
    TableModel &table = p.table;
    for (TableShape &ball : table.palla)
        ball.visible = false;

    shuffle_deck(p.deck, p.rng, table, p.words, seed, kTresettePoints, kTresetteOrder, {});
    // Both hands are sorted before the rules' order is built, so the rules and the images agree.
    sort_hand(1, 10);
    sort_hand(11, 20);

    rules::DeckOrder order{};
    order[0] = rules::kNoCard;
    for (int i = 1; i <= 40; ++i)
        order[size_t(i)] = rules::CardCode(code_of(i));
    const bool i_lead = p.match.my_turn == 1;
    m_rules = tr::deal(order, i_lead ? kMe : 1 - kMe, p.match.game_code);

    // Stock images stack as backs off the left edge, 5 pixels lower per image; for example, image
    // 30 sits at top 180.
    for (int n = tr::kFirstStock; n <= 40; ++n) {
        CardImage *c = table.card(n);
        if (!c)
            continue;
        c->picture = table.d01;
        c->left = -80;
        c->top = 30 + 5 * n;
        c->visible = true;
    }
    table.changed();
    if (!i_lead)
        p.set_table_enabled(false);

    for (int k = 0; k < 10; ++k) {
        const int mine = i_lead ? 1 + k : 11 + k;
        const int theirs = i_lead ? 11 + k : 1 + k;
        auto deal_theirs = [&] {
            CardImage *c = table.card(theirs);
            if (!c)
                return;
            // Hand slot k records the image, and the tag holds k, which a later play reads back.
            m_state.their_hand_cards[size_t(k)] = theirs;
            c->owner = kTheirs;
            c->tag = QString::number(k);
            c->picture = table.d02;
            c->left = hand_left(k);
            c->top = 0;
            table.to_front(theirs);
            c->visible = true;
            table.changed();
        };
        // The leader's card of each pair is dealt first.
        if (!i_lead)
            deal_theirs();
        if (CardImage *c = table.card(mine)) {
            m_state.my_hand_cards[size_t(k)] = mine;
            ++m_state.my_suit_counts[size_t(p.deck[size_t(mine)].suit & 3)];
            c->owner = kMine;
            c->tooltip = p.deck[size_t(mine)].name;
            c->tag = QString::number(k);
            c->left = kDrawLeft;
            c->top = kDrawTop;
            table.to_front(mine);
            p.show_card_face(mine);
            p.motion.move_card(mine, hand_left(k), kHandTop);
        }
        if (i_lead)
            deal_theirs();
    }

    if (i_lead) {
        my_turn();
    } else {
        p.set_table_enabled(false);
        their_turn();
    }
    table.changed();
}

void TressetteEngine::on_card_click(int index, int button)
{
    TableParts &p = m_parts;
    if (button != 1 || !p.game_in_progress())
        return;
    const CardImage *c = p.table.card(index);
    // Only my own card counts, and only while my card is awaited and seat kMe is to move.
    if (!c || c->owner != kMine || m_waiting != Waiting::MyCard || tr::to_move(m_rules) != kMe)
        return;
    const int code = code_of(index);
    if (!rules::has(tr::legal_cards(m_rules), code)) {
        // The duty to follow suit: the card stays, the player is told why.
        p.flash_red_card(index);
        p.set_panel(kStatusFollowSuit);
        p.host.show_hint(m_hint);
        return;
    }
    // Waiting is cleared before sending, so a second click cannot play again.
    m_waiting = Waiting::Nothing;
    // If sending fails, the card stays where it is and nothing more happens.
    if (!send_my_card(index))
        return;

    turn_down_shown_card();
    const int suit = p.deck[size_t(index)].suit & 3;
    --m_state.my_suit_counts[size_t(suit)];
    glide_to_played_spot(index, kSpotTop, kSpotSpread);
    // The slot comes from the tag and is clamped to 0 to 9 before it indexes the hand.
    const int slot = std::clamp(p.table.card(index)->tag.toInt(), 0, 9);
    m_state.my_hand_cards[size_t(slot)] = 0;
    lay_card(false, index, slot);
}

void TressetteEngine::turn_down_shown_card()
{
    TableParts &p = m_parts;
    // The opponent's last drawn card, shown face up since deal_card, is turned face down again and
    // its ball is hidden.
    if (CardImage *c = m_state.their_shown_card ? p.table.card(m_state.their_shown_card) : nullptr) {
        c->picture = p.table.d02;
        c->tooltip.clear();
    }
    m_state.their_shown_card = 0;
    p.table.palla[0].visible = false;
    p.table.changed();
}

void TressetteEngine::take_their_card(int index)
{
    TableParts &p = m_parts;
    CardImage *c = p.table.card(index);
    // Not in the opponent's hand, or against the duty to follow suit: the
    // other table is not playing this hand.
    if (c->owner != kTheirs || tr::to_move(m_rules) != 1 - kMe
        || !tr::is_legal(m_rules, rules::Move{rules::CardCode(code_of(index)), 0})) {
        fail();
        return;
    }
    turn_down_shown_card();
    c->tooltip = p.deck[size_t(index)].name;
    // When their card opens the trick, its suit goes into trump_card.suit.
    if (m_state.trick_cards == 0)
        m_state.trump_card.suit = p.deck[size_t(index)].suit;
    p.show_card_face(index);
    glide_to_played_spot(index, kSpotTop, kSpotSpread);
    const int slot = std::clamp(p.table.card(index)->tag.toInt(), 0, 9);
    m_state.their_hand_cards[size_t(slot)] = 0;
    lay_card(true, index, slot);
}

void TressetteEngine::play_in_rules(int image)
{
    tr::play(m_rules, rules::Move{rules::CardCode(code_of(image)), 0});
}

TrickEngine::TrickOutcome TressetteEngine::outcome() const
{
    // Returns whether seat kMe took the last trick, the trick count, and whether the hand is over.
    return {m_rules.last_taker == kMe, m_rules.tricks, tr::hand_over(m_rules)};
}

void TressetteEngine::gather_trick(bool i_took)
{
    gather(m_state.my_played_card, i_took);
    gather(m_state.their_played_card, i_took);
    // Tallies are rebuilt from the rules' position after every trick.
    fill_tressette_tallies(m_parts.match.tallies, m_rules, kMe);
}

void TressetteEngine::draw_after_trick()
{
    // With hand_progress n, images 2n - 1 and 2n are drawn. The limit n = 20 makes the last pair
    // 39 and 40.
    if (m_state.hand_progress <= 20)
        refill_hands();
}

void TressetteEngine::before_hand_end()
{
    m_parts.table.palla[0].visible = false;
}

void TressetteEngine::gather(int index, bool mine)
{
    TableParts &p = m_parts;
    if (!p.table.card(index))
        return;
    // Taken cards glide off the table, downward for me and upward for the opponent, and are hidden
    // there.
    p.motion.move_card(index, 228, mine ? 420 : -130);
    CardImage *c = p.table.card(index);
    c->visible = false;
    c->owner = mine ? QStringLiteral("presamia") : QStringLiteral("presasua");
    c->tooltip.clear();
    p.table.changed();
}

void TressetteEngine::refill_hands()
{
    const int n = m_state.hand_progress;
    if (m_state.trick_winner != 1) {
        deal_card(2 * n - 1, m_state.my_played_slot, true);
        deal_card(2 * n, m_state.their_played_slot, false);
    } else {
        deal_card(2 * n - 1, m_state.their_played_slot, false);
        deal_card(2 * n, m_state.my_played_slot, true);
    }
}

void TressetteEngine::deal_card(int position, int slot, bool mine)
{
    TableParts &p = m_parts;
    TableModel &table = p.table;
    CardImage *c = table.card(position);
    if (!c || slot < 0 || slot > 9)
        return;
    c->left = kDrawLeft;
    c->top = kDrawTop;
    const Card &card = p.deck[size_t(position)];
    if (!mine) {
        c->owner = kTheirs;
        c->tag = QString::number(slot);
        m_state.their_hand_cards[size_t(slot)] = position;
        // Cards from this slot rightward are brought to the front, so each overlaps its left
        // neighbour as in the first deal.
        for (int k = slot; k < 10; ++k)
            if (m_state.their_hand_cards[size_t(k)])
                table.to_front(m_state.their_hand_cards[size_t(k)]);
        c->tooltip = card.name;
        p.show_card_face(position); // shown to me until the next card is played
        p.motion.move_card(position, hand_left(slot), 0);
        m_state.their_shown_card = position;
        return;
    }

    // The place that keeps my hand sorted, the freed slot left out.
    const int freed = slot;
    auto &hand = m_state.my_hand_cards;
    // j becomes the first occupied slot, skipping the freed one, whose card comes after the new
    // card; it stays 10 if there is none.
    int j = 10;
    for (int k = 0; k < 10; ++k) {
        if (k == freed || !hand[size_t(k)])
            continue;
        if (hand_before(card, p.deck[size_t(hand[size_t(k)])])) {
            j = k;
            break;
        }
    }
    auto shift = [&](int from, int to) {
        const int k = hand[size_t(from)];
        hand[size_t(to)] = k;
        hand[size_t(from)] = 0;
        if (CardImage *moved = k ? table.card(k) : nullptr) {
            moved->tag = QString::number(to);
            // Moved cards shift by 46 pixels per slot along the hand row.
            table.move_to(k, moved->left + 46 * (to - from), kHandTop);
        }
    };
    // For example, with freed slot 2 and j = 6, slots 3 to 5 move to 2 to 4 and the new card takes
    // slot 5. With freed slot 6 and j = 2, slots 2 to 5 move right and the new card takes slot 2.
    if (j > freed) {
        --j;
        for (int k = freed + 1; k <= j; ++k)
            shift(k, k - 1);
    } else {
        for (int k = freed - 1; k >= j; --k)
            shift(k, k + 1);
    }
    c->owner = kMine;
    c->tag = QString::number(j);
    c->tooltip = card.name;
    hand[size_t(j)] = position;
    // Layering is redone from slot j rightward, so the new card and its right neighbours overlap
    // in order.
    for (int k = j; k < 10; ++k)
        if (hand[size_t(k)])
            table.to_front(hand[size_t(k)]);
    ++m_state.my_suit_counts[size_t(card.suit & 3)];
    p.show_card_face(position);
    p.motion.move_card(position, hand_left(j), kHandTop);
    if (const CardImage *at = table.card(position)) {
        // The ball marks my drawn card 15 pixels above it until turn_down_shown_card or
        // before_hand_end hides it.
        table.palla[0] = TableShape{at->left, at->top - 15, true};
        table.changed();
    }
}

} // namespace qz
