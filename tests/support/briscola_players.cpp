/*
 * Drives one or two programs' Briscola tables by random card presses on a 1 ms timer. Each tick
 * first lets every side note its deals, then finds the first side whose move it is, checks how
 * that side's table shows the opponent's card and the next stock card, and picks a random card
 * from its hand. The press is then scheduled on a zero-delay timer, and m_press_pending holds back
 * further presses until it fires. A side named in keys_side plays by typed keys instead of the
 * table's press signal. Score sheets that open as modal dialogs are handed to their side's
 * take_score_sheet.
 */
#include "support/briscola_players.h"

#include "app/sheet.h"
#include "app/table_view.h"
#include "cards/deck.h"
#include "match/match_control.h"
#include "match/score_sheet.h"

#include <QTest>

#include <algorithm>

namespace qz::test {

// The first engine of the program is taken as the Briscola engine; the base class keeps it as
// table_engine, which is set before the engine member is read from it.
BriscolaSide::BriscolaSide(Program &program)
    : TableSide(program, static_cast<BriscolaEngine *>(program.engines[0].get())),
      engine(static_cast<BriscolaEngine *>(table_engine))
{
}

bool BriscolaSide::my_move() const
{
    // All four must hold: a game is in progress, the table takes input, no score sheet is open,
    // and the engine waits for this side's card.
    return p->game_in_progress() && p->table.enabled() && !p->match_control->score_sheet_open()
           && engine->waiting() == BriscolaEngine::Waiting::MyCard;
}

BriscolaPlayers::BriscolaPlayers(BriscolaSide &a, BriscolaSide &b, int game_code, quint32 random_seed)
    : m_sides{&a, &b}, m_code(game_code), m_random(random_seed)
{
    for (BriscolaSide *s : m_sides)
        watch_score_sheet(*s);
    // Connected with m_context as the receiver, so the tick stops reaching this object once
    // m_context is destroyed.
    QObject::connect(&m_tick, &QTimer::timeout, &m_context, [this] { tick(); });
}

BriscolaPlayers::BriscolaPlayers(BriscolaSide &a, int game_code, quint32 random_seed)
    : m_sides{&a}, m_code(game_code), m_random(random_seed)
{
    watch_score_sheet(a);
    QObject::connect(&m_tick, &QTimer::timeout, &m_context, [this] { tick(); });
}

void BriscolaPlayers::watch_score_sheet(BriscolaSide &s)
{
    // Replaces the program's modal hook: only score sheets are handled, and every other modal
    // dialog is ignored.
    s.p->dialogs.on_modal = [this, &s](QDialog *dialog) {
        if (auto *sheet = qobject_cast<ScoreSheet *>(dialog))
            s.take_score_sheet(sheet, problems);
    };
}

void BriscolaPlayers::check_open_cards(BriscolaSide &s)
{
    const Program &p = *s.p;
    const BriscolaState &st = s.engine->state();
    // For game code 1 the opponent's cards must be face up, with the card's face from the sprite
    // sheet and its name as tooltip; for any other code they must be face down, with picture d02
    // and an empty tooltip.
    for (int i : s.cards_with(QStringLiteral("sua"), st.their_played_card)) {
        const CardImage *c = p.table.card(i);
        const bool open = c->picture == face_of(p.art.sprite_sheet, p.deck[size_t(i)])
                          && c->tooltip == p.deck[size_t(i)].name;
        const bool closed = c->picture == p.table.d02 && c->tooltip.isEmpty();
        if (m_code == 1 ? !open : !closed)
            problems << QStringLiteral("opponent's card %1 shown wrongly in game %2").arg(i).arg(m_code);
    }
    // The next stock card has index 2 * hand_progress + 1, for example card 7 when hand_progress
    // is 3; past 39 there is no card left to check.
    const int next = 2 * st.hand_progress + 1;
    if (m_code == 1 && next <= 39) {
        const CardImage *c = p.table.card(next);
        if (!c || !c->visible || c->picture != face_of(p.art.sprite_sheet, p.deck[size_t(next)])
            || c->tooltip != p.deck[size_t(next)].name)
            problems << QStringLiteral("next stock card %1 not face up").arg(next);
    }
}

void BriscolaPlayers::tick()
{
    // Deals are noted on every tick, even while a press is still waiting to fire.
    for (BriscolaSide *s : m_sides)
        s->note_deals();
    if (m_press_pending)
        return;
    for (BriscolaSide *s : m_sides) {
        if (!s->my_move())
            continue;
        // The side's own cards, owner "mia", as found together with the card it has already
        // played; with no card in hand the side is skipped.
        const QList<int> hand = s->cards_with(QStringLiteral("mia"), s->engine->state().my_played_card);
        if (hand.isEmpty())
            continue;
        check_open_cards(*s);
        // bounded(n) returns a value from 0 to n - 1, so a hand of 3 picks index 0, 1 or 2.
        const int card = hand.at(int(m_random.bounded(quint32(hand.size()))));
        m_press_pending = true;
        // Pressed from an event of its own, not inside this tick, so that the
        // tick keeps running while a score sheet is up.
        QTimer::singleShot(0, &m_context, [this, s, card] {
            m_press_pending = false;
            const CardImage *c = s->p->table.card(card);
            // The turn and the card's owner are checked again, because the table may have changed
            // between scheduling and firing; presses counts only the presses actually made.
            if (s->my_move() && c && c->owner == QStringLiteral("mia")) {
                ++presses;
                if (s == keys_side)
                    press_by_keys(*s, card);
                else
                    emit s->p->table.card_pressed(card, 1);
            }
        });
        // At most one press is scheduled per tick, across all sides.
        return;
    }
}

void BriscolaPlayers::press_by_keys(BriscolaSide &s, int card)
{
    Sheet *sheet = s.p->sheet.get();
    if (!sheet) {
        problems << QStringLiteral("no window to type on");
        return;
    }
    // The hand as the player sees it, left to right.
    QList<int> hand = s.cards_with(QStringLiteral("mia"), s.engine->state().my_played_card);
    // Sorting by left edge gives the on-screen order that the digit, arrow and Tab keys follow.
    std::sort(hand.begin(), hand.end(),
              [&s](int x, int y) { return s.p->table.card(x)->left < s.p->table.card(y)->left; });
    const int n = int(hand.size());
    const int at = int(hand.indexOf(card));
    auto key = [sheet](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(sheet, k, m); };
    // key_plays cycles the four ways in turn: digit, Home with Right, End with Left, Home with
    // Tab.
    const int way = key_plays++ % 4;
    switch (way) {
    case 0:
        // The digit is one more than the position: the third card from the left gets Key_3.
        key(Qt::Key(Qt::Key_1 + at));
        break;
    case 1:
        key(Qt::Key_Home);
        for (int i = 0; i < at; ++i)
            key(Qt::Key_Right);
        break;
    case 2:
        key(Qt::Key_End);
        // From the right end it takes n - 1 - at Left presses; with 3 cards and the leftmost
        // wanted, that is two.
        for (int i = n - 1; i > at; --i)
            key(Qt::Key_Left);
        break;
    default:
        key(Qt::Key_Home);
        for (int i = 0; i < at; ++i)
            key(Qt::Key_Tab);
        break;
    }
    // A focus mismatch is recorded and the card is not played.
    if (sheet->tavolo()->focused_card() != card) {
        problems << QStringLiteral("keys way %1 put the focus on %2, not on %3")
                        .arg(way)
                        .arg(sheet->tavolo()->focused_card())
                        .arg(card);
        return;
    }
    // Odd ways (1 and 3) play with Space, even ways (0 and 2) with Return.
    key(way % 2 ? Qt::Key_Space : Qt::Key_Return);
}

} // namespace qz::test
