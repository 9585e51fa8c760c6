#include "app/program.h"
#include "directory_server.h"
#include "games/rules/deal.h"
#include "games/rules/tressette_rules.h"
#include "net/framing.h"
#include "robot/robot.h"
#include "robot/tressette_strategy.h"
#include "social/call_dialog.h"
#include "support/directory_world.h"
#include "support/raw_peer.h"
#include "support/robot_world.h"
#include "support/tressette_players.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

using namespace qz;
using namespace qz::test;
namespace tr = qz::rules::tressette;

namespace {

// Thirds of a point from a side's rank tallies.
int thirds_of(const Tallies &t)
{
    return 3 * t.my_aces + t.my_twos + t.my_threes + t.my_kings + t.my_horses + t.my_jacks;
}

// Opens `caller`'s call window on the robot with `code` chosen, waits for
// the probe's answer and calls; true once the game is in progress.
bool call_robot(Program &caller, int code)
{
    CallDialog call(caller.call_parts());
    call.gamelist->setCurrentIndex(code);
    const int row = row_of(call, QStringLiteral("Robot"));
    if (row < 0)
        return false;
    call.giocatori->setCurrentRow(row);
    if (!QTest::qWaitFor([&] { return call.giocatori->item(row)->text().startsWith(CallDialog::kMarkFree); }, 10000))
        return false;
    call.play->click();
    return QTest::qWaitFor([&] { return caller.game_in_progress(); }, 20000);
}

// A Tressette table's state from a hand and the card led to it, for the
// greedy rule: `hand` and `led` as card codes (suit * 10 + rank).
tr::State position(int game_code, std::initializer_list<int> hand, int led)
{
    tr::State s;
    s.game_code = std::int8_t(game_code);
    s.turn = 0;
    for (int c : hand)
        s.hand[0] |= rules::bit(c);
    if (led >= 0) {
        s.led = rules::CardCode(led);
        s.leader = 1;
    }
    return s;
}

// A player on a bare game link that plays by the rules library: it keeps
// the whole position (both hands are known from the seed) and speaks the
// engine's messages, so that it can break them on purpose where it likes.
struct Stranger {
    QTcpSocket *socket = nullptr;
    tr::State s;

    static constexpr int kRobot = 0;
    static constexpr int kMe = 1;

    int position_of(int code) const
    {
        for (int i = 1; i <= rules::kCardCount; ++i)
            if (s.deck[size_t(i)] == code)
                return i;
        return 0;
    }
    void send(const QString &payload) { socket->write(to_wire(pad_field(kGameMessageSize, payload))); }
    // The next game message's fields after "gioco"; empty once closed.
    QStringList read()
    {
        if (!QTest::qWaitFor([&] { return socket->bytesAvailable() >= kGameMessageSize; }, 10000))
            return {};
        QString text = QString::fromLatin1(socket->read(kGameMessageSize));
        QStringList fields;
        for (QString f = take_field(kCR, text); !f.isEmpty(); f = take_field(kCR, text))
            fields << f.trimmed();
        return fields;
    }
    // Plays a card of mine; the robot confirms a trick my second card took.
    bool play(int code)
    {
        const bool second = s.led != rules::kNoCard;
        send(QStringLiteral("gioco\rcala\r%1\r").arg(position_of(code)));
        tr::play(s, rules::Move{rules::CardCode(code), 0});
        if (second && s.last_taker == kMe && !tr::hand_over(s))
            return read() == QStringList{QStringLiteral("gioco"), QStringLiteral("feedback")};
        return true;
    }
    // Takes the robot's card; confirms a trick its second card took.
    bool take_robot_card()
    {
        const QStringList f = read();
        if (f.size() != 3 || f[0] != QStringLiteral("gioco") || f[1] != QStringLiteral("cala"))
            return false;
        bool ok = false;
        const int position = f[2].toInt(&ok);
        if (!ok || position < 1 || position > 40)
            return false;
        const rules::Move m{s.deck[size_t(position)], 0};
        if (tr::to_move(s) != kRobot || !tr::is_legal(s, m))
            return false;
        const bool second = s.led != rules::kNoCard;
        tr::play(s, m);
        if (second && s.last_taker == kRobot && !tr::hand_over(s))
            send(QStringLiteral("gioco\rfeedback\r"));
        return true;
    }
};

} // namespace

class TestRobotTressette : public QObject {
    Q_OBJECT
private slots:
    void wholeMatchesAgainstTheProgram_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("Tressette") << 5;
        QTest::newRow("Traversone") << 6;
    }
    // The program calls the robot, which accepts; a player pressing random
    // cards (now and then one the duty to follow suit refuses) plays whole
    // matches with it. After every hand both sides hold the same tallies,
    // mirrored, and they agree on who won each match.
    void wholeMatchesAgainstTheProgram()
    {
        QFETCH(int, code);
        RobotWorld rw;
        QVERIFY(rw.start());
        Program &a = rw.w.a;
        QVERIFY(DirectoryWorld::register_player(a));

        TressetteSide side(a, code);
        TressettePlayers players(side, code, 7000u + unsigned(code));
        QVERIFY(call_robot(a, code));
        QCOMPARE(a.opponent_name, QStringLiteral("Robot"));
        QCOMPARE(rw.robot->games_in_progress(), 1);

        players.start();
        QTRY_VERIFY_WITH_TIMEOUT(side.matches >= 2 || !a.dialogs.shown.isEmpty() || !a.game_in_progress(), 240000);
        players.stop();
        QVERIFY2(a.dialogs.shown.isEmpty(), qPrintable(messages_of(side)));
        QVERIFY2(players.problems.isEmpty(), qPrintable(players.problems.join(QLatin1Char('\n'))));
        QVERIFY(players.refused > 0);
        QTRY_VERIFY(rw.robot_hands.size() >= side.hands.size());
        QVERIFY(side.hands.size() >= 8);
        for (size_t i = 0; i < side.hands.size(); ++i) {
            const Tallies &x = side.hands[i].tallies;
            const Tallies &y = rw.robot_hands[i];
            const QByteArray where = "hand " + QByteArray::number(int(i));
            // The robot's tallies are the hand's thirds; the program's sheet
            // has made them points already.
            QVERIFY2(y.my_hand_points + y.their_hand_points == tr::kDeckThirds, where);
            QVERIFY2(y.my_hand_points == thirds_of(y) && y.their_hand_points == thirds_of(x), where);
            const rules::HandPoints expected =
                tr::points_from_thirds(thirds_of(x), thirds_of(y), x.last_trick_mine ? 0 : 1, code == 6);
            QVERIFY2(x.my_hand_points == expected.seat[0] && x.their_hand_points == expected.seat[1], where);
            QVERIFY2(x.my_card_count == y.their_card_count && x.their_card_count == y.my_card_count, where);
            QVERIFY2(x.my_card_count + x.their_card_count == 40, where);
            QVERIFY2(x.my_aces + y.my_aces == 4 && x.my_twos + y.my_twos == 4 && x.my_threes + y.my_threes == 4, where);
            QVERIFY2(x.my_kings + y.my_kings == 4 && x.my_horses + y.my_horses == 4 && x.my_jacks + y.my_jacks == 4,
                     where);
            QVERIFY2(x.last_trick_mine != y.last_trick_mine, where);
        }

        // The program ends the game: the robot logs it, counting the
        // matches as the program's score sheets decided them.
        const int program_won = int(side.sheet_titles.count(QStringLiteral(" Hai vinto !")));
        const int program_lost = int(side.sheet_titles.count(QStringLiteral(" Hai perso !")));
        QCOMPARE(program_won + program_lost, side.matches);
        a.reset_table();
        QTRY_COMPARE(rw.robot->games_in_progress(), 0);
        QVERIFY(rw.robot->can_take_game());
        const QString last = rw.log.last();
        QVERIFY2(last.contains(QStringLiteral("Alice")) && last.contains(QTest::currentDataTag()), qPrintable(last));
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("vinte (\\d+), perse (\\d+)")).match(last);
        QVERIFY2(m.hasMatch(), qPrintable(last));
        QCOMPARE(m.captured(1).toInt(), program_lost);
        QCOMPARE(m.captured(2).toInt(), program_won);
    }

    // The greedy rule, case by case. Cards: suit * 10 + rank (rank 0 asso,
    // 1 due, 2 tre, 3 quattro .. 6 sette, 7 fante, 8 cavallo, 9 re).
    void greedyRule_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QList<int>>("hand");
        QTest::addColumn<int>("led");
        QTest::addColumn<int>("expected");
        // Tressette. Leading: no points first, then the weakest.
        QTest::newRow("leads the card worth least") << 5 << QList<int>{0, 12, 24, 39} << -1 << 24;
        QTest::newRow("leads a weak figure over a due") << 5 << QList<int>{1, 17} << -1 << 17;
        // Following: the cheapest card of the suit that takes.
        QTest::newRow("takes with the cheapest taker") << 5 << QList<int>{2, 1, 9, 5} << 6 << 9;
        QTest::newRow("takes an asso with the due") << 5 << QList<int>{2, 1, 13} << 0 << 1;
        QTest::newRow("cannot take: the suit's least card") << 5 << QList<int>{4, 8, 31} << 2 << 4;
        QTest::newRow("void: the card worth least of any suit") << 5 << QList<int>{10, 27, 35} << 2 << 35;
        QTest::newRow("a card of another suit never takes") << 5 << QList<int>{12, 27} << 5 << 27;
        // Traversone. Leading: the weakest card.
        QTest::newRow("traversone leads the weakest") << 6 << QList<int>{2, 14, 33} << -1 << 33;
        // Following: sheds the card worth most that does not take.
        QTest::newRow("traversone sheds under the lead") << 6 << QList<int>{7, 8, 4, 1} << 9 << 8;
        QTest::newRow("traversone void sheds its asso") << 6 << QList<int>{10, 23, 36} << 4 << 10;
        // Forced to take: the fewest points, the strongest of them.
        QTest::newRow("traversone forced takes with no points") << 6 << QList<int>{2, 6, 5} << 4 << 6;
    }
    void greedyRule()
    {
        QFETCH(int, code);
        QFETCH(QList<int>, hand);
        QFETCH(int, led);
        QFETCH(int, expected);
        tr::State s = position(code, {}, led);
        for (int c : hand)
            s.hand[0] |= rules::bit(c);
        const rules::Move m = robot::TressettePlayer::greedy(s);
        QCOMPARE(int(m.card), expected);
        QVERIFY(tr::is_legal(s, m));
        QCOMPARE(m.capture, rules::Mask(0));
    }

    // Every level plays only legal cards, on both sides, hand after hand.
    void everyLevelPlaysLegally()
    {
        for (const char *name : {"casuale", "facile", "medio"}) {
            robot::Level level;
            QVERIFY(robot::level_from_name(name, 1, level));
            robot::TressettePlayer p0(level, 1), p1(level, 2);
            rules::Random decks(3);
            for (int code : {5, 6}) {
                tr::State s = tr::deal(rules::shuffled_deck(decks), code - 5, code);
                while (!tr::hand_over(s)) {
                    const int seat = tr::to_move(s);
                    const rules::Move m = (seat == 0 ? p0 : p1).choose(s, seat);
                    QVERIFY2(tr::is_legal(s, m), name);
                    tr::play(s, m);
                }
                const rules::HandPoints p = tr::hand_score(s);
                QCOMPARE(p.seat[0] + p.seat[1], tr::kHandPoints);
            }
        }
    }

    // A caller whose game link breaks the protocol (a card it does not hold,
    // one against the duty to follow suit, a malformed position, a stray
    // confirmation or seed) loses its game; the program's game goes on.
    void aBrokenGameEndsOnlyItself_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("position out of range") << QStringLiteral("range");
        QTest::newRow("malformed position") << QStringLiteral("malformed");
        QTest::newRow("robot's own card") << QStringLiteral("robot's");
        QTest::newRow("card played before") << QStringLiteral("played");
        QTest::newRow("against the duty to follow suit") << QStringLiteral("suit");
        QTest::newRow("feedback out of turn") << QStringLiteral("feedback");
        QTest::newRow("seed in mid-hand") << QStringLiteral("seed");
    }
    void aBrokenGameEndsOnlyItself()
    {
        QFETCH(QString, fault);
        RobotWorld rw(2);
        QVERIFY(rw.start());
        Program &a = rw.w.a;
        QVERIFY(DirectoryWorld::register_player(a));
        QVERIFY(call_robot(a, 5));

        // The stranger proposes Tressette and takes the robot's link.
        QTcpServer link;
        QVERIFY(link.listen(QHostAddress::LocalHost));
        PeerListener answers;
        RawPeer peer(rw.robot->peer_port());
        QVERIFY(peer.connected());
        peer.send(proposal(QStringLiteral("5"), QStringLiteral("Zeno"), QStringLiteral("127.0.0.1"), answers.port(),
                           QString::number(link.serverPort())));
        QTRY_VERIFY(link.hasPendingConnections());
        std::unique_ptr<QTcpSocket> socket(link.nextPendingConnection());
        QTRY_VERIFY(socket->bytesAvailable() >= 50);
        QString start = QString::fromLatin1(socket->read(50));
        QCOMPARE(take_field(kCR, start), QStringLiteral("risposta"));
        const QString seed = take_field(kCR, start);
        QCOMPARE(take_field(kCR, start), QStringLiteral("Robot"));
        QCOMPARE(rw.robot->games_in_progress(), 2);

        // The caller leads the first hand.
        Stranger z;
        z.socket = socket.get();
        z.s = tr::deal(tr::deck_for(lenient_number(seed)), Stranger::kMe, 5);
        int first_played = -1;
        auto ready = [&] {
            if (tr::to_move(z.s) != Stranger::kMe || z.s.tricks < 2)
                return false;
            if (fault == QStringLiteral("suit")) {
                const rules::Mask hand = z.s.hand[Stranger::kMe];
                return z.s.led != rules::kNoCard && (hand & ~tr::legal_cards(z.s)) != 0;
            }
            return true;
        };
        while (!ready()) {
            QVERIFY(!tr::hand_over(z.s));
            if (tr::to_move(z.s) == Stranger::kMe) {
                // Follows suit with its weakest card, to keep the other suits.
                const rules::Mask legal = tr::legal_cards(z.s);
                int card = -1;
                rules::for_each_card(legal, [&](int c) {
                    if (card < 0 || tr::order_of(c) < tr::order_of(card))
                        card = c;
                });
                if (first_played < 0)
                    first_played = card;
                QVERIFY(z.play(card));
            } else {
                QVERIFY(z.take_robot_card());
            }
        }

        QString payload;
        if (fault == QStringLiteral("range"))
            payload = QStringLiteral("gioco\rcala\r41\r");
        else if (fault == QStringLiteral("malformed"))
            payload = QStringLiteral("gioco\rcala\r1x\r");
        else if (fault == QStringLiteral("robot's"))
            payload = QStringLiteral("gioco\rcala\r%1\r").arg(z.position_of(rules::lowest(z.s.hand[Stranger::kRobot])));
        else if (fault == QStringLiteral("played"))
            payload = QStringLiteral("gioco\rcala\r%1\r").arg(z.position_of(first_played));
        else if (fault == QStringLiteral("suit"))
            payload = QStringLiteral("gioco\rcala\r%1\r")
                          .arg(z.position_of(rules::lowest(z.s.hand[Stranger::kMe] & ~tr::legal_cards(z.s))));
        else if (fault == QStringLiteral("feedback"))
            payload = QStringLiteral("gioco\rfeedback\r");
        else
            payload = QStringLiteral("gioco\r12345\r");
        z.send(payload);
        QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(rw.robot->games_in_progress(), 1);
        QVERIFY2(rw.log.last().contains(QStringLiteral("Zeno")), qPrintable(rw.log.last()));
        QVERIFY(a.game_in_progress());
        QVERIFY(a.dialogs.shown.isEmpty());
    }
};

QTEST_MAIN(TestRobotTressette)
#include "tst_robot_tressette.moc"
