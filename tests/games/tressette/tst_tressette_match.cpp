#include "app/hint_dialog.h"
#include "app/sheet.h"
#include "cards/deck.h"
#include "games/rules/tressette_rules.h"
#include "match/match_control.h"
#include "match/status_texts.h"
#include "support/program_pair.h"
#include "support/tressette_players.h"

#include <QCheckBox>
#include <QDir>
#include <QPointer>
#include <QtTest>

using namespace qz;
using test::TressetteSide;
namespace tr = qz::rules::tressette;

namespace {

QString describe(const TressetteSide &s)
{
    const TressetteState &st = s.engine->state();
    return QStringLiteral(" [%1, waiting %2, trick %3 card %4, table %5, sheet %6]")
        .arg(s.p->panel_text())
        .arg(int(s.engine->waiting()))
        .arg(st.hand_progress)
        .arg(st.trick_cards)
        .arg(QLatin1String(s.p->table.enabled() ? "open" : "locked"))
        .arg(QLatin1String(s.p->match_control->score_sheet_open() ? "up" : "down"));
}

bool interrupted(const Program &p)
{
    return !p.game_in_progress() && !p.dialogs.shown.isEmpty()
           && p.dialogs.shown.last().title == QStringLiteral(" Partita interrotta");
}

// Thirds taken by me, from the rank tallies.
int my_thirds(const Tallies &t)
{
    return 3 * t.my_aces + t.my_twos + t.my_threes + t.my_kings + t.my_horses + t.my_jacks;
}

// Closes every hint at once, counting them; the box ticked when `tick`.
void take_hints(Program &p, QList<int> &numbers, bool tick = false)
{
    p.dialogs.on_modal = [&numbers, tick](QDialog *dialog) {
        auto *hint = qobject_cast<HintDialog *>(dialog);
        if (!hint)
            return;
        numbers << hint->number();
        hint->check_box()->setChecked(tick);
        QPointer<QDialog> guard(dialog);
        QTimer::singleShot(0, hint, [guard] {
            if (guard)
                guard->close();
        });
    };
}

// Seed 45296, A leads: A holds (images 1..10) tre and sei di bastoni, asso
// and sette di coppe, due and sei di denari, asso, fante, sette and sei di
// spade; B (11..20) re, sette and cinque di bastoni, due, sei and cinque di
// coppe, fante and sette di denari, due and cinque di spade.
constexpr int kTreBastoni = 1;
constexpr int kReBastoni = 11;
constexpr int kDueCoppe = 14;

} // namespace

class TestTressetteMatch : public QObject {
    Q_OBJECT

private slots:
    void whole_matches_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("matches");
        QTest::newRow("tressette") << 5 << 3;
        QTest::newRow("traversone") << 6 << 2;
    }

    void whole_matches()
    {
        QFETCH(int, code);
        QFETCH(int, matches);
        test::ProgramPair pair;
        TressetteSide a(*pair.A, code);
        TressetteSide b(*pair.B, code);
        test::TressettePlayers players(a, b, code, 5000u + unsigned(code));
        players.start();
        QVERIFY(pair.start_game(code));

        // Waits as long as play goes on; a table where nobody can move fails.
        QVERIFY2(test::play_matches(a, b, matches, players.presses),
                 qPrintable(QStringLiteral("stuck: A%1 B%2").arg(describe(a), describe(b))));
        players.stop();

        QVERIFY2(pair.A->dialogs.shown.isEmpty(), qPrintable(test::messages_of(a)));
        QVERIFY2(pair.B->dialogs.shown.isEmpty(), qPrintable(test::messages_of(b)));
        QVERIFY2(players.problems.isEmpty(), qPrintable(players.problems.join(QLatin1Char('\n'))));
        qInfo("presses %d, refused %d, hints %d, drawn cards seen %d, hands %d", players.presses, players.refused,
              int(a.hint_numbers.size() + b.hint_numbers.size()), players.shown_cards, int(a.hands.size()));
        QVERIFY(players.refused > 0);
        QVERIFY(players.shown_cards > 0);
        // The game's own hint, until a ticked box silenced it for good.
        const int hint = code == 6 ? 4 : 3;
        for (TressetteSide *s : {&a, &b}) {
            QVERIFY(s->hint_numbers.size() <= 3);
            for (int n : s->hint_numbers)
                QCOMPARE(n, hint);
            QCOMPARE(s->p->settings.get(QStringLiteral("Tip%1").arg(hint)) == QStringLiteral("yes"),
                     s->hint_numbers.size() == 3);
            QVERIFY(s->p->settings.get(QStringLiteral("Tip%1").arg(7 - hint)).isEmpty());
        }
        QVERIFY(a.hint_numbers.size() + b.hint_numbers.size() > 0);

        // Every hand seen from both sides.
        const QString seen = test::compare_hands(a, b);
        QVERIFY2(seen.isEmpty(), qPrintable(seen));
        const size_t hands = std::min(a.hands.size(), b.hands.size());
        QVERIFY(hands >= size_t(4 * matches));
        qint16 totals[2] = {0, 0};
        for (size_t h = 0; h < hands; ++h) {
            const Tallies &x = a.hands[h].tallies;
            const Tallies &y = b.hands[h].tallies;
            const QByteArray where = "hand " + QByteArray::number(int(h));
            QVERIFY2(x.my_aces + y.my_aces == 4 && x.my_twos + y.my_twos == 4 && x.my_threes + y.my_threes == 4, where);
            QVERIFY2(x.my_kings + y.my_kings == 4 && x.my_horses + y.my_horses == 4 && x.my_jacks + y.my_jacks == 4,
                     where);
            QVERIFY2(my_thirds(x) + my_thirds(y) == tr::kDeckThirds, where);
            // The sheet's points: 11 a hand, mirrored, as the rules make them.
            QVERIFY2(x.my_hand_points == y.their_hand_points && x.their_hand_points == y.my_hand_points, where);
            QVERIFY2(x.my_hand_points + x.their_hand_points == tr::kHandPoints, where);
            const rules::HandPoints expected =
                tr::points_from_thirds(my_thirds(x), my_thirds(y), x.last_trick_mine ? 0 : 1, code == 6);
            QVERIFY2(x.my_hand_points == expected.seat[0] && x.their_hand_points == expected.seat[1], where);
            // The totals add the hand up, from 0 after each decided match.
            totals[0] = qint16(totals[0] + x.my_hand_points);
            totals[1] = qint16(totals[1] + x.their_hand_points);
            QVERIFY2(a.hands[h].my_total == totals[0] && a.hands[h].their_total == totals[1], where);
            const bool decided = (totals[0] >= 41 || totals[1] >= 41) && totals[0] != totals[1];
            QVERIFY2(a.hands[h].match_over == decided, where);
            if (decided) {
                // Traversone's points are penalties: the greater total loses.
                const bool a_higher = totals[0] > totals[1];
                const bool a_wins = code == 6 ? !a_higher : a_higher;
                QCOMPARE(a.sheet_titles.at(int(h)), a_wins ? QStringLiteral(" Hai vinto !") : QStringLiteral(" Hai perso !"));
                QCOMPARE(b.sheet_titles.at(int(h)), a_wins ? QStringLiteral(" Hai perso !") : QStringLiteral(" Hai vinto !"));
                totals[0] = totals[1] = 0;
            } else {
                QCOMPARE(a.sheet_titles.at(int(h)), QStringLiteral(" Punteggio - partita a 41"));
            }
        }
        QVERIFY(a.matches >= matches && b.matches >= matches);

        // The same deck on both tables, hands sorted, and the lead alternating.
        QVERIFY(std::min(a.decks.size(), b.decks.size()) >= hands);
        const QString deals = test::compare_deals(a, b);
        QVERIFY2(deals.isEmpty(), qPrintable(deals));
        for (const auto &deck : a.decks)
            for (int first : {1, 11})
                for (int i = first; i < first + 9; ++i)
                    QVERIFY(tr::hand_before(deck[size_t(i)], deck[size_t(i + 1)]));
        QCOMPARE(pair.A->match.match_target, qint16(41));
    }

    // The first deal as both tables lay it out: the leader's ten (positions
    // 1..10) and the other's (11..20) in slots 0..9, each sorted, my cards
    // face up with their names, the opponent's as backs, the stock of
    // horizontal backs at the left edge; the lead's table open.
    void first_deal_on_both_tables()
    {
        test::ProgramPair pair;
        QVERIFY(pair.start_game(5));
        Program &a = *pair.A;
        Program &b = *pair.B;
        TressetteSide sa(a, 5);
        TressetteSide sb(b, 5);
        for (int k = 0; k < 10; ++k) {
            for (Program *p : {&a, &b}) {
                const int mine = p == &a ? 1 + k : 11 + k;
                const int theirs = p == &a ? 11 + k : 1 + k;
                const CardImage *m = p->table.card(mine);
                QCOMPARE(m->owner, QStringLiteral("mia"));
                QCOMPARE(m->tag, QString::number(k));
                QCOMPARE(m->pos(), QPoint(21 + 46 * k, 290));
                QCOMPARE(m->tooltip, p->deck[size_t(mine)].name);
                QCOMPARE(m->picture, face_of(p->art.sprite_sheet, p->deck[size_t(mine)]));
                const CardImage *t = p->table.card(theirs);
                QCOMPARE(t->owner, QStringLiteral("sua"));
                QCOMPARE(t->tag, QString::number(k));
                QCOMPARE(t->pos(), QPoint(21 + 46 * k, 0));
                QCOMPARE(t->picture, p->table.d02);
                QVERIFY(t->tooltip.isEmpty());
                // Slot by slot, each new card in front of those dealt before.
                if (k > 0)
                    QVERIFY(m->z > p->table.card(mine - 1)->z && t->z > p->table.card(theirs - 1)->z);
                QVERIFY((p == &a) == (m->z < t->z)); // the leader's card of a slot comes first
            }
        }
        for (int n = 21; n <= 40; ++n) {
            const CardImage *c = a.table.card(n);
            QVERIFY(c->visible);
            QCOMPARE(c->pos(), QPoint(-80, 30 + 5 * n));
            QCOMPARE(c->picture, a.table.d01);
            QVERIFY(c->owner.isEmpty());
            QCOMPARE(b.table.card(n)->pos(), c->pos());
        }
        for (int i = 1; i <= 40; ++i) {
            QCOMPARE(a.deck[size_t(i)].code(), b.deck[size_t(i)].code());
            QCOMPARE(a.deck[size_t(i)].points, qint16(tr::thirds_of(a.deck[size_t(i)].code())));
            QCOMPARE(a.deck[size_t(i)].order, qint16(tr::order_of(a.deck[size_t(i)].code())));
        }
        QCOMPARE(sa.engine->state().my_suit_counts, (std::array<int, 4>{2, 2, 2, 4}));
        QCOMPARE(sb.engine->state().my_suit_counts, (std::array<int, 4>{3, 3, 2, 2}));
        QCOMPARE(a.match.match_target, qint16(41));
        QCOMPARE(a.panel_text(), kStatusPlay);
        QCOMPARE(b.panel_text(), kStatusWait);
        QVERIFY(a.table.enabled());
        QVERIFY(!b.table.enabled());
        QCOMPARE(sa.engine->waiting(), TressetteEngine::Waiting::MyCard);
        QCOMPARE(sb.engine->waiting(), TressetteEngine::Waiting::TheirCard);
        // A right-button press, or a press on the opponent's card, does nothing.
        const tr::State before = sa.engine->position();
        a.match_control->on_card_click(1, 2);
        a.match_control->on_card_click(11, 1);
        QVERIFY(sa.engine->position() == before);
        QCOMPARE(a.table.card(1)->pos(), QPoint(21, 290));
        QCOMPARE(sa.engine->waiting(), TressetteEngine::Waiting::MyCard);
    }

    // An answer against the duty to follow suit: the card flashes red, the
    // status line says why, and the game's own hint opens unless its own
    // setting silences it; nothing else changes, and a right card then goes.
    void follow_suit_refusal_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("tip3");
        QTest::addColumn<QString>("tip4");
        QTest::addColumn<int>("hint"); // 0: none
        QTest::newRow("tressette") << 5 << "" << "" << 3;
        QTest::newRow("tressette, Tip3 yes") << 5 << "yes" << "" << 0;
        QTest::newRow("tressette, Tip4 yes only") << 5 << "" << "yes" << 3;
        QTest::newRow("tressette, Tip3 not exactly yes") << 5 << "Yes" << "" << 3;
        QTest::newRow("traversone") << 6 << "" << "" << 4;
        QTest::newRow("traversone, Tip4 yes") << 6 << "" << "yes" << 0;
        QTest::newRow("traversone, Tip3 yes only") << 6 << "yes" << "" << 4;
    }

    void follow_suit_refusal()
    {
        QFETCH(int, code);
        QFETCH(QString, tip3);
        QFETCH(QString, tip4);
        QFETCH(int, hint);
        test::ProgramPair pair;
        Program &a = *pair.A;
        Program &b = *pair.B;
        b.settings.put(QStringLiteral("Tip3"), tip3);
        b.settings.put(QStringLiteral("Tip4"), tip4);
        QList<int> hints;
        take_hints(b, hints);
        QVERIFY(pair.start_game(code));
        TressetteSide sa(a, code);
        TressetteSide sb(b, code);
        QCOMPARE(a.deck[kTreBastoni].code(), 2);
        QCOMPARE(b.deck[kDueCoppe].code(), 11);
        QTRY_VERIFY(sa.my_move());
        a.match_control->on_card_click(kTreBastoni, 1);
        QTRY_VERIFY(sb.my_move());

        const tr::State before = sb.engine->position();
        const TressetteState state = sb.engine->state();
        const QPoint at = b.table.card(kDueCoppe)->pos();
        b.match_control->on_card_click(kDueCoppe, 1);
        QCOMPARE(b.panel_text(), kStatusFollowSuit);
        QVERIFY(b.table.redcard.visible);
        QCOMPARE(QPoint(b.table.redcard.left, b.table.redcard.top), at);
        QCOMPARE(hints, hint ? QList<int>{hint} : QList<int>{});
        QCOMPARE(b.settings.get(QStringLiteral("Tip3")), tip3); // the box was left unticked
        QCOMPARE(b.settings.get(QStringLiteral("Tip4")), tip4);
        QVERIFY(sb.engine->position() == before);
        QCOMPARE(sb.engine->state().my_suit_counts, state.my_suit_counts);
        QCOMPARE(b.table.card(kDueCoppe)->pos(), at);
        QCOMPARE(b.table.card(kDueCoppe)->owner, QStringLiteral("mia"));
        QVERIFY(b.table.enabled());
        QVERIFY(sb.my_move());
        // The flash goes by itself.
        QTRY_VERIFY(!b.table.redcard.visible);

        // The re di bastoni follows suit and goes; the tre takes it, and A,
        // which received the second card and took it, leads at once.
        b.match_control->on_card_click(kReBastoni, 1);
        QTRY_COMPARE(sa.engine->state().hand_progress, 11);
        QTRY_VERIFY(sa.my_move());
        QCOMPARE(sb.engine->state().hand_progress, 11);
        QCOMPARE(a.match.tallies.my_card_count, qint16(2));
        QCOMPARE(a.match.tallies.my_hand_points, qint16(2));
        QCOMPARE(b.match.tallies.their_hand_points, qint16(2));
        QCOMPARE(b.panel_text(), kStatusWait);
        QVERIFY(a.dialogs.shown.isEmpty() && b.dialogs.shown.isEmpty());
    }

    // The receiver checks every play against the rules; one that cannot be
    // ends the game with " Partita interrotta" on both sides. "B" takes the
    // message while waiting for A's lead; "A" after leading the tre di
    // bastoni, with B holding bastoni.
    void received_plays_data()
    {
        QTest::addColumn<QString>("side");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("lead") << "B" << "cala\r1\r" << true;
        QTest::newRow("lead, blanks") << "B" << "cala\r 6 \r" << true;
        QTest::newRow("own card") << "B" << "cala\r11\r" << false;
        QTest::newRow("stock card") << "B" << "cala\r21\r" << false;
        QTest::newRow("no card 41") << "B" << "cala\r41\r" << false;
        QTest::newRow("no card 0") << "B" << "cala\r0\r" << false;
        QTest::newRow("not a number") << "B" << "cala\rx\r" << false;
        QTest::newRow("no position") << "B" << "cala\r" << false;
        QTest::newRow("feedback unasked") << "B" << "feedback\r" << false;
        QTest::newRow("seed mid-hand") << "B" << "12345\r" << false;
        QTest::newRow("empty") << "B" << "" << false;
        QTest::newRow("follows suit") << "A" << "cala\r11\r" << true;
        QTest::newRow("breaks the duty to follow suit") << "A" << "cala\r14\r" << false;
        QTest::newRow("card just played") << "A" << "cala\r1\r" << false;
        QTest::newRow("A's own card") << "A" << "cala\r2\r" << false;
        QTest::newRow("out of turn: A to lead") << "A0" << "cala\r11\r" << false;
    }

    void received_plays()
    {
        QFETCH(QString, side);
        QFETCH(QString, message);
        QFETCH(bool, accepted);
        test::ProgramPair pair;
        QVERIFY(pair.start_game(5));
        Program &a = *pair.A;
        Program &b = *pair.B;
        TressetteSide sa(a, 5);
        TressetteSide sb(b, 5);
        Program &to = side == QStringLiteral("B") ? b : a;
        TressetteSide &s = side == QStringLiteral("B") ? sb : sa;
        QTRY_VERIFY(sa.my_move());
        if (side == QStringLiteral("A")) {
            a.match_control->on_card_click(kTreBastoni, 1);
            QTRY_VERIFY(sb.my_move()); // B took the lead, so it travelled
            QCOMPARE(sa.engine->waiting(), TressetteEngine::Waiting::TheirCard);
        }
        const int tricks = s.engine->position().tricks;
        to.match_control->on_game_message(message);
        QTRY_VERIFY(!to.match_control->busy());
        if (accepted) {
            QVERIFY(to.game_in_progress());
            QVERIFY(to.dialogs.shown.isEmpty());
            if (side == QStringLiteral("B")) {
                QCOMPARE(s.engine->waiting(), TressetteEngine::Waiting::MyCard);
                const int index = message.mid(5).trimmed().toInt();
                QCOMPARE(int(s.engine->position().led), to.deck[size_t(index)].code());
                QCOMPARE(s.engine->state().their_played_card, index);
            } else {
                QCOMPARE(int(s.engine->position().tricks), tricks + 1);
                QCOMPARE(s.engine->waiting(), TressetteEngine::Waiting::MyCard);
            }
        } else {
            QVERIFY(interrupted(to));
            QCOMPARE(to.dialogs.shown.last().text,
                     QStringLiteral("Impossibile proseguire la partita.\rProvare a ricontattare il giocatore."));
            // The other side sees the connection close.
            Program &other = &to == &a ? b : a;
            QTRY_VERIFY(interrupted(other));
        }
    }

    // A picture for a person to look at: a Tressette table a few tricks in,
    // with the opponent's drawn card face up and the marker over mine.
    void screenshot_mid_hand()
    {
        const QString out_dir = qEnvironmentVariable("QZ_TEST_OUTPUT");
        if (out_dir.isEmpty())
            QSKIP("QZ_TEST_OUTPUT not set");
        QDir().mkpath(out_dir);
        test::ProgramPair::Options o;
        o.create_window = true;
        test::ProgramPair pair(o);
        Program &a = *pair.A;
        Program &b = *pair.B;
        QVERIFY(pair.start_game(5));
        TressetteSide sa(a, 5);
        TressetteSide sb(b, 5);
        a.sheet->show_centred();
        QVERIFY(QTest::qWaitForWindowExposed(a.sheet.get()));

        // Both play their first legal card until A has seen three tricks.
        auto done = [&] {
            const TressetteState &st = sa.engine->state();
            return st.hand_progress == 13 && st.trick_cards == 0 && !a.match_control->busy()
                   && sa.engine->waiting() != TressetteEngine::Waiting::Nothing;
        };
        while (!done()) {
            QVERIFY(QTest::qWaitFor([&] { return done() || sa.my_move() || sb.my_move(); }, 5000));
            if (done())
                break;
            TressetteSide &s = sa.my_move() ? sa : sb;
            s.p->match_control->on_card_click(s.legal_cards().first(), 1);
        }
        QCoreApplication::processEvents();
        QVERIFY(a.sheet->grab().save(QDir(out_dir).filePath(QStringLiteral("tressette_table.png"))));

        const TressetteState &st = sa.engine->state();
        QCOMPARE(sa.cards_with(QStringLiteral("mia")).size(), 10);
        QCOMPARE(sa.cards_with(QStringLiteral("sua")).size(), 10);
        QVERIFY(st.their_shown_card != 0);
        const CardImage *shown = a.table.card(st.their_shown_card);
        QCOMPARE(shown->picture, face_of(a.art.sprite_sheet, a.deck[size_t(st.their_shown_card)]));
        QCOMPARE(shown->tooltip, a.deck[size_t(st.their_shown_card)].name);
        QVERIFY(a.table.palla[0].visible);
        // The stock: 14 cards left, horizontal backs 5 pixels apart at the left edge.
        for (int n = 27; n <= 40; ++n) {
            const CardImage *c = a.table.card(n);
            QVERIFY(c->visible);
            QCOMPARE(c->pos(), QPoint(-80, 30 + 5 * n));
            QCOMPARE(c->picture, a.table.d01);
        }
        QCOMPARE(a.match.match_target, qint16(41));
    }
};

QTEST_MAIN(TestTressetteMatch)
#include "tst_tressette_match.moc"
