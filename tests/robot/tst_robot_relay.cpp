#include "app/program.h"
#include "directory_server.h"
#include "lobby/relay_use.h"
#include "lobby/roster.h"
#include "lobby/server_dialog.h"
#include "net/peer_messages.h"
#include "net/relay_client.h"
#include "net/resume_wire.h"
#include "net/self_address.h"
#include "relay_server.h"
#include "robot/robot.h"
#include "social/answer_dialog.h"
#include "social/call_dialog.h"
#include "support/briscola_players.h"
#include "support/directory_world.h"
#include "support/reach_denier.h"
#include "support/relay_helpers.h"
#include "support/robot_world.h"
#include "support/scripted_relay.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QComboBox>
#include <QTcpSocket>
#include <QtTest>

using namespace qz;
using namespace qz::test;

namespace {

constexpr int kWait = 20'000;

directory::RelayConfig relay_config(quint16 control_port = 0, int skip = 0)
{
    directory::RelayConfig c;
    c.enabled = true;
    c.listen_address = QHostAddress::LocalHost;
    c.control_port = control_port;
    c.public_address = QHostAddress::LocalHost;
    c.first_port = quint16(free_port_range(8 + skip) + skip);
    c.port_count = 8;
    c.max_players = 4;
    return c;
}

// The directory of a robot world with a relay beside it; the robot and Alice
// ask the directory through a stand-in that finds them unreachable, and both
// name the relay. Bruno reaches the directory directly and uses no relay.
struct RelayWorld {
    std::unique_ptr<directory::RelayServer> relay;
    std::unique_ptr<ReachDenier> denier;
    RobotWorld rw;
    Program &a;
    Program &b;

    // `robot_games`: the robot's cap; at 0 it is always busy.
    explicit RelayWorld(int robot_games = 1)
        : relay(make_relay(relay_config())),
          rw(robot_games, [this](robot::RobotConfig &c) {
              denier = std::make_unique<ReachDenier>(quint16(c.directory_port));
              c.directory_port = denier->port();
              c.relay_host = QStringLiteral("127.0.0.1");
              c.relay_port = relay->control_port();
          }),
          a(rw.w.a), b(rw.w.b)
    {
        rw.w.server->attach_relay(relay.get());
        lend_to_the_list();
        a.server_port = QString::number(denier->port());
        a.settings.put(kRelaySetting, QStringLiteral("127.0.0.1:%1").arg(relay->control_port()));
    }
    ~RelayWorld() { rw.w.server->attach_relay(nullptr); }

    // As the directory program does: ports for the players of its list.
    void lend_to_the_list()
    {
        relay->set_listed([this](const QString &serial, const QHostAddress &from) {
            return rw.w.server->service().listed_from(serial, from);
        });
    }

    static std::unique_ptr<directory::RelayServer> make_relay(const directory::RelayConfig &c)
    {
        auto r = std::make_unique<directory::RelayServer>(c);
        r->set_log_sink([](const QString &) {});
        if (!r->listen())
            qWarning("relay did not start");
        return r;
    }
    const RelayClient *robot_relay() const { return rw.robot->relay(); }
    const RelayClient *alice_relay() const { return a.self_address.relay(); }
};

// The entry of `name` in `p`'s roster, or null.
const RosterEntry *entry_of(const Program &p, const QString &name)
{
    for (const RosterEntry &e : p.roster->entries())
        if (e.name == name)
            return &e;
    return nullptr;
}

// The list window's line about how others reach the player is on show and
// whole: not cut by the window's edge or the label's.
bool reach_line_shown(const ServerDialog &list)
{
    const QLabel *label = list.reach_label();
    return label->isVisibleTo(&list) && label->text() == list.reach_text()
           && label->heightForWidth(label->width()) <= label->height()
           && label->geometry().bottom() < list.height();
}

bool call_robot(CallDialog &call, const QString &expected_mark)
{
    call.gamelist->setCurrentIndex(0);
    const int row = row_of(call, QStringLiteral("Robot"));
    if (row < 0)
        return false;
    call.giocatori->setCurrentRow(row);
    return QTest::qWaitFor([&] { return call.giocatori->item(row)->text().startsWith(expected_mark); }, kWait);
}

} // namespace

class TestRobotRelay : public QObject {
    Q_OBJECT
private slots:
    // The robot and Alice, unreachable, take ports from the relay and are
    // listed there. Alice calls the robot: probe and proposal reach it
    // through the relay, its game link reaches Alice through the relay too,
    // and a whole Briscola match is played with both sides agreeing on
    // every hand. Bruno, meanwhile, is told "occupato" at his own address.
    void aWholeMatchThroughTheRelay()
    {
        RelayWorld world;
        QVERIFY(world.rw.start());
        QTRY_VERIFY_WITH_TIMEOUT(world.robot_relay() && world.robot_relay()->allocation(), kWait);
        QVERIFY(world.denier->denied() >= 1);
        QVERIFY(DirectoryWorld::register_player(world.a));
        QTRY_VERIFY_WITH_TIMEOUT(world.alice_relay() && world.alice_relay()->allocation(), kWait);
        const RelayClient::Allocation robot_at = *world.robot_relay()->allocation();
        const RelayClient::Allocation alice_at = *world.alice_relay()->allocation();
        QCOMPARE(world.a.self_address.announced().peer_port, alice_at.ws_port);

        // Bruno's list shows both at the relay's ports, once they registered again.
        QTRY_VERIFY_WITH_TIMEOUT(DirectoryWorld::register_player(world.b) && entry_of(world.b, QStringLiteral("Alice"))
                                     && entry_of(world.b, QStringLiteral("Alice"))->port
                                            == QString::number(alice_at.ws_port)
                                     && entry_of(world.b, QStringLiteral("Robot"))
                                     && entry_of(world.b, QStringLiteral("Robot"))->port
                                            == QString::number(robot_at.ws_port),
                                 kWait);
        QVERIFY(!world.b.self_address.relay()); // reached directly: as ever
        QVERIFY(DirectoryWorld::register_player(world.a));
        QCOMPARE(entry_of(world.a, QStringLiteral("Robot"))->port, QString::number(robot_at.ws_port));

        Program &a = world.a;
        BriscolaSide side(a);
        BriscolaPlayers players(side, 0);
        CallDialog call(a.call_parts());
        QVERIFY(call_robot(call, CallDialog::kMarkFree));
        QCOMPARE(call.controllo->text(), QStringLiteral("contattabile"));
        call.play->click();
        QTRY_VERIFY2_WITH_TIMEOUT(a.game_in_progress(), qPrintable(world.rw.log.join(QLatin1Char('\n'))), kWait);
        QCOMPARE(a.opponent_name, QStringLiteral("Robot"));
        QVERIFY(world.robot_relay()->handed_over() >= 2);  // the probe and the proposal
        QVERIFY(world.alice_relay()->handed_over() >= 1);  // the robot's game link

        // At its cap the robot answers Bruno through its relay ports, and
        // the answer goes to Bruno's own address and port.
        CallDialog second(world.b.call_parts());
        QVERIFY(call_robot(second, CallDialog::kMarkNotFree));
        second.play->click();
        QTRY_COMPARE_WITH_TIMEOUT(second.contact_text(), QStringLiteral("Il giocatore è impegnato in un'altra partita"),
                                  kWait);

        players.start();
        QTRY_VERIFY_WITH_TIMEOUT(side.matches >= 1 || !a.dialogs.shown.isEmpty() || !a.game_in_progress(), 120000);
        players.stop();
        QVERIFY2(a.dialogs.shown.isEmpty(), "the program was told something");
        QVERIFY2(players.problems.isEmpty(), qPrintable(players.problems.join(QLatin1Char('\n'))));
        QTRY_VERIFY(world.rw.robot_hands.size() >= side.hands.size());
        QVERIFY(side.hands.size() >= 2);
        for (size_t i = 0; i < side.hands.size(); ++i) {
            const Tallies &x = side.hands[i].tallies;
            const Tallies &y = world.rw.robot_hands[i];
            QCOMPARE(x.my_hand_points, y.their_hand_points);
            QCOMPARE(x.their_hand_points, y.my_hand_points);
        }
        QVERIFY(world.relay->totals().joined >= 3);
    }

    // Through the relay the peer service sees the caller's own address, not
    // the relay's: the roster admits a listed player's chat at that address
    // and drops it once the player is blocked.
    void theRosterSeesTheCallersOwnAddress()
    {
        DirectoryWorld w;
        Program &a = w.a;
        QVERIFY(a.start_listening());
        const QString far = QStringLiteral("198.51.100.7"); // only named, never reached
        a.roster->replace_all({{QStringLiteral("Bruno"), far, QStringLiteral("4000"), QStringLiteral("21508")}});
        ScriptedRelay relay;
        RelayClient client(a.WS, a.TCPgame, a.serial);
        client.start(QStringLiteral("127.0.0.1"), relay.server.serverPort());
        QTcpSocket *control = relay.wait_connection(0);
        QVERIFY(control);
        control->write("assegnato 127.0.0.1 41000 41001 0123456789abcdef0123456789abcdef\n");
        QTRY_VERIFY(client.allocation().has_value());

        const QString hello = chat_message(QStringLiteral("Bruno"), far, QStringLiteral("4000"), QStringLiteral("ciao"));
        QVERIFY(relay.call(1, far, hello));
        QTRY_COMPARE_WITH_TIMEOUT(int(a.chat_count), 1, kWait);
        QCOMPARE(a.roster->entries().size(), size_t(1)); // known, not added as a stranger

        for (int i = 0; i < int(a.roster->entries().size()); ++i)
            if (a.roster->entry(i) && a.roster->entry(i)->name == QStringLiteral("Bruno"))
                a.roster->set_blocked(i, true);
        QVERIFY(a.roster->entries().front().blocked != 0);
        QVERIFY(relay.call(2, far, hello));
        // A probe's answer after it: the chat before it has been handled.
        QTcpSocket *probe = relay.call(3, far, probe_message());
        QVERIFY(probe);
        QVERIFY(QTest::qWaitFor([&] { return probe->bytesAvailable() > 0; }, kWait));
        QCOMPARE(probe->readAll(), QByteArray("1"));
        QCOMPARE(int(a.chat_count), 1);
        QCOMPARE(client.handed_over(), 3);
    }

    // A relayed player answers from its own host, not from the relay the
    // caller reached it at. Bruno is named at a relay of his own here (one
    // the test plays), which hands him the answer with the address it came
    // from outside: one other than the host he called. The answer echoing
    // his proposal is shown; a stranger's from there, without the echo or
    // with another, is not.
    void aRelayedPlayersAnswerIsShown_data()
    {
        QTest::addColumn<QString>("callee");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("shown");
        QTest::newRow("the robot is busy") << QStringLiteral("Robot") << QStringLiteral("occupato")
                                           << QStringLiteral("Il giocatore è impegnato in un'altra partita");
        QTest::newRow("Alice refuses") << QStringLiteral("Alice") << QStringLiteral("rifiuto")
                                       << QStringLiteral("Spiacente, il giocatore non accetta la sfida");
    }
    void aRelayedPlayersAnswerIsShown()
    {
        QFETCH(QString, callee);
        QFETCH(QString, word);
        QFETCH(QString, shown);
        RelayWorld world(0);
        QVERIFY(world.rw.start());
        QVERIFY(DirectoryWorld::register_player(world.a));
        QTRY_VERIFY_WITH_TIMEOUT(world.robot_relay() && world.robot_relay()->allocation() && world.alice_relay()
                                     && world.alice_relay()->allocation(),
                                 kWait);
        world.a.dialogs.on_modal = [](QDialog *d) {
            if (auto *answer = qobject_cast<AnswerDialog *>(d))
                QTimer::singleShot(0, answer, [answer] { answer->reject_button->click(); });
        };

        // Bruno's relay: what arrives at his public peer port is read here
        // and handed to him as from the far address.
        Program &b = world.b;
        const quint16 public_port = free_port_range(2);
        QTcpServer front;
        QVERIFY(front.listen(QHostAddress::LocalHost, public_port));
        ScriptedRelay relay;
        RelayClient client(b.WS, b.TCPgame, b.serial);
        client.start(QStringLiteral("127.0.0.1"), relay.server.serverPort());
        QTcpSocket *control = relay.wait_connection(0);
        QVERIFY(control);
        control->write(QByteArray("assegnato 127.0.0.1 ") + QByteArray::number(public_port) + ' '
                       + QByteArray::number(public_port + 1) + " 0123456789abcdef0123456789abcdef\n");
        QTRY_VERIFY(client.allocation().has_value());
        b.self_address.use_relay(&client);
        QVERIFY(DirectoryWorld::register_player(b));
        QVERIFY(entry_of(b, callee));
        QCOMPARE(entry_of(b, callee)->port, QString::number((callee == QLatin1String("Robot") ? world.robot_relay()
                                                                                              : world.alice_relay())
                                                                ->allocation()
                                                                ->ws_port));

        CallDialog call(b.call_parts());
        call.gamelist->setCurrentIndex(0);
        const int row = row_of(call, callee);
        QVERIFY(row >= 0);
        call.giocatori->setCurrentRow(row);
        QTRY_VERIFY_WITH_TIMEOUT(!call.giocatori->item(row)->text().startsWith(CallDialog::kMarkProbing), kWait);
        call.play->click();
        QTRY_VERIFY_WITH_TIMEOUT(front.hasPendingConnections(), kWait);
        QTcpSocket *in = front.nextPendingConnection();
        QByteArray answer;
        QVERIFY(QTest::qWaitFor([&] {
            answer += in->readAll();
            return answer.size() >= kPeerMessageSize;
        }, kWait));
        QCOMPARE(QString::fromLatin1(answer.left(9 + word.size())), QStringLiteral("risposta\r") + word);
        const QString waiting = call.contact_text();
        QVERIFY(waiting.startsWith(QStringLiteral("Giocatore contattato.")));

        const QString far = QStringLiteral("198.51.100.7"); // the callee's router: only named, never reached
        QVERIFY(relay.call(1, far, answer_message(word)));
        QVERIFY(relay.call(2, far, answer_with_echo(word, QStringLiteral("0123456789ab"))));
        // A probe's answer after them: the two before it have been read.
        QTcpSocket *probe = relay.call(3, far, probe_message());
        QVERIFY(probe);
        QVERIFY(QTest::qWaitFor([&] { return probe->bytesAvailable() > 0; }, kWait));
        QCOMPARE(call.contact_text(), waiting);

        QVERIFY(relay.call(4, far, QString::fromLatin1(answer)));
        QTRY_COMPARE_WITH_TIMEOUT(call.contact_text(), shown, kWait);
        QCOMPARE(call.retry->text(), QStringLiteral("OK"));
        b.self_address.use_relay(nullptr);
    }

    // The list window says at all times how others reach the player: the
    // relay's ports as soon as they are lent, while the window that found
    // the player unreachable is still open, and in every window after,
    // without a question about the relay's address that the directory
    // would refuse. A player who leaves the router alone and names no relay
    // is told the way, unchecked.
    void theListSaysHowThePlayerIsReached()
    {
        RelayWorld world;
        Program &a = world.a;
        const QString by_relay = QStringLiteral("Raggiungibile da Internet (porte prestate dal relay).");
        {
            ServerDialog list(a.server_parts());
            list.load();
            QTRY_VERIFY_WITH_TIMEOUT(list.reply_complete(), kWait);
            QTRY_VERIFY_WITH_TIMEOUT(world.alice_relay() && world.alice_relay()->allocation(), kWait);
            QTRY_COMPARE_WITH_TIMEOUT(list.reach_text(), by_relay, kWait);
            QVERIFY(reach_line_shown(list));
            // The list's own text stays as it was, whole, above it.
            QVERIFY(list.status_text().endsWith(QStringLiteral("Buona fortuna, ") + a.player_name + QLatin1Char('.')));
            list.cancel_button()->click();
        }
        const int asked = world.denier->denied();
        QVERIFY(asked >= 1);
        {
            ServerDialog list(a.server_parts());
            list.load();
            QTRY_VERIFY_WITH_TIMEOUT(list.reply_complete(), kWait);
            QCOMPARE(list.reach_text(), by_relay);
            QVERIFY(reach_line_shown(list));
            list.cancel_button()->click();
        }
        QCOMPARE(world.denier->denied(), asked);

        ServerDialog list(world.b.server_parts());
        list.load();
        QTRY_VERIFY_WITH_TIMEOUT(list.reply_complete(), kWait);
        QCOMPARE(list.reach_text(), QStringLiteral("Collegamento diretto; raggiungibilità da Internet non verificata."));
        QVERIFY(reach_line_shown(list));
        list.cancel_button()->click();
    }

    // A relay that lends no ports to a player it cannot find in the list:
    // the list window tells Alice why, in Italian.
    void aRefusedPlayerIsToldWhy()
    {
        RelayWorld world;
        world.relay->set_listed([](const QString &, const QHostAddress &) { return false; });
        QVERIFY(world.rw.start());
        ServerDialog list(world.a.server_parts());
        list.load();
        QVERIFY(QTest::qWaitFor([&] { return list.reply_complete(); }, kWait));
        QTRY_VERIFY2_WITH_TIMEOUT(list.reach_text().contains(QStringLiteral("non risulti nella lista del server")),
                                  qPrintable(list.reach_text()), kWait);
        QVERIFY(world.alice_relay() && !world.alice_relay()->allocation());
        QCOMPARE(world.alice_relay()->refusal(), int(RelayRefusal::Unproven));
        list.cancel_button()->click();
    }

    // The relay restarts with other ports while both wait in the lobby:
    // each allocates again and registers again, and Bruno finds the robot
    // answering at its new ports.
    void listedAgainAfterARelayRestart()
    {
        RelayWorld world;
        QVERIFY(world.rw.start());
        QVERIFY(DirectoryWorld::register_player(world.a));
        QTRY_VERIFY_WITH_TIMEOUT(world.robot_relay() && world.robot_relay()->allocation()
                                     && world.alice_relay() && world.alice_relay()->allocation(),
                                 kWait);
        const int robot_before = world.robot_relay()->allocation()->ws_port;
        const int alice_before = world.alice_relay()->allocation()->ws_port;

        const quint16 control_port = world.relay->control_port();
        world.rw.w.server->attach_relay(nullptr);
        world.relay.reset();
        world.relay = RelayWorld::make_relay(relay_config(control_port, 8));
        world.lend_to_the_list();
        world.rw.w.server->attach_relay(world.relay.get());
        QTRY_VERIFY_WITH_TIMEOUT(world.robot_relay()->allocation()->ws_port != robot_before
                                     && world.alice_relay()->allocation()->ws_port != alice_before,
                                 kWait);
        const QString robot_now = QString::number(world.robot_relay()->allocation()->ws_port);
        const QString alice_now = QString::number(world.alice_relay()->allocation()->ws_port);
        QTRY_VERIFY_WITH_TIMEOUT(DirectoryWorld::register_player(world.b) && entry_of(world.b, QStringLiteral("Robot"))
                                     && entry_of(world.b, QStringLiteral("Robot"))->port == robot_now
                                     && entry_of(world.b, QStringLiteral("Alice"))
                                     && entry_of(world.b, QStringLiteral("Alice"))->port == alice_now,
                                 kWait);
        CallDialog call(world.b.call_parts());
        QVERIFY(call_robot(call, CallDialog::kMarkFree));
        QCOMPARE(call.controllo->text(), QStringLiteral("contattabile"));
    }
};

QTEST_MAIN(TestRobotRelay)
#include "tst_robot_relay.moc"
