// A player who plays by keyboard alone, typed into the window as a person
// types, against the robot: every key goes where the window's focus is.
#include "app/program.h"
#include "app/sheet.h"
#include "app/table_view.h"
#include "cards/table_model.h"
#include "match/match_control.h"
#include "match/score_sheet.h"
#include "social/call_dialog.h"
#include "support/briscola_players.h"
#include "support/robot_world.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <map>

using namespace qz;
using namespace qz::test;

class TestKeyboardPlay : public QObject {
    Q_OBJECT
private slots:
    // A whole match and the first card of the next, by keys only: the
    // score sheets are left with Escape (or closed by the robot's first
    // card), a window opened from the menu is left with Escape, and after
    // each of these, after every deal and after every card of the robot's,
    // the next keys play a card.
    void keys_alone_play_across_sheets_and_dialogs()
    {
        RobotWorld rw(1, {}, ProgramPair::Options{true, 0, nullptr});
        QVERIFY(rw.start());
        Program &a = rw.w.a;
        QVERIFY(DirectoryWorld::register_player(a));
        BriscolaSide side(a);
        Sheet &sheet = *a.sheet;
        sheet.show();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));

        // Every window that opens over the table is read and left by Escape,
        // but a score sheet the robot's first card of the next hand closes.
        int sheets = 0, windows = 0;
        bool sheet_left_to_robot = false;
        a.dialogs.on_modal = [&](QDialog *d) {
            const bool score = qobject_cast<ScoreSheet *>(d) != nullptr;
            ++(score ? sheets : windows);
            sheet_left_to_robot = score && a.match.my_turn == (side.engine->awaiting_seed() ? 1 : 0);
            if (sheet_left_to_robot)
                return;
            QTimer::singleShot(0, d, [d] {
                if (d->isVisible() && d->windowHandle())
                    QTest::keyClick(d->windowHandle(), Qt::Key_Escape);
            });
        };

        CallDialog call(a.call_parts());
        call.gamelist->setCurrentIndex(0);
        const int row = row_of(call, QStringLiteral("Robot"));
        QVERIFY(row >= 0);
        call.giocatori->setCurrentRow(row);
        QTRY_COMPARE_WITH_TIMEOUT(call.controllo->text(), QStringLiteral("contattabile"), 10000);
        call.play->click();
        QTRY_VERIFY_WITH_TIMEOUT(a.game_in_progress(), 20000);

        QSignalSpy played(&a.table, &TableModel::card_pressed); // the presses the open table takes
        QSignalSpy decided(a.match_control.get(), &MatchControl::match_decided);
        QString outcome; // of the match decided, as the status line should show it
        connect(a.match_control.get(), &MatchControl::match_decided, this, [&outcome](const MatchResult &r) {
            outcome = QStringLiteral("%1 %2 : %3")
                          .arg(r.i_won ? QStringLiteral(" Hai vinto !") : QStringLiteral(" Hai perso !"))
                          .arg(r.my_total)
                          .arg(r.their_total);
        });
        std::map<QString, int> crossed; // what came before a play, and how often
        int seen_sheets = 0, seen_hands = 0, seen_matches = 0, plays = 0;
        bool window_opened = false;
        while (decided.isEmpty() || crossed[QStringLiteral("match's end")] == 0) {
            QVERIFY2(QTest::qWaitFor([&] { return side.my_move() || !a.game_in_progress(); }, 30000),
                     "the turn never came back");
            QVERIFY2(a.game_in_progress() && a.dialogs.shown.isEmpty(), "the game broke off");
            QString after = QStringLiteral("robot's card");
            if (side.table_engine->hands_dealt() != seen_hands)
                after = QStringLiteral("deal");
            if (sheets != seen_sheets)
                after = sheet_left_to_robot ? QStringLiteral("sheet closed by the robot's card")
                                            : QStringLiteral("sheet left by Escape");
            if (int(decided.size()) != seen_matches) {
                after = QStringLiteral("match's end");
                // The outcome stays in the status line, its sheet long gone.
                QVERIFY2(a.panel_text().startsWith(outcome), qPrintable(a.panel_text() + QLatin1Char('|') + outcome));
            }
            if (plays == 3 && !window_opened) {
                // The about window, from the menu, left by Escape.
                window_opened = true;
                sheet.menu_action(QStringLiteral("menuabout"))->trigger();
                QCOMPARE(windows, 1);
                after = QStringLiteral("window");
            }
            seen_hands = side.table_engine->hands_dealt();
            seen_sheets = sheets;
            seen_matches = int(decided.size());

            // Right moves the frame along the hand (or brings it up), Return
            // or Space plays: a person's keys, wherever the focus is.
            const int before = int(played.size());
            QTest::keyClick(sheet.windowHandle(), plays % 2 ? Qt::Key_Right : Qt::Key_Home);
            QTest::keyClick(sheet.windowHandle(), plays % 3 ? Qt::Key_Return : Qt::Key_Space);
            QVERIFY2(QTest::qWaitFor([&] { return played.size() > before; }, 5000),
                     qPrintable(QStringLiteral("no card played by keys after the %1 (play %2); focus on %3, chat \"%4\"")
                                    .arg(after)
                                    .arg(plays)
                                    .arg(QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                                     : QStringLiteral("nothing"))
                                    .arg(sheet.chat().chat_out->toPlainText())));
            if (after == QLatin1String("match's end"))
                QVERIFY2(!a.panel_text().startsWith(outcome), "the outcome outlived the next card");
            ++crossed[after];
            ++plays;
        }
        QStringList counts;
        for (const auto &[kind, n] : crossed)
            counts << QStringLiteral("%1 %2").arg(kind).arg(n);
        qInfo("%d cards played by keys, after: %s", plays, qPrintable(counts.join(QStringLiteral(", "))));
        QCOMPARE(sheet.chat().chat_out->toPlainText(), QString());
        for (const char *kind : {"deal", "robot's card", "sheet left by Escape", "sheet closed by the robot's card",
                                 "match's end", "window"})
            QVERIFY2(crossed[QString::fromLatin1(kind)] > 0, kind);
        QVERIFY(sheets >= 3);
    }
};

QTEST_MAIN(TestKeyboardPlay)
#include "tst_keyboard_play.moc"
