/*
 * Drives one or two Scopa-family programs by random presses from a 1 ms timer and checks their
 * tables. Each tick notes deals, then lets the first side whose move it is press once: a random
 * hand card, or, while a capture choice is open, table cards toward a target capture. Presses run
 * from zero-delay events, so modal windows do not stall ticking; the on_modal hook closes them or
 * hands them to the side.
 */
#include "support/scopa_players.h"

#include "app/hint_dialog.h"
#include "app/sheet.h"
#include "app/table_view.h"
#include "cards/deck.h"
#include "match/match_control.h"
#include "match/score_sheet.h"

#include <QCheckBox>
#include <QPointer>
#include <QTest>

#include <algorithm>

namespace qz::test {

ScopaFamilyEngine *scopa_engine(Program &program, int code)
{
    // Code 4 maps to engine slot 2, any other code to slot 1.
    return static_cast<ScopaFamilyEngine *>(program.engines[code == 4 ? 2 : 1].get());
}

ScopaSide::ScopaSide(Program &program, int code)
    : TableSide(program, scopa_engine(program, code)), engine(scopa_engine(program, code))
{
}

bool ScopaSide::my_move() const
{
    return p->game_in_progress() && p->table.enabled() && !p->match_control->score_sheet_open()
           && engine->waiting() == ScopaFamilyEngine::Waiting::MyCard;
}

ScopaPlayers::ScopaPlayers(ScopaSide &a, ScopaSide &b, int game_code, quint32 random_seed)
    : m_sides{&a, &b}, m_code(game_code), m_random(random_seed)
{
    for (ScopaSide *s : m_sides)
        watch_windows(*s);
    QObject::connect(&m_tick, &QTimer::timeout, &m_context, [this] { tick(); });
}

// With one side, only its windows are watched and play always uses index 0.
ScopaPlayers::ScopaPlayers(ScopaSide &a, int game_code, quint32 random_seed)
    : m_sides{&a}, m_code(game_code), m_random(random_seed)
{
    watch_windows(a);
    QObject::connect(&m_tick, &QTimer::timeout, &m_context, [this] { tick(); });
}

void ScopaPlayers::watch_windows(ScopaSide &s)
{
    s.p->dialogs.on_modal = [this, &s](QDialog *dialog) {
        QPointer<QDialog> guard(dialog);
        if (auto *hint = qobject_cast<HintDialog *>(dialog)) {
            ++s.hints;
            s.hint_numbers << hint->number();
            // Only this side's first hint is closed with its box ticked.
            hint->check_box()->setChecked(s.hints == 1);
            // Closed from a zero-delay event owned by the hint; the QPointer drops the close if
            // the hint is already gone.
            QTimer::singleShot(0, hint, [guard] {
                if (guard)
                    guard->close();
            });
            return;
        }
        if (auto *sheet = qobject_cast<ScoreSheet *>(dialog))
            s.take_score_sheet(sheet, problems);
    };
}

// The opponent's hand: backs, but faces with names in Scopa scoperta; and
// every table card in the slot its tag names.
void ScopaPlayers::check_table(ScopaSide &s)
{
    const Program &p = *s.p;
    for (int i : s.cards_with(QStringLiteral("sua"))) {
        const CardImage *c = p.table.card(i);
        // Open needs the face picture and the card name as tooltip; closed needs d02 and an empty
        // tooltip. Game code 3 expects open, other codes closed.
        const bool open = c->picture == face_of(p.art.sprite_sheet, p.deck[size_t(i)])
                          && c->tooltip == p.deck[size_t(i)].name;
        const bool closed = c->picture == p.table.d02 && c->tooltip.isEmpty();
        if (m_code == 3 ? !open : !closed)
            problems << QStringLiteral("opponent's card %1 shown wrongly in game %2").arg(i).arg(m_code);
    }
    const ScopaState &st = s.engine->state();
    int on_table = 0;
    for (int slot = 0; slot < rules::scopa::kSlots; ++slot) {
        const int k = st.table_slots[size_t(slot)];
        if (!k)
            continue;
        ++on_table;
        const CardImage *c = p.table.card(k);
        // Each occupied slot's image must carry the table owner mark and that slot's tag letter.
        if (!c || c->owner != QStringLiteral("tav") || c->tag != QChar::fromLatin1(rules::scopa::slot_char(slot)))
            problems << QStringLiteral("slot %1 does not hold its card").arg(slot);
    }
    // Occupied slots, the engine's table_count and the table-marked images must all agree.
    if (on_table != st.table_count || on_table != s.cards_with(QStringLiteral("tav")).size())
        problems << QStringLiteral("table count %1 for %2 cards").arg(st.table_count).arg(on_table);
}

void ScopaPlayers::press(ScopaSide &s, int card, bool must_refuse)
{
    m_press_pending = true;
    // Pressed from an event of its own, not inside this tick, so that the
    // tick keeps running while a window is up.
    QTimer::singleShot(0, &m_context, [this, &s, card, must_refuse] {
        m_press_pending = false;
        const CardImage *c = s.p->table.card(card);
        // Rechecked, as the move may have passed or the image vanished since scheduling; such a
        // press is dropped uncounted.
        if (!s.my_move() || !c)
            return;
        ++presses;
        const bool from_hand = c->owner == QStringLiteral("mia");
        const int serial = s.engine->hands_dealt();
        const int flash = s.p->table.redcard.z;
        if (&s == keys_side)
            press_by_keys(s, card);
        else
            emit s.p->table.card_pressed(card, 1);
        // A press that ended the hand and brought a new deal is not judged further, since the
        // choice and the flash now belong to the new hand.
        if (s.engine->hands_dealt() != serial)
            return;
        if (from_hand && s.engine->choice().open()) {
            ++choices;
            key_choices += &s == keys_side;
        }
        // A refusal shows as a visible red flash whose z changed; a required refusal without one
        // is a problem.
        if (!from_hand && s.p->table.redcard.visible && s.p->table.redcard.z != flash)
            ++refused;
        else if (must_refuse)
            problems << QStringLiteral("a table card outside every capture was taken");
    });
}

void ScopaPlayers::press_by_keys(ScopaSide &s, int card)
{
    Sheet *sheet = s.p->sheet.get();
    const CardImage *c = s.p->table.card(card);
    if (!sheet || !c) {
        problems << QStringLiteral("no window to type on");
        return;
    }
    const bool on_table = c->owner == QStringLiteral("tav");
    // The row as the player sees it, left to right.
    QList<int> row = s.cards_with(c->owner);
    row.erase(std::remove_if(row.begin(), row.end(), [&s](int i) { return !s.p->table.card(i)->visible; }),
              row.end());
    std::stable_sort(row.begin(), row.end(), [&s](int x, int y) {
        const CardImage *a = s.p->table.card(x);
        const CardImage *b = s.p->table.card(y);
        return a->left != b->left ? a->left < b->left : a->top < b->top;
    });
    const int at = int(row.indexOf(card));
    auto key = [sheet](Qt::Key k) { QTest::keyClick(sheet, k); };
    // Ways rotate with each keyed press: 0 digits, 1 End and Left, 2 Home and Right.
    const int way = key_presses++ % 3;
    key(on_table ? Qt::Key_Up : Qt::Key_Down);
    // Digits reach ten positions: position 0 is key 1, 8 is key 9, 9 is key 0; a later card on way
    // 0 falls to Home and Right.
    if (way == 0 && at < 10) {
        key(at == 9 ? Qt::Key_0 : Qt::Key(Qt::Key_1 + at));
    } else if (way == 1) {
        key(Qt::Key_End);
        // Takes row.size()-1-at Lefts; five cards with at 1 gives three.
        for (int i = int(row.size()) - 1; i > at; --i)
            key(Qt::Key_Left);
    } else {
        key(Qt::Key_Home);
        for (int i = 0; i < at; ++i)
            key(Qt::Key_Right);
    }
    TableView *view = sheet->tavolo();
    // Checked before confirming, so a wrong navigation is reported and nothing is pressed; Space
    // confirms on way 1, Return otherwise.
    if (view->focused_card() != card) {
        problems << QStringLiteral("keys way %1 put the focus on %2, not on %3 (row %4)")
                        .arg(way)
                        .arg(view->focused_card())
                        .arg(card)
                        .arg(on_table ? QStringLiteral("table") : QStringLiteral("hand"));
        return;
    }
    key_table_presses += on_table;
    key(way == 1 ? Qt::Key_Space : Qt::Key_Return);
}

void ScopaPlayers::play(ScopaSide &s)
{
    const size_t side = &s == m_sides[0] ? 0 : 1;
    const CaptureChoice &choice = s.engine->choice();
    // A played hand card with the choice still open means the capture is being completed from
    // table cards.
    if (s.engine->state().my_played_card != 0 && choice.open()) {
        rules::Mask left[rules::scopa::kMaxCaptures];
        const int n = choice.eligible(left);
        bool still = false;
        for (int i = 0; i < n; ++i)
            still = still || left[i] == m_target[side];
        // The target is kept while it is still eligible, else redrawn uniformly from the eligible
        // captures.
        if (!still) {
            if (n == 0) {
                problems << QStringLiteral("a choice with nothing left to take");
                return;
            }
            m_target[side] = left[m_random.bounded(n)];
        }
        rules::Mask possible = 0;
        // The union of eligible captures; table cards outside it fit none and must be refused.
        for (int i = 0; i < n; ++i)
            possible |= left[i];
        const ScopaState &st = s.engine->state();
        const std::uint16_t chosen = choice.chosen_slots();
        QList<int> wanted, any, outside;
        for (int slot = 0; slot < rules::scopa::kSlots; ++slot) {
            const int k = st.table_slots[size_t(slot)];
            if (!k)
                continue;
            any << k;
            const int code = s.p->deck[size_t(k)].code();
            // Wanted holds target cards whose slot bit in chosen_slots is not yet set.
            if (rules::has(m_target[side], code) && !((chosen >> slot) & 1u))
                wanted << k;
            if (!rules::has(possible, code))
                outside << k;
        }
        ++table_presses;
        // Once per choice, a card that no capture left can use: it must be refused.
        if (!m_strayed[side] && !outside.isEmpty()) {
            m_strayed[side] = true;
            press(s, outside.first(), true);
            return;
        }
        // One press in five, or whenever no wanted card is left, goes to any table card.
        const bool stray = m_random.bounded(5) == 0 || wanted.isEmpty();
        const QList<int> &from = stray ? any : wanted;
        press(s, from.at(int(m_random.bounded(quint32(from.size())))));
        return;
    }
    const QList<int> hand = s.cards_with(QStringLiteral("mia"));
    if (hand.isEmpty())
        return;
    check_table(s);
    // A new hand card starts a new choice, so the target and the one stray press are reset.
    m_target[side] = 0;
    m_strayed[side] = false;
    const int card = hand.at(int(m_random.bounded(quint32(hand.size()))));
    press(s, card);
}

void ScopaPlayers::tick()
{
    for (ScopaSide *s : m_sides)
        s->note_deals();
    if (m_press_pending)
        return;
    // Only the first side whose move it is plays, one press per tick.
    for (ScopaSide *s : m_sides) {
        if (!s->my_move())
            continue;
        play(*s);
        return;
    }
}

} // namespace qz::test
