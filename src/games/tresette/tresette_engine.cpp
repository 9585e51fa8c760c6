#include "games/tresette/tresette_engine.h"

#include "cards/artwork.h"
#include "cards/deck.h"
#include "cards/motion.h"
#include "cards/table_model.h"
#include "match/match_control.h"
#include "platform/seeded_random.h"

#include "match/match_control.h"
#include "match/status_texts.h"
#include "match/tressette_tallies.h"
#include "net/framing.h"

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

// A card image number from the wire: 1..40, or 0.
int image_number(const QString &field)
{
    bool ok = false;
    const int k = field.trimmed().toInt(&ok);
    return ok && k >= 1 && k <= 40 ? k : 0;
}

// The hand order of two card records, as the rules give it: by suit,
// strongest first.
bool hand_before(const Card &a, const Card &b)
{
    return tr::hand_before(a.code(), b.code());
}

} // namespace

TressetteEngine::TressetteEngine(const TableParts &parts, int hint) : TableEngine(parts), m_hint(hint) {}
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
    if (!begin_hand(seed))
        return;
    m_state = TressetteState{};
    m_waiting = Waiting::Nothing;
    TableModel &table = p.table;
    for (TableShape &ball : table.palla)
        ball.visible = false;

    shuffle_deck(p.deck, p.rng, table, p.words, seed, kTresettePoints, kTresetteOrder, {});
    sort_hand(1, 10);
    sort_hand(11, 20);

    rules::DeckOrder order{};
    order[0] = rules::kNoCard;
    for (int i = 1; i <= 40; ++i)
        order[size_t(i)] = rules::CardCode(code_of(i));
    const bool i_lead = p.match.my_turn == 1;
    m_rules = tr::deal(order, i_lead ? kMe : 1 - kMe, p.match.game_code);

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
        p.set_table_enabled(true);
        p.set_panel(kStatusPlay);
        m_waiting = Waiting::MyCard;
    } else {
        p.set_table_enabled(false);
        p.set_panel(kStatusWait);
        m_waiting = Waiting::TheirCard;
    }
    table.changed();
}

void TressetteEngine::on_card_click(int index, int button)
{
    TableParts &p = m_parts;
    if (button != 1 || !p.game_in_progress())
        return;
    const CardImage *c = p.table.card(index);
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
    m_state.my_played_card = index;
    m_waiting = Waiting::Nothing;
    p.set_table_enabled(false);
    if (!send_and_let_events_run({QStringLiteral("cala"), QString::number(index)}))
        return;

    turn_down_shown_card();
    const int suit = p.deck[size_t(index)].suit & 3;
    --m_state.my_suit_counts[size_t(suit)];
    glide_to_played_spot(index);
    m_state.my_played_slot = std::clamp(p.table.card(index)->tag.toInt(), 0, 9);
    m_state.my_hand_cards[size_t(m_state.my_played_slot)] = 0;
    m_state.opponent_moved_last = 0;
    settle_play();
}

void TressetteEngine::turn_down_shown_card()
{
    TableParts &p = m_parts;
    if (CardImage *c = m_state.their_shown_card ? p.table.card(m_state.their_shown_card) : nullptr) {
        c->picture = p.table.d02;
        c->tooltip.clear();
    }
    m_state.their_shown_card = 0;
    p.table.palla[0].visible = false;
    p.table.changed();
}

void TressetteEngine::glide_to_played_spot(int index)
{
    TableParts &p = m_parts;
    p.table.to_front(index);
    const int dx = p.rng.whole(60);
    const int dy = p.rng.whole(20);
    p.motion.move_card(index, 258 - dx, 135 + dy);
}

void TressetteEngine::on_game_message(const QString &text)
{
    TableParts &p = m_parts;
    if (!p.game_in_progress())
        return;
    QString rest = text;
    const QString first = take_field(kCR, rest).trimmed();
    if (first == QStringLiteral("cala")) {
        p.match_control->close_score_sheet();
        take_their_card(take_field(kCR, rest));
        return;
    }
    if (first == QStringLiteral("feedback")) {
        if (m_waiting != Waiting::Feedback) {
            fail();
            return;
        }
        m_waiting = Waiting::MyCard;
        p.set_table_enabled(true);
        p.set_panel(kStatusPlay);
        return;
    }
    // Anything else is the seed of the next hand.
    take_seed(first);
}

void TressetteEngine::take_their_card(const QString &field)
{
    TableParts &p = m_parts;
    const int index = image_number(field);
    CardImage *c = index ? p.table.card(index) : nullptr;
    // Out of turn, not in the opponent's hand, or against the duty to
    // follow suit: the other table is not playing this hand.
    if (!c || c->owner != kTheirs || m_waiting != Waiting::TheirCard || tr::to_move(m_rules) != 1 - kMe
        || !tr::is_legal(m_rules, rules::Move{rules::CardCode(code_of(index)), 0})) {
        fail();
        return;
    }
    turn_down_shown_card();
    m_state.their_played_card = index;
    c->tooltip = p.deck[size_t(index)].name;
    if (m_state.trick_cards == 0)
        m_state.trump_card.suit = p.deck[size_t(index)].suit;
    p.show_card_face(index);
    glide_to_played_spot(index);
    m_state.their_played_slot = std::clamp(p.table.card(index)->tag.toInt(), 0, 9);
    m_state.their_hand_cards[size_t(m_state.their_played_slot)] = 0;
    m_state.opponent_moved_last = 1;
    settle_play();
}

void TressetteEngine::settle_play()
{
    TableParts &p = m_parts;
    const bool theirs_last = m_state.opponent_moved_last == 1;
    const int played = theirs_last ? m_state.their_played_card : m_state.my_played_card;
    tr::play(m_rules, rules::Move{rules::CardCode(code_of(played)), 0});
    if (m_state.trick_cards++ == 0) {
        if (theirs_last) {
            m_waiting = Waiting::MyCard;
            p.set_table_enabled(true);
            p.set_panel(kStatusPlay);
        } else {
            m_waiting = Waiting::TheirCard;
            p.set_panel(kStatusWait);
        }
        return;
    }

    m_waiting = Waiting::Nothing;
    const bool i_took = m_rules.last_taker == kMe;
    m_state.trick_winner = i_took ? 0 : 1;
    m_state.trick_cards = 0;
    m_state.hand_progress = 10 + m_rules.tricks;
    if (!let_events_run())
        return;
    p.motion.pause_for(0.5);

    gather(m_state.my_played_card, i_took);
    m_state.my_played_card = 0;
    gather(m_state.their_played_card, i_took);
    m_state.their_played_card = 0;
    fill_tressette_tallies(p.match.tallies, m_rules, kMe);

    const bool over = tr::hand_over(m_rules);
    if (!i_took) {
        m_waiting = Waiting::TheirCard;
        if (!theirs_last) {
            p.set_panel(kStatusWait);
        } else if (!over) {
            if (!send_and_let_events_run({QStringLiteral("feedback")}))
                return;
        }
    } else if (theirs_last) {
        m_waiting = Waiting::MyCard;
        p.set_table_enabled(true);
        p.set_panel(kStatusPlay);
    } else {
        m_waiting = Waiting::Feedback;
        p.set_panel(kStatusConfirm);
    }

    if (over) {
        m_waiting = Waiting::Nothing;
        p.table.palla[0].visible = false;
        end_hand(theirs_last);
        return;
    }
    if (m_state.hand_progress <= 20)
        refill_hands();
}

void TressetteEngine::gather(int index, bool mine)
{
    TableParts &p = m_parts;
    if (!p.table.card(index))
        return;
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
            table.move_to(k, moved->left + 46 * (to - from), kHandTop);
        }
    };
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
    for (int k = j; k < 10; ++k)
        if (hand[size_t(k)])
            table.to_front(hand[size_t(k)]);
    ++m_state.my_suit_counts[size_t(card.suit & 3)];
    p.show_card_face(position);
    p.motion.move_card(position, hand_left(j), kHandTop);
    if (const CardImage *at = table.card(position)) {
        table.palla[0] = TableShape{at->left, at->top - 15, true};
        table.changed();
    }
}

void TressetteEngine::fail()
{
    m_waiting = Waiting::Nothing;
    interrupt();
}

} // namespace qz
