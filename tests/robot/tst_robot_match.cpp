#include "app/program.h"
#include "directory_server.h"
#include "lobby/roster.h"
#include "games/rules/deal.h"
#include "games/rules/scopa_rules.h"
#include "match/catalogue.h"
#include "net/game_link.h"
#include "net/framing.h"
#include "net/game_envelope.h"
#include "net/resume_wire.h"
#include "robot/game_driver.h"
#include "robot/robot.h"
#include "match/score_sheet.h"
#include "social/call_dialog.h"
#include "support/briscola_players.h"
#include "support/cutting_proxy.h"
#include "support/scopa_players.h"
#include "support/directory_world.h"
#include "support/raw_peer.h"
#include "support/robot_world.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRandomGenerator>
#include <QtTest>
#include <algorithm>
#include <memory>

using namespace qz;
using namespace qz::test;

namespace {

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

// A first play of the Scopa hand dealt from `seed` that is well formed but
// breaks the rules: a card of the caller's that could capture, laid, or
// else one that cannot, capturing slot 3.
QString refused_scopa_play(const QString &seed)
{
    namespace sc = rules::scopa;
    const sc::State s = sc::deal(rules::deal_order(lenient_number(seed), 0), 0, 2);
    for (int position : {1, 3, 5}) {
        rules::Mask caps[sc::kMaxCaptures];
        if (sc::captures(s.table, sc::value_of(s.deck[size_t(position)]), caps) > 0)
            return QStringLiteral("gioco\rcala\r%1\r").arg(position);
    }
    return QStringLiteral("gioco\rprende\r1\r3\r");
}

// Where the program's Briscola hands and the robot's differ (points, cards,
// last trick mirrored; 120 points a hand); empty when they agree.
QString briscola_hands_apart(const BriscolaSide &side, const RobotWorld &rw)
{
    for (size_t i = 0; i < side.hands.size() && i < rw.robot_hands.size(); ++i) {
        const Tallies &x = side.hands[i].tallies;
        const Tallies &y = rw.robot_hands[i];
        if (x.my_hand_points + x.their_hand_points != 120 || x.my_hand_points != y.their_hand_points
            || x.their_hand_points != y.my_hand_points || x.my_card_count != y.their_card_count
            || x.their_card_count != y.my_card_count || x.last_trick_mine == y.last_trick_mine)
            return QStringLiteral("hand %1 differs").arg(i);
    }
    return QString();
}

// Calls the robot to game `code` and waits until the game is on.
bool start_game(RobotWorld &rw, CallDialog &call, int code)
{
    if (!call_robot(call, code, CallDialog::kMarkFree) || call.controllo->text() != QStringLiteral("contattabile"))
        return false;
    call.play->click();
    return QTest::qWaitFor([&] { return rw.w.a.game_in_progress(); }, 20000)
           && rw.w.a.opponent_name == QStringLiteral("Robot") && rw.robot->games_in_progress() == 1;
}

// Plays on to the end of a match after the link was lost once: it came back
// once, nobody was told anything, and the hands agree. Then the program ends
// the game on purpose, which ends it on the robot's side at once.
void finish_resumed_match(RobotWorld &rw, BriscolaSide &side, BriscolaPlayers &players)
{
    Program &a = rw.w.a;
    QTRY_VERIFY_WITH_TIMEOUT(side.matches >= 1 || !a.dialogs.shown.isEmpty() || !a.game_in_progress(), 120000);
    players.stop();
    QVERIFY2(a.dialogs.shown.isEmpty(), "the program was told something");
    QVERIFY2(players.problems.isEmpty(), qPrintable(players.problems.join(QLatin1Char('\n'))));
    QVERIFY(side.matches >= 1 && a.game_in_progress());
    QCOMPARE(rw.log.filter(QStringLiteral("collegamento ripreso")).size(), 1);
    QTRY_VERIFY(rw.robot_hands.size() >= side.hands.size());
    const QString apart = briscola_hands_apart(side, rw);
    QVERIFY2(apart.isEmpty(), qPrintable(apart));
    a.reset_table();
    QTRY_COMPARE_WITH_TIMEOUT(rw.robot->games_in_progress(), 0, 2000);
}

// Alice proposes Briscola to the robot as the call window would, offering
// resuming, with her game link behind `front` and her peer port as it is.
bool propose_through(RobotWorld &rw, const CuttingProxy &front)
{
    Program &a = rw.w.a;
    const QString half = new_identity_half(*QRandomGenerator::system());
    a.match.game_code = 0;
    a.note_proposal_at(QStringLiteral("127.0.0.1"), QStringLiteral("Robot"), a.clock.elapsed_ms(), half,
                       QString::number(rw.robot->peer_port()));
    const Proposal p{QStringLiteral("0"), a.player_name, QStringLiteral("127.0.0.1"),
                     QString::number(a.WS.local_port(0)), front.port_text(), QString(), a.profile_code};
    RawPeer proposer(rw.robot->peer_port());
    if (!proposer.connected())
        return false;
    proposer.send(proposal_with_offer(p, ResumeOffer{kResumeVersion, half}));
    return QTest::qWaitFor([&] { return a.game_in_progress(); }, 20000) && a.game_link->resume();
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
        CallDialog call(a.call_parts());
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
        const QString apart = briscola_hands_apart(side, rw);
        QVERIFY2(apart.isEmpty(), qPrintable(apart));

        // The program ends the game: the robot logs it and is free again.
        a.reset_table();
        QTRY_COMPARE(rw.robot->games_in_progress(), 0);
        QVERIFY(rw.robot->can_take_game());
        const QString last = rw.log.last();
        QVERIFY2(last.contains(QStringLiteral("Alice")) && last.contains(QTest::currentDataTag()), qPrintable(last));
    }

    // The first card of a hand the robot leads closes the program's score
    // sheet: the robot plays it only once its wait from the end of the last
    // hand is over, the longer one after a match's end.
    void theRobotLeadsOnlyAfterItsWait()
    {
        constexpr qint64 kAfterHand = 1000, kAfterMatch = 2000;
        RobotWorld rw(1, [](robot::RobotConfig &c) {
            c.after_hand_ms = int(kAfterHand);
            c.after_match_ms = int(kAfterMatch);
        });
        QVERIFY(rw.start());
        Program &a = rw.w.a;
        QVERIFY(DirectoryWorld::register_player(a));
        BriscolaSide side(a);
        BriscolaPlayers players(side, 0, 20261214);
        // How long each sheet the robot's card closes stayed up, and whether
        // its hand decided the match.
        struct Held {
            qint64 ms;
            bool match_over;
        };
        std::vector<Held> held;
        const auto take_sheet = a.dialogs.on_modal;
        a.dialogs.on_modal = [&, take_sheet](QDialog *d) {
            auto *sheet = qobject_cast<ScoreSheet *>(d);
            const bool robot_leads = sheet && a.match.my_turn == (side.engine->awaiting_seed() ? 1 : 0);
            const bool match_over = a.match.match_over;
            take_sheet(d);
            if (!robot_leads)
                return;
            auto up = std::make_shared<QElapsedTimer>();
            up->start();
            connect(sheet, &QDialog::finished, sheet, [&held, up, match_over] {
                held.push_back({up->elapsed(), match_over});
            });
        };
        CallDialog call(a.call_parts());
        QVERIFY(start_game(rw, call, 0));
        players.start();
        auto seen = [&](bool match_over) {
            return std::any_of(held.begin(), held.end(), [&](const Held &h) { return h.match_over == match_over; });
        };
        QTRY_VERIFY_WITH_TIMEOUT((seen(false) && seen(true)) || !a.dialogs.shown.isEmpty() || !a.game_in_progress(),
                                 240000);
        players.stop();
        QVERIFY2(a.dialogs.shown.isEmpty(), qPrintable(messages_of(side)));
        QVERIFY2(players.problems.isEmpty(), qPrintable(players.problems.join(QLatin1Char('\n'))));
        // When the robot played the hand's last card, the program saw the
        // end a little after the robot did: an allowance for that, well
        // short of the difference between the two waits.
        for (const Held &h : held)
            qInfo("sheet up %lld ms after %s", h.ms, h.match_over ? "a match" : "a hand");
        for (const Held &h : held)
            QVERIFY2(h.ms >= (h.match_over ? kAfterMatch : kAfterHand) - 300,
                     qPrintable(QStringLiteral("sheet up %1 ms after %2").arg(h.ms).arg(h.match_over ? "a match" : "a hand")));
    }

    void wholeScopaMatchesAgainstTheProgram_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("matches");
        QTest::newRow("Scopa") << 2 << 2;
        QTest::newRow("Scopa scoperta") << 3 << 2;
        QTest::newRow("Scopone") << 4 << 2;
    }
    // As for Briscola, with a player who presses random hand cards and, when
    // a card could take several sets, table cards until one is taken. Both
    // sides count every card, sweep and primiera alike and decide the same
    // matches.
    void wholeScopaMatchesAgainstTheProgram()
    {
        QFETCH(int, code);
        QFETCH(int, matches);
        RobotWorld rw;
        QVERIFY(rw.start());
        Program &a = rw.w.a;
        QVERIFY(DirectoryWorld::register_player(a));

        ScopaSide side(a, code);
        ScopaPlayers players(side, code, 9100u + unsigned(code));
        CallDialog call(a.call_parts());
        QVERIFY(start_game(rw, call, code));

        players.start();
        // Until a capture has also been chosen among several by table presses.
        QTRY_VERIFY_WITH_TIMEOUT((side.matches >= matches && players.choices > 0) || !a.dialogs.shown.isEmpty()
                                     || !a.game_in_progress(),
                                 180000);
        players.stop();
        QVERIFY2(a.dialogs.shown.isEmpty(), qPrintable(messages_of(side)));
        QVERIFY2(players.problems.isEmpty(), qPrintable(players.problems.join(QLatin1Char('\n'))));
        // A hand the robot ended reaches the program's table a moment later.
        QTRY_COMPARE(side.hands.size(), rw.robot_hands.size());
        qInfo("hands %d, choices %d, table presses %d, refused %d", int(side.hands.size()), players.choices,
              players.table_presses, players.refused);
        QVERIFY(players.choices > 0);
        int robot_won = 0, robot_lost = 0;
        for (size_t i = 0; i < side.hands.size(); ++i) {
            const Tallies &x = side.hands[i].tallies;
            const Tallies &y = rw.robot_hands[i];
            const QByteArray where = "hand " + QByteArray::number(int(i));
            QVERIFY2(x.my_card_count + x.their_card_count == 40 && x.my_card_count == y.their_card_count
                         && x.their_card_count == y.my_card_count,
                     where);
            QVERIFY2(x.my_denari == y.their_denari && x.their_denari == y.my_denari, where);
            QVERIFY2(x.settebello_mine != y.settebello_mine, where);
            QVERIFY2(x.my_scope == y.their_scope && x.their_scope == y.my_scope, where);
            QVERIFY2(x.my_primiera_bastoni == y.their_primiera_bastoni && x.my_primiera_coppe == y.their_primiera_coppe
                         && x.my_primiera_denari == y.their_primiera_denari
                         && x.my_primiera_spade == y.their_primiera_spade
                         && x.their_primiera_bastoni == y.my_primiera_bastoni
                         && x.their_primiera_coppe == y.my_primiera_coppe
                         && x.their_primiera_denari == y.my_primiera_denari
                         && x.their_primiera_spade == y.my_primiera_spade,
                     where);
            QVERIFY2(x.last_trick_mine != y.last_trick_mine, where);
            if (side.hands[i].match_over)
                ++(side.hands[i].my_total > side.hands[i].their_total ? robot_lost : robot_won);
        }
        QVERIFY(side.matches >= matches);
        // The lead passed at every hand, the robot's seeds included.
        for (size_t i = 0; i < side.leads.size(); ++i)
            QCOMPARE(side.leads[i], i % 2 == 0 ? 1 : 0);

        a.reset_table();
        QTRY_COMPARE(rw.robot->games_in_progress(), 0);
        const QString last = rw.log.last();
        QVERIFY2(last.contains(QTest::currentDataTag())
                     && last.contains(QStringLiteral("partite vinte %1, perse %2").arg(robot_won).arg(robot_lost)),
                 qPrintable(last));
    }

    // A game it cannot play is refused: through the call window when the
    // program offers that game, else by a proposal made by hand.
    void refusesGamesItCannotPlay()
    {
        int unplayable = -1;
        for (int code = 0; code < kGameCount && unplayable < 0; ++code)
            if (!robot::can_play(code))
                unplayable = code;
        if (unplayable < 0)
            QSKIP("the robot plays every game");
        RobotWorld rw(1);
        QVERIFY(rw.start());
        if (game_available(unplayable)) {
            Program &a = rw.w.a;
            QVERIFY(DirectoryWorld::register_player(a));
            CallDialog call(a.call_parts());
            QVERIFY(call_robot(call, unplayable, CallDialog::kMarkFree));
            call.play->click();
            QTRY_COMPARE(call.contact_text(), QStringLiteral("Spiacente, il giocatore non accetta la sfida"));
        } else {
            PeerListener answers;
            RawPeer peer(rw.robot->peer_port());
            QVERIFY(peer.connected());
            peer.send(proposal(QString::number(unplayable), QStringLiteral("Zeno"), QStringLiteral("127.0.0.1"),
                               answers.port()));
            QTRY_COMPARE(answers.answers(), QStringList{QStringLiteral("rifiuto")});
        }
        QCOMPARE(rw.robot->games_in_progress(), 0);
        QVERIFY2(rw.log.last().contains(QStringLiteral("rifiutata")), qPrintable(rw.log.last()));
    }

    // At its cap the robot answers probes "0" and proposals "occupato".
    void isBusyAtItsCap()
    {
        RobotWorld rw(1);
        QVERIFY(rw.start());
        Program &a = rw.w.a;
        Program &b = rw.w.b;
        QVERIFY(DirectoryWorld::register_player(a));
        QVERIFY(DirectoryWorld::register_player(b));

        CallDialog call(a.call_parts());
        QVERIFY(call_robot(call, 0, CallDialog::kMarkFree));
        call.play->click();
        QTRY_VERIFY_WITH_TIMEOUT(a.game_in_progress(), 20000);
        QCOMPARE(rw.robot->games_in_progress(), 1);

        CallDialog second(b.call_parts());
        QVERIFY(call_robot(second, 0, CallDialog::kMarkNotFree));
        QCOMPARE(second.controllo->text(), QStringLiteral("non disponibile"));
        second.play->click();
        QTRY_COMPARE(second.contact_text(), QStringLiteral("Il giocatore è impegnato in un'altra partita"));
        QVERIFY(!b.game_in_progress());
        QVERIFY(a.game_in_progress()); // the game in progress goes on
        QCOMPARE(rw.robot->games_in_progress(), 1);
    }

    // The program offers resuming and the robot takes it: a link cut
    // mid-hand comes back from the robot's side, and the hands agree.
    void aCutLinkResumes()
    {
        RobotWorld rw;
        QVERIFY(rw.start());
        Program &a = rw.w.a;
        QVERIFY(DirectoryWorld::register_player(a));
        BriscolaSide side(a);
        BriscolaPlayers players(side, 0);
        CallDialog call(a.call_parts());
        QVERIFY(start_game(rw, call, 0));
        QVERIFY(a.game_link->resume());
        players.start();
        QTRY_VERIFY_WITH_TIMEOUT(players.presses >= 5, 20000);
        // Cut from under the program: it does not notice, the robot does.
        const int before = a.game_socket;
        a.TCPgame.close(before);
        QTRY_VERIFY_WITH_TIMEOUT(a.game_socket != before, 20000);
        finish_resumed_match(rw, side, players);
    }

    // The caller moved: its game link is no longer where its proposal said
    // (a relay in front of it stops). The robot finds it in a fresh player
    // list and asks it to call back; the match goes on on that link.
    void aMovedCallerIsCalledBack()
    {
        RobotWorld rw;
        QVERIFY(rw.start());
        Program &a = rw.w.a;
        QVERIFY(DirectoryWorld::register_player(a));
        BriscolaSide side(a);
        BriscolaPlayers players(side, 0);
        CuttingProxy old_address(quint16(a.TCPgame.local_port(0)));
        int moves = 0;
        old_address.cut_after = [&](const QString &message) {
            if (kind_of_message(message) != QLatin1String("gioco") || ++moves != 7)
                return false;
            old_address.stop_listening();
            return true;
        };
        // Alice's proposal as the call window sends it, her game link at the proxy.
        const QString half = new_identity_half(*QRandomGenerator::system());
        a.match.game_code = 0;
        a.note_proposal_at(QStringLiteral("127.0.0.1"), QStringLiteral("Robot"), a.clock.elapsed_ms(), half);
        const Proposal p{QStringLiteral("0"), a.player_name, QStringLiteral("127.0.0.1"),
                         QString::number(a.WS.local_port(0)), old_address.port_text(), QString(), a.profile_code};
        RawPeer proposer(rw.robot->peer_port());
        QVERIFY(proposer.connected());
        proposer.send(proposal_with_offer(p, ResumeOffer{kResumeVersion, half}));
        QTRY_VERIFY_WITH_TIMEOUT(a.game_in_progress(), 20000);
        QVERIFY(a.game_link->resume());

        players.start();
        finish_resumed_match(rw, side, players);
        if (QTest::currentTestFailed())
            return;
        // Never through the old address again: the link came back only by the call back.
        QCOMPARE(old_address.cuts, 1);
        QCOMPARE(old_address.connections, 1);
        QVERIFY2(!rw.log.filter(QStringLiteral("chiesto a Alice (127.0.0.1) di ricollegarsi")).isEmpty(),
                 qPrintable(rw.log.join(QLatin1Char('\n'))));
    }

    // Packets that vanish between the program and the robot give no close:
    // the beats tell both within seconds, the program shows the countdown,
    // and once the path is back the robot's link made meanwhile goes
    // through and the match goes on to its end.
    void aSilentLinkIsNoticedAndResumes()
    {
        RobotWorld rw;
        QVERIFY(rw.start());
        Program &a = rw.w.a;
        BriscolaSide side(a);
        BriscolaPlayers players(side, 0);
        CuttingProxy front(quint16(a.TCPgame.local_port(0)));
        QVERIFY(propose_through(rw, front));
        players.start();
        QTRY_VERIFY_WITH_TIMEOUT(players.presses >= 5, 20000);
        // Each side has heard the other beat.
        QTRY_VERIFY(front.passed.filter(QStringLiteral("> battito")).size() >= 1
                    && front.passed.filter(QStringLiteral("< battito")).size() >= 1);
        front.go_silent();
        QTRY_VERIFY_WITH_TIMEOUT(a.link_waiting() && !rw.log.filter(QStringLiteral("collegamento perso")).isEmpty(),
                                 20000);
        QVERIFY(a.game_in_progress() && a.dialogs.shown.isEmpty());
        front.restore();
        finish_resumed_match(rw, side, players);
    }

    // With the program's game port gone and both peer ports open, "Termina"
    // reaches the robot on its peer port: it ends the game at once and looks
    // for the program no more.
    void anEndWhileTheLinkIsDownStopsTheRobot()
    {
        RobotWorld rw;
        QVERIFY(rw.start());
        Program &a = rw.w.a;
        CuttingProxy front(quint16(a.TCPgame.local_port(0)));
        QVERIFY(propose_through(rw, front));
        // Every request the directory takes is counted by its log line.
        directory::DirectoryConfig logged = rw.w.server->config();
        logged.log_level = directory::LogLevel::Normal;
        QVERIFY(rw.w.server->reload(logged));
        int lookups = 0;
        rw.w.server->set_log_sink([&lookups](const QString &line) {
            lookups += line.contains(QStringLiteral("connect Robot "));
        });
        front.stop_listening();
        front.cut();
        // Alice is not listed: each failed attempt of the robot's fetches the list.
        QTRY_VERIFY_WITH_TIMEOUT(a.link_waiting() && lookups >= 1, 20000);
        QCOMPARE(rw.robot->games_in_progress(), 1);
        a.reset_table(); // "&Termina", answered Yes
        QTRY_COMPARE_WITH_TIMEOUT(rw.robot->games_in_progress(), 0, 3000);
        QVERIFY2(!rw.log.filter(QStringLiteral("partita terminata dall'avversario")).isEmpty(),
                 qPrintable(rw.log.join(QLatin1Char('\n'))));
        QVERIFY(a.dialogs.shown.isEmpty());
        // Its next attempt would have come within a few seconds.
        const int before = lookups;
        QVERIFY(!QTest::qWaitFor([&] { return lookups > before; }, 5000));
    }

    // The robot leaving while the link is down says so on the program's
    // peer port: the program ends the match at once, with today's texts,
    // instead of counting down two minutes.
    void theRobotLeavingWhileTheLinkIsDownEndsTheMatch()
    {
        RobotWorld rw;
        QVERIFY(rw.start());
        Program &a = rw.w.a;
        CuttingProxy front(quint16(a.TCPgame.local_port(0)));
        QVERIFY(propose_through(rw, front));
        front.stop_listening();
        front.cut();
        QTRY_VERIFY_WITH_TIMEOUT(a.link_waiting(), 20000);
        QSignalSpy finished(rw.robot.get(), &robot::Robot::finished);
        rw.robot->say_goodbye();
        QTRY_VERIFY_WITH_TIMEOUT(!a.game_in_progress(), 3000);
        QVERIFY(told_game_lost(a));
        QCOMPARE(a.dialogs.shown.size(), 1);
        QVERIFY(!a.link_waiting() && !a.game_link->resume());
        QVERIFY(finished.wait(10000) || finished.size() == 1);
    }

    // A caller whose game link sends what cannot be (a card it does not
    // hold, a stray kind) loses its game; the program's game goes on.
    void aBrokenGameEndsOnlyItself_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("payload");
        QTest::newRow("position out of range") << 0 << QStringLiteral("gioco\rcala\r99\r");
        QTest::newRow("robot's own card") << 0 << QStringLiteral("gioco\rcala\r2\r");
        QTest::newRow("feedback out of turn") << 0 << QStringLiteral("gioco\rfeedback\r");
        QTest::newRow("seed in mid-hand") << 0 << QStringLiteral("gioco\r12345\r");
        QTest::newRow("unknown kind") << 0 << QStringLiteral("partita\r");
        QTest::newRow("Scopa: robot's own card") << 2 << QStringLiteral("gioco\rcala\r2\r");
        QTest::newRow("Scopa: empty slot") << 2 << QStringLiteral("gioco\rprende\r1\r9\r");
        QTest::newRow("Scopa: slots out of order") << 2 << QStringLiteral("gioco\rprende\r1\r63\r");
        QTest::newRow("Scopa: no slots") << 2 << QStringLiteral("gioco\rprende\r1\r\r");
        QTest::newRow("Scopa: card not a number") << 2 << QStringLiteral("gioco\rcala\rx\r");
        QTest::newRow("Scopa: seed in mid-hand") << 2 << QStringLiteral("gioco\r12345\r");
        QTest::newRow("Scopa: refused by the rules") << 2 << QString();
        QTest::newRow("Scopone: lay on an empty table as a capture") << 4 << QStringLiteral("gioco\rprende\r1\r4\r");
    }
    void aBrokenGameEndsOnlyItself()
    {
        QFETCH(int, code);
        QFETCH(QString, payload);
        RobotWorld rw(2);
        QVERIFY(rw.start());
        Program &a = rw.w.a;
        QVERIFY(DirectoryWorld::register_player(a));
        CallDialog call(a.call_parts());
        QVERIFY(call_robot(call, 0, CallDialog::kMarkFree));
        call.play->click();
        QTRY_VERIFY_WITH_TIMEOUT(a.game_in_progress(), 20000);

        // The stranger proposes Briscola and takes the robot's link.
        QTcpServer link;
        QVERIFY(link.listen(QHostAddress::LocalHost));
        PeerListener answers;
        RawPeer peer(rw.robot->peer_port());
        QVERIFY(peer.connected());
        peer.send(proposal(QString::number(code), QStringLiteral("Zeno"), QStringLiteral("127.0.0.1"), answers.port(),
                           QString::number(link.serverPort())));
        QTRY_VERIFY(link.hasPendingConnections());
        std::unique_ptr<QTcpSocket> s(link.nextPendingConnection());
        QTRY_VERIFY(s->bytesAvailable() >= 50);
        QString start = QString::fromLatin1(s->read(50));
        QCOMPARE(take_field(kCR, start), QStringLiteral("risposta"));
        const QString seed = take_field(kCR, start);
        QVERIFY(is_seed_text(seed));
        QCOMPARE(take_field(kCR, start), QStringLiteral("Robot"));
        QCOMPARE(rw.robot->games_in_progress(), 2);
        if (payload.isEmpty())
            payload = refused_scopa_play(seed);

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
