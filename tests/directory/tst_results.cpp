#include "directory_service.h"
#include "net/framing.h"

#include <QtTest>

using namespace qz::directory;

namespace {

const QString kAnna = QStringLiteral("1111111111"), kBruno = QStringLiteral("2222222222");
const QHostAddress kAnnaHome(QStringLiteral("93.40.1.2")), kBrunoHome(QStringLiteral("151.20.7.9"));
const QHostAddress kStranger(QStringLiteral("80.1.1.1"));

struct Fixture {
    MemoryPlayerStore store;
    DirectoryService service{DirectoryConfig{}, store};
    Fixture()
    {
        service.handle(Request{Verb::Connect, QStringLiteral("Anna"), kAnnaHome.toString(), 4000, kAnna,
                               QStringLiteral("10203")}, kAnnaHome, 0);
        service.handle(Request{Verb::Connect, QStringLiteral("Bruno"), kBrunoHome.toString(), 4001, kBruno,
                               QStringLiteral("00000")}, kBrunoHome, 0);
    }
    int games(const QString &serial, Family family = Family::Briscola)
    {
        const RatingEntry *e = service.ratings().find(serial, family);
        return e ? e->games : 0;
    }
};

// One report: who sends it, from where, and what it says.
struct Step {
    bool from_anna = true;       // the reporter's registration
    char from = 'h';             // 'h': the reporter's home, 's': a stranger's address
    int game = 0;
    quint32 key = 777;
    int winner = 1;              // from the reporter's side
    int mine = 2, theirs = 1;
    qint64 at = 1000;            // ms
};

Request report(const Step &s)
{
    Request r{Verb::Result, s.from_anna ? QStringLiteral("Anna") : QStringLiteral("Bruno"),
              (s.from_anna ? kAnnaHome : kBrunoHome).toString(), 4000, s.from_anna ? kAnna : kBruno,
              QStringLiteral("10203"), {}};
    r.result.game = s.game;
    r.result.opponent_name = s.from_anna ? QStringLiteral("Bruno") : QStringLiteral("Anna");
    r.result.opponent_address = (s.from_anna ? kBrunoHome : kAnnaHome).toString();
    r.result.match_key = s.key;
    r.result.winner = s.winner;
    r.result.my_total = s.mine;
    r.result.their_total = s.theirs;
    return r;
}

QStringList reply_fields(const QByteArray &reply)
{
    if (!reply.startsWith("quarzettoranking"))
        return {QStringLiteral("<no ranking reply>")};
    QString body = qz::from_wire(reply.mid(22));
    if (qz::lenient_number(qz::from_wire(reply.mid(16, 6))) != body.size())
        return {QStringLiteral("<wrong length>")};
    QStringList fields;
    for (QString f = qz::take_field(qz::kCR, body); !f.isEmpty(); f = qz::take_field(qz::kCR, body))
        fields << f;
    return fields;
}

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class TestResults : public QObject {
    Q_OBJECT
private slots:
    void agreement_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<int>("counted");  // games on each side's rating afterwards

        const Step anna{}, bruno{false, 'h', 0, 777, 2, 1, 2, 5000};
        QTest::newRow("both agree") << QList<Step>{anna, bruno} << 1;
        QTest::newRow("loser reports first") << QList<Step>{bruno, anna} << 1;
        QTest::newRow("one side alone") << QList<Step>{anna} << 0;
        QTest::newRow("one side alone, repeated") << QList<Step>{anna, anna, anna} << 0;
        Step both_won = bruno;
        both_won.winner = 1;
        QTest::newRow("both claim the win") << QList<Step>{anna, both_won} << 0;
        Step other_totals = bruno;
        other_totals.mine = 0;
        QTest::newRow("totals differ") << QList<Step>{anna, other_totals} << 0;
        Step other_game = bruno;
        other_game.game = 5;
        QTest::newRow("game differs") << QList<Step>{anna, other_game} << 0;
        Step other_match = bruno;
        other_match.key = 778;
        QTest::newRow("match key differs") << QList<Step>{anna, other_match} << 0;
        Step stranger = bruno;
        stranger.from = 's';
        QTest::newRow("second report from another address") << QList<Step>{anna, stranger} << 0;
        // Anna cannot speak for Bruno from her own address.
        Step forged = bruno;
        forged.from = 'a';
        QTest::newRow("reporter speaks for the opponent") << QList<Step>{anna, forged} << 0;
        Step late = bruno;
        late.at = anna.at + RatingBook::kAgreementWindowMs + 1;
        QTest::newRow("second report after ten minutes") << QList<Step>{anna, late} << 0;
        Step in_time = bruno;
        in_time.at = anna.at + RatingBook::kAgreementWindowMs;
        QTest::newRow("second report just in time") << QList<Step>{anna, in_time} << 1;
        // Repeating the first report does not stretch its window.
        Step repeat = anna;
        repeat.at = anna.at + 9 * 60 * 1000;
        QTest::newRow("repeat does not stretch the window") << QList<Step>{anna, repeat, late} << 0;
        QTest::newRow("replayed pair counts once") << QList<Step>{anna, bruno, anna, bruno, bruno, anna} << 1;
        Step second_match = anna, second_match_b = bruno;
        second_match.key = second_match_b.key = 9001;
        QTest::newRow("two matches count twice") << QList<Step>{anna, bruno, second_match, second_match_b} << 2;
        Step scopone = anna, scopone_b = bruno;
        scopone.game = scopone_b.game = 4;
        QTest::newRow("other family leaves briscola alone") << QList<Step>{scopone, scopone_b} << 0;
    }

    void agreement()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(int, counted);
        Fixture f;
        for (const Step &s : steps) {
            const QHostAddress from = s.from == 's' ? kStranger
                                      : s.from == 'a' ? kAnnaHome
                                      : s.from_anna ? kAnnaHome : kBrunoHome;
            const Outcome out = f.service.handle(report(s), from, s.at);
            QVERIFY(!out.note.isEmpty());
            QVERIFY(out.reply.startsWith("quarzettoranking"));
        }
        QCOMPARE(f.games(kAnna), counted);
        QCOMPARE(f.games(kBruno), counted);
        QCOMPARE(f.service.ratings().ranking(Family::Briscola).size(), size_t(counted ? 2 : 0));
    }

    void replies_tell_the_new_rating_and_its_change()
    {
        Fixture f;
        Step anna;
        anna.game = 1;
        QCOMPARE(reply_fields(f.service.handle(report(anna), kAnnaHome, 1000).reply),
                 QStringList{QStringLiteral("attesa")});
        Step bruno{false, 'h', 1, 777, 2, 1, 2, 2000};
        QCOMPARE(reply_fields(f.service.handle(report(bruno), kBrunoHome, 2000).reply),
                 (QStringList{QStringLiteral("contata"), QStringLiteral("1338"), QStringLiteral("-162")}));
        // The first reporter asks again and learns its own result; nothing moves.
        QCOMPARE(reply_fields(f.service.handle(report(anna), kAnnaHome, 3000).reply),
                 (QStringList{QStringLiteral("contata"), QStringLiteral("1662"), QStringLiteral("162")}));
        const auto &ranking = f.service.ratings().ranking(Family::Briscola);
        QCOMPARE(ranking.size(), size_t(2));
        QCOMPARE(ranking[0]->name, QStringLiteral("Anna"));
        QCOMPARE(ranking[0]->games, 1);
        QCOMPARE(ranking[0]->wins, 1);

        // A new name shows on the same rating.
        f.service.handle(Request{Verb::Connect, QStringLiteral("Annetta"), kAnnaHome.toString(), 4000, kAnna,
                                 QStringLiteral("10203")}, kAnnaHome, 4000);
        QCOMPARE(f.service.ratings().ranking(Family::Briscola)[0]->name, QStringLiteral("Annetta"));
    }

    void unregistered_or_unknown_opponent_changes_nothing()
    {
        Fixture f;
        Request r = report(Step{});
        r.result.opponent_address = QStringLiteral("1.2.3.4");  // nobody listed there
        QCOMPARE(reply_fields(f.service.handle(r, kAnnaHome, 1000).reply), QStringList{QStringLiteral("rifiutata")});
        r = report(Step{});
        r.serial = QStringLiteral("5555555555");  // not registered
        QCOMPARE(reply_fields(f.service.handle(r, kAnnaHome, 1000).reply), QStringList{QStringLiteral("rifiutata")});
        QCOMPARE(f.service.ratings().pending(), 0);
    }

    void waiting_reports_are_capped()
    {
        RatingBook book(2);
        for (int i = 0; i < 3; ++i) {
            MatchReport r;
            r.reporter = QString::number(1000000000 + i);
            r.opponent = QStringLiteral("9999999999");
            r.winner = 1;
            const ReportOutcome o = book.submit(r, 0, 0);
            QCOMPARE(o.status, i < 2 ? ReportOutcome::Status::Waiting : ReportOutcome::Status::Refused);
        }
        QCOMPARE(book.pending(), 2);
        // A waiting report is dropped after the window, making room.
        book.expire(RatingBook::kAgreementWindowMs + 5000);
        QCOMPARE(book.pending(), 0);
    }

    // Counted matches are remembered (for replays) up to a cap, all recent or not.
    void remembered_matches_are_capped()
    {
        RatingBook book(100, 10);
        for (int i = 0; i < 25; ++i) {
            MatchReport r;
            r.reporter = QStringLiteral("1111111111");
            r.opponent = QStringLiteral("2222222222");
            r.match_key = quint32(i);
            r.winner = 1;
            MatchReport s = r;
            std::swap(s.reporter, s.opponent);
            s.winner = 2;
            book.submit(r, i, 0);
            QCOMPARE(book.submit(s, i, 0).status, ReportOutcome::Status::Counted);
        }
        QVERIFY(book.remembered() <= 10);
        QCOMPARE(book.find(QStringLiteral("1111111111"), Family::Briscola)->games, 25);
    }

    void request_line_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("valid");
        const QByteArray head = "GET /accedi.cgi?risultato+Anna+93.40.1.2+4000+1111111111+10203+";
        QTest::newRow("whole") << head + "0+Bruno+151.20.7.9+777+1+2+1+0" << true;
        QTest::newRow("robot") << head + "6+Bruno+151.20.7.9+4294967295+2+30+45+1" << true;
        QTest::newRow("missing robot field") << head + "0+Bruno+151.20.7.9+777+1+2+1" << false;
        QTest::newRow("extra field") << head + "0+Bruno+151.20.7.9+777+1+2+1+0+x" << false;
        QTest::newRow("game out of range") << head + "7+Bruno+151.20.7.9+777+1+2+1+0" << false;
        QTest::newRow("bad opponent name") << head + "0+Br%3Cuno+151.20.7.9+777+1+2+1+0" << false;
        QTest::newRow("bad opponent address") << head + "0+Bruno+151.20.7+777+1+2+1+0" << false;
        QTest::newRow("match key too big") << head + "0+Bruno+151.20.7.9+4294967296+1+2+1+0" << false;
        QTest::newRow("winner 3") << head + "0+Bruno+151.20.7.9+777+3+2+1+0" << false;
        QTest::newRow("total too long") << head + "0+Bruno+151.20.7.9+777+1+12345+1+0" << false;
        QTest::newRow("negative total") << head + "0+Bruno+151.20.7.9+777+1+-2+1+0" << false;
        QTest::newRow("robot 2") << head + "0+Bruno+151.20.7.9+777+1+2+1+2" << false;
        // Other verbs keep their six fields.
        QTest::newRow("connect with match fields")
            << QByteArray("GET /accedi.cgi?connect+Anna+93.40.1.2+4000+1111111111+10203+0+Bruno+1.2.3.4+7+1+2+1+0")
            << false;
        QTest::newRow("unknown verb") << QByteArray("GET /accedi.cgi?classifica+Anna+93.40.1.2+4000+1111111111+10203")
                                      << false;
    }

    void request_line()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, valid);
        const std::optional<Request> r = parse_request_line(line);
        QCOMPARE(r.has_value(), valid);
        if (r && line.endsWith("+1"))
            QVERIFY(r->result.robot);
    }
};

QTEST_APPLESS_MAIN(TestResults)
#include "tst_results.moc"
