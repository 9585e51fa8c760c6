#include "match/match_control.h"
#include "net/framing.h"
#include "net/game_link.h"
#include "support/program_pair.h"
#include "support/raw_peer.h"
#include "support/recording_engine.h"

#include <QDialog>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace qz;
using qz::test::ProgramPair;
using qz::test::RecordingEngine;
using qz::test::told_game_lost;

namespace {

RecordingEngine *install_recorder(Program &p)
{
    auto e = std::make_unique<RecordingEngine>();
    RecordingEngine *raw = e.get();
    p.engines[0] = std::move(e);
    return raw;
}

QByteArray game_message(const QString &kind, const QStringList &fields)
{
    return to_wire(build_message(kGameMessageSize, kind, fields));
}


// A bare connection to a program's game link, as a stray peer would make.
struct RawPeer {
    QTcpSocket socket;
    explicit RawPeer(const QString &port) { socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port.toInt())); }
    bool connected() { return socket.state() == QAbstractSocket::ConnectedState; }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    bool dropped() { return socket.state() == QAbstractSocket::UnconnectedState; }
};

int free_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort(); // nobody listens once it is closed
}

} // namespace

class TestGameLink : public QObject {
    Q_OBJECT
private slots:
    void start_message_in_two_pieces_acts_once();
    void start_and_first_move_in_one_read();
    void start_while_busy_is_dropped_data();
    void start_while_busy_is_dropped();
    void refused_link_clears_the_table();
    void several_messages_in_one_read();
    void message_during_a_busy_handler_waits_its_turn();
    void next_moves_reach_a_hand_beneath_the_sheet_data();
    void next_moves_reach_a_hand_beneath_the_sheet();
    void unknown_kind_is_dropped_data();
    void unknown_kind_is_dropped();
    void strays_leave_the_game_alone();
    void unreachable_caller_ends_the_game_in_time();
    void floods_on_the_game_port_show_nothing_data();
    void floods_on_the_game_port_show_nothing();
    void idle_connections_are_bounded();
    void start_from_another_address_of_the_called_player_data();
    void start_from_another_address_of_the_called_player();
    void ends_met_while_the_box_is_up_open_no_other();
};

void TestGameLink::start_message_in_two_pieces_acts_once()
{
    ProgramPair pair;
    Program &a = pair.a();
    RecordingEngine *engine = install_recorder(a);
    a.match.game_code = 1;
    a.match.my_total = 2;
    a.note_proposal(QStringLiteral("127.0.0.1"), QStringLiteral("Zeno"));

    RawPeer peer(pair.a_game_port());
    QTRY_VERIFY_WITH_TIMEOUT(peer.connected(), 10000);
    const QByteArray start = game_message(QStringLiteral("risposta"), {"45296", "Zeno"});
    QCOMPARE(start.size(), 50);
    peer.send(start.left(30));
    QTRY_COMPARE_WITH_TIMEOUT(a.TCPgame.bytes_waiting(1), qint64(30), 10000);
    QVERIFY(!a.game_in_progress());

    peer.send(start.mid(30));
    QTRY_VERIFY_WITH_TIMEOUT(a.game_in_progress(), 10000);
    QCOMPARE(a.game_socket, 1);
    QCOMPARE(engine->log, QStringList{"deal:45296"});
    QCOMPARE(a.opponent_name, QStringLiteral("Zeno"));
    QCOMPARE(int(a.match.my_turn), 1);
    QCOMPARE(int(a.match.my_total), 0);
    QCOMPARE(a.sfidanti_text(), QStringLiteral("Alice  vs  Zeno"));
    QCOMPARE(a.punteggio_text(), QStringLiteral("0 : 0"));
    QVERIFY(a.termina_enabled());
    QVERIFY(a.table_in_front());
    // A quiet game is probed so that routers keep it.
    QCOMPARE(a.TCPgame.keep_alive(1), std::optional(SocketArray::kGameKeepAlive));

    // What follows on the game connection goes to the engine.
    peer.send(game_message(QStringLiteral("gioco"), {"cala", "12"}));
    QTRY_COMPARE_WITH_TIMEOUT(engine->log, (QStringList{"deal:45296", "msg:cala\r12\r"}), 10000);
    QVERIFY(a.dialogs.shown.isEmpty());
}

void TestGameLink::start_and_first_move_in_one_read()
{
    // The start lets events run before the game is set up; the move behind
    // it must wait for that, not be taken for a stray.
    ProgramPair pair;
    Program &a = pair.a();
    RecordingEngine *engine = install_recorder(a);
    a.match.game_code = 0;
    a.note_proposal(QStringLiteral("127.0.0.1"), QStringLiteral("Zeno"));
    RawPeer peer(pair.a_game_port());
    QTRY_VERIFY_WITH_TIMEOUT(peer.connected(), 10000);
    peer.send(game_message(QStringLiteral("risposta"), {"45296", "Zeno"})
              + game_message(QStringLiteral("gioco"), {"cala", "12"}));
    QTRY_COMPARE_WITH_TIMEOUT(engine->log, (QStringList{"deal:45296", "msg:cala\r12\r"}), 10000);
    QVERIFY(a.game_in_progress());
    QVERIFY(!peer.dropped());
    QVERIFY(a.dialogs.shown.isEmpty());
}

void TestGameLink::start_while_busy_is_dropped_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("player list open") << QStringLiteral("server_open");
    QTest::newRow("proposal window open") << QStringLiteral("answer_open");
    QTest::newRow("never proposed to that host") << QStringLiteral("not_called");
}

void TestGameLink::start_while_busy_is_dropped()
{
    QFETCH(QString, state);
    ProgramPair pair;
    Program &a = pair.a();
    Program &b = pair.b();
    RecordingEngine *a_engine = install_recorder(a);
    RecordingEngine *b_engine = install_recorder(b);
    if (state != "not_called")
        a.note_proposal(QStringLiteral("127.0.0.1"), QStringLiteral("Zeno"));
    a.server_open = state == "server_open";
    a.answer_open = state == "answer_open";

    // B accepts: it deals at once, then sends the start message once linked.
    b.match.game_code = 0;
    b.opponent_name = a.player_name;
    b.match_control->begin_match(0);
    QVERIFY(b.game_link->connect_to_caller(QStringLiteral("127.0.0.1"), pair.a_game_port()) > 0);
    b.hand_seed = QStringLiteral("777");
    b.match_control->deal_hand(b.hand_seed);

    // A drops the link; B's fresh table is cleared.
    QTRY_VERIFY_WITH_TIMEOUT(told_game_lost(b), 10000);
    QCOMPARE(b_engine->log, QStringList{"deal:777"});
    QVERIFY(!b.game_in_progress());
    QVERIFY(b.sfidanti_text().isEmpty());
    QVERIFY(!b.termina_enabled());

    QVERIFY(!a.game_in_progress());
    QVERIFY(a_engine->log.isEmpty());
    QVERIFY(a.dialogs.shown.isEmpty());
    QCOMPARE(a.TCPgame.indices(), std::vector<int>{0});
}

void TestGameLink::refused_link_clears_the_table()
{
    ProgramPair pair;
    Program &b = pair.b();
    RecordingEngine *engine = install_recorder(b);
    b.match.game_code = 0;
    b.opponent_name = QStringLiteral("Alice");
    b.match_control->begin_match(0);
    const int index = b.game_link->connect_to_caller(QStringLiteral("127.0.0.1"), QString::number(free_port()));
    QVERIFY(index > 0);
    QCOMPARE(b.game_socket, index);
    b.hand_seed = QStringLiteral("5");
    b.match_control->deal_hand(b.hand_seed);
    b.table.create_card(1);

    QTRY_VERIFY_WITH_TIMEOUT(told_game_lost(b), 10000);
    QCOMPARE(b.dialogs.shown.size(), 1);
    QVERIFY(!b.game_in_progress());
    QVERIFY(!b.table.has_card(1));
    QVERIFY(b.sfidanti_text().isEmpty());
    QCOMPARE(b.TCPgame.indices(), std::vector<int>{0});
    QCOMPARE(engine->log, QStringList{"deal:5"});

    // A port that is no number starts nothing and leaves no game behind.
    QCOMPARE(b.game_link->connect_to_caller(QStringLiteral("127.0.0.1"), QStringLiteral("x1")), -1);
    QVERIFY(!b.game_in_progress());
    QCOMPARE(b.TCPgame.indices(), std::vector<int>{0});
}

void TestGameLink::several_messages_in_one_read()
{
    ProgramPair pair;
    RecordingEngine *a_engine = install_recorder(pair.a());
    install_recorder(pair.b());
    QVERIFY(pair.start_game(0, QStringLiteral("300")));
    QTRY_COMPARE_WITH_TIMEOUT(pair.b().TCPgame.is_connected(pair.b().game_socket), true, 10000);

    // Two whole messages and the head of a third in one write, then its tail.
    const QByteArray third = game_message(QStringLiteral("gioco"), {"tre"});
    const QByteArray burst = game_message(QStringLiteral("gioco"), {"uno"})
                             + game_message(QStringLiteral("gioco"), {"due"}) + third.left(20);
    Program &b = pair.b();
    QVERIFY(b.TCPgame.send_data(b.game_socket, from_wire(burst)));
    QTRY_COMPARE_WITH_TIMEOUT(a_engine->log, (QStringList{"deal:300", "msg:uno\r", "msg:due\r"}), 10000);
    QVERIFY(b.TCPgame.send_data(b.game_socket, from_wire(third.mid(20))));
    QTRY_COMPARE_WITH_TIMEOUT(a_engine->log.size(), 4, 10000);
    QCOMPARE(a_engine->log.last(), QStringLiteral("msg:tre\r"));

    // Presses on the table reach the same engine.
    emit pair.a().table.card_pressed(3, 2);
    QCOMPARE(a_engine->log.last(), QStringLiteral("click:3:2"));
    QVERIFY(pair.a().dialogs.shown.isEmpty());
}

void TestGameLink::message_during_a_busy_handler_waits_its_turn()
{
    ProgramPair pair;
    RecordingEngine *a_engine = install_recorder(pair.a());
    install_recorder(pair.b());
    QVERIFY(pair.start_game(0, QStringLiteral("400")));
    Program &b = pair.b();
    QTRY_COMPARE_WITH_TIMEOUT(b.TCPgame.is_connected(b.game_socket), true, 10000);

    a_engine->on_message = [&](const QString &text) {
        if (!text.startsWith(QStringLiteral("uno")))
            return;
        // While A is still busy with the first move, two more come in.
        b.TCPgame.send_data(b.game_socket, build_message(kGameMessageSize, "gioco", {"due"}));
        b.TCPgame.send_data(b.game_socket, build_message(kGameMessageSize, "gioco", {"tre"}));
        QTest::qWait(200); // the engine lets pending events run
    };
    QVERIFY(b.TCPgame.send_data(b.game_socket, build_message(kGameMessageSize, "gioco", {"uno"})));
    QTRY_COMPARE_WITH_TIMEOUT(a_engine->log.size(), 4, 10000);
    QCOMPARE(a_engine->log, (QStringList{"deal:400", "msg:uno\r", "msg:due\r", "msg:tre\r"}));
    QCOMPARE(a_engine->deepest, 1);
}

void TestGameLink::next_moves_reach_a_hand_beneath_the_sheet_data()
{
    QTest::addColumn<bool>("together");
    QTest::newRow("seed and card after the sheet opened") << false;
    QTest::newRow("last card, seed and next card in one read") << true;
}

void TestGameLink::next_moves_reach_a_hand_beneath_the_sheet()
{
    // A's hand ends on a received card, so A's sheet runs inside the handling
    // of that message; the seed and the first card of the next hand must
    // still get through, and the card closes the sheet.
    QFETCH(bool, together);
    ProgramPair pair;
    pair.close_score_sheets = false;
    Program &a = pair.a();
    Program &b = pair.b();
    RecordingEngine *engine = install_recorder(a);
    install_recorder(b);
    QVERIFY(pair.start_game(0, QStringLiteral("600")));
    QTRY_COMPARE_WITH_TIMEOUT(b.TCPgame.is_connected(b.game_socket), true, 10000);

    bool closed_by_card = false, sheet_gone = false;
    engine->on_message = [&](const QString &text) {
        if (text.startsWith(QStringLiteral("ultima"))) {
            a.match_control->open_score_sheet();
            sheet_gone = true;
        } else if (text.startsWith(QStringLiteral("cala"))) {
            const bool was_open = a.match_control->score_sheet_open();
            a.match_control->close_score_sheet();
            closed_by_card = was_open && !a.match_control->score_sheet_open();
        }
    };
    const QString last = build_message(kGameMessageSize, "gioco", {"ultima"});
    const QString next = build_message(kGameMessageSize, "gioco", {"601"})
                         + build_message(kGameMessageSize, "gioco", {"cala", "7"});
    a.dialogs.on_modal = [&](QDialog *sheet) {
        // B plays on once A's sheet is up: A's sheet holds the test's own wait.
        if (!together)
            QTimer::singleShot(0, &b, [&] { b.TCPgame.send_data(b.game_socket, next); });
        // Should the card never get through, a player gives up in the end.
        QTimer::singleShot(20000, sheet, [sheet] { sheet->close(); });
    };
    QVERIFY(b.TCPgame.send_data(b.game_socket, together ? last + next : last));
    QTRY_VERIFY_WITH_TIMEOUT(sheet_gone, 30000);
    QVERIFY(closed_by_card);
    QCOMPARE(engine->log, (QStringList{"deal:600", "msg:ultima\r", "msg:601\r", "msg:cala\r7\r"}));
    QCOMPARE(engine->deepest, 2); // beneath the sheet, inside the handling of "ultima"
}

void TestGameLink::unknown_kind_is_dropped_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::newRow("other word") << game_message(QStringLiteral("ciao"), {"1", "x"});
    QTest::newRow("empty kind") << game_message(QString(), {"risposta"});
    QTest::newRow("peer word") << game_message(QStringLiteral("proposta"), {"0"});
    QTest::newRow("move without a game") << game_message(QStringLiteral("gioco"), {"cala", "3"});
}

void TestGameLink::unknown_kind_is_dropped()
{
    QFETCH(QByteArray, first);
    ProgramPair pair;
    Program &a = pair.a();
    RecordingEngine *engine = install_recorder(a);
    a.match.game_code = 0;
    RawPeer peer(pair.a_game_port());
    QTRY_VERIFY_WITH_TIMEOUT(peer.connected(), 10000);
    peer.send(first);
    QTRY_VERIFY_WITH_TIMEOUT(peer.dropped(), 10000);
    QCOMPARE(a.TCPgame.indices(), std::vector<int>{0});
    QVERIFY(engine->log.isEmpty());
    QVERIFY(!a.game_in_progress());
    QVERIFY(a.dialogs.shown.isEmpty());
}

void TestGameLink::strays_leave_the_game_alone()
{
    ProgramPair pair;
    Program &a = pair.a();
    Program &b = pair.b();
    RecordingEngine *a_engine = install_recorder(a);
    install_recorder(b);
    QVERIFY(pair.start_game(0, QStringLiteral("500")));
    const int game = a.game_socket;

    // A second caller's late start, a stray move and a stray that just leaves.
    RawPeer late(pair.a_game_port()), mover(pair.a_game_port()), leaver(pair.a_game_port());
    QTRY_VERIFY_WITH_TIMEOUT(late.connected() && mover.connected() && leaver.connected(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(int(a.TCPgame.indices().size()), 5, 10000);
    late.send(game_message(QStringLiteral("risposta"), {"1", "Zeno"}));
    mover.send(game_message(QStringLiteral("gioco"), {"cala", "9"}));
    leaver.socket.disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(late.dropped() && mover.dropped(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(a.TCPgame.indices(), (std::vector<int>{0, game}), 10000);

    QVERIFY(a.game_in_progress());
    QCOMPARE(a.game_socket, game);
    QCOMPARE(a.opponent_name, QStringLiteral("Bruno"));
    QCOMPARE(a_engine->log, QStringList{"deal:500"});
    QVERIFY(a.dialogs.shown.isEmpty());

    // The real opponent is still heard.
    QVERIFY(b.TCPgame.send_data(b.game_socket, build_message(kGameMessageSize, "gioco", {"cala", "4"})));
    QTRY_COMPARE_WITH_TIMEOUT(a_engine->log.size(), 2, 10000);

    // A start message on the game's own connection drops it: both games end.
    QVERIFY(b.TCPgame.send_data(b.game_socket, build_message(kGameMessageSize, "risposta", {"1", "Bruno"})));
    QTRY_VERIFY_WITH_TIMEOUT(told_game_lost(a) && told_game_lost(b), 10000);
    QVERIFY(!a.game_in_progress() && !b.game_in_progress());
    QCOMPARE(a.dialogs.shown.size(), 1);
}

// The caller's port drops the request (a home router): the answering side
// must not sit at its dealt table for good.
void TestGameLink::unreachable_caller_ends_the_game_in_time()
{
    ProgramPair pair;
    Program &b = pair.b();
    install_recorder(b);
    qz::test::StuckListener stuck;
    QVERIFY(stuck.port() > 0);
    b.TCPgame.set_connect_timeout_ms(300);
    b.match.game_code = 0;
    b.opponent_name = QStringLiteral("Alice");
    b.match_control->begin_match(0);
    QVERIFY(b.game_link->connect_to_caller(QStringLiteral("127.0.0.1"), stuck.port_text()) > 0);
    b.hand_seed = QStringLiteral("5");
    b.match_control->deal_hand(b.hand_seed);
    QVERIFY(b.is_busy());

    QTRY_VERIFY_WITH_TIMEOUT(told_game_lost(b), 5000);
    QCOMPARE(b.dialogs.shown.size(), 1);
    QVERIFY(!b.game_in_progress());
    QVERIFY(!b.is_busy());
    QVERIFY(!b.termina_enabled());
    QCOMPARE(b.TCPgame.indices(), std::vector<int>{0});
}

void TestGameLink::floods_on_the_game_port_show_nothing_data()
{
    QTest::addColumn<bool>("playing");
    QTest::newRow("no game") << false;
    QTest::newRow("during a game") << true;
}

// Port scans and junk on the game port: dropped quietly, nothing left.
void TestGameLink::floods_on_the_game_port_show_nothing()
{
    QFETCH(bool, playing);
    ProgramPair pair;
    Program &a = pair.a();
    install_recorder(a);
    install_recorder(pair.b());
    if (playing)
        QVERIFY(pair.start_game(0, QStringLiteral("500")));
    const std::vector<int> left = playing ? std::vector<int>{0, a.game_socket} : std::vector<int>{0};
    const quint16 port = quint16(pair.a_game_port().toInt());

    for (int round = 0; round < 6; ++round) {
        std::vector<std::unique_ptr<QTcpSocket>> wave;
        for (int i = 0; i < 30; ++i) {
            auto s = std::make_unique<QTcpSocket>();
            s->connectToHost(QStringLiteral("127.0.0.1"), port);
            wave.push_back(std::move(s));
        }
        for (size_t i = 0; i < wave.size(); ++i) {
            QTcpSocket &s = *wave[i];
            if (!s.waitForConnected(5000))
                continue;
            if (i % 3 == 1)
                s.write(QByteArray(50, '\xFF')); // a whole message of junk
            else if (i % 3 == 2)
                s.write(game_message(QStringLiteral("gioco"), {"cala"}).left(20)); // half of one
            s.flush();
            s.disconnectFromHost();
        }
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(a.TCPgame.indices(), left, 10000);
    QCOMPARE(a.game_link->idle_members(), 0);
    QVERIFY(a.dialogs.shown.isEmpty());
    QCOMPARE(a.game_in_progress(), playing);
}

// Connections that never speak are held a bounded time, a bounded number.
void TestGameLink::idle_connections_are_bounded()
{
    ProgramPair pair;
    Program &a = pair.a();
    a.game_link->set_idle_timeout_ms(1500);
    std::vector<std::unique_ptr<RawPeer>> idle;
    for (int i = 0; i < 3 * GameLink::kMaxIdleMembers; ++i) {
        idle.push_back(std::make_unique<RawPeer>(pair.a_game_port()));
        QTRY_VERIFY_WITH_TIMEOUT(idle.back()->connected(), 5000);
        QCoreApplication::processEvents();
        QVERIFY(a.game_link->idle_members() <= GameLink::kMaxIdleMembers);
        QVERIFY(int(a.TCPgame.indices().size()) <= GameLink::kMaxIdleMembers + 1);
    }
    // The oldest went first: the first ones are cut off, the newest stay.
    QTRY_VERIFY_WITH_TIMEOUT(idle.front()->dropped(), 5000);
    QVERIFY(idle.back()->connected());
    // Then time takes the rest.
    QTRY_COMPARE_WITH_TIMEOUT(a.TCPgame.indices(), std::vector<int>{0}, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(idle.back()->dropped(), 5000);
    QVERIFY(a.dialogs.shown.isEmpty());
}

void TestGameLink::start_from_another_address_of_the_called_player_data()
{
    QTest::addColumn<QString>("called");
    QTest::addColumn<bool>("stale");
    QTest::addColumn<bool>("starts");
    QTest::newRow("the called player, from another address") << "Zeno" << false << true;
    QTest::newRow("someone else, from another address") << "Carlo" << false << false;
    QTest::newRow("a proposal long past") << "Zeno" << true << false;
}

// The proposal went to one address of the player; the start comes from
// another (a second address, a router that rewrites it).
void TestGameLink::start_from_another_address_of_the_called_player()
{
    QFETCH(QString, called);
    QFETCH(bool, stale);
    QFETCH(bool, starts);
    ProgramPair pair;
    Program &a = pair.a();
    RecordingEngine *engine = install_recorder(a);
    a.match.game_code = 0;
    a.note_proposal(QStringLiteral("192.0.2.7"), called);
    if (stale)
        a.proposals_sent.back().at_ms -= Program::kProposalLifeMs + 1;

    RawPeer peer(pair.a_game_port());
    QTRY_VERIFY_WITH_TIMEOUT(peer.connected(), 10000);
    peer.send(game_message(QStringLiteral("risposta"), {"321", "Zeno"}));
    if (starts) {
        QTRY_VERIFY_WITH_TIMEOUT(a.game_in_progress(), 10000);
        QCOMPARE(a.opponent_name, QStringLiteral("Zeno"));
        QCOMPARE(engine->log, QStringList{"deal:321"});
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(peer.dropped(), 10000);
        QVERIFY(!a.game_in_progress());
        QVERIFY(engine->log.isEmpty());
    }
    QVERIFY(a.dialogs.shown.isEmpty());
}

// Events run inside a message box's loop; more lost games met there must
// not stack boxes one inside the other.
void TestGameLink::ends_met_while_the_box_is_up_open_no_other()
{
    ProgramPair pair;
    Program &b = pair.b();
    int depth = 0;
    int deepest = 0;
    b.dialogs.answer_message = [&](const Dialogs::Message &) {
        ++depth;
        deepest = std::max(deepest, depth);
        if (depth < 5)
            for (int i = 0; i < 3; ++i)
                b.game_link->end_game();
        --depth;
        return int(Dialogs::AnswerOk);
    };
    b.game_link->end_game();
    QCOMPARE(deepest, 1);
    QCOMPARE(b.dialogs.shown.size(), 1);
    // Once the box is closed the next lost game is told again.
    b.game_link->end_game();
    QCOMPARE(b.dialogs.shown.size(), 2);
}

QTEST_MAIN(TestGameLink)
#include "tst_game_link.moc"
