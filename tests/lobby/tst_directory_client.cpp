/*
 * Tests the server dialog's request for the player list. The dialog sends a connect request to a
 * fake directory, reads the reply as it arrives in pieces, and applies it to the Program. A
 * players reply rebuilds the roster, fills in the contact and web site, stamps the list time from
 * the manual clock, and resets the chat recipient, send texts and minutes. A newaddr reply stores
 * the new port, path and host in settings at once. Malformed replies and unreachable servers must
 * show error texts while leaving the program's state as it was; the last case runs the dialog
 * modally through a hook that closes it once the reply is complete.
 */
#include "app/program.h"
#include "lobby/roster.h"
#include "lobby/server_dialog.h"
#include "support/fake_directory.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace qz;
using qz::test::FakeDirectory;

namespace {

// Text appended after the player count in the dialog's status whenever a players reply is applied.
const QString kWelcome = QStringLiteral("\r\n\r\nPer inziare una partita: F1\r\n\r\nBuona fortuna, Mario.");

// Cuts the bytes into consecutive pieces of the given sizes and adds whatever remains as a last
// piece; for a 100-byte reply and {10, 12, 30, 30} the pieces are 10, 12, 30, 30 and 18 bytes.
QList<QByteArray> split_at(const QByteArray &bytes, const QList<int> &sizes)
{
    QList<QByteArray> out;
    int at = 0;
    for (int size : sizes) {
        out << bytes.mid(at, size);
        at += size;
    }
    if (at < bytes.size())
        out << bytes.mid(at);
    return out;
}

// Names in roster order, so comparisons also check the order.
QStringList roster_names(const Roster &r)
{
    QStringList out;
    for (const RosterEntry &e : r.entries())
        out << e.name;
    return out;
}

} // namespace

class TestDirectoryClient : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    int m_files = 0;
    // Shared by all programs made here, so a test can set the time and compare list_time against
    // it exactly.
    ManualClock m_clock;

    std::unique_ptr<Program> make_program(const FakeDirectory &fake)
    {
        const QString file = m_dir.filePath(QStringLiteral("p%1.conf").arg(++m_files));
        auto p = std::make_unique<Program>(Program::Options{file, &m_clock, false});
        qz::test::aim_at(*p, fake);
        return p;
    }

    // Something for a completed reply to throw away: an old roster with a
    // blocked and an admitted player, a chat recipient, minutes counted.
    static void dirty(Program &p)
    {
        p.roster->add_player(QStringLiteral("Anna"), QStringLiteral("10.0.0.1"), QStringLiteral("4000"), QString());
        // Marks the first entry as blocked; the failure cases later read this back as -1.
        p.roster->set_blocked(0, true);
        p.roster->admit_sender(QStringLiteral("Zeno"), QStringLiteral("10.0.0.7"), QStringLiteral("4700"));
        p.roster->set_players_tag(QStringLiteral("recip"));
        // Selecting roster index 1, the admitted sender, makes it the chat recipient, which reads
        // back as 1.
        p.roster->select_position(p.roster->position_of_roster_index(1));
        p.send_status = QStringLiteral("Inviato");
        p.presence_minutes = 7;
    }

private slots:
    // The list comes in several pieces, the header itself split 10 + 12:
    // the roster is rebuilt, the bar steps up to 120, everything a list
    // resets is reset.
    void list_in_pieces()
    {
        FakeDirectory fake;
        // Contact, web site, then one line per player; the empty line ends the list, so the line
        // after it is never read.
        const QByteArray body = "posta@esempio.it\rwww.esempio.it\r"
                                "Anna;10.0.0.1;4000;21508;\r"
                                "Bartolomeo12;10.0.0.2;4001;19025;\r"
                                "Carlo;10.0.0.3;4002;\r"
                                "\r"
                                "Dopo;10.0.0.4;4003;00000;\r";
        const QByteArray reply = FakeDirectory::reply_bytes("players", body);
        // The header is quarzetto, players and six length digits, 22 bytes in all, so the first
        // two pieces of 10 and 12 bytes carry exactly the header.
        fake.set_reply(QStringLiteral("connect"), FakeDirectory::Reply{split_at(reply, {10, 12, 30, 30}), 40});
        auto p = make_program(fake);
        dirty(*p);
        QCOMPARE(p->chat_recipient, 1);
        // A fixed time, so list_time can be compared exactly.
        m_clock.set_now(QDateTime(QDate(2026, 3, 4), QTime(21, 30)));

        ServerDialog d(p->server_parts());
        QSignalSpy bar(&d, &ServerDialog::bar_moved);
        d.load();
        // server_open turns true as soon as load starts, before any reply.
        QVERIFY(p->server_open);
        QTRY_VERIFY_WITH_TIMEOUT(d.reply_complete(), 10000);

        // One connect request, carrying the local address and the port of the program's first
        // listener.
        QCOMPARE(fake.requests_for(QStringLiteral("connect")),
                 QStringList(QStringLiteral("GET /accedi.cgi?connect+Mario+127.0.0.1+%1+1234567891+21508")
                                 .arg(p->WS.local_port(0))));
        QCOMPARE(p->machine_ip, QStringLiteral("127.0.0.1"));

        // The second name is cut to its first ten characters, and the line after the empty line is
        // left out.
        QCOMPARE(roster_names(*p->roster), QStringList({"Anna", "Bartolomeo", "Carlo"}));
        QCOMPARE(p->roster->roster_count(), qint16(3));
        // The rebuilt entry reads 0, not the -1 of the blocked entry it replaces, so blocking does
        // not survive a rebuild.
        QCOMPARE(p->roster->entries().at(0).blocked, qint16(0));
        QCOMPARE(p->roster->entries().at(0).line, QStringLiteral("Anna\tF\t24\tLazio"));
        QCOMPARE(p->roster->entries().at(2).port, QStringLiteral("4002"));
        // With no profile field, the line shows a dash in each of the three detail columns.
        QCOMPARE(p->roster->entries().at(2).line, QStringLiteral("Carlo\t-\t-\t-"));
        // Nothing is selected in the rebuilt roster.
        QCOMPARE(p->roster->selected_position(), -1);
        QCOMPARE(p->contact_address, QStringLiteral("posta@esempio.it"));
        QCOMPARE(p->web_site, QStringLiteral("www.esempio.it"));
        QCOMPARE(d.status_text(), QStringLiteral("3 giocatori presenti.") + kWelcome);
        QCOMPARE(p->list_time, m_clock.now());

        // A completed list resets the recipient, the send caption and status, and the minutes that
        // dirty set.
        QCOMPARE(p->chat_recipient, -1);
        QCOMPARE(p->send_caption, QStringLiteral("Invia a..."));
        QVERIFY(p->send_status.isEmpty());
        QCOMPARE(p->presence_minutes, qint16(0));

        // The bar moved in steps and reached its full width with the last byte.
        QVERIFY(bar.count() >= 2);
        // The steps must never go back, and the first must be below full width, so the bar moved
        // in more than one step.
        int last = -1;
        for (const QList<QVariant> &step : bar) {
            QVERIFY(step.at(0).toInt() >= last);
            last = step.at(0).toInt();
        }
        QVERIFY(bar.first().at(0).toInt() < 120);
        QCOMPARE(last, 120);
        // The bar is hidden once the reply is complete.
        QVERIFY(!d.bar_visible());

        // Once the list is in, the cancel button turns into an enabled OK.
        QCOMPARE(d.cancel_button()->text(), QStringLiteral("OK"));
        QVERIFY(d.cancel_button()->isEnabled());
        QCOMPARE(d.windowTitle(), QStringLiteral(" Lista dei giocatori"));
        // The first list brings the banner request.
        QTRY_COMPARE(fake.requests_for(QStringLiteral("banner")).size(), 1);

        // Closing the dialog through its button clears server_open.
        d.cancel_button()->click();
        QVERIFY(!p->server_open);
    }

    void players_bodies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("status");
        // Only contact and web site: zero players, with the plural text.
        QTest::newRow("addresses only")
            << FakeDirectory::reply_bytes("players", "a@b.it\rwww.b.it\r") << QStringList()
            << QStringLiteral("0 giocatori presenti.");
        // The local player's own line is kept and counted, with the singular text.
        QTest::newRow("only the local player")
            << FakeDirectory::reply_bytes("players", "a@b.it\rwww.b.it\rMario;127.0.0.1;5000;21508;\r")
            << QStringList({"Mario"}) << QStringLiteral("1 giocatore presente.");
        // A player line must end in CR: the second line lacks one and is dropped.
        QTest::newRow("last line without its CR")
            << FakeDirectory::reply_bytes("players", "a@b.it\rwww.b.it\rUno;1.2.3.4;1;;\rDue;1.2.3.5;2;;")
            << QStringList({"Uno"}) << QStringLiteral("1 giocatore presente.");
        // Bytes past the announced length are not part of the list.
        QTest::newRow("bytes past the body")
            << FakeDirectory::reply_bytes("players", "a@b.it\rwww.b.it\r") + "Extra;1.2.3.4;1;;\r"
            << QStringList() << QStringLiteral("0 giocatori presenti.");
        QTest::newRow("lenient length")
            << QByteArray("quarzettoplayers   16xya@b.it\rwww.b.it\rUno;1;2;3;\r") << QStringList()
            << QStringLiteral("0 giocatori presenti.");
    }

    void players_bodies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, names);
        QFETCH(QString, status);
        FakeDirectory fake;
        fake.set_reply(QStringLiteral("connect"), reply);
        auto p = make_program(fake);
        ServerDialog d(p->server_parts());
        d.load();
        QTRY_VERIFY_WITH_TIMEOUT(d.reply_complete(), 10000);
        QCOMPARE(roster_names(*p->roster), names);
        QCOMPARE(d.status_text(), status + kWelcome);
    }

    void newaddr_is_saved_at_once()
    {
        FakeDirectory fake;
        fake.set_reply(QStringLiteral("connect"),
                       FakeDirectory::reply_bytes("newaddr", "8080\rhttp://altro.esempio.it/cgi/\raltro.esempio.it\r"));
        auto p = make_program(fake);
        dirty(*p);
        ServerDialog d(p->server_parts());
        d.load();
        QTRY_VERIFY_WITH_TIMEOUT(d.reply_complete(), 10000);

        QCOMPARE(p->server_port, QStringLiteral("8080"));
        QCOMPARE(p->server_path, QStringLiteral("http://altro.esempio.it/cgi/"));
        QCOMPARE(p->server_host, QStringLiteral("altro.esempio.it"));
        // The new address is already in settings while the dialog is still open.
        QCOMPARE(p->settings.get(QStringLiteral("Port")), QStringLiteral("8080"));
        QCOMPARE(p->settings.get(QStringLiteral("Path")), QStringLiteral("http://altro.esempio.it/cgi/"));
        QCOMPARE(p->settings.get(QStringLiteral("Server")), QStringLiteral("altro.esempio.it"));
        QCOMPARE(d.status_text(), QStringLiteral("L'indirizzo del server è stato modificato.\r\n"
                                                 "Fare click su 'Aggiorna' per ottenere la lista dei giocatori"));
        // The roster stays; the recipient and the minutes are reset all the same.
        QCOMPARE(roster_names(*p->roster), QStringList({"Anna", "Zeno"}));
        QCOMPARE(p->chat_recipient, -1);
        QCOMPARE(p->presence_minutes, qint16(0));
        // No list arrived, so list_time stays unset and no banner request is made.
        QVERIFY(!p->list_time.isValid());
        QVERIFY(fake.requests_for(QStringLiteral("banner")).isEmpty());
    }

    void failures_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<bool>("listening");
        // An HTML page instead of the reply word.
        QTest::newRow("wrong magic") << QList<QByteArray>{"<html><body>404 Not Found</body></html>"} << true;
        QTest::newRow("negative length") << QList<QByteArray>{"quarzettoplayers-00010a@b.it\rwww\r"} << true;
        // 999999 bytes announced, far fewer sent.
        QTest::newRow("body shorter than announced")
            << QList<QByteArray>{"quarzettoplayers999999a@b.it\rwww.b.it\rUno;1;2;3;\r"} << true;
        // Thirteen characters, short of the 22-byte header.
        QTest::newRow("header cut short") << QList<QByteArray>{"quarzettoplay"} << true;
        // No pieces, and nothing listening on the port the program uses.
        QTest::newRow("connection refused") << QList<QByteArray>{} << false;
    }

    // Every failure shows the error texts and leaves roster, recipient and
    // minutes as they were.
    void failures()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(bool, listening);
        FakeDirectory fake;
        fake.set_reply(QStringLiteral("connect"), FakeDirectory::Reply{pieces, 20});
        auto p = make_program(fake);
        if (!listening) {
            // The server takes a free port and is destroyed at the end of this block, so the port
            // the program gets has no listener and the connection is refused.
            QTcpServer gone;
            QVERIFY(gone.listen(QHostAddress::LocalHost, 0));
            p->server_port = QString::number(gone.serverPort());
        }
        dirty(*p);
        ServerDialog d(p->server_parts());
        d.load();
        QTRY_COMPARE_WITH_TIMEOUT(d.windowTitle(), QStringLiteral(" Errore"), 10000);
        QCOMPARE(d.status_text(), QStringLiteral("Impossibile contattare il server"));
        // The button still reads Annulla, as the reply never completed.
        QCOMPARE(d.cancel_button()->text(), QStringLiteral("Annulla"));
        QVERIFY(!d.reply_complete());
        QCOMPARE(roster_names(*p->roster), QStringList({"Anna", "Zeno"}));
        // The blocked mark that dirty set is still there as -1.
        QCOMPARE(p->roster->entries().at(0).blocked, qint16(-1));
        QCOMPARE(p->chat_recipient, 1);
        QCOMPARE(p->presence_minutes, qint16(7));
        QVERIFY(p->dialogs.shown.isEmpty());
        d.cancel_button()->click();
        QVERIFY(!p->server_open);
    }

    void no_route_to_host()
    {
        FakeDirectory fake;
        auto p = make_program(fake);
        // A port that is not a number fails before any connection; one error dialog is shown right
        // away, during load.
        p->server_port = QStringLiteral("porta");
        ServerDialog d(p->server_parts());
        d.load();
        QCOMPARE(p->dialogs.shown.size(), 1);
        QCOMPARE(p->dialogs.shown.at(0).title, QStringLiteral(" No route to host"));
        QCOMPARE(p->dialogs.shown.at(0).text, QStringLiteral("Nessuna via verso l'host"));
        QCOMPARE(p->dialogs.shown.at(0).icon, Dialogs::Error);
        QVERIFY(p->server_open); // the window stays until Annulla
    }

    // The modal window: busy while open, the user closes it after the list.
    void modal_window()
    {
        FakeDirectory fake;
        fake.set_reply(QStringLiteral("connect"),
                       FakeDirectory::reply_bytes("players", "a@b.it\rwww.b.it\rUno;1.2.3.4;1;;\r"));
        auto p = make_program(fake);
        bool busy_while_open = false;
        // Called with the dialog when it is to be shown modally; it records whether the program
        // reports busy at that moment, then closes the dialog through its button once the reply is
        // complete.
        p->dialogs.on_modal = [&busy_while_open, &p](QDialog *dialog) {
            auto *d = qobject_cast<ServerDialog *>(dialog);
            QVERIFY(d);
            busy_while_open = p->is_busy();
            // The timer is a child of the dialog, so it is deleted with it and cannot fire on a
            // dead dialog.
            auto *poll = new QTimer(d);
            QObject::connect(poll, &QTimer::timeout, d, [d] {
                if (d->reply_complete())
                    d->cancel_button()->click();
            });
            poll->start(10);
        };
        p->open_server_dialog();
        // By the time open_server_dialog returns, the dialog has closed, the window flag is
        // cleared and the roster holds the list.
        QVERIFY(busy_while_open);
        QVERIFY(!p->server_open);
        QCOMPARE(roster_names(*p->roster), QStringList({"Uno"}));
    }
};

QTEST_MAIN(TestDirectoryClient)
#include "tst_directory_client.moc"
