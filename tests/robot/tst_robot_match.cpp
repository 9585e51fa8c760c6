#include "app/program.h"
#include "directory_server.h"
#include "lobby/roster.h"
#include "net/framing.h"
#include "robot/robot.h"
#include "social/call_dialog.h"
#include "support/briscola_players.h"
#include "support/directory_world.h"
#include "support/raw_peer.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

using namespace qz;
using namespace qz::test;

namespace {

// A program and the robot in one directory: the robot plays quickly (no
// pause, a tiny search budget) and keeps its log lines.
struct RobotWorld {
    DirectoryWorld w;
    Clock clock;
    std::unique_ptr<robot::Robot> robot;
    QStringList log;
    std::vector<Tallies> robot_hands;

    explicit RobotWorld(int max_games = 2)
    {
        robot::RobotConfig c;
        c.directory_host = QStringLiteral("127.0.0.1");
        c.directory_port = w.server->port();
        c.path = QStringLiteral("/");
        c.name = QStringLiteral("Robot");
        c.level = QStringLiteral("medio");
        c.budget_ms = 4;
        c.pace_ms = 0;
        c.max_games = max_games;
        robot = std::make_unique<robot::Robot>(c, clock);
        robot->log = [this](const QString &line) { log << line; };
        QObject::connect(robot.get(), &robot::Robot::hand_scored, robot.get(),
                         [this](const QString &, const Tallies &t) { robot_hands.push_back(t); });
    }

    bool start()
    {
        QString error;
        return robot->start(error) && QTest::qWaitFor([&] { return robot->registered(); }, 10000);
    }
};

int row_of(const CallDialog &d, const QString &name)
{
    for (int i = 0; i < d.giocatori->count(); ++i)
        if (d.giocatori->item(i)->data(Qt::UserRole + 1).toString().startsWith(name + QLatin1Char('\t')))
            return i;
    return -1;
}

// Opens `caller`'s call window on the robot with `code` chosen and waits for
// the probe's answer.
bool call_robot(CallDialog &call, int code, const QString &expected_mark)
{
    call.gamelist->setCurrentIndex(code);
    const int row = row_of(call, QStringLiteral("Robot"));
    if (row < 0)
        return false;
    call.giocatori->setCurrentRow(row);
    return QTest::qWaitFor([&] { return call.giocatori->item(row)->text().startsWith(expected_mark); }, 10000);
}

} // namespace

class TestRobotMatch : public QObject {
    Q_OBJECT
private slots:
    void wholeMatchesAgainstTheProgram_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("Briscola") << 0;
        QTest::newRow("Briscola scoperta") << 1;
    }
    // The program probes and calls the robot, which accepts; a player pressing
    // random legal cards plays whole matches with it, and after every hand
    // both sides hold the same tallies, mirrored.
    void wholeMatchesAgainstTheProgram()
    {
        QFETCH(int, code);
        RobotWorld rw;
        QVERIFY(rw.start());
        Program &a = rw.w.a;
        QVERIFY(DirectoryWorld::register_player(a));

        BriscolaSide side(a);
        BriscolaPlayers players(side, code);
        CallDialog call(a);
        QVERIFY(call_robot(call, code, CallDialog::kMarkFree));
        QCOMPARE(call.controllo->text(), QStringLiteral("contattabile"));
        call.play->click();
        QTRY_VERIFY_WITH_TIMEOUT(a.game_in_progress(), 20000);
        QCOMPARE(a.opponent_name, QStringLiteral("Robot"));
        QCOMPARE(rw.robot->games_in_progress(), 1);

        players.start();
        QTRY_VERIFY_WITH_TIMEOUT(side.matches >= 2 || !a.dialogs.shown.isEmpty() || !a.game_in_progress(), 120000);
        players.stop();
        QVERIFY2(a.dialogs.shown.isEmpty(), "the program was told something");
        QVERIFY2(players.problems.isEmpty(), qPrintable(players.problems.join(QLatin1Char('\n'))));
        QTRY_VERIFY(rw.robot_hands.size() >= side.hands.size());
        QVERIFY(side.hands.size() >= 4);
        for (size_t i = 0; i < side.hands.size(); ++i) {
            const Tallies &x = side.hands[i].tallies;
            const Tallies &y = rw.robot_hands[i];
            QCOMPARE(x.my_hand_points + x.their_hand_points, 120);
            QCOMPARE(x.my_hand_points, y.their_hand_points);
            QCOMPARE(x.their_hand_points, y.my_hand_points);
            QCOMPARE(x.my_card_count, y.their_card_count);
            QCOMPARE(x.their_card_count, y.my_card_count);
            QVERIFY(x.last_trick_mine != y.last_trick_mine);
        }

        // The program ends the game: the robot logs it and is free again.
        a.reset_table();
        QTRY_COMPARE(rw.robot->games_in_progress(), 0);
        QVERIFY(rw.robot->can_take_game());
        const QString last = rw.log.last();
        QVERIFY2(last.contains(QStringLiteral("Alice")) && last.contains(QTest::currentDataTag()), qPrintable(last));
    }

    // A game it cannot play is refused; at its cap the robot answers probes
    // "0" and proposals "occupato".
    void refusesUnknownGamesAndIsBusyAtItsCap()
    {
        RobotWorld rw(1);
        QVERIFY(rw.start());
        Program &a = rw.w.a;
        Program &b = rw.w.b;
        QVERIFY(DirectoryWorld::register_player(a));
        QVERIFY(DirectoryWorld::register_player(b));

        CallDialog call(a);
        QVERIFY(call_robot(call, 4, CallDialog::kMarkFree)); // Scopone
        call.play->click();
        QTRY_COMPARE(call.contact_text(), QStringLiteral("Spiacente, il giocatore non accetta la sfida"));
        QCOMPARE(rw.robot->games_in_progress(), 0);
        call.retry->click();

        call.gamelist->setCurrentIndex(0);
        call.play->click();
        QTRY_VERIFY_WITH_TIMEOUT(a.game_in_progress(), 20000);
        QCOMPARE(rw.robot->games_in_progress(), 1);

        CallDialog second(b);
        QVERIFY(call_robot(second, 0, CallDialog::kMarkNotFree));
        QCOMPARE(second.controllo->text(), QStringLiteral("non disponibile"));
        second.play->click();
        QTRY_COMPARE(second.contact_text(), QStringLiteral("Il giocatore è impegnato in un'altra partita"));
        QVERIFY(!b.game_in_progress());
        QVERIFY(a.game_in_progress()); // the game in progress goes on
        QCOMPARE(rw.robot->games_in_progress(), 1);
    }

    // A caller whose game link sends what cannot be (a card it does not
    // hold, a stray kind) loses its game; the program's game goes on.
    void aBrokenGameEndsOnlyItself_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::newRow("position out of range") << QStringLiteral("gioco\rcala\r99\r");
        QTest::newRow("robot's own card") << QStringLiteral("gioco\rcala\r2\r");
        QTest::newRow("feedback out of turn") << QStringLiteral("gioco\rfeedback\r");
        QTest::newRow("seed in mid-hand") << QStringLiteral("gioco\r12345\r");
        QTest::newRow("unknown kind") << QStringLiteral("partita\r");
    }
    void aBrokenGameEndsOnlyItself()
    {
        QFETCH(QString, payload);
        RobotWorld rw(2);
        QVERIFY(rw.start());
        Program &a = rw.w.a;
        QVERIFY(DirectoryWorld::register_player(a));
        CallDialog call(a);
        QVERIFY(call_robot(call, 0, CallDialog::kMarkFree));
        call.play->click();
        QTRY_VERIFY_WITH_TIMEOUT(a.game_in_progress(), 20000);

        // The stranger proposes Briscola and takes the robot's link.
        QTcpServer link;
        QVERIFY(link.listen(QHostAddress::LocalHost));
        PeerListener answers;
        RawPeer peer(rw.robot->peer_port());
        QVERIFY(peer.connected());
        peer.send(proposal(QStringLiteral("0"), QStringLiteral("Zeno"), QStringLiteral("127.0.0.1"), answers.port(),
                           QString::number(link.serverPort())));
        QTRY_VERIFY(link.hasPendingConnections());
        std::unique_ptr<QTcpSocket> s(link.nextPendingConnection());
        QTRY_VERIFY(s->bytesAvailable() >= 50);
        QString start = QString::fromLatin1(s->read(50));
        QCOMPARE(take_field(kCR, start), QStringLiteral("risposta"));
        QVERIFY(!take_field(kCR, start).isEmpty()); // the seed
        QCOMPARE(take_field(kCR, start), QStringLiteral("Robot"));
        QCOMPARE(rw.robot->games_in_progress(), 2);

        s->write(to_wire(pad_field(kGameMessageSize, payload)));
        QTRY_COMPARE(s->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(rw.robot->games_in_progress(), 1);
        QVERIFY2(rw.log.last().contains(QStringLiteral("Zeno")), qPrintable(rw.log.last()));
        QVERIFY(a.game_in_progress());
        QVERIFY(a.dialogs.shown.isEmpty());
    }
};

QTEST_MAIN(TestRobotMatch)
#include "tst_robot_match.moc"
