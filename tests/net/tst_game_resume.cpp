#include "app/lifecycle.h"
#include "app/sheet.h"
#include "app/table_view.h"
#include "cards/table_model.h"
#include "match/status_texts.h"
#include "match/match_control.h"
#include "net/framing.h"
#include "net/game_envelope.h"
#include "net/game_link.h"
#include "net/resume_wire.h"
#include "social/answer_dialog.h"
#include "support/briscola_players.h"
#include "support/cutting_proxy.h"
#include "support/directory_world.h"
#include "support/program_pair.h"
#include "support/raw_peer.h"
#include "support/scopa_players.h"

#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace qz;
using qz::test::CuttingProxy;
using qz::test::ProgramPair;
using qz::test::told_game_lost;

namespace {

const QString kWaitText = QStringLiteral(" Collegamento perso: riconnessione in corso... ");

bool waiting_for_link(const Program &p)
{
    return p.game_in_progress() && p.link_waiting() && p.panel_text().startsWith(kWaitText) && !p.table.enabled();
}

// Two programs that both offer resuming, B reaching A's game link through
// `proxy`.
struct ResumingPair {
    ProgramPair pair;
    CuttingProxy proxy;

    explicit ResumingPair(const ProgramPair::Options &options = {})
        : pair(options), proxy(quint16(pair.A->TCPgame.local_port(0)))
    {
        pair.offer_resume = true;
        pair.caller_game_port = proxy.port_text();
    }
    Program &a() { return *pair.A; }
    Program &b() { return *pair.B; }
    QString identity() { return a().game_link->resume() ? a().game_link->resume()->identity() : QString(); }
};

int count_kind(const QStringList &passed, const QString &kind)
{
    int n = 0;
    for (const QString &m : passed)
        n += test::kind_of_message(m.mid(2)) == kind;
    return n;
}

// One match played to its end by random presses while `proxy` cuts the
// link after every game message until both sides are into the second
// hand (the last card of the first hand, its seed and the first card of
// the next included); every cut must resume.
template <class Side, class Players>
void play_through_cuts(ResumingPair &r, Side &a, Side &b, Players &players, int code, int least_cuts)
{
    int cut_points = 0;
    bool cutting = true;
    r.proxy.cut_after = [&](const QString &message) {
        const QString kind = test::kind_of_message(message);
        if (!cutting || kind != QLatin1String("gioco"))
            return false;
        ++cut_points;
        // Into the second hand on both sides: one more cut, then play on.
        if (a.table_engine->hands_dealt() >= 2 && b.table_engine->hands_dealt() >= 2 && a.hands.size() >= 1
            && b.hands.size() >= 1)
            cutting = false;
        return true;
    };
    players.start();
    QVERIFY(r.pair.start_game(code));
    QVERIFY2(test::play_matches(a, b, 1, players.presses), "nobody could move");
    players.stop();
    QVERIFY2(r.a().dialogs.shown.isEmpty(), qPrintable(test::messages_of(a)));
    QVERIFY2(r.b().dialogs.shown.isEmpty(), qPrintable(test::messages_of(b)));
    QVERIFY2(players.problems.isEmpty(), qPrintable(players.problems.join(QLatin1Char('\n'))));
    QVERIFY(a.matches >= 1 && b.matches >= 1);
    // The whole first hand was cut through, each cut resumed.
    QVERIFY2(cut_points >= least_cuts, qPrintable(QString::number(cut_points)));
    QCOMPARE(r.proxy.cuts, cut_points);
    QCOMPARE(count_kind(r.proxy.passed, QStringLiteral("ripresa")), cut_points);
    QCOMPARE(count_kind(r.proxy.passed, QStringLiteral("ripreso")), cut_points);
    QCOMPARE(count_kind(r.proxy.passed, QStringLiteral("termine")), 0);
    // Every hand's tallies and the totals agree; the same decks, the lead passing.
    const QString seen = test::compare_hands(a, b);
    QVERIFY2(seen.isEmpty(), qPrintable(seen));
    const QString deals = test::compare_deals(a, b);
    QVERIFY2(deals.isEmpty(), qPrintable(deals));
    QCOMPARE(a.hands.size(), b.hands.size());
    QCOMPARE(a.hands.back().my_total, b.hands.back().their_total);
    QCOMPARE(a.hands.back().their_total, b.hands.back().my_total);
    QVERIFY(!r.a().link_waiting() && !r.b().link_waiting());
}

} // namespace

class TestGameResume : public QObject {
    Q_OBJECT
private slots:
    void cut_at_every_boundary_data()
    {
        QTest::addColumn<int>("code");
        // Every card of the first hand, the seed, the next hand's first card.
        QTest::addColumn<int>("least_cuts");
        QTest::addRow("Briscola") << 0 << 42;
        QTest::addRow("Scopa") << 2 << 38;
    }
    void cut_at_every_boundary()
    {
        QFETCH(int, code);
        QFETCH(int, least_cuts);
        ResumingPair r;
        if (code == 0) {
            test::BriscolaSide a(r.a()), b(r.b());
            test::BriscolaPlayers players(a, b, code, 20261214);
            play_through_cuts(r, a, b, players, code, least_cuts);
        } else {
            test::ScopaSide a(r.a(), code), b(r.b(), code);
            test::ScopaPlayers players(a, b, code, 20261215);
            play_through_cuts(r, a, b, players, code, least_cuts);
        }
    }

    // A lost link keeps the match: both tables locked, the countdown shown
    // and counting down; the table comes back as it was.
    void a_lost_link_waits_with_the_countdown()
    {
        ManualClock clock;
        ResumingPair r(ProgramPair::Options{false, 0, &clock});
        QVERIFY(r.pair.start_game(0));
        QTRY_VERIFY(r.a().table.enabled()); // A leads
        r.proxy.stop_listening(); // no way back for now
        r.proxy.cut();
        QTRY_VERIFY(waiting_for_link(r.a()) && waiting_for_link(r.b()));
        QCOMPARE(r.a().panel_text(), kWaitText + QStringLiteral("2:00"));
        clock.advance_ms(8500);
        QTRY_COMPARE(r.a().panel_text(), kWaitText + QStringLiteral("1:52"));
        QVERIFY(r.a().dialogs.shown.isEmpty() && r.b().dialogs.shown.isEmpty());
    }

    // A resume that comes while the player-list window is open is dropped,
    // as a start would be; a later attempt, once it is closed, resumes.
    void a_resume_waits_for_the_list_window()
    {
        ResumingPair r;
        QVERIFY(r.pair.start_game(0));
        QTRY_VERIFY(r.a().table.enabled()); // A leads
        const QString a_said = r.a().panel_text(), b_said = r.b().panel_text();
        QStringList a_shown;
        QObject::connect(&r.a(), &Program::labels_changed, &r.a(), [&] {
            if (a_shown.isEmpty() || a_shown.back() != r.a().panel_text())
                a_shown << r.a().panel_text();
        });
        r.a().server_open = true;
        r.proxy.cut();
        QTRY_VERIFY(waiting_for_link(r.a()) && waiting_for_link(r.b()));
        QTRY_VERIFY_WITH_TIMEOUT(r.proxy.connections >= 3, 10000); // two attempts dropped
        QVERIFY(waiting_for_link(r.a()) && waiting_for_link(r.b()));
        r.a().server_open = false;
        QTRY_VERIFY_WITH_TIMEOUT(!r.a().link_waiting() && !r.b().link_waiting(), 20000);
        QVERIFY(r.a().game_in_progress() && r.b().game_in_progress());
        QVERIFY(r.a().table.enabled() && !r.b().table.enabled()); // as before the cut
        // The return is told for a moment, so that a short wait does not
        // read as a flicker; then the game's own text is back.
        QTRY_COMPARE(r.a().panel_text(), a_said);
        QTRY_COMPARE(r.b().panel_text(), b_said);
        QVERIFY(a_shown.size() >= 3);
        QVERIFY2(a_shown.front().startsWith(kWaitText), qPrintable(a_shown.join(QLatin1Char('|'))));
        QCOMPARE(a_shown.mid(a_shown.size() - 2), (QStringList{kStatusLinkBack, a_said}));
        QVERIFY(r.a().dialogs.shown.isEmpty() && r.b().dialogs.shown.isEmpty());
    }

    // While the link is lost the keyboard stays on the table: keys meant
    // for the hand neither play nor type into the chat input; once the link
    // is back the next key plays the card.
    void keys_stay_with_the_table_while_the_link_is_lost()
    {
        ResumingPair r(ProgramPair::Options{true, 0, nullptr});
        Program &a = r.a();
        QVERIFY(r.pair.start_game(0));
        QTRY_VERIFY(a.table.enabled()); // A leads
        Sheet &sheet = *a.sheet;
        sheet.show();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        QTRY_VERIFY(sheet.tavolo()->hasFocus());
        QSignalSpy played(&a.table, &TableModel::card_pressed); // the presses the open table takes
        r.proxy.stop_listening();
        r.proxy.cut();
        QTRY_VERIFY(waiting_for_link(a));
        for (Qt::Key k : {Qt::Key_1, Qt::Key_Return, Qt::Key_X, Qt::Key_Space})
            QTest::keyClick(sheet.windowHandle(), k);
        QCOMPARE(sheet.chat().chat_out->toPlainText(), QString());
        QCOMPARE(played.size(), 0);
        QVERIFY(waiting_for_link(a));

        QVERIFY(r.proxy.listen_again());
        QTRY_VERIFY_WITH_TIMEOUT(!a.link_waiting() && !r.b().link_waiting(), 20000);
        QVERIFY(sheet.tavolo()->hasFocus());
        QTest::keyClick(sheet.windowHandle(), Qt::Key_Return);
        QTRY_COMPARE(played.size(), 1);
        QCOMPARE(sheet.chat().chat_out->toPlainText(), QString());
    }

    // Giving up and every other deliberate end end the match at once on
    // both sides, with today's texts.
    void deliberate_ends_end_both_at_once_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addRow("Termina on the caller's side") << QStringLiteral("termina a");
        QTest::addRow("Termina on the answering side") << QStringLiteral("termina b");
        QTest::addRow("the caller quits") << QStringLiteral("quit a");
        QTest::addRow("giving up while the link is lost") << QStringLiteral("give up a");
    }
    void deliberate_ends_end_both_at_once()
    {
        QFETCH(QString, how);
        ResumingPair r;
        QVERIFY(r.pair.start_game(0));
        QTRY_VERIFY(r.a().table.enabled());
        Program &me = how.endsWith(QLatin1Char('a')) ? r.a() : r.b();
        Program &other = &me == &r.a() ? r.b() : r.a();
        if (how.startsWith(QLatin1String("give up"))) {
            // No way back until the player has given up.
            r.proxy.stop_listening();
            r.proxy.cut();
            QTRY_VERIFY(waiting_for_link(r.a()) && waiting_for_link(r.b()));
            me.reset_table(); // "&Termina", answered Yes
            QVERIFY(!me.game_in_progress());
            // The answering side, coming back, is told.
            QVERIFY(r.proxy.listen_again());
        } else if (how.startsWith(QLatin1String("quit"))) {
            // The departure goes nowhere: the program ends at once.
            me.server_host = QStringLiteral("127.0.0.1");
            me.server_port = QString::number(test::closed_port());
            me.lifecycle->shut_down();
            QTRY_VERIFY(me.quit_requested);
        } else {
            me.reset_table();
        }
        QVERIFY(!me.game_in_progress());
        // At once: well before any attempt to connect again could tell.
        QTRY_VERIFY_WITH_TIMEOUT(!other.game_in_progress(), how.startsWith(QLatin1String("give up")) ? 20000 : 2000);
        QVERIFY(told_game_lost(other));
        QCOMPARE(other.dialogs.shown.size(), 1);
        QVERIFY(!told_game_lost(me));
        QVERIFY(!other.link_waiting() && !me.link_waiting());
    }

    // A deliberate end while the link is down and cannot come back (the
    // caller's game port is gone, both peer ports are open) reaches the
    // other side on its peer port: it ends at once with today's texts and
    // stops trying.
    void an_end_while_the_link_is_down_goes_by_the_peer_port_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addRow("the caller gives up") << QStringLiteral("termina a");
        QTest::addRow("the answering side gives up") << QStringLiteral("termina b");
        QTest::addRow("the caller quits") << QStringLiteral("quit a");
    }
    void an_end_while_the_link_is_down_goes_by_the_peer_port()
    {
        QFETCH(QString, how);
        ResumingPair r;
        QVERIFY(r.pair.start_game(0));
        QTRY_VERIFY(r.a().table.enabled());
        Program &me = how.endsWith(QLatin1Char('a')) ? r.a() : r.b();
        Program &other = &me == &r.a() ? r.b() : r.a();
        r.proxy.stop_listening();
        r.proxy.cut();
        QTRY_VERIFY(waiting_for_link(r.a()) && waiting_for_link(r.b()));
        if (how.startsWith(QLatin1String("quit"))) {
            me.server_host = QStringLiteral("127.0.0.1");
            me.server_port = QString::number(test::closed_port());
            me.lifecycle->shut_down();
            QTRY_VERIFY(me.quit_requested);
        } else {
            me.reset_table(); // "&Termina", answered Yes
        }
        QVERIFY(!me.game_in_progress());
        // Well before the two minutes, and with no way back for the link.
        QTRY_VERIFY_WITH_TIMEOUT(!other.game_in_progress(), 3000);
        QVERIFY(told_game_lost(other));
        QCOMPARE(other.dialogs.shown.size(), 1);
        QVERIFY(!told_game_lost(me));
        QVERIFY(!other.link_waiting() && !other.game_link->resume());
        QTRY_COMPARE(me.game_link->end_notices(), 0);
    }

    // An end said on the peer port ends only the match it names: a stranger
    // who does not know the identity, or knows another, changes nothing.
    void a_peer_port_end_needs_the_match_identity()
    {
        ResumingPair r;
        QVERIFY(r.pair.start_game(0));
        QTRY_VERIFY(r.a().table.enabled());
        r.proxy.stop_listening();
        r.proxy.cut();
        QTRY_VERIFY(waiting_for_link(r.a()) && waiting_for_link(r.b()));
        const QString identity = r.identity();
        QString other_match = identity;
        other_match[0] = other_match[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
        const QString not_hex = identity.left(23) + QLatin1Char('g');
        for (const QString &text :
             {peer_end_message(other_match, EndReason::Ended), peer_end_message(not_hex, EndReason::Ended),
              build_message(kPeerMessageSize, QStringLiteral("termine"), {identity, QStringLiteral("9")})}) {
            test::RawPeer stranger(r.b().WS.local_port(0));
            QVERIFY(stranger.connected());
            stranger.send(text);
            QVERIFY(stranger.wait_closed()); // read and handled
        }
        QVERIFY(waiting_for_link(r.b()));
        QVERIFY(r.b().dialogs.shown.isEmpty());
        test::RawPeer right(r.b().WS.local_port(0));
        right.send(peer_end_message(identity, EndReason::Ended));
        QTRY_VERIFY(!r.b().game_in_progress());
        QVERIFY(told_game_lost(r.b()));
    }

    // Packets that vanish on the way give no close. The beats tell both
    // sides within seconds: both show the countdown, and once the path is
    // back the move that went into the silence reaches the other side and
    // the match goes on to its end, the hands agreeing.
    void a_silent_link_is_noticed_and_resumes()
    {
        ResumingPair r;
        test::BriscolaSide a(r.a()), b(r.b());
        test::BriscolaPlayers players(a, b, 0, 20261217);
        QVERIFY(r.pair.start_game(0));
        QTRY_VERIFY(a.my_move()); // A leads
        // Each side has heard the other beat.
        QTRY_VERIFY(r.proxy.passed.filter(QStringLiteral("> battito")).size() >= 1
                    && r.proxy.passed.filter(QStringLiteral("< battito")).size() >= 1);
        r.proxy.go_silent();
        emit r.a().table.card_pressed(a.cards_with(QStringLiteral("mia")).first(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(waiting_for_link(r.a()) && waiting_for_link(r.b()), 20000);
        QVERIFY(!b.my_move());
        QVERIFY(r.a().dialogs.shown.isEmpty() && r.b().dialogs.shown.isEmpty());
        r.proxy.restore();
        QTRY_VERIFY_WITH_TIMEOUT(!r.a().link_waiting() && !r.b().link_waiting(), 20000);
        QTRY_VERIFY(b.my_move()); // A's card came through
        players.start();
        QVERIFY2(test::play_matches(a, b, 1, players.presses), "nobody could move");
        players.stop();
        QVERIFY2(r.a().dialogs.shown.isEmpty(), qPrintable(test::messages_of(a)));
        QVERIFY2(r.b().dialogs.shown.isEmpty(), qPrintable(test::messages_of(b)));
        QVERIFY2(players.problems.isEmpty(), qPrintable(players.problems.join(QLatin1Char('\n'))));
        QCOMPARE(count_kind(r.proxy.passed, QStringLiteral("ripresa")), 1);
        QCOMPARE(count_kind(r.proxy.passed, QStringLiteral("termine")), 0);
        const QString seen = test::compare_hands(a, b);
        QVERIFY2(seen.isEmpty(), qPrintable(seen));
        QVERIFY(a.matches >= 1 && b.matches >= 1);
    }

    // Beats go only to a copy whose offer says it knows them: one of the
    // first resuming version would end the game on an unknown kind. A copy
    // that offered beats but never sends any is not taken for a dead link.
    void beats_only_to_copies_that_know_them_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("beats");
        QTest::addRow("first resuming version") << 1 << false;
        QTest::addRow("beating version") << kBeatVersion << true;
    }
    void beats_only_to_copies_that_know_them()
    {
        QFETCH(int, version);
        QFETCH(bool, beats);
        ManualClock clock;
        ProgramPair pair(ProgramPair::Options{false, 0, &clock});
        Program &bruno = pair.b();
        QTcpServer caller_game;
        QVERIFY(caller_game.listen(QHostAddress::LocalHost, 0));
        bruno.match.game_code = 0;
        bruno.opponent_name = QStringLiteral("Zeno");
        bruno.opponent_ip = QStringLiteral("127.0.0.1");
        bruno.opponent_offer_half = new_identity_half(*QRandomGenerator::system());
        bruno.opponent_offer_version = version;
        bruno.match_control->begin_match(0);
        QVERIFY(bruno.game_link->connect_to_caller(bruno.opponent_ip, QString::number(caller_game.serverPort())) > 0);
        bruno.hand_seed = QStringLiteral("45296");
        bruno.match_control->deal_hand(bruno.hand_seed);
        QTRY_VERIFY(caller_game.hasPendingConnections());
        std::unique_ptr<QTcpSocket> link(caller_game.nextPendingConnection());
        QTRY_VERIFY(link->bytesAvailable() >= kGameMessageSize);
        const std::optional<ResumeOffer> offer = start_offer(from_wire(link->read(kGameMessageSize)));
        QVERIFY(offer && offer->version == kResumeVersion);
        QVERIFY(bruno.game_link->resume());

        // Long past a beat and the silence limit, and nothing said from here.
        clock.advance_ms(3 * ResumeSession::kSilenceMs);
        const bool came = QTest::qWaitFor([&] { return link->bytesAvailable() >= kGameMessageSize; },
                                          4 * GameLink::kBeatTickMs);
        QCOMPARE(came, beats);
        if (beats)
            QVERIFY(is_beat(from_wire(link->read(kGameMessageSize))));
        QVERIFY(bruno.game_in_progress() && !bruno.link_waiting());
        QVERIFY(bruno.dialogs.shown.isEmpty());
    }

    // While the match waits: a connection with another match's identity is
    // dropped and the match waits on untouched; once the two minutes are
    // up the match ends as today and even the right resume is refused.
    void strangers_and_late_resumes_are_refused()
    {
        ManualClock clock;
        ResumingPair r(ProgramPair::Options{false, 0, &clock});
        QVERIFY(r.pair.start_game(0));
        QTRY_VERIFY(r.a().table.enabled());
        const QString identity = r.identity();
        QCOMPARE(identity.size(), kMatchIdentityDigits);
        r.proxy.stop_listening();
        r.proxy.cut();
        QTRY_VERIFY(waiting_for_link(r.a()) && waiting_for_link(r.b()));
        clock.advance_ms(30000);
        QTRY_COMPARE(r.a().panel_text(), kWaitText + QStringLiteral("1:30"));

        const HandPosition at{1, 0, 0, QStringLiteral("00000000")};
        QString stranger = identity;
        stranger[23] = stranger[23] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
        for (const QString &id : {stranger, identity.left(12) + identity.left(12)}) {
            QTcpSocket third;
            third.connectToHost(QHostAddress::LocalHost, quint16(r.a().TCPgame.local_port(0)));
            QVERIFY(third.waitForConnected(5000));
            third.write(to_wire(resume_message(id, at)));
            QTRY_VERIFY(third.state() == QAbstractSocket::UnconnectedState);
            QVERIFY(third.readAll().isEmpty());
        }
        QVERIFY(waiting_for_link(r.a()));
        QCOMPARE(r.a().panel_text(), kWaitText + QStringLiteral("1:30"));
        QVERIFY(r.a().dialogs.shown.isEmpty());

        clock.advance_ms(90000);
        QTRY_VERIFY(!r.a().game_in_progress() && !r.b().game_in_progress());
        QVERIFY(told_game_lost(r.a()) && told_game_lost(r.b()));
        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, quint16(r.a().TCPgame.local_port(0)));
        QVERIFY(late.waitForConnected(5000));
        late.write(to_wire(resume_message(identity, at)));
        QTRY_VERIFY(late.state() == QAbstractSocket::UnconnectedState);
        QVERIFY(!r.a().game_in_progress());
        QCOMPARE(r.a().dialogs.shown.size(), 1);
    }

    // The caller's old address is gone (its game link was reached through a
    // relay that stops): the answering side finds it in a fresh player list
    // and has it call back, and the match goes on to its end.
    void resume_to_a_changed_address()
    {
        test::DirectoryWorld w;
        QVERIFY(w.register_both());
        CuttingProxy old_address(quint16(w.a.TCPgame.local_port(0)));
        w.pair.offer_resume = true;
        w.pair.caller_game_port = old_address.port_text();
        test::BriscolaSide a(w.a), b(w.b);
        test::BriscolaPlayers players(a, b, 0, 20261216);
        int moves = 0;
        old_address.cut_after = [&](const QString &message) {
            if (test::kind_of_message(message) != QLatin1String("gioco") || ++moves != 7)
                return false;
            old_address.stop_listening();
            return true;
        };
        players.start();
        QVERIFY(w.pair.start_game(0));
        QVERIFY2(test::play_matches(a, b, 1, players.presses), "nobody could move");
        players.stop();
        QVERIFY2(w.a.dialogs.shown.isEmpty(), qPrintable(test::messages_of(a)));
        QVERIFY2(w.b.dialogs.shown.isEmpty(), qPrintable(test::messages_of(b)));
        QCOMPARE(old_address.cuts, 1);
        QCOMPARE(old_address.connections, 1);
        const QString seen = test::compare_hands(a, b);
        QVERIFY2(seen.isEmpty(), qPrintable(seen));
        QVERIFY(a.matches >= 1 && b.matches >= 1);
        // The game now runs on a link the caller made to the answering side.
        QVERIFY(w.a.game_in_progress() && w.a.TCPgame.is_connected(w.a.game_socket));
        QCOMPARE(w.a.TCPgame.remote_ip(w.a.game_socket), QStringLiteral("127.0.0.1"));
    }

    // A copy that does not offer resuming (a raw peer speaking today's exact
    // bytes) gets today's bytes, and a lost link ends the game at once.
    void raw_caller_sees_todays_bytes()
    {
        test::PeerProgram b(QStringLiteral("Bruno"));
        b.on_answer = [](AnswerDialog *d) { d->accept_proposal(); };
        QTcpServer caller_game;
        QVERIFY(caller_game.listen(QHostAddress::LocalHost, 0));
        test::PeerListener caller_peer;
        test::RawPeer proposer(b.port());
        proposer.send(test::proposal(QStringLiteral("0"), QStringLiteral("Zeno"), QStringLiteral("127.0.0.1"),
                                     caller_peer.port(), QString::number(caller_game.serverPort())));
        QTRY_VERIFY(caller_game.hasPendingConnections());
        std::unique_ptr<QTcpSocket> link(caller_game.nextPendingConnection());
        QTRY_VERIFY(link->bytesAvailable() >= kGameMessageSize);
        QCOMPARE(link->readAll(), to_wire(start_message(b.p->hand_seed, QStringLiteral("Bruno"))));
        QVERIFY(b.p->game_in_progress());
        QVERIFY(!b.p->game_link->resume());

        link->disconnectFromHost();
        QTRY_VERIFY(!b.p->game_in_progress());
        QVERIFY(told_game_lost(*b.p));
        QVERIFY(!b.p->link_waiting());
        // Nobody comes back, nothing more is said.
        QTest::qWait(1500);
        QVERIFY(!caller_game.hasPendingConnections());
        QVERIFY(caller_peer.messages.isEmpty());
    }

    void raw_answerer_sees_todays_bytes()
    {
        ProgramPair pair;
        Program &alice = pair.a();
        test::BriscolaSide side(alice);
        alice.match.game_code = 0;
        // Our proposal offered resuming; the answer does not.
        alice.note_proposal_at(QStringLiteral("127.0.0.1"), QStringLiteral("Zeno"), alice.clock.elapsed_ms(),
                               new_identity_half(*QRandomGenerator::system()));
        QTcpSocket link;
        link.connectToHost(QHostAddress::LocalHost, quint16(alice.TCPgame.local_port(0)));
        QVERIFY(link.waitForConnected(5000));
        link.write(to_wire(start_message(QStringLiteral("45296"), QStringLiteral("Zeno"))));
        QTRY_VERIFY(side.my_move());
        QVERIFY(!alice.game_link->resume());
        emit alice.table.card_pressed(side.cards_with(QStringLiteral("mia")).first(), 1);
        QTRY_VERIFY(link.bytesAvailable() >= kGameMessageSize);
        const QByteArray sent = link.readAll();
        QCOMPARE(sent.size(), kGameMessageSize);
        // Today's move: "gioco" and its fields, then blanks only.
        QStringList fields = from_wire(sent).split(QLatin1Char('\r'));
        QCOMPARE(fields.takeFirst(), QStringLiteral("gioco"));
        QCOMPARE(fields.takeLast().trimmed(), QString());
        QCOMPARE(sent, to_wire(game_message(fields)));

        link.disconnectFromHost();
        QTRY_VERIFY(!alice.game_in_progress());
        QVERIFY(told_game_lost(alice));
        QVERIFY(!alice.link_waiting());
    }
};

QTEST_MAIN(TestGameResume)
#include "tst_game_resume.moc"
