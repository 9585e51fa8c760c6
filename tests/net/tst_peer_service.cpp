/*
 * Drives PeerService over real local TCP connections, with RawPeer, PeerListener, StuckListener
 * and ScriptedRelay on the far side of a PeerProgram created by each test. Tests set flags such as
 * server_open, answer_open and game_socket to make the program free or busy. They then send
 * probes, chats and proposals, and read back the answers a listener receives, the chat history,
 * the roster and the emitted signals. probe_now, which returns the probe's one-character answer,
 * is called as a further round trip before counts are read. Further tests bound idle, waiting and
 * outgoing connections and check outgoing departure lines and chat sends.
 */
#include "app/program.h"
#include "lobby/roster.h"
#include "match/catalogue.h"
#include "net/framing.h"
#include "net/peer_service.h"
#include "net/relay_client.h"
#include "social/answer_dialog.h"
#include "support/raw_peer.h"
#include "support/scripted_relay.h"

#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

using namespace qz;
using namespace qz::test;

using Peer = PeerProgram;

class TestPeerService : public QObject {
    Q_OBJECT
private slots:
    // The busy rule answers 1 while free or while the program's own call window is open. It
    // answers 0 while a game socket is set, the proposal window is open or the player-list window
    // is open.
    void probeAnswersByTheBusyRule_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << "free" << "1";
        QTest::newRow("own call window open") << "calling" << "1";
        QTest::newRow("game in progress") << "game" << "0";
        QTest::newRow("proposal window open") << "answer" << "0";
        QTest::newRow("player-list window open") << "list" << "0";
    }
    void probeAnswersByTheBusyRule()
    {
        QFETCH(QString, state);
        QFETCH(QString, expected);
        Peer b(QStringLiteral("Bruno"));
        b.p->calling_open = state == QLatin1String("calling");
        // A game_socket of 3 stands for a game in progress; -1 means no game.
        b.p->game_socket = state == QLatin1String("game") ? 3 : -1;
        b.p->answer_open = state == QLatin1String("answer");
        b.p->server_open = state == QLatin1String("list");

        RawPeer c(b.port());
        QVERIFY(c.connected());
        c.send(pad_field(kPeerMessageSize, QStringLiteral("  stato \r"))); // blanks around the kind
        // The service closes the connection after answering, so the whole reply is in the socket
        // once this returns.
        QVERIFY(c.wait_closed());
        QCOMPARE(from_wire(c.socket->readAll()), expected); // one character, nothing added
        QTRY_COMPARE(b.p->WS.indices().size(), size_t(1));
    }

    // A chat is stored while the program is free or during a game. It is not stored while the
    // player-list window is open or when the sender is blocked, so being busy for probes is not
    // the same as refusing chat.
    void chatIsStoredOnlyWhenAdmitted_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("stored");
        QTest::newRow("free") << "free" << 1;
        QTest::newRow("in a game") << "game" << 1;
        QTest::newRow("player-list window open") << "list" << 0;
        QTest::newRow("sender blocked") << "blocked" << 0;
    }
    void chatIsStoredOnlyWhenAdmitted()
    {
        QFETCH(QString, state);
        QFETCH(int, stored);
        Peer b(QStringLiteral("Bruno"));
        b.p->game_socket = state == QLatin1String("game") ? 3 : -1;
        b.p->server_open = state == QLatin1String("list");
        if (state == QLatin1String("blocked"))
            b.p->roster->set_blocked(b.p->roster->add_player("Carla", "127.0.0.1", "5555", "00000"), true);
        const int entries_before = b.p->roster->roster_count();
        QSignalSpy arrivals(b.p->peer_service.get(), &PeerService::chat_received);

        RawPeer c(b.port());
        // The claimed address is not the connection's: the roster keeps the real one.
        c.send(chat("Carla", "10.9.9.9", "5555", "ciao"));
        QVERIFY(c.wait_closed());
        // One probe round trip before the counts are read; its answer is not checked here.
        b.probe_now();

        QCOMPARE(int(b.p->chat_count), stored);
        QCOMPARE(arrivals.size(), stored);
        // chat_history holds one entry before any chat arrives, so a stored chat lands at index 1
        // and the size is stored + 1.
        QCOMPARE(int(b.p->chat_history.size()), stored + 1);
        if (stored) {
            QCOMPARE(b.p->chat_history[1].sender_name, QStringLiteral("Carla"));
            QCOMPARE(b.p->chat_history[1].message_text, QStringLiteral("ciao"));
            // chat_received carries the new chat's history index, 1 here.
            QCOMPARE(arrivals.first().first().toInt(), 1);
            QCOMPARE(int(b.p->roster->roster_count()), entries_before + 1);
            const RosterEntry *e = b.p->roster->entry(b.p->roster->roster_count() - 1);
            QCOMPARE(e->ip, QStringLiteral("127.0.0.1"));
            QCOMPARE(e->port, QStringLiteral("5555"));
        } else {
            QCOMPARE(int(b.p->roster->roster_count()), entries_before);
        }
    }

    void messageInPiecesIsReadOnce()
    {
        Peer b(QStringLiteral("Bruno"));
        const QByteArray whole = to_wire(chat("Carla", "127.0.0.1", "5555", "riga uno\r\nriga due"));
        RawPeer c(b.port());
        c.socket->write(whole.left(100));
        QTRY_VERIFY(b.p->WS.highest() > 0 && b.p->WS.bytes_waiting(b.p->WS.highest()) == 100);
        // The first 100 bytes alone must not produce a chat; only the rest completes the message.
        QCOMPARE(int(b.p->chat_count), 0);
        c.socket->write(whole.mid(100));
        QVERIFY(c.wait_closed());
        QCOMPARE(b.probe_now(), QStringLiteral("1"));
        QCOMPARE(int(b.p->chat_count), 1);
        // The CRLF inside the text comes through the wire and storage unchanged.
        QCOMPARE(b.p->chat_history[1].message_text, QStringLiteral("riga uno\r\nriga due"));
    }

    // A message is its 150 characters: bytes sent after it on the same
    // connection never become part of a field, however long they are.
    void fieldsEndWithTheMessage_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("stored");
        // pad_field fills the chat to kPeerMessageSize with its text "ciao" and no end mark
        // inside, so the only end mark lies in the bytes that follow.
        const QString unended = pad_field(kPeerMessageSize, QStringLiteral("messaggio\rCarla\r127.0.0.1\r5555\rciao"));
        QTest::newRow("chat end only in what follows")
            << unended + QStringLiteral("e poi tanto altro") + QString(400, QLatin1Char('x')) + kChatEnd << QString();
        QTest::newRow("whole chat, more behind it")
            << chat("Carla", "127.0.0.1", "5555", "ciao") + QString(300, QLatin1Char('y')) + kChatEnd
            << QStringLiteral("ciao");
    }
    void fieldsEndWithTheMessage()
    {
        QFETCH(QString, message);
        QFETCH(QString, stored);
        Peer b(QStringLiteral("Bruno"));
        RawPeer c(b.port());
        c.send(message); // in one write: it arrives joined
        QVERIFY(c.wait_closed());
        b.probe_now();
        QCOMPARE(int(b.p->chat_count), 1);
        QCOMPARE(b.p->chat_history[1].sender_name, QStringLiteral("Carla"));
        QCOMPARE(b.p->chat_history[1].message_text, stored);
    }

    // A game code must be a plain catalogue index: "7", "01", "" and " 1" all fail. For each, no
    // window opens, no opponent or roster entry is recorded and no answer is sent.
    void badGameCodeOpensNothing_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("beyond the catalogue") << "7";
        QTest::newRow("leading zero") << "01";
        QTest::newRow("empty") << "";
        QTest::newRow("blank before") << " 1";
    }
    void badGameCodeOpensNothing()
    {
        QFETCH(QString, code);
        Peer b(QStringLiteral("Bruno"));
        PeerListener caller;
        RawPeer c(b.port());
        c.send(proposal(code, "Carla", "127.0.0.1", caller.port()));
        QVERIFY(c.wait_closed());
        // The probe still reads 1: the rejected proposal left the service free.
        QCOMPARE(b.probe_now(), QStringLiteral("1"));
        QCOMPARE(b.windows, 0);
        QCOMPARE(b.p->opponent_name, QString());
        QCOMPARE(int(b.p->roster->roster_count()), 0);
        QTest::qWait(200); // an answer, were there one, would be on its way by now
        QCOMPARE(caller.connections, 0);
    }

    // While the program is free, a blocked sender's proposal is dropped without any answer. While
    // it is busy, the roster is not consulted and every proposer hears "occupato".
    void blockedSenderIsIgnoredWhileFreeAndToldWhileBusy()
    {
        Peer b(QStringLiteral("Bruno"));
        PeerListener caller;
        b.p->roster->set_blocked(b.p->roster->add_player("Carla", "127.0.0.1", caller.port(), "00000"), true);

        RawPeer first(b.port());
        first.send(proposal("0", "Carla", "127.0.0.1", caller.port()));
        QVERIFY(first.wait_closed());
        QCOMPARE(b.probe_now(), QStringLiteral("1"));
        QCOMPARE(b.windows, 0);
        QCOMPARE(b.p->opponent_name, QString());
        QTest::qWait(200);
        QCOMPARE(caller.connections, 0);

        // Busy, the roster is not consulted: even a blocked caller is told.
        b.p->server_open = true;
        RawPeer second(b.port());
        second.send(proposal("0", "Carla", "127.0.0.1", caller.port()));
        QTRY_COMPARE(caller.answers(), QStringList{QStringLiteral("occupato")});
        // The listener receives exactly the message answer_message builds, not only its text.
        QCOMPARE(caller.messages.first(), PeerService::answer_message(QStringLiteral("occupato")));
        QCOMPARE(b.windows, 0);
    }

    // A caller that came through a relay (its own address in the PROXY
    // header) is answered where the directory lists it, when it claims
    // exactly that; an address merely claimed is never used.
    void answersGoWhereTheDirectoryListsTheCaller_data()
    {
        QTest::addColumn<QString>("from");    // the caller's host, as the header names it
        QTest::addColumn<QString>("claimed"); // the address written in the proposal
        QTest::addColumn<bool>("listed");     // the directory listed Carla there
        const QString far = QStringLiteral("198.51.100.7"); // only named, never reached
        QTest::newRow("listed at the claimed address") << far << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("claim not listed") << QStringLiteral("127.0.0.1") << far << false;
    }
    void answersGoWhereTheDirectoryListsTheCaller()
    {
        QFETCH(QString, from);
        QFETCH(QString, claimed);
        QFETCH(bool, listed);
        Peer b(QStringLiteral("Bruno"));
        PeerListener caller;
        if (listed)
            b.p->roster->replace_all({{QStringLiteral("Carla"), claimed, caller.port(), QStringLiteral("21508")}});
        ScriptedRelay relay;
        RelayClient client(b.p->WS, b.p->TCPgame, QStringLiteral("1234567890"));
        client.start(QStringLiteral("127.0.0.1"), relay.server.serverPort());
        QTcpSocket *control = relay.wait_connection(0);
        QVERIFY(control);
        // The scripted control line grants the allocation. The client counts as ready only once
        // allocation() holds a value.
        control->write("assegnato 127.0.0.1 41000 41001 0123456789abcdef0123456789abcdef\n");
        QTRY_VERIFY(client.allocation().has_value());

        b.p->server_open = true; // busy: every proposal is answered
        // Sends the proposal through the relay on call 1, with the PROXY header naming from as the
        // caller's host.
        QVERIFY(relay.call(1, from, proposal("0", "Carla", claimed, caller.port())));
        QTRY_COMPARE(caller.answers(), QStringList{QStringLiteral("occupato")});
    }

    void secondProposalIsBusyWhileTheWindowIsOpen()
    {
        Peer b(QStringLiteral("Bruno"));
        PeerListener carla, dario;
        QStringList seen;
        bool second_told = false;
        // on_answer runs while the proposal window is shown. It sends Dario's proposal and waits
        // up to 10 s for his "occupato". It then records the opponent fields and the window's name
        // label, and refuses.
        b.on_answer = [&](AnswerDialog *window) {
            // Inside the proposal window's own loop: events keep flowing.
            RawPeer second(b.port());
            second.send(proposal("2", "Dario", "127.0.0.1", dario.port()));
            second_told = QTest::qWaitFor([&] { return dario.answers() == QStringList{"occupato"}; }, 10000);
            seen << b.p->opponent_name << b.p->opponent_ip << b.p->opponent_port << b.p->opponent_game_port
                 << b.p->opponent_intro << b.p->opponent_profile << QString::number(b.p->match.game_code)
                 << window->name_value->text();
            window->refuse();
        };

        RawPeer first(b.port());
        // The claimed address is ignored: answers go where the proposal came from.
        first.send(proposal("1", "Carla", "10.1.2.3", carla.port(), "4321", "Ciao", "21508"));
        QVERIFY(first.wait_closed());
        QTRY_COMPARE(carla.answers(), QStringList{QStringLiteral("rifiuto")});
        QVERIFY(second_told);
        QCOMPARE(b.windows, 1);
        QCOMPARE(seen, (QStringList{"Carla", "127.0.0.1", carla.port(), "4321", "Ciao", "21508", "1", "Carla"}));
        QVERIFY(!b.p->answer_open);
        // Refusing clears both the open flag and the window pointer.
        QCOMPARE(b.p->answer_window, nullptr);
        // The proposer joined the roster; the refused game stays offered next.
        QCOMPARE(b.p->roster->entry(0)->name, QStringLiteral("Carla"));
        QCOMPARE(b.p->match.game_code, qint16(1));
    }

    void idleConnectionIsDropped()
    {
        Peer b(QStringLiteral("Bruno"));
        // With a 100 ms idle limit, a connection that never completes a message is closed and
        // leaves no waiting member.
        b.p->peer_service->set_idle_timeout_ms(100);
        RawPeer c(b.port());
        c.send(QStringLiteral("stato\r")); // never a whole message
        QVERIFY(c.wait_closed());
        QCOMPARE(b.p->WS.indices(), std::vector<int>{0});
        QCOMPARE(b.p->peer_service->waiting_members(), 0);
    }

    void waitingConnectionsAreBounded()
    {
        Peer b(QStringLiteral("Bruno"));
        const int extra = 6;
        std::vector<std::unique_ptr<RawPeer>> silent;
        // kMaxWaitingMembers + 6 silent connections are opened. The 6 oldest are closed, the
        // newest stays open and the waiting count settles at the cap.
        for (int i = 0; i < PeerService::kMaxWaitingMembers + extra; ++i)
            silent.push_back(std::make_unique<RawPeer>(b.port()));
        // The oldest make room for the newest.
        for (int i = 0; i < extra; ++i)
            QVERIFY(silent[size_t(i)]->wait_closed());
        QTRY_COMPARE(b.p->peer_service->waiting_members(), PeerService::kMaxWaitingMembers);
        QVERIFY(silent.back()->connected());
        // A real message still gets through.
        QCOMPARE(b.probe_now(), QStringLiteral("1"));
    }

    void departureSendsItsLineThenEnds_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::newRow("directory reached") << true;
        QTest::newRow("directory gone") << false;
    }
    // An outgoing "cancella" sends one GET line to the directory and then sets quit_requested,
    // whether or not a directory was there to receive it.
    void departureSendsItsLineThenEnds()
    {
        QFETCH(bool, listening);
        Peer b(QStringLiteral("Bruno"));
        b.p->server_path = QStringLiteral("/giochi/");
        b.p->serial = QStringLiteral("1234567890");
        b.p->profile_code = QStringLiteral("21508");
        QTcpServer directory;
        QByteArray received;
        std::unique_ptr<QTcpSocket> line;
        // closed_port supplies the port for the "directory gone" row; the quit request must still
        // follow.
        int port = closed_port();
        if (listening) {
            QVERIFY(directory.listen(QHostAddress::LocalHost, 0));
            port = directory.serverPort();
            connect(&directory, &QTcpServer::newConnection, this, [&] {
                line.reset(directory.nextPendingConnection());
                connect(line.get(), &QTcpSocket::readyRead, this, [&] { received += line->readAll(); });
            });
        }
        QVERIFY(b.p->peer_service->open_outgoing(QStringLiteral("cancella"), "127.0.0.1", QString::number(port)) > 0);
        QTRY_VERIFY(b.p->quit_requested);
        if (listening)
            QTRY_COMPARE(received, QByteArray("GET /giochi/accedi.cgi?cancel+Bruno+127.0.0.1+") + b.port_text().toLatin1()
                                       + "+1234567890+21508\r\n");
    }

    // A port that is not a number, or an empty host, makes open_outgoing return -1 at once.
    // Nothing is left open, and even "cancella" does not request a quit.
    void outgoingThatCannotStartLeavesNothing()
    {
        Peer b(QStringLiteral("Bruno"));
        QCOMPARE(b.p->peer_service->open_outgoing(QStringLiteral("rifiuto"), "127.0.0.1", "porta"), -1);
        QCOMPARE(b.p->peer_service->open_outgoing(QStringLiteral("cancella"), "", "80"), -1);
        QCOMPARE(b.p->WS.indices(), std::vector<int>{0});
        QVERIFY(!b.p->quit_requested);
    }

    void chatSendReportsItsEnd_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::newRow("delivered") << true;
        QTest::newRow("nobody there") << false;
    }
    void chatSendReportsItsEnd()
    {
        QFETCH(bool, reachable);
        Peer a(QStringLiteral("Alice")), b(QStringLiteral("Bruno"));
        // A delivered chat emits chat_send_progress once, then chat_send_finished with " sent". An
        // unreachable port gives " error" and no progress. Both finish texts start with a blank.
        QSignalSpy progress(a.p->peer_service.get(), &PeerService::chat_send_progress);
        QSignalSpy finished(a.p->peer_service.get(), &PeerService::chat_send_finished);
        a.p->peer_service->chat_out_text = QStringLiteral("riga uno\r\nriga due");
        const QString port = reachable ? b.port_text() : QString::number(closed_port());
        QVERIFY(a.p->peer_service->open_outgoing(QStringLiteral("chat"), "127.0.0.1", port) > 0);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toString(), reachable ? QStringLiteral(" sent") : QStringLiteral(" error"));
        QCOMPARE(progress.size(), reachable ? 1 : 0);
        QTRY_COMPARE(a.p->WS.indices(), std::vector<int>{0});
        if (reachable) {
            QTRY_COMPARE(int(b.p->chat_count), 1);
            QCOMPARE(b.p->chat_history[1].sender_name, QStringLiteral("Alice"));
            QCOMPARE(b.p->chat_history[1].message_text, QStringLiteral("riga uno\r\nriga due"));
            // Bruno's roster keeps the port Alice listens on, as written in the message, rather
            // than the port her outgoing connection used.
            QCOMPARE(b.p->roster->entry(0)->port, a.port_text());
        }
    }

    // Nobody is left at a table without an engine: such a game is refused.
    void gameWithoutAnEngineIsRefused()
    {
        // Scans codes from 0 for the first one that game_available rejects. If every code below
        // kGameCount has its engine, the test is skipped.
        int missing = 0;
        while (missing < kGameCount && game_available(missing))
            ++missing;
        if (missing == kGameCount)
            QSKIP("every game has its engine");
        Peer b(QStringLiteral("Bruno"));
        PeerListener caller;
        RawPeer c(b.port());
        c.send(proposal(QString::number(missing), "Carla", "127.0.0.1", caller.port()));
        // The refusal is sent without any window opening.
        QTRY_COMPARE(caller.answers(), QStringList{QStringLiteral("rifiuto")});
        QCOMPARE(b.windows, 0);
        QVERIFY(!b.p->answer_open);
    }

    // Senders close as soon as their proposal is out; every one is still
    // told, at the address its connection came from.
    void busyAnswersReachEverySender()
    {
        Peer b(QStringLiteral("Bruno"));
        b.p->server_open = true;
        // 8 senders each send 8 proposals, 64 in all, each on a new connection that is closed
        // right after the write.
        constexpr int kSenders = 8, kEach = 8;
        std::vector<std::unique_ptr<PeerListener>> callers;
        for (int i = 0; i < kSenders; ++i)
            callers.push_back(std::make_unique<PeerListener>());
        std::vector<std::unique_ptr<QTcpSocket>> sent;
        for (int round = 0; round < kEach; ++round) {
            for (int i = 0; i < kSenders; ++i) {
                auto s = std::make_unique<QTcpSocket>();
                s->connectToHost(QStringLiteral("127.0.0.1"), quint16(b.port()));
                QVERIFY(s->waitForConnected(5000));
                s->write(to_wire(proposal("0", QStringLiteral("P%1").arg(i), "10.0.0.1", callers[size_t(i)]->port())));
                s->flush();
                s->disconnectFromHost();
                sent.push_back(std::move(s));
            }
            QTest::qWait(20); // the listener takes the round in
        }
        for (const auto &caller : callers)
            QTRY_COMPARE_WITH_TIMEOUT(caller->answers().size(), kEach, 10000);
        for (const auto &caller : callers)
            QCOMPARE(caller->answers(), QStringList(kEach, QStringLiteral("occupato")));
    }

    // A flood of proposals towards a host that drops every connection
    // request: answers under way stay few, and each is given up in time.
    void outgoingAnswersAreBounded()
    {
        Peer b(QStringLiteral("Bruno"));
        StuckListener stuck;
        b.p->server_open = true;
        b.p->peer_service->set_outgoing_timeout_ms(1500);
        // 3 × kMaxOutgoing proposals are sent, each answered toward a listener that never accepts.
        // Each stuck answer is given up after 1500 ms.
        for (int i = 0; i < 3 * PeerService::kMaxOutgoing; ++i) {
            RawPeer c(b.port());
            c.send(proposal("0", "Carla", "127.0.0.1", stuck.port_text()));
            QVERIFY(c.wait_closed());
            // At every step the outgoing answers stay within kMaxOutgoing, and the count of
            // indices stays within two more than that.
            QVERIFY(b.p->peer_service->outgoing_members() <= PeerService::kMaxOutgoing);
            QVERIFY(int(b.p->WS.indices().size()) <= PeerService::kMaxOutgoing + 2);
        }
        // The flood fills the outgoing cap exactly.
        QCOMPARE(b.p->peer_service->outgoing_members(), PeerService::kMaxOutgoing);
        // Within 10 s every stuck answer is given up and a single index remains.
        QTRY_COMPARE_WITH_TIMEOUT(b.p->WS.indices(), std::vector<int>{0}, 10000);
        QCOMPARE(b.p->peer_service->outgoing_members(), 0);
        // server_open is still set, so the probe reads 0.
        QCOMPARE(b.probe_now(), QStringLiteral("0"));
    }

    // Chat from ever new names: the roster stops growing at its cap.
    void chatFloodFromNewSendersStaysWithinTheRoster()
    {
        Peer b(QStringLiteral("Bruno"));
        // kMaxStrangers + 50 senders are used, each with a new name and the port 4000 + i.
        const int senders = Roster::kMaxStrangers + 50;
        for (int i = 0; i < senders; ++i) {
            RawPeer c(b.port());
            c.send(chat(QStringLiteral("n%1").arg(i), "127.0.0.1", QString::number(4000 + i), "ciao"));
            QVERIFY(c.wait_closed());
        }
        QCOMPARE(b.probe_now(), QStringLiteral("1"));
        // Chats from the 50 senders beyond the cap are neither added to the roster nor stored, so
        // both counts equal the cap.
        QCOMPARE(int(b.p->roster->roster_count()), Roster::kMaxStrangers);
        QCOMPARE(int(b.p->chat_count), Roster::kMaxStrangers);
        // Those already known are still heard.
        RawPeer known(b.port());
        known.send(chat("n0", "127.0.0.1", "4000", "ancora"));
        QVERIFY(known.wait_closed());
        QCOMPARE(b.probe_now(), QStringLiteral("1"));
        // The first history entry precedes all chats, so the newest chat sits at index chat_count.
        QCOMPARE(b.p->chat_history[size_t(b.p->chat_count)].message_text, QStringLiteral("ancora"));
    }
};

QTEST_MAIN(TestPeerService)
#include "tst_peer_service.moc"
