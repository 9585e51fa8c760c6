#include "games/briscola/briscola_engine.h"

#include "cards/artwork.h"
#include "cards/deck.h"
#include "cards/motion.h"
#include "cards/table_model.h"
#include "match/match_control.h"
#include "platform/seeded_random.h"

#include "match/briscola_tallies.h"
#include "match/match_control.h"
#include "match/status_texts.h"
#include "net/framing.h"

namespace qz {

namespace {

const QString kMine = QStringLiteral("mia");
const QString kTheirs = QStringLiteral("sua");

constexpr int kHandTop = 290;
constexpr int kMe = 0; // my seat in the rules; the opponent's is 1

int slot_left(int slot) { return 156 + 72 * slot; }

} // namespace

int briscola_trick_winner(const Card &mine, const Card &theirs, int trump_suit, bool opponent_moved_last)
{
    using rules::briscola::second_takes;
    if (opponent_moved_last)
        return second_takes(mine.code(), theirs.code(), trump_suit) ? 1 : 0;
    return second_takes(theirs.code(), mine.code(), trump_suit) ? 0 : 1;
}

QImage turned_trump(const QImage &face)
{
    QImage out(73, 73, QImage::Format_RGB32);
    for (int y = 0; y < 73; ++y)
        for (int x = 0; x < 73; ++x)
            out.setPixel(72 - y, x, face.pixel(x, y));
    return out;
}

BriscolaEngine::BriscolaEngine(const TableParts &parts) : TableEngine(parts) {}
BriscolaEngine::~BriscolaEngine() = default;

void BriscolaEngine::deal_hand(const QString &seed)
{
    TableParts &p = m_parts;
    if (!begin_hand(seed))
        return;
    m_state = BriscolaState{};

    TableModel &table = p.table;
    shuffle_deck(p.deck, p.rng, table, p.words, seed, kBriscolaPoints, std::nullopt, [&](int i) {
        CardImage *c = table.card(i);
        c->left = 5 + 2 * (i / 2) + p.rng.whole(2);
        c->top = 133 + (i / 2) + p.rng.whole(3);
        if (i % 2 == 1) {
            c->picture = table.d02;
            c->visible = true;
        }
    });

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
    m_rules = rules::briscola::deal(order, i_lead ? kMe : 1 - kMe, p.match.game_code);
    if (!i_lead)
        p.set_table_enabled(false);
    for (int n = 1; n <= 3; ++n) {
        deal_card(2 * n - 1, 3 - n, i_lead ? kMine : kTheirs);
        deal_card(2 * n, 3 - n, i_lead ? kTheirs : kMine);
    }
    if (i_lead) {
        p.set_table_enabled(true);
        p.set_panel(kStatusPlay);
        m_waiting = Waiting::MyCard;
    } else {
        p.set_panel(kStatusWait);
        m_waiting = Waiting::TheirCard;
    }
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
    if (!c || c->owner != kMine || m_waiting != Waiting::MyCard || !legal_now(kMe, index))
        return;
    p.set_table_enabled(false);
    if (!send_and_let_events_run({QStringLiteral("cala"), QString::number(index)}))
        return;

    m_state.my_played_card = index;
    glide_to_played_spot(index);
    m_state.my_played_slot = p.table.card(index)->tag.toInt();
    m_state.opponent_moved_last = 0;
    settle_play();
}

void BriscolaEngine::on_game_message(const QString &text)
{
    if (!m_parts.game_in_progress())
        return;
    handle_message(text);
}

void BriscolaEngine::handle_message(const QString &text)
{
    TableParts &p = m_parts;
    QString rest = text;
    const QString first = take_field(kCR, rest).trimmed();
    if (first == QStringLiteral("cala")) {
        p.match_control->close_score_sheet();
        take_their_card(take_field(kCR, rest).trimmed());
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

void BriscolaEngine::take_their_card(const QString &field)
{
    TableParts &p = m_parts;
    bool ok = false;
    const int index = field.toInt(&ok);
    const CardImage *c = ok && index >= 1 && index <= 40 ? p.table.card(index) : nullptr;
    if (!c || m_waiting != Waiting::TheirCard || !legal_now(1 - kMe, index)) {
        fail();
        return;
    }
    m_state.their_played_card = index;
    if (p.match.game_code == 0)
        p.table.card(index)->tooltip = p.deck[index].name;
    p.show_card_face(index);
    glide_to_played_spot(index);
    m_state.their_played_slot = p.table.card(index)->tag.toInt();
    m_state.opponent_moved_last = 1;
    settle_play();
}

void BriscolaEngine::glide_to_played_spot(int index)
{
    TableParts &p = m_parts;
    p.table.to_front(index);
    const int dx = p.rng.whole(60);
    const int dy = p.rng.whole(30);
    p.motion.move_card(index, 258 - dx, 130 + dy);
}

bool BriscolaEngine::legal_now(int seat, int index) const
{
    const rules::Move m{rules::CardCode(m_parts.deck[size_t(index)].code()), 0};
    return rules::briscola::to_move(m_rules) == seat && rules::briscola::is_legal(m_rules, m);
}

void BriscolaEngine::settle_play()
{
    TableParts &p = m_parts;
    const int played = m_state.opponent_moved_last == 1 ? m_state.their_played_card : m_state.my_played_card;
    rules::briscola::play(m_rules, {rules::CardCode(p.deck[size_t(played)].code()), 0});
    if (m_state.trick_cards++ == 0) {
        if (m_state.opponent_moved_last == 1) {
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
    m_state.hand_progress = 3 + m_rules.tricks;
    if (!let_events_run())
        return;
    p.motion.pause_for(0.5);

    // The taker's pile already holds both cards in the rules.
    const int pile = rules::count(m_rules.taken[i_took ? kMe : 1 - kMe]) - 2;
    gather(m_state.my_played_card, i_took, pile);
    m_state.my_played_card = 0;
    gather(m_state.their_played_card, i_took, pile + 1);
    m_state.their_played_card = 0;
    publish_tallies();

    const int n = m_state.hand_progress;
    const bool over = rules::briscola::hand_over(m_rules);
    if (!i_took) {
        m_waiting = Waiting::TheirCard;
        if (m_state.opponent_moved_last == 0) {
            p.set_panel(kStatusWait);
        } else if (!over) {
            if (!send_and_let_events_run({QStringLiteral("feedback")}))
                return;
        }
    } else {
        if (m_state.opponent_moved_last == 1) {
            m_waiting = Waiting::MyCard;
            p.set_table_enabled(true);
            p.set_panel(kStatusPlay);
        } else {
            m_waiting = Waiting::Feedback;
            p.set_panel(kStatusConfirm);
        }
    }

    if (n <= 19) {
        refill_hands();
        if (scoperta())
            show_next_stock_card(2 * n + 1);
    } else if (n == 20) {
        p.table.bri.visible = false;
        p.table.changed();
        refill_hands();
    } else if (over) {
        m_waiting = Waiting::Nothing;
        end_hand(m_state.opponent_moved_last == 1);
    }
}

void BriscolaEngine::gather(int image, bool mine_taken, int k)
{
    TableParts &p = m_parts;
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

void BriscolaEngine::publish_tallies()
{
    fill_briscola_tallies(m_parts.match.tallies, m_rules, kMe);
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

void BriscolaEngine::fail()
{
    m_waiting = Waiting::Nothing;
    interrupt();
}

} // namespace qz
