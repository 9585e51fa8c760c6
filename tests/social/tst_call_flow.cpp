/*
 * Runs whole call scenarios between two programs registered in a DirectoryWorld. The caller
 * chooses a player and a game in a CallDialog, and the called side's reply is scripted through
 * answer_with, which receives each AnswerDialog shown. One test goes on to play a Briscola hand,
 * with BriscolaPlayers driving both sides, and checks that the two sides' tallies mirror each
 * other. The others cover refusal by click or by countdown, a busy player whose player-list window
 * is open, and a game start from a host that was never called.
 */
#include "app/program.h"
#include "lobby/roster.h"
#include "lobby/server_dialog.h"
#include "match/match_control.h"
#include "net/game_link.h"
#include "social/answer_dialog.h"
#include "social/call_dialog.h"
#include "support/briscola_players.h"
#include "support/directory_world.h"
#include "support/program_pair.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace qz;
using namespace qz::test;

namespace {

using World = DirectoryWorld;

} // namespace

class TestCallFlow : public QObject {
    Q_OBJECT
private slots:
    void twoPlayersMeetAndPlayAHand()
    {
        World w;
        // Both programs must be registered for each to see the other. The count of 2 includes the
        // caller's own entry.
        QVERIFY(w.register_both());
        QCOMPARE(w.a.roster->roster_count(), qint16(2));

        BriscolaSide a(w.a), b(w.b);
        BriscolaPlayers players(a, b, 0);
        bool shown_free = false;
        // The handler accepts at once and records whether the proposal named the caller.
        w.answer_with([&](AnswerDialog *window) {
            shown_free = window->name_value->text() == QLatin1String("Alice");
            window->accept_button->click();
        });

        CallDialog call(w.a.call_parts());
        call.gamelist->setCurrentIndex(0);
        // row_of finds the row by name, and a negative result means the player is not listed.
        const int bruno = row_of(call, QStringLiteral("Bruno"));
        QVERIFY(bruno >= 0);
        call.giocatori->setCurrentRow(bruno);
        QTRY_COMPARE(call.controllo->text(), QStringLiteral("contattabile"));
        QVERIFY(call.giocatori->item(bruno)->text().startsWith(CallDialog::kMarkFree + QStringLiteral("Bruno\t")));
        QVERIFY(call.play->isEnabled());
        // Alice's own entry cannot be called.
        call.giocatori->setCurrentRow(row_of(call, QStringLiteral("Alice")));
        QVERIFY(!call.play->isEnabled());
        // Selecting the row again starts a new probe, which must report free again before the
        // call.
        call.giocatori->setCurrentRow(bruno);
        QTRY_COMPARE(call.controllo->text(), QStringLiteral("contattabile"));

        call.play->click();
        // The long timeout covers connection set-up on both sides.
        QTRY_VERIFY_WITH_TIMEOUT(w.a.game_in_progress() && w.b.game_in_progress(), 20000);
        QVERIFY(shown_free);
        QVERIFY(!w.a.calling_open); // the start closed the call window
        QCOMPARE(w.a.call_window, nullptr);
        QVERIFY(!w.b.answer_open);
        QCOMPARE(w.a.sfidanti_text(), QStringLiteral("Alice  vs  Bruno"));
        QCOMPARE(w.b.sfidanti_text(), QStringLiteral("Bruno  vs  Alice"));
        QCOMPARE(w.b.opponent_name, QStringLiteral("Alice"));
        QCOMPARE(w.a.opponent_name, QStringLiteral("Bruno"));

        players.start();
        // The wait ends either when each side has finished a hand or when either side was shown a
        // message. A message counts as a failure below.
        QTRY_VERIFY_WITH_TIMEOUT((a.hands.size() >= 1 && b.hands.size() >= 1) || !w.a.dialogs.shown.isEmpty()
                                     || !w.b.dialogs.shown.isEmpty(),
                                 60000);
        players.stop();
        QVERIFY2(w.a.dialogs.shown.isEmpty() && w.b.dialogs.shown.isEmpty(), "a side was told something");
        QVERIFY2(players.problems.isEmpty(), qPrintable(players.problems.join(QLatin1Char('\n'))));

        // Same deck, the caller leads, and both sides agree on the hand.
        QCOMPARE(a.decks.at(0), b.decks.at(0));
        QCOMPARE(a.leads.at(0), 1);
        QCOMPARE(b.leads.at(0), 0);
        const Tallies &x = a.hands[0].tallies;
        const Tallies &y = b.hands[0].tallies;
        // Briscola card points total 120 over the deck, so each side's own points equal the
        // other's opponent points. The 40 cards are split between the sides in the same way.
        QCOMPARE(x.my_hand_points + x.their_hand_points, 120);
        QCOMPARE(x.my_hand_points, y.their_hand_points);
        QCOMPARE(x.their_hand_points, y.my_hand_points);
        QCOMPARE(x.my_card_count + y.my_card_count, 40);
        QCOMPARE(x.my_card_count, y.their_card_count);
        // Exactly one side took the last trick.
        QVERIFY(x.last_trick_mine != y.last_trick_mine);
        QCOMPARE(a.hands[0].my_total, b.hands[0].their_total);
        QCOMPARE(a.hands[0].their_total, b.hands[0].my_total);
    }

    void refusalReachesTheCaller_data()
    {
        QTest::addColumn<bool>("click");
        QTest::newRow("Rifiuta") << true;
        QTest::newRow("countdown runs out") << false;
    }
    void refusalReachesTheCaller()
    {
        QFETCH(bool, click);
        World w;
        QVERIFY(w.register_both());
        // Without a click, a 1 ms tick lets the countdown run out and refuse by itself.
        w.answer_with([click](AnswerDialog *window) {
            if (click)
                window->reject_button->click();
            else
                window->set_tick_interval(1);
        });
        CallDialog call(w.a.call_parts());
        call.giocatori->setCurrentRow(row_of(call, QStringLiteral("Bruno")));
        call.play->click();
        QTRY_COMPARE(call.contact_text(), QStringLiteral("Spiacente, il giocatore non accetta la sfida"));
        QCOMPARE(call.retry->text(), QStringLiteral("OK"));
        // Either way of refusing closes the answer window, and neither side starts a game.
        QVERIFY(!w.b.answer_open);
        QVERIFY(!w.a.game_in_progress() && !w.b.game_in_progress());
        // Back to the choice, the window still works.
        call.retry->click();
        QVERIFY(!call.Frame2->isHidden());
    }

    // Bruno's player-list window is open: he is busy.
    void busyPlayerIsReported()
    {
        World w;
        QVERIFY(w.register_both());
        int windows = 0;
        w.answer_with([&](AnswerDialog *window) {
            ++windows;
            window->refuse();
        });
        // While the loaded server list stays open, server_open is set on the called side, and this
        // is what makes it report busy.
        ServerDialog list(w.b.server_parts());
        list.load();
        QTRY_VERIFY(list.reply_complete());
        QVERIFY(w.b.server_open);

        CallDialog call(w.a.call_parts());
        const int bruno = row_of(call, QStringLiteral("Bruno"));
        call.giocatori->setCurrentRow(bruno);
        QTRY_COMPARE(call.controllo->text(), QStringLiteral("non disponibile"));
        QVERIFY(call.giocatori->item(bruno)->text().startsWith(CallDialog::kMarkNotFree));
        call.play->click();
        QTRY_COMPARE(call.contact_text(), QStringLiteral("Il giocatore è impegnato in un'altra partita"));
        QCOMPARE(call.retry->text(), QStringLiteral("OK"));
        // A busy player never gets an answer window.
        QCOMPARE(windows, 0);
    }

    // A start message from a host Alice never proposed to is dropped: the
    // other side sees the game broken, Alice stays free.
    void gameStartCountsOnlyFromAPlayerCalled()
    {
        World w;
        // The called side starts a match and connects to the caller's game port without any
        // proposal having been made, then deals with a fixed seed.
        w.b.match.game_code = 0;
        w.b.opponent_name = w.a.player_name;
        w.b.match_control->begin_match(0);
        QVERIFY(w.b.game_link->connect_to_caller(QStringLiteral("127.0.0.1"), w.pair.a_game_port()) > 0);
        w.b.hand_seed = QStringLiteral("45296");
        w.b.match_control->deal_hand(w.b.hand_seed);
        // The caller drops the unexpected start, so the called side sees the game broken and gets
        // exactly one message.
        QTRY_COMPARE(w.b.dialogs.shown.size(), 1);
        QCOMPARE(w.b.dialogs.shown.first().title, QStringLiteral(" Partita interrotta"));
        QVERIFY(!w.b.game_in_progress());
        QVERIFY(!w.a.game_in_progress());
        // The caller's game connection table holds only index 0 again.
        QCOMPARE(w.a.TCPgame.indices(), std::vector<int>{0});
    }
};

QTEST_MAIN(TestCallFlow)
#include "tst_call_flow.moc"
