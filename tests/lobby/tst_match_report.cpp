/*
 * Tests how finished matches are reported to the directory and how its answer is shown. A scripted
 * local server checks the request line and the handling of each kind of answer to a single report.
 * Full directory setups then let programs play real matches: two programs, two programs behind one
 * address, and a program against the robot. Those cases wait on the directory's rating table and
 * on the programs' panel texts, and hand the server's log to failure messages.
 */
#include "directory_server.h"
#include "lobby/result_report.h"
#include "match/match_control.h"
#include "support/briscola_players.h"
#include "support/directory_world.h"
#include "support/robot_world.h"
#include "directory_request.h"
#include "net/framing.h"
#include "social/call_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace qz;
using namespace qz::test;

namespace {

// Answers every connection with `reply` (nothing: closes at once) after its line.
class ScriptedDirectory : public QObject {
public:
    // Listens on any free local port. Each connection waits for a whole line, records it in lines,
    // writes the next scripted reply and disconnects; once the replies run out, or the entry is
    // empty, nothing is written and the connection just closes.
    explicit ScriptedDirectory(QList<QByteArray> replies) : m_replies(std::move(replies))
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *s = m_server.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [this, s] {
                // readyRead may fire before the line is complete; the handler then returns and
                // waits for more.
                if (!s->canReadLine())
                    return;
                lines << s->readLine();
                // Replies are used in order, one per connection.
                const QByteArray reply = m_replies.isEmpty() ? QByteArray() : m_replies.takeFirst();
                s->write(reply);
                s->disconnectFromHost();
            });
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    // The request lines received, in arrival order.
    QList<QByteArray> lines;

private:
    QTcpServer m_server;
    QList<QByteArray> m_replies;
};

// Sender fields for a report to the local server on port; the loopback address serves both as the
// directory host and as the player's own address.
ReportSender sender_at(quint16 port)
{
    return ReportSender{QStringLiteral("127.0.0.1"), port, QStringLiteral("/"), QStringLiteral("Alice"),
                        QStringLiteral("127.0.0.1"), QStringLiteral("4000"), QStringLiteral("1234567891"),
                        QStringLiteral("21508"), false};
}

// The server's lines about match reports, kept for a failure's message.
std::shared_ptr<QStringList> logged(DirectoryWorld &w)
{
    // Shared with the sink, which outlives this function, so the test can read the lines later.
    auto lines = std::make_shared<QStringList>();
    auto config = w.server->config();
    // Full logging, applied through reload, so the lines about match reports reach the sink.
    config.log_level = qz::directory::LogLevel::Full;
    w.server->reload(config);
    w.server->set_log_sink([lines](const QString &line) {
        // Lines containing still or connect are dropped, so a failure message shows mostly report
        // traffic.
        if (!line.contains(QLatin1String("still ")) && !line.contains(QLatin1String("connect ")))
            *lines << line;
    });
    return lines;
}

const qz::directory::RatingEntry *rating_of(DirectoryWorld &w, const Program &p)
{
    // Null while the program has no rating entry for this game family.
    return w.server->service().ratings().find(p.serial, qz::directory::Family::Briscola);
}

} // namespace

class TestMatchReport : public QObject {
    Q_OBJECT
private slots:
    void request_line_carries_the_match()
    {
        MatchResult r{6, QStringLiteral("Bruno"), QStringLiteral("10.0.0.7"), 45296003, false, 52, 30};
        // The sender fields come first, then the match fields in order; false appears as 2, and a
        // 0 and the word motivo close the line.
        QCOMPARE(ResultReport::request_line(sender_at(80), r),
                 QStringLiteral("GET /accedi.cgi?risultato+Alice+127.0.0.1+4000+1234567891+21508"
                                "+6+Bruno+10.0.0.7+45296003+2+52+30+0+motivo\r\n"));
        // Both totals and the line stay within the directory's limits.
        r.my_total = 123456;
        // A total of 123456 is capped at 9999 in the line.
        QVERIFY(ResultReport::request_line(sender_at(80), r).contains(QStringLiteral("+9999+30+")));
        // The directory's own parser accepts the line once it is converted to wire bytes and its
        // trailing CR LF is removed.
        QVERIFY(qz::directory::parse_request_line(qz::to_wire(ResultReport::request_line(sender_at(80), r)).chopped(2)));
    }

    // Another directory closes without a word, or says something else: no
    // rating, no second try. Ours says "attesa" until the match counts.
    void replies_data()
    {
        QTest::addColumn<QList<QByteArray>>("replies");
        QTest::addColumn<int>("sent");
        QTest::addColumn<QString>("shown");
        // The connection closes with no answer: one request, and nothing shown.
        QTest::newRow("silent close") << QList<QByteArray>{} << 1 << QString();
        // A players reply is not a ranking reply, so nothing is shown.
        QTest::newRow("players reply") << QList<QByteArray>{"quarzettoplayers000002\r\r"} << 1 << QString();
        // A refusal with no reason line shows nothing.
        QTest::newRow("refused") << QList<QByteArray>{"quarzettoranking000010rifiutata\r"} << 1 << QString();
        // The 17-character body holds the word, the new rating and the change, shown with its
        // sign.
        QTest::newRow("counted") << QList<QByteArray>{"quarzettoranking000017contata\r1662\r162\r"} << 1
                                 << QStringLiteral(" Classifica Traversone: 1662 (+162)");
        // A negative change keeps its minus sign.
        QTest::newRow("lost points") << QList<QByteArray>{"quarzettoranking000018contata\r1338\r-162\r"} << 1
                                     << QStringLiteral(" Classifica Traversone: 1338 (-162)");
        // Numbers that do not parse show nothing.
        QTest::newRow("bad numbers") << QList<QByteArray>{"quarzettoranking000014contata\rxx\ryy\r"} << 1 << QString();
        // The announced body never arrives in full, so nothing is shown.
        QTest::newRow("overlong body") << QList<QByteArray>{"quarzettoranking999999contata\r"} << 1 << QString();
        // A fourth line marks the rating as provisional and is added to the text.
        QTest::newRow("provisional") << QList<QByteArray>{"quarzettoranking000029contata\r1662\r162\rprovvisoria\r"}
                                     << 1 << QStringLiteral(" Classifica Traversone: 1662 (+162), provvisoria");
        // Reasons known here map to refusal_text; the over-a-cap reason has a text of its own.
        QTest::newRow("refused, one address") << QList<QByteArray>{"quarzettoranking000020rifiutata\rindirizzo\r"} << 1
                                              << MatchReporter::refusal_text(QStringLiteral("indirizzo"));
        QTest::newRow("refused, too short") << QList<QByteArray>{"quarzettoranking000016rifiutata\rbreve\r"} << 1
                                            << MatchReporter::refusal_text(QStringLiteral("breve"));
        QTest::newRow("refused, over a cap") << QList<QByteArray>{"quarzettoranking000017rifiutata\rlimite\r"} << 1
                                             << QStringLiteral(" Partita non contata in classifica: raggiunto il "
                                                               "limite di partite per ora.");
        // A reason not known here shows nothing.
        QTest::newRow("refused for a reason unknown here")
            << QList<QByteArray>{"quarzettoranking000014rifiutata\rboh\r"} << 1 << QString();
    }
    void replies()
    {
        QFETCH(QList<QByteArray>, replies);
        QFETCH(int, sent);
        QFETCH(QString, shown);
        ScriptedDirectory directory(replies);
        QString text;
        // The first function supplies the sender for the report, and the second receives any text
        // to show.
        MatchReporter reporter([&] { return sender_at(directory.port()); }, [&](const QString &t) { text = t; });
        reporter.report(MatchResult{6, QStringLiteral("Bruno"), QStringLiteral("127.0.0.1"), 1, true, 30, 52});
        // Zero reports in flight means the answer has been handled or the connection has closed.
        QTRY_COMPARE(reporter.in_flight(), 0);
        // Every row expects exactly one request line, so no report is retried.
        QCOMPARE(directory.lines.size(), sent);
        QVERIFY(directory.lines.value(0).startsWith("GET /accedi.cgi?risultato+Alice+"));
        QCOMPARE(text, shown);
    }

    // Two programs meet in the directory and play whole matches: every match
    // counts once, for both, and the side that heard it last shows the rating.
    void whole_matches_count_once_for_both()
    {
        DirectoryWorld w;
        const auto log = logged(w);
        // Both programs register with the directory before the match starts.
        QVERIFY(w.register_both());
        BriscolaSide a(w.a), b(w.b);
        BriscolaPlayers players(a, b, 0);
        QSignalSpy decided_a(w.a.match_control.get(), &MatchControl::match_decided);
        QSignalSpy decided_b(w.b.match_control.get(), &MatchControl::match_decided);
        players.start();
        QVERIFY(w.pair.start_game(0));
        QVERIFY(play_matches(a, b, 2, players.presses));
        players.stop();
        w.a.reset_table();  // the third match breaks off: it counts for nobody
        // Both sides must have seen the same number of decided matches.
        QCOMPARE(decided_a.size(), decided_b.size());
        const int matches = int(decided_a.size());
        QVERIFY(matches >= 2);

        // Waits until the first program's rating counts every decided match, printing the server's
        // report log if it never does.
        QTRY_VERIFY2_WITH_TIMEOUT(rating_of(w, w.a) && rating_of(w, w.a)->games == matches,
                                  qPrintable(log->join(QLatin1Char('\n'))), 20000);
        const auto *ra = rating_of(w, w.a), *rb = rating_of(w, w.b);
        QVERIFY(rb);
        QCOMPARE(rb->games, matches);
        // Each match has exactly one winner, so the wins add up to the match count.
        QCOMPARE(ra->wins + rb->wins, matches);
        QCOMPARE(ra->name, QStringLiteral("Alice"));
        QVERIFY(!ra->robot && !rb->robot);
        // The rating must have moved off 1500.
        QVERIFY(ra->rating.rating != 1500.0);
        // No half-reported match is left pending in the directory.
        QCOMPARE(w.server->service().ratings().pending(), 0);
        // The second report of each match was answered with the new rating.
        QTRY_VERIFY_WITH_TIMEOUT(w.a.panel_text().startsWith(QStringLiteral(" Classifica Briscola: "))
                                     || w.b.panel_text().startsWith(QStringLiteral(" Classifica Briscola: ")),
                                 40000);
    }

    // Two programs behind one address play on, unrated, and both say so.
    void one_address_plays_unrated()
    {
        DirectoryWorld w;
        const auto log = logged(w);
        auto config = w.server->config();
        config.limits.exempt_loopback = false;  // loopback is one address like any other
        w.server->reload(config);
        QVERIFY(w.register_both());
        // Every status line each shows: play goes on after the match.
        QStringList shown[2];
        for (Program *p : {&w.a, &w.b})
            connect(p, &Program::labels_changed, this, [p, &shown, &w] { shown[p == &w.a ? 0 : 1] << p->panel_text(); });
        BriscolaSide a(w.a), b(w.b);
        BriscolaPlayers players(a, b, 0);
        QSignalSpy decided(w.a.match_control.get(), &MatchControl::match_decided);
        players.start();
        QVERIFY(w.pair.start_game(0));
        QVERIFY(play_matches(a, b, 1, players.presses));
        players.stop();
        QVERIFY(decided.size() >= 1);
        const QString unrated = MatchReporter::refusal_text(QStringLiteral("indirizzo"));
        // The refusal text for the address reason mentions the shared address.
        QVERIFY(unrated.contains(QStringLiteral("stesso indirizzo")));
        // The text may stand alone or beside the match's outcome.
        const auto said = [&](int i) { return shown[i].join(QLatin1Char('\n')).contains(unrated); };
        // Both programs must have shown it at some point, with the server's log as the failure
        // message.
        QTRY_VERIFY2_WITH_TIMEOUT(said(0) && said(1),
                                  qPrintable(log->join(QLatin1Char('\n'))), 20000);
        // Neither program got a rating entry, and no report is left pending.
        QVERIFY(!rating_of(w, w.a) && !rating_of(w, w.b));
        QCOMPARE(w.server->service().ratings().pending(), 0);
    }

    // The robot reports as well, and is marked as a robot.
    void the_robot_is_rated_and_marked()
    {
        RobotWorld rw;
        // Brings up the directory and the robot; only the result of start is checked.
        QVERIFY(rw.start());
        Program &a = rw.w.a;
        QVERIFY(DirectoryWorld::register_player(a));
        BriscolaSide side(a);
        BriscolaPlayers players(side, 0);
        QSignalSpy decided(a.match_control.get(), &MatchControl::match_decided);
        CallDialog call(a.call_parts());
        // Picks the first game in the list, then the player row labelled Robot.
        call.gamelist->setCurrentIndex(0);
        const int row = row_of(call, QStringLiteral("Robot"));
        QVERIFY(row >= 0);
        call.giocatori->setCurrentRow(row);
        // Play is pressed only once the dialog shows the robot as reachable.
        QTRY_COMPARE_WITH_TIMEOUT(call.controllo->text(), QStringLiteral("contattabile"), 10000);
        call.play->click();
        QTRY_VERIFY_WITH_TIMEOUT(a.game_in_progress(), 20000);
        players.start();
        // The wait also ends when the game is over, so a game that ends without a decision fails
        // at the next check instead of running out the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(decided.size() >= 1 || !a.game_in_progress(), 120000);
        players.stop();
        QVERIFY(decided.size() >= 1);
        auto &ratings = rw.w.server->service().ratings();
        // Two entries in the ranking mean both reports have been handled.
        QTRY_VERIFY_WITH_TIMEOUT(ratings.ranking(qz::directory::Family::Briscola).size() == 2, 20000);
        int robots = 0;
        // Exactly one of the two entries is marked as a robot.
        for (const auto *e : ratings.ranking(qz::directory::Family::Briscola))
            robots += e->robot ? 1 : 0;
        QCOMPARE(robots, 1);
        // The side that reported second was told its new rating: the robot
        // logs it as the program shows it, the word once.
        QTRY_VERIFY_WITH_TIMEOUT(!rw.log.filter(QStringLiteral("Classifica Briscola: ")).isEmpty()
                                     || a.panel_text().contains(QStringLiteral(" Classifica Briscola: ")),
                                 20000);
        // No log line may contain the word in lower case, checked case-sensitively, so rating
        // lines use only the capitalised form.
        for (const QString &line : rw.log)
            QVERIFY2(!line.contains(QStringLiteral("classifica"), Qt::CaseSensitive), qPrintable(line));
    }
};

QTEST_MAIN(TestMatchReport)
#include "tst_match_report.moc"
