/*
 * Tests the window for calling another player. It lists the roster, probes the selected player's
 * state over the peer network, lets the user choose a game and an introduction, and sends the
 * proposal. The tests give a PeerProgram roster entries on loopback ports that are free, busy,
 * closed or silent. They select a row through item_of and select, then wait on the status label,
 * the row mark and the contact text. The program's Dialogs hooks are set to record what would be
 * shown and to return chosen replies. calling_open and call_window follow the dialog's lifetime.
 */
#include "app/program.h"
#include "lobby/roster.h"
#include "net/framing.h"
#include "net/peer_service.h"
#include "social/answer_dialog.h"
#include "match/catalogue.h"
#include "social/call_dialog.h"
#include "support/raw_peer.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QStandardItemModel>
#include <QtTest>

using namespace qz;
using namespace qz::test;

namespace {

// Finds the row by the roster index stored as UserRole data instead of by position, because the
// list is sorted by name. Returns nullptr if the index has no row.
QListWidgetItem *item_of(const CallDialog &d, int roster_index)
{
    for (int i = 0; i < d.giocatori->count(); ++i)
        if (d.giocatori->item(i)->data(Qt::UserRole).toInt() == roster_index)
            return d.giocatori->item(i);
    return nullptr;
}

// Making a row current is what starts the probe of that player.
void select(CallDialog &d, int roster_index)
{
    d.giocatori->setCurrentItem(item_of(d, roster_index));
}

} // namespace

class TestCallDialog : public QObject {
    Q_OBJECT
private slots:
    // Load follows `players` (sorted by name) and its selection, and the last game.
    void loadShowsTheRosterAndTheLastChoice()
    {
        PeerProgram a(QStringLiteral("Alice"));
        Roster &r = *a.p->roster;
        // All three ports are closed. The third player is added through admit_sender, which also
        // selects her in the roster, and game code 1 is expected back as gamelist index 1.
        r.add_player("Zeno", "127.0.0.1", QString::number(closed_port()), "21508");
        r.add_player("Bice", "127.0.0.1", QString::number(closed_port()), "00000");
        r.admit_sender("Carla", "127.0.0.1", QString::number(closed_port())); // selects Carla
        a.p->match.game_code = 1;

        {
            CallDialog d(a.p->call_parts());
            QVERIFY(a.p->calling_open);
            QCOMPARE(a.p->call_window, &d);
            QCOMPARE(d.windowTitle(), QStringLiteral(" Nuova partita"));
            QVERIFY(d.Frame1->isHidden());
            QCOMPARE(d.giocatori->count(), 3);
            // A row is a state mark followed by name, sex, age and region, separated by tabs, with
            // dashes where the profile gives nothing.
            QCOMPARE(d.giocatori->item(0)->text(), CallDialog::kMarkNone + "Bice\t-\t-\t-");
            QCOMPARE(d.giocatori->item(2)->text(), CallDialog::kMarkNone + "Zeno\tF\t24\tLazio");
            // Carla was selected in `players`, so she is selected and probed.
            QCOMPARE(d.giocatori->currentRow(), 1);
            QCOMPARE(d.giocatori->item(1)->text(), CallDialog::kMarkProbing + "Carla\t-\t-\t-");
            QCOMPARE(d.controllo->text(), QStringLiteral("verifica stato..."));
            // Changing the combo writes the choice straight into match.game_code.
            QCOMPARE(d.gamelist->currentIndex(), 1);
            d.gamelist->setCurrentIndex(0);
            QCOMPARE(a.p->match.game_code, qint16(0));
            // Because the port is closed, the probe of the selected player ends as unreachable.
            QTRY_COMPARE(d.controllo->text(), QStringLiteral("non raggiungibile"));
        }
        // Destroying the dialog clears both the flag and the window pointer.
        QVERIFY(!a.p->calling_open);
        QCOMPARE(a.p->call_window, nullptr);
    }

    void probeMarksTheSelectedPlayer_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("mark");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("can_call");
        QTest::newRow("free player") << "free" << CallDialog::kMarkFree << "contattabile" << true;
        // A busy player and a gone one get the same not-free mark but different status texts. Only
        // the own entry cannot be called.
        QTest::newRow("player in a game") << "busy" << CallDialog::kMarkNotFree << "non disponibile" << true;
        QTest::newRow("player gone") << "gone" << CallDialog::kMarkNotFree << "non raggiungibile" << true;
        QTest::newRow("own entry") << "self" << CallDialog::kMarkFree << "contattabile" << false;
    }
    void probeMarksTheSelectedPlayer()
    {
        QFETCH(QString, target);
        QFETCH(QString, mark);
        QFETCH(QString, status);
        QFETCH(bool, can_call);
        PeerProgram a(QStringLiteral("Alice")), b(QStringLiteral("Bruno"));
        // A game socket other than -1 makes the called side answer the probe as busy.
        b.p->game_socket = target == QLatin1String("busy") ? 2 : -1;
        const bool self = target == QLatin1String("self");
        // The own entry points at this side's own port, so it probes as free, yet the call button
        // stays disabled.
        const QString port = self ? a.port_text()
                             : target == QLatin1String("gone") ? QString::number(closed_port()) : b.port_text();
        const int k = a.p->roster->add_player(self ? "Alice" : "Bruno", "127.0.0.1", port, "21508");

        CallDialog d(a.p->call_parts());
        select(d, k);
        QTRY_COMPARE(d.controllo->text(), status);
        // The row text is the mark prefixed to the roster entry's line.
        QCOMPARE(item_of(d, k)->text(), mark + a.p->roster->entry(k)->line);
        QCOMPARE(d.play->isEnabled(), can_call);
        // Once the probe has finished, the stato table holds only index 0 again.
        QCOMPARE(d.stato.indices(), std::vector<int>{0});
    }

    // Only the selected entry is re-marked; an earlier probe is abandoned.
    void newSelectionAbandonsTheEarlierProbe()
    {
        PeerProgram a(QStringLiteral("Alice")), b(QStringLiteral("Bruno"));
        QTcpServer silent; // accepts, never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const int mute = a.p->roster->add_player("Muto", "127.0.0.1", QString::number(silent.serverPort()), "");
        const int bruno = a.p->roster->add_player("Bruno", "127.0.0.1", b.port_text(), "");

        CallDialog d(a.p->call_parts());
        select(d, mute);
        // The pending connection proves that the probe of the silent player has started before the
        // selection moves on.
        QTRY_VERIFY(silent.hasPendingConnections());
        std::unique_ptr<QTcpSocket> held(silent.nextPendingConnection());
        select(d, bruno);
        QTRY_COMPARE(d.controllo->text(), QStringLiteral("contattabile"));
        // The held socket drops to unconnected once the dialog abandons the earlier probe.
        QTRY_COMPARE(held->state(), QAbstractSocket::UnconnectedState);
        // The abandoned entry keeps its probing mark and is not re-marked.
        QCOMPARE(item_of(d, mute)->text(), CallDialog::kMarkProbing + a.p->roster->entry(mute)->line);
        QCOMPARE(item_of(d, bruno)->text(), CallDialog::kMarkFree + a.p->roster->entry(bruno)->line);
    }

    void introduction_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<int>("reply"); // to the question, if asked
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("asked");
        const QString fifty = QStringLiteral("abcdefghij").repeated(5);
        // Typed text is cut to 40 characters and trimmed of blanks. Text made only of blanks
        // clears the intro without asking. An empty entry when an old text exists asks first: Yes
        // clears it and No keeps it.
        QTest::newRow("cut to 40") << "" << fifty << false << 0 << fifty.left(40) << false;
        QTest::newRow("blanks stripped") << "vecchia" << "  ciao a tutti  " << false << 0 << "ciao a tutti" << false;
        QTest::newRow("blanks only empty it silently") << "vecchia" << "   " << false << 0 << "" << false;
        QTest::newRow("empty, Yes") << "vecchia" << "" << false << int(Dialogs::AnswerYes) << "" << true;
        QTest::newRow("empty, No") << "vecchia" << "" << false << int(Dialogs::AnswerNo) << "vecchia" << true;
        // A cancelled input also leads to the question, and No keeps the old text.
        QTest::newRow("cancelled, No") << "vecchia" << "nuova" << true << int(Dialogs::AnswerNo) << "vecchia" << true;
        QTest::newRow("empty with nothing to clear") << "" << "" << false << 0 << "" << false;
        // Each \r and each \n becomes one blank, so "uno\r\ndue" becomes "uno  due" with two
        // blanks.
        QTest::newRow("line ends become blanks") << "" << "uno\r\ndue" << false << 0 << "uno  due" << false;
    }
    void introduction()
    {
        QFETCH(QString, before);
        QFETCH(QString, typed);
        QFETCH(bool, cancelled);
        QFETCH(int, reply);
        QFETCH(QString, after);
        QFETCH(bool, asked);
        PeerProgram a(QStringLiteral("Alice"));
        a.p->intro_text = before;
        QString proposed, seen_prompt, seen_title;
        // The hook records the prompt, title and offered text. It sets the accepted flag when a
        // pointer is given and returns the typed text, or an empty string when cancelled.
        a.p->dialogs.answer_input = [&](const QString &prompt, const QString &title, const QString &offered,
                                        bool *accepted) {
            seen_prompt = prompt;
            seen_title = title;
            proposed = offered;
            if (accepted)
                *accepted = !cancelled;
            return cancelled ? QString() : typed;
        };
        // Any question is answered with the row's reply.
        a.p->dialogs.answer_message = [&](const Dialogs::Message &) { return reply; };

        CallDialog d(a.p->call_parts());
        d.introbutt->click();
        QCOMPARE(proposed, before);
        QCOMPARE(seen_title, QStringLiteral(" Introduzione"));
        QCOMPARE(seen_prompt, QStringLiteral("Scrivi una breve frase di introduzione.\r\n"
                                             "Potrà essere letta dalle persone che chiami\r\n(max 40 caratteri)"));
        QCOMPARE(a.p->intro_text, after);
        // The shown list records the question only if it was asked.
        QCOMPARE(!a.p->dialogs.shown.isEmpty(), asked);
        if (asked) {
            QCOMPARE(a.p->dialogs.shown.first().text, QStringLiteral("Cancellare l'introduzione?"));
            QCOMPARE(a.p->dialogs.shown.first().buttons, Dialogs::YesNo);
        }
    }

    void callWithoutSelectionWarns()
    {
        PeerProgram a(QStringLiteral("Alice"));
        // No row is current in the new dialog, so clicking the call button warns instead of
        // calling.
        a.p->roster->add_player("Bruno", "127.0.0.1", "1", "");
        CallDialog d(a.p->call_parts());
        QCOMPARE(d.giocatori->currentItem(), nullptr);
        d.play->click();
        QCOMPARE(a.p->dialogs.shown.size(), 1);
        QCOMPARE(a.p->dialogs.shown.first().title, QStringLiteral(" Chiama"));
        QCOMPARE(a.p->dialogs.shown.first().text, QStringLiteral("Selezionare un giocatore dalla lista"));
        QVERIFY(d.Frame1->isHidden());
        // No proposal connection was opened, so the proposta table keeps only index 0.
        QCOMPARE(d.proposta.indices(), std::vector<int>{0});
    }

    // Games without an engine are shown but cannot be chosen; a last game
    // among them gives way to the first.
    void onlyPlayableGamesAreOffered()
    {
        {
            PeerProgram a(QStringLiteral("Alice"));
            a.p->match.game_code = 4;
            CallDialog d(a.p->call_parts());
            // All seven game codes are listed, with each combo index equal to its game code. An
            // item is enabled only where game_available says so.
            QCOMPARE(d.gamelist->count(), 7);
            auto *model = qobject_cast<QStandardItemModel *>(d.gamelist->model());
            QVERIFY(model);
            for (int code = 0; code < 7; ++code)
                QCOMPARE(model->item(code)->isEnabled(), game_available(code));
            QCOMPARE(d.gamelist->currentIndex(), 4);
            QCOMPARE(a.p->match.game_code, qint16(4));
        }
        // Scans downwards so the last hit is the lowest code without an engine. For example, if
        // codes 5 and 6 lack one, the loop sets 6 and then 5.
        int unavailable = -1;
        for (int code = 6; code >= 0; --code)
            if (!game_available(code))
                unavailable = code;
        if (unavailable < 0)
            QSKIP("every game has its engine");
        PeerProgram a(QStringLiteral("Alice"));
        a.p->match.game_code = qint16(unavailable);
        CallDialog d(a.p->call_parts());
        QCOMPARE(d.gamelist->currentIndex(), 0);
        QCOMPARE(a.p->match.game_code, qint16(0));
        // Choosing a disabled item leaves the game code unchanged.
        d.gamelist->setCurrentIndex(unavailable);
        QCOMPARE(a.p->match.game_code, qint16(0));
    }

    // A delivered proposal that is never answered (the answer or the link
    // lost on the way) is given up with a word, not waited on for good.
    void unansweredCallIsGivenUp()
    {
        PeerProgram a(QStringLiteral("Alice"));
        PeerListener silent; // takes the proposal, never answers
        const int k = a.p->roster->add_player("Bruno", "127.0.0.1", silent.port(), "");
        CallDialog d(a.p->call_parts());
        // A 300 ms answer wait makes the give-up happen within the QTRY timeout.
        d.answer_wait.setInterval(300);
        select(d, k);
        d.play->click();
        QTRY_VERIFY(d.contact_text().startsWith(QStringLiteral("Giocatore contattato.")));
        // While the dialog waits for an answer the retry button reads Annulla. After giving up it
        // reads OK.
        QCOMPARE(d.retry->text(), QStringLiteral("Annulla"));
        QTRY_COMPARE(d.contact_text(), QStringLiteral("Nessuna risposta dal giocatore.\r\nRiprovare più tardi"));
        QCOMPARE(d.retry->text(), QStringLiteral("OK"));
        d.retry->click();
        // Clicking OK stops the answer timer.
        QVERIFY(!d.answer_wait.isActive());
    }

    void unreachableCallFailsAndRetryGoesBack()
    {
        PeerProgram a(QStringLiteral("Alice"));
        const int k = a.p->roster->add_player("Bruno", "127.0.0.1", QString::number(closed_port()), "");
        CallDialog d(a.p->call_parts());
        select(d, k);
        d.play->click();
        // The click switches from the choice frame Frame2 to the contact frame Frame1 at once,
        // before the failure is known.
        QVERIFY(!d.Frame1->isHidden());
        QVERIFY(d.Frame2->isHidden());
        QTRY_COMPARE(d.contact_text(), QStringLiteral("Impossibile contattare il giocatore.\r\n"
                                                      "Aggiornare la lista dal server e riprovare"));
        QCOMPARE(d.retry->text(), QStringLiteral("OK"));
        QCOMPARE(d.proposta.indices(), std::vector<int>{0});
        // A failed call leaves no expectation of a game start from that host.
        QVERIFY(!a.p->expects_game_from(QStringLiteral("127.0.0.1"), QString()));
        d.retry->click();
        QVERIFY(d.Frame1->isHidden());
        QVERIFY(!d.Frame2->isHidden());
        // Retry goes back to the choice frame, and the button reads Annulla again.
        QCOMPARE(d.retry->text(), QStringLiteral("Annulla"));
    }

    // An answer counts only for a call of this window, from the host called.
    void answersCountOnlyForTheCallMade()
    {
        PeerProgram a(QStringLiteral("Alice")), b(QStringLiteral("Bruno"));
        const int k = a.p->roster->add_player("Bruno", "127.0.0.1", b.port_text(), "");
        CallDialog d(a.p->call_parts());
        // This answer comes from a peer that was never called, so the dialog must ignore it.
        RawPeer stray(a.port());
        stray.send(PeerService::answer_message(QStringLiteral("occupato")));
        QVERIFY(stray.wait_closed());
        // After probe_now, the contact text still shows the initial contacting state, so the stray
        // answer changed nothing.
        a.probe_now();
        QCOMPARE(d.contact_text(), QStringLiteral("Sto contattando il giocatore..."));
        QCOMPARE(d.retry->text(), QStringLiteral("Annulla"));

        QStringList shown_to_b;
        // The called side's hook waits until the caller shows the proposal as delivered, records
        // what it saw, and then refuses.
        b.on_answer = [&](AnswerDialog *w) {
            (void)QTest::qWaitFor([&] { return d.contact_text().startsWith(QStringLiteral("Giocatore contattato.")); });
            shown_to_b << w->game_value->text() << w->name_value->text() << b.p->opponent_port;
            w->refuse();
        };
        a.p->match.game_code = 1;
        select(d, k);
        d.play->click();
        QTRY_COMPARE(d.contact_text(), QStringLiteral("Spiacente, il giocatore non accetta la sfida"));
        QCOMPARE(d.retry->text(), QStringLiteral("OK"));
        // The called side sees the chosen game's name, the caller's name, and the caller's own
        // port as opponent_port.
        QCOMPARE(shown_to_b, (QStringList{"Briscola scoperta", "Alice", a.port_text()}));
        // After this call the caller expects a game start from the called host's address only.
        QVERIFY(a.p->expects_game_from(QStringLiteral("127.0.0.1"), QString()));
        QVERIFY(!a.p->expects_game_from(QStringLiteral("10.0.0.1"), QString()));
    }

    void modalWindowKeepsTheFlagsWhileOpen_data()
    {
        QTest::addColumn<bool>("by_program");
        QTest::newRow("Annulla") << false;
        QTest::newRow("closed by the program") << true;
    }
    void modalWindowKeepsTheFlagsWhileOpen()
    {
        QFETCH(bool, by_program);
        PeerProgram a(QStringLiteral("Alice"));
        bool open_while_shown = false;
        // The hook runs when the dialog is shown modally. The zero-delay timer makes the check run
        // inside the dialog's own event loop.
        a.p->dialogs.on_modal = [&](QDialog *dialog) {
            auto *d = qobject_cast<CallDialog *>(dialog);
            QVERIFY(d);
            // d is captured by value because the hook's local pointer is gone by the time the
            // timer fires.
            QTimer::singleShot(0, d, [&, d] {
                open_while_shown = a.p->calling_open && a.p->call_window == d && d->isVisible();
                if (by_program)
                    a.p->close_call_dialog();
                else
                    d->annulla->click();
            });
        };
        // open_call_dialog returns only after the modal window has closed, so the flags checked
        // next are the ones left after closing.
        a.p->open_call_dialog();
        QVERIFY(open_while_shown);
        QVERIFY(!a.p->calling_open);
        QCOMPARE(a.p->call_window, nullptr);
    }
};

QTEST_MAIN(TestCallDialog)
#include "tst_call_dialog.moc"
