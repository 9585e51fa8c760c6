/*
 * Tests the window that shows an incoming game proposal to the called side. Each test fills the
 * opponent fields of a PeerProgram's Program through set_proposal, then builds an AnswerDialog
 * from answer_parts(). The program's answer_open flag and answer_window pointer follow the
 * dialog's lifetime, so they are checked both while it exists and after it is destroyed. Other
 * tests shorten the tick interval to drive the countdown, check that a refusal reaches a listening
 * caller, and press keys to show that only the buttons close the window.
 */
#include "app/program.h"
#include "social/answer_dialog.h"
#include "social/call_dialog.h"
#include "support/raw_peer.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace qz;
using namespace qz::test;

namespace {

// Fills only the fields the dialog reads for a proposal. The address is fixed to loopback, so
// tests that need a reachable caller set the ports afterwards.
void set_proposal(Program &p, int code, const QString &name, const QString &intro, const QString &profile)
{
    p.match.game_code = qint16(code);
    p.opponent_name = name;
    p.opponent_ip = QStringLiteral("127.0.0.1");
    p.opponent_intro = intro;
    p.opponent_profile = profile;
}

} // namespace

class TestAnswerDialog : public QObject {
    Q_OBJECT
private slots:
    void showsTheProposal_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("intro");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QStringList>("shown"); // game, name, sex, age, place, intro
        // The rows check that the game code picks the game name shown, that the intro is shown in
        // lower case, and that markup in the name or intro comes out as literal text instead of
        // formatting.
        QTest::newRow("full profile") << 5 << "Carla" << "Ciao A TUTTI" << "21508"
                                      << QStringList{"Tressette", "Carla", "F", "24", "Lazio", "ciao a tutti"};
        QTest::newRow("empty profile") << 0 << "Dario" << "" << "00000"
                                       << QStringList{"Briscola", "Dario", "-", "-", "-", ""};
        QTest::newRow("markup stays text") << 6 << "<b>Eva</b>" << "<I>X</I>" << "1"
                                           << QStringList{"Traversone", "<b>Eva</b>", "M", "-", "-", "<i>x</i>"};
    }
    void showsTheProposal()
    {
        QFETCH(int, code);
        QFETCH(QString, name);
        QFETCH(QString, intro);
        QFETCH(QString, profile);
        QFETCH(QStringList, shown);
        PeerProgram b(QStringLiteral("Bruno"));
        set_proposal(*b.p, code, name, intro, profile);
        {
            // The dialog lives only inside this block, so the program's flags can be checked after
            // its destructor has run.
            AnswerDialog d(b.p->answer_parts());
            QVERIFY(b.p->answer_open);
            QVERIFY(b.p->is_busy());
            QCOMPARE(b.p->answer_window, &d);
            QCOMPARE(d.windowTitle(), QStringLiteral(" Proposta di gioco"));
            const QList<QLabel *> values{d.game_value, d.name_value, d.sex_value,
                                         d.age_value,  d.region_value, d.intro_value};
            QStringList texts;
            for (QLabel *l : values) {
                texts << l->text();
                // Plain-text format is what keeps the markup row's tags visible as characters
                // instead of rendering them.
                QCOMPARE(l->textFormat(), Qt::PlainText);
            }
            QCOMPARE(texts, shown);
            QCOMPARE(d.countdown(), AnswerDialog::kTicks);
            // The bar starts 72 pixels wide at the full count. barShrinksWithEachTick ties later
            // widths to the countdown, so kTicks is 72 as well.
            QCOMPARE(d.barra->width(), 72);
            QVERIFY(d.attesa.isActive());
            QCOMPARE(d.attesa.interval(), 200);
            QVERIFY(d.accept_button->isDefault());
            // Without a close button, the frame offers no way to dismiss the proposal without
            // answering it.
            QVERIFY(!(d.windowFlags() & Qt::WindowCloseButtonHint));
        }
        QVERIFY(!b.p->answer_open);
        QCOMPARE(b.p->answer_window, nullptr);
    }

    void countdownRefusesByItself()
    {
        PeerProgram b(QStringLiteral("Bruno"));
        PeerListener caller;
        set_proposal(*b.p, 0, "Carla", "", "00000");
        b.p->opponent_port = caller.port();
        AnswerDialog d(b.p->answer_parts());
        // A 5 ms tick lets the whole countdown run out within the QTRY timeout instead of at the
        // dialog's own pace.
        d.set_tick_interval(5);
        QTRY_VERIFY(d.countdown() < AnswerDialog::kTicks);
        // Running out sends the caller a refusal over exactly one connection, checked below, and
        // leaves the dialog rejected with its timer stopped.
        QTRY_COMPARE(caller.answers(), QStringList{QStringLiteral("rifiuto")});
        QCOMPARE(d.countdown(), 0);
        QVERIFY(!d.attesa.isActive());
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QVERIFY(!b.p->answer_open);
        QCOMPARE(caller.connections, 1);
    }

    void barShrinksWithEachTick()
    {
        PeerProgram b(QStringLiteral("Bruno"));
        set_proposal(*b.p, 0, "Carla", "", "00000");
        AnswerDialog d(b.p->answer_parts());
        d.set_tick_interval(20);
        // Waiting until at least three ticks are gone makes sure the bar has actually moved before
        // its width is compared.
        QTRY_VERIFY(d.countdown() <= AnswerDialog::kTicks - 3);
        // The width equals the remaining tick count, so each tick takes one pixel off the bar.
        QCOMPARE(d.barra->width(), d.countdown());
        d.refuse(); // to a port nobody has: lost without a word
        // Losing the refusal puts no message in front of the user.
        QVERIFY(b.p->dialogs.shown.isEmpty());
    }

    // Only the buttons leave the window; Enter is "Accetta". Accepting a
    // caller who no longer listens clears the table again, and closes the
    // call window this side had open.
    void onlyTheButtonsLeaveAndEnterAccepts()
    {
        PeerProgram b(QStringLiteral("Bruno"));
        set_proposal(*b.p, 0, "Carla", "", "00000");
        // With both ports closed, the accept cannot reach the caller. This lets the test see the
        // game reported broken and the table cleared again.
        b.p->opponent_port = QString::number(closed_port());
        b.p->opponent_game_port = QString::number(closed_port());
        // This call window is open on this side, and accepting the proposal must close it.
        CallDialog own_call(b.p->call_parts());
        AnswerDialog d(b.p->answer_parts());
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Neither Escape nor close() hides the window or clears answer_open. Both are checked
        // before the accept.
        QTest::keyClick(&d, Qt::Key_Escape);
        d.close();
        QVERIFY(d.isVisible());
        QVERIFY(b.p->answer_open);

        // Return triggers Accetta because it is the default button.
        QTest::keyClick(&d, Qt::Key_Return);
        QVERIFY(!b.p->answer_open);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(!b.p->calling_open);
        // The opponent's name survives the failed accept, while the broken game is reported with
        // exactly one message.
        QCOMPARE(b.p->opponent_name, QStringLiteral("Carla"));
        QTRY_COMPARE(b.p->dialogs.shown.size(), 1);
        QCOMPARE(b.p->dialogs.shown.first().title, QStringLiteral(" Partita interrotta"));
        QVERIFY(!b.p->game_in_progress());
        // Only index 0 remains in the game connection table, as before the accept.
        QCOMPARE(b.p->TCPgame.indices(), std::vector<int>{0});
    }
};

QTEST_MAIN(TestAnswerDialog)
#include "tst_answer_dialog.moc"
