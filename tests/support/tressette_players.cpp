/*
 * Drives two Tressette-family programs by random presses from a 1 ms timer and checks their tables
 * before each move. Each tick notes deals; then the first side whose move it is has its table
 * checked and presses one hand card, usually a legal one, sometimes one the follow-suit rule
 * forbids. A forbidden press is checked afterwards for an unchanged position, a red flash at the
 * card, the follow-suit status text and the hint. Hints and score sheets go through the on_modal
 * hook.
 */
#include "support/tressette_players.h"

#include "app/hint_dialog.h"
#include "cards/deck.h"
#include "match/match_control.h"
#include "match/score_sheet.h"
#include "match/status_texts.h"

#include <QCheckBox>
#include <QPointer>

namespace qz::test {

namespace tr = rules::tressette;

TressetteEngine *tressette_engine(Program &program, int code)
{
    // Code 6 maps to engine slot 4, any other code to slot 3.
    return static_cast<TressetteEngine *>(program.engines[code == 6 ? 4 : 3].get());
}

TressetteSide::TressetteSide(Program &program, int code)
    : TableSide(program, tressette_engine(program, code)), engine(tressette_engine(program, code))
{
}

bool TressetteSide::my_move() const
{
    // Unlike the Scopa sides, also false while match_control is busy.
    return p->game_in_progress() && p->table.enabled() && !p->match_control->score_sheet_open()
           && !p->match_control->busy() && engine->waiting() == TressetteEngine::Waiting::MyCard;
}

QList<int> TressetteSide::legal_cards() const
{
    // legal_cards and refused_cards split the hand images by the rules' legal mask for the current
    // position.
    const rules::Mask legal = tr::legal_cards(engine->position());
    QList<int> out;
    for (int k : cards_with(QStringLiteral("mia")))
        if (rules::has(legal, p->deck[size_t(k)].code()))
            out << k;
    return out;
}

QList<int> TressetteSide::refused_cards() const
{
    const rules::Mask legal = tr::legal_cards(engine->position());
    QList<int> out;
    for (int k : cards_with(QStringLiteral("mia")))
        if (!rules::has(legal, p->deck[size_t(k)].code()))
            out << k;
    return out;
}

TressettePlayers::TressettePlayers(TressetteSide &a, TressetteSide &b, int game_code, quint32 random_seed)
    : m_sides{&a, &b}, m_code(game_code), m_random(random_seed)
{
    for (TressetteSide *s : m_sides)
        watch_windows(*s);
    QObject::connect(&m_tick, &QTimer::timeout, &m_context, [this] { tick(); });
}

void TressettePlayers::watch_windows(TressetteSide &s)
{
    s.p->dialogs.on_modal = [this, &s](QDialog *dialog) {
        QPointer<QDialog> guard(dialog);
        if (auto *hint = qobject_cast<HintDialog *>(dialog)) {
            s.hint_numbers << hint->number();
            // The box is ticked only when this side's third hint comes up; earlier and later ones
            // close unticked.
            hint->check_box()->setChecked(s.hint_numbers.size() == 3);
            QTimer::singleShot(0, hint, [guard] {
                if (guard)
                    guard->close();
            });
            return;
        }
        if (auto *sheet = qobject_cast<ScoreSheet *>(dialog)) {
            s.sheet_titles << sheet->score().title;
            s.take_score_sheet(sheet, problems);
        }
    };
}

// My hand sorted in its slots with faces and names, as the rules hold it;
// the opponent's cards as backs, but the one it drew last, face up with its
// name; the marker over a card of mine.
void TressettePlayers::check_table(TressetteSide &s)
{
    const Program &p = *s.p;
    const TressetteState &st = s.engine->state();
    const tr::State &pos = s.engine->position();
    auto fail = [&](const QString &what) {
        // Problems are capped at 20 entries so a wrong table does not flood the list on every
        // tick.
        if (problems.size() < 20)
            problems << QStringLiteral("%1 (hand %2, trick %3)").arg(what).arg(s.engine->hands_dealt()).arg(st.hand_progress);
    };

    rules::Mask mine = 0;
    std::array<int, 4> suits{};
    const Card *previous = nullptr;
    for (int slot = 0; slot < 10; ++slot) {
        const int k = st.my_hand_cards[size_t(slot)];
        if (!k)
            continue;
        const CardImage *c = p.table.card(k);
        const Card &card = p.deck[size_t(k)];
        // Each occupied slot's image must have the hand mark, the slot number as tag, x
        // hand_left(slot) and y 290, and must be visible with its face and name.
        if (!c || c->owner != QStringLiteral("mia") || c->tag != QString::number(slot)
            || c->pos() != QPoint(TressetteEngine::hand_left(slot), 290) || !c->visible
            || c->tooltip != card.name || c->picture != face_of(p.art.sprite_sheet, card))
            fail(QStringLiteral("my slot %1 does not show its card").arg(slot));
        // Consecutive occupied slots must satisfy hand_before; empty slots are skipped without
        // breaking the chain.
        if (previous && !tr::hand_before(previous->code(), card.code()))
            fail(QStringLiteral("my hand is not sorted at slot %1").arg(slot));
        previous = &card;
        mine |= rules::bit(card.code());
        ++suits[size_t(card.suit)];
    }
    // The collected mask must equal the rules' hand 0, and its bit count the number of hand
    // images.
    if (mine != pos.hand[0] || s.cards_with(QStringLiteral("mia")).size() != rules::count(mine))
        fail(QStringLiteral("my hand differs from the rules' hand"));
    for (int suit = 0; suit < 4; ++suit)
        if (st.my_suit_counts[size_t(suit)] != suits[size_t(suit)])
            fail(QStringLiteral("suit count %1 is %2 for %3 cards").arg(suit).arg(st.my_suit_counts[size_t(suit)]).arg(suits[size_t(suit)]));

    rules::Mask theirs = 0;
    const int shown = pos.shown[1]; // a card code, kNoCard when none
    // Excludes the card the opponent has played, which is not judged as part of its hand.
    for (int k : s.cards_with(QStringLiteral("sua"), st.their_played_card)) {
        const CardImage *c = p.table.card(k);
        const Card &card = p.deck[size_t(k)];
        theirs |= rules::bit(card.code());
        const bool open = c->picture == face_of(p.art.sprite_sheet, card) && c->tooltip == card.name;
        const bool closed = c->picture == p.table.d02 && c->tooltip.isEmpty();
        const bool drawn_last = card.code() == shown;
        // The card the rules show as drawn last must be exactly the engine's their_shown_card and
        // face up; every other card must be a back.
        if (drawn_last != (k == st.their_shown_card))
            fail(QStringLiteral("the opponent's drawn card is not the one shown"));
        if (drawn_last ? !open : !closed)
            fail(QStringLiteral("opponent's card %1 shown wrongly").arg(k));
        if (drawn_last)
            ++shown_cards;
        // The tag is clamped to 0..9 before indexing their_hand_cards, so a bad tag reads a real
        // slot and is reported.
        if (c->pos() != QPoint(TressetteEngine::hand_left(c->tag.toInt()), 0)
            || s.engine->state().their_hand_cards[size_t(std::clamp(c->tag.toInt(), 0, 9))] != k)
            fail(QStringLiteral("opponent's card %1 out of its slot").arg(k));
    }
    if (theirs != pos.hand[1])
        fail(QStringLiteral("the opponent's hand differs from the rules' hand"));

    const TableShape &ball = p.table.palla[0];
    if (ball.visible) {
        bool over_mine = false;
        for (int k : s.cards_with(QStringLiteral("mia")))
            over_mine = over_mine || p.table.card(k)->pos() == QPoint(ball.left, ball.top + 15);
        if (!over_mine)
            fail(QStringLiteral("the marker is over none of my cards"));
    }
}

void TressettePlayers::press(TressetteSide &s, int card, bool must_refuse)
{
    m_press_pending = true;
    // Pressed from an event of its own, not inside this tick, so that the
    // tick keeps running while a window is up.
    QTimer::singleShot(0, &m_context, [this, &s, card, must_refuse] {
        const CardImage *c = s.p->table.card(card);
        // Early returns clear m_press_pending themselves; otherwise the flag is cleared only just
        // before the press.
        if (!s.my_move() || !c) {
            m_press_pending = false;
            return;
        }
        ++presses;
        // Snapshots taken before the press: position, hint count, whether the hint is silenced in
        // settings, flash z and card position.
        const tr::State before = s.engine->position();
        const int hints = s.hint_numbers.size();
        const bool silenced = s.p->settings.get(QStringLiteral("Tip%1").arg(s.engine->hint_number()))
                              == QStringLiteral("yes");
        const int flash = s.p->table.redcard.z;
        const QPoint at = c->pos();
        // Before the press: a legal card may end the hand, and the score
        // sheet it opens runs its own loop beneath which play goes on.
        m_press_pending = false;
        emit s.p->table.card_pressed(card, 1);
        if (!must_refuse)
            return;
        ++refused;
        // Example: two hints so far and not silenced expect three, the last one numbered as the
        // engine's current hint.
        const int expected_hints = hints + (silenced ? 0 : 1);
        // A refused press must leave the position, the waiting state, the enabled table and the
        // card's place untouched.
        if (!(s.engine->position() == before) || s.engine->waiting() != TressetteEngine::Waiting::MyCard
            || !s.p->table.enabled() || s.p->table.card(card)->pos() != at)
            problems << QStringLiteral("a play against the duty to follow suit changed the hand");
        // It must also show the follow-suit status and a new red flash at the card's old position.
        if (s.p->panel_text() != kStatusFollowSuit || !s.p->table.redcard.visible || s.p->table.redcard.z == flash
            || s.p->table.redcard.left != at.x() || s.p->table.redcard.top != at.y())
            problems << QStringLiteral("a refused play was not flashed and explained");
        if (s.hint_numbers.size() != expected_hints
            || (expected_hints > hints && s.hint_numbers.last() != s.engine->hint_number()))
            problems << QStringLiteral("hint windows %1 after %2, silenced %3").arg(s.hint_numbers.size()).arg(hints).arg(silenced);
    });
}

void TressettePlayers::tick()
{
    for (TressetteSide *s : m_sides)
        s->note_deals();
    if (m_press_pending)
        return;
    for (TressetteSide *s : m_sides) {
        if (!s->my_move())
            continue;
        check_table(*s);
        const QList<int> legal = s->legal_cards();
        const QList<int> wrong = s->refused_cards();
        // A side with no legal card is reported and skipped, so the other side may still play this
        // tick.
        if (legal.isEmpty()) {
            problems << QStringLiteral("nothing to play");
            continue;
        }
        // One press in four goes to a forbidden card when there is one.
        if (!wrong.isEmpty() && m_random.bounded(4) == 0)
            press(*s, wrong.at(int(m_random.bounded(quint32(wrong.size())))), true);
        else
            press(*s, legal.at(int(m_random.bounded(quint32(legal.size())))), false);
        return;
    }
}

} // namespace qz::test
