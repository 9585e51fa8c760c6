/*
 * Checks how match results become ratings. A DirectoryService over a MemoryPlayerStore first takes
 * Connect registrations, then Result reports, and answers each with a reply starting
 * "quarzettoranking" whose fields reply_fields pulls out. Underneath, a RatingBook pairs two
 * agreeing reports into one counted match, refuses reports that break the game rules or caps,
 * remembers match keys against replays and holds waiting reports for an agreement window.
 * SqliteRatingStorage loads the book and records each counted match through the book's listener.
 * Service times are milliseconds passed to handle, while book_match drives a RatingBook directly
 * with a wall clock in seconds.
 */
#include "directory_service.h"
#include "net/framing.h"
#include "rating_storage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <sqlite3.h>

using namespace qz::directory;

namespace {

// Ten-digit serials, the form the request parser takes. They key both registrations and ratings.
const QString kAnna = QStringLiteral("1111111111"), kBruno = QStringLiteral("2222222222");
const QHostAddress kAnnaHome(QStringLiteral("93.40.1.2")), kBrunoHome(QStringLiteral("151.20.7.9"));
// kStranger belongs to no registered player and stands for reports sent from elsewhere.
const QHostAddress kStranger(QStringLiteral("80.1.1.1"));
// Reports come this long after both registered: longer than a match takes.
constexpr qint64 kPlayedFrom = 300'000;

// Reports here come minutes after registering, with no keep-alive between.
DirectoryConfig patient()
{
    DirectoryConfig c;
    // One hour in milliseconds, well past kPlayedFrom plus the ten-minute agreement window, so
    // registrations made at time 0 still stand when the reports arrive.
    c.player_timeout_ms = 3'600'000;
    return c;
}

// Registers Anna and Bruno at time 0 from their homes, on game ports 4000 and 4001, before any
// report is sent.
struct Fixture {
    MemoryPlayerStore store;
    DirectoryService service{patient(), store};
    Fixture()
    {
        service.handle(Request{Verb::Connect, QStringLiteral("Anna"), kAnnaHome.toString(), 4000, kAnna,
                               QStringLiteral("10203")}, kAnnaHome, 0);
        service.handle(Request{Verb::Connect, QStringLiteral("Bruno"), kBrunoHome.toString(), 4001, kBruno,
                               QStringLiteral("00000")}, kBrunoHome, 0);
    }
    // Games counted on a serial's rating in one family. It returns 0 when the book has no entry
    // yet, which stays so until a match counts.
    int games(const QString &serial, Family family = Family::Briscola)
    {
        const RatingEntry *e = service.ratings().find(serial, family);
        return e ? e->games : 0;
    }
};

// One report: who sends it, from where, and what it says.
struct Step {
    bool from_anna = true;       // the reporter's registration
    // Besides 'h' and 's', agreement() also reads 'a', meaning Anna's home whoever reports.
    char from = 'h';             // 'h': the reporter's home, 's': a stranger's address
    // Game number. 0 and 1 fall in the Briscola family and 4 and 5 do not, as the tests below
    // show.
    int game = 0;
    // Match key. Both reports of one match must carry the same one.
    quint32 key = 777;
    // 1 names the reporter and 2 the opponent, so Bruno's agreeing step says 2.
    int winner = 1;              // from the reporter's side
    // Totals from the reporter's side: Anna's 3 to 1 is Bruno's 1 to 3.
    int mine = 3, theirs = 1;
    // Added to kPlayedFrom before reaching the service.
    qint64 at = 1000;            // ms
};

// Builds a Result request from a Step, taking the reporter's name, announced address and serial
// from from_anna. The opponent is named only by name and announced address, so the service has to
// find who is listed there. reasons is not set here, and the refusals built from it come back with
// one field.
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
    // Anything that is not a ranking reply becomes one marker field, so a failing QCOMPARE shows
    // what went wrong.
    if (!reply.startsWith("quarzettoranking"))
        return {QStringLiteral("<no ranking reply>")};
    // The reply is "quarzettoranking" (16 bytes), then a six-byte length at bytes 16 to 21, then
    // the body from byte 22.
    QString body = qz::from_wire(reply.mid(22));
    // The length field must equal the body's size in characters, read as a number by
    // lenient_number.
    if (qz::lenient_number(qz::from_wire(reply.mid(16, 6))) != body.size())
        return {QStringLiteral("<wrong length>")};
    QStringList fields;
    // Fields end at CR. The loop stops at the first empty field, so an empty field would end the
    // list early.
    for (QString f = qz::take_field(qz::kCR, body); !f.isEmpty(); f = qz::take_field(qz::kCR, body))
        fields << f;
    return fields;
}

// Players registered where the test says, at the time it says.
struct Lobby {
    MemoryPlayerStore store;
    DirectoryService service{patient(), store};

    // Registers serial under name, coming from address from at time at. It records the source, the
    // name and the announced address for report() to reuse.
    void join(const QString &name, const QString &serial, const QString &from, qint64 at)
    {
        const QHostAddress source(from);
        // Announced as the address other players reach: a public IPv4 one.
        const QString announced = source.protocol() == QAbstractSocket::IPv4Protocol
                                      ? from
                                      : QStringLiteral("151.30.%1.%2").arg(serial.right(2).toInt()).arg(serial.left(1));
        const Outcome out = service.handle(
            Request{Verb::Connect, name, announced, 4000, serial, QStringLiteral("10203")}, source, at);
        // join fails the test unless the note is one of the two registration notes.
        QVERIFY2(out.note == QLatin1String("registrato") || out.note == QLatin1String("aggiornato"), qPrintable(out.note));
        sources.insert(serial, from);
        names.insert(serial, name);
        announced_of.insert(serial, announced);
    }

    // One side's report, as a current copy sends it (asking for the reasons)
    // or as an older one does.
    Outcome report(const QString &by, const QString &against, int game, quint32 key, int winner, int mine,
                   int theirs, qint64 at, bool reasons = true)
    {
        // The reporter is named by its recorded name and announced address, but the request is
        // handled from its real source. The "one IPv6 home" row of rules is refused for its
        // address even though the two announced addresses differ, so the sources are what gets
        // compared.
        Request r{Verb::Result, names.value(by), announced_of.value(by), 4000, by, QStringLiteral("10203"), {}};
        r.result.game = game;
        r.result.opponent_name = names.value(against);
        r.result.opponent_address = announced_of.value(against);
        r.result.match_key = key;
        r.result.winner = winner;
        r.result.my_total = mine;
        r.result.their_total = theirs;
        r.result.reasons = reasons;
        return service.handle(r, QHostAddress(sources.value(by)), at);
    }

    // A briscola match as both sides report it, `winner` taking it 3 to 1;
    // what the second reporter is told.
    QStringList match(const QString &winner, const QString &loser, quint32 key, qint64 at)
    {
        // The winner reports first. The loser reports 50 ms later with winner 2 and the totals
        // swapped, which completes the pair, and only the loser's reply is returned.
        report(winner, loser, 0, key, 1, 3, 1, at);
        return reply_fields(report(loser, winner, 0, key, 2, 1, 3, at + 50).reply);
    }

    int games(const QString &serial)
    {
        const RatingEntry *e = service.ratings().find(serial, Family::Briscola);
        return e ? e->games : 0;
    }

    // The public table of the web page's JSON, and the one listed apart.
    QStringList listed(const char *table)
    {
        // web_answer's result is dereferenced directly. The JSON body starts after the blank line,
        // 4 bytes past the start of CR LF CR LF.
        const QByteArray reply = *service.web_answer("GET /api/classifiche HTTP/1.0");
        const QJsonObject doc = QJsonDocument::fromJson(reply.mid(reply.indexOf("\r\n\r\n") + 4)).object();
        QStringList out;
        // Each table holds one array per family. Only the briscola rows' nome values are returned,
        // in the page's order.
        for (const QJsonValue &row : doc[QLatin1String(table)][QStringLiteral("briscola")].toArray())
            out << row[QStringLiteral("nome")].toString();
        return out;
    }

    // All keyed by serial and filled by join.
    QHash<QString, QString> sources, names, announced_of;
};

const QStringList kCounted{QStringLiteral("contata")};

// Both reports of a match straight to a book: the second one's outcome.
ReportOutcome book_match(RatingBook &book, const QString &a, const QString &b, quint32 key, qint64 wall,
                         const QString &place_a = QStringLiteral("pa"), const QString &place_b = QStringLiteral("pb"),
                         int game = 0)
{
    // Builds a's report, then its mirror from b with reporter and opponent, their places and their
    // totals swapped, and winner 2. Both are submitted with wall seconds wall and a millisecond
    // time of wall * 1000, the second one 10 ms later.
    MatchReport r;
    r.game = game;
    r.reporter = a;
    r.opponent = b;
    r.match_key = key;
    r.winner = 1;
    r.my_total = 3;
    r.their_total = 1;
    r.reporter_place = place_a;
    r.opponent_place = place_b;
    MatchReport s = r;
    std::swap(s.reporter, s.opponent);
    std::swap(s.reporter_place, s.opponent_place);
    std::swap(s.my_total, s.their_total);
    s.winner = 2;
    book.submit(r, wall * 1000, wall);
    // Only the second submit can complete the pair, so its outcome is returned.
    return book.submit(s, wall * 1000 + 10, wall);
}

} // namespace

// Lets QList<Step> serve as a QTest data column.
Q_DECLARE_METATYPE(QList<Step>)

class TestResults : public QObject {
    Q_OBJECT
private slots:
    void agreement_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<int>("counted");  // games on each side's rating afterwards

        // Bruno's matching report: from his home, same game and key, Anna named winner from his
        // side, totals 1 to 3, 4 s after Anna's.
        const Step anna{}, bruno{false, 'h', 0, 777, 2, 1, 3, 5000};
        QTest::newRow("both agree") << QList<Step>{anna, bruno} << 1;
        QTest::newRow("loser reports first") << QList<Step>{bruno, anna} << 1;
        // A report with no partner waits and never counts, however often it is repeated.
        QTest::newRow("one side alone") << QList<Step>{anna} << 0;
        QTest::newRow("one side alone, repeated") << QList<Step>{anna, anna, anna} << 0;
        Step both_won = bruno;
        both_won.winner = 1;
        // Each of these rows breaks agreement in one field: winner, totals, game, key or sending
        // address. None of them counts.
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
        // 'a' sends Bruno's report from Anna's home.
        forged.from = 'a';
        QTest::newRow("reporter speaks for the opponent") << QList<Step>{anna, forged} << 0;
        Step late = bruno;
        // The window is inclusive. A report exactly kAgreementWindowMs after the first still
        // counts, and one millisecond later does not.
        late.at = anna.at + RatingBook::kAgreementWindowMs + 1;
        QTest::newRow("second report after ten minutes") << QList<Step>{anna, late} << 0;
        Step in_time = bruno;
        in_time.at = anna.at + RatingBook::kAgreementWindowMs;
        QTest::newRow("second report just in time") << QList<Step>{anna, in_time} << 1;
        // Repeating the first report does not stretch its window.
        Step repeat = anna;
        // The repeat comes inside the window, yet late is still measured from Anna's first report,
        // so it misses.
        repeat.at = anna.at + 9 * 60 * 1000;
        QTest::newRow("repeat does not stretch the window") << QList<Step>{anna, repeat, late} << 0;
        // Repeats after the pair counted change nothing, because the key has already counted.
        QTest::newRow("replayed pair counts once") << QList<Step>{anna, bruno, anna, bruno, bruno, anna} << 1;
        Step second_match = anna, second_match_b = bruno;
        // A new key, 9001, is a new match, so both ratings show 2 games.
        second_match.key = second_match_b.key = 9001;
        QTest::newRow("two matches count twice") << QList<Step>{anna, bruno, second_match, second_match_b} << 2;
        Step scopone = anna, scopone_b = bruno;
        scopone.game = scopone_b.game = 4;
        // Game 4 counts in another family, so Briscola keeps no games and an empty ranking.
        QTest::newRow("other family leaves briscola alone") << QList<Step>{scopone, scopone_b} << 0;
    }

    void agreement()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(int, counted);
        Fixture f;
        for (const Step &s : steps) {
            // 's' and 'a' override the sender; otherwise the report comes from the reporter's
            // home.
            const QHostAddress from = s.from == 's' ? kStranger
                                      : s.from == 'a' ? kAnnaHome
                                      : s.from_anna ? kAnnaHome : kBrunoHome;
            const Outcome out = f.service.handle(report(s), from, kPlayedFrom + s.at);
            QVERIFY(!out.note.isEmpty());
            // Every report gets a ranking reply and a note, whether it waits, counts or is
            // refused.
            QVERIFY(out.reply.startsWith("quarzettoranking"));
        }
        QCOMPARE(f.games(kAnna), counted);
        QCOMPARE(f.games(kBruno), counted);
        // Both players enter the Briscola ranking once any match counts, and neither does
        // otherwise.
        QCOMPARE(f.service.ratings().ranking(Family::Briscola).size(), size_t(counted ? 2 : 0));
    }

    void replies_tell_the_new_rating_and_its_change()
    {
        Fixture f;
        Step anna;
        // Game 1 is in the Briscola family, so the ranking checked below is Briscola's.
        anna.game = 1;
        // With only one side in, the reply is the single field attesa.
        QCOMPARE(reply_fields(f.service.handle(report(anna), kAnnaHome, kPlayedFrom + 1000).reply),
                 QStringList{QStringLiteral("attesa")});
        Step bruno{false, 'h', 1, 777, 2, 1, 3, 2000};
        // Bruno's counted reply gives his new rating and its change. Both started from the same
        // rating, since 1338 + 162 = 1662 - 162 = 1500, and the first reporter later gets the
        // mirror figures.
        QCOMPARE(reply_fields(f.service.handle(report(bruno), kBrunoHome, kPlayedFrom + 2000).reply),
                 (QStringList{QStringLiteral("contata"), QStringLiteral("1338"), QStringLiteral("-162")}));
        // The first reporter asks again and learns its own result; nothing moves.
        QCOMPARE(reply_fields(f.service.handle(report(anna), kAnnaHome, kPlayedFrom + 3000).reply),
                 (QStringList{QStringLiteral("contata"), QStringLiteral("1662"), QStringLiteral("162")}));
        // Anna leads with one game and one win, so the repeat at +3000 added nothing.
        const auto &ranking = f.service.ratings().ranking(Family::Briscola);
        QCOMPARE(ranking.size(), size_t(2));
        QCOMPARE(ranking[0]->name, QStringLiteral("Anna"));
        QCOMPARE(ranking[0]->games, 1);
        QCOMPARE(ranking[0]->wins, 1);

        // A new name shows on the same rating.
        f.service.handle(Request{Verb::Connect, QStringLiteral("Annetta"), kAnnaHome.toString(), 4000, kAnna,
                                 QStringLiteral("10203")}, kAnnaHome, kPlayedFrom + 4000);
        // The ranking takes its name from the latest Connect for the serial.
        QCOMPARE(f.service.ratings().ranking(Family::Briscola)[0]->name, QStringLiteral("Annetta"));
    }

    void unregistered_or_unknown_opponent_changes_nothing()
    {
        Fixture f;
        Request r = report(Step{});
        r.result.opponent_address = QStringLiteral("1.2.3.4");  // nobody listed there
        // Only the refusal field comes back, with no reason, since the request does not ask for
        // reasons.
        QCOMPARE(reply_fields(f.service.handle(r, kAnnaHome, 1000).reply), QStringList{QStringLiteral("rifiutata")});
        r = report(Step{});
        r.serial = QStringLiteral("5555555555");  // not registered
        QCOMPARE(reply_fields(f.service.handle(r, kAnnaHome, 1000).reply), QStringList{QStringLiteral("rifiutata")});
        // Neither refused report is left waiting.
        QCOMPARE(f.service.ratings().pending(), 0);
    }

    // What a single report is judged by, before any pairing: the match rule
    // of the game, two places, both listed long enough to have played it.
    void rules_data()
    {
        // Both players join at time 0 from the given addresses, and Anna reports after_secs later.
        QTest::addColumn<QString>("anna_from");
        QTest::addColumn<QString>("bruno_from");
        QTest::addColumn<int>("game");
        QTest::addColumn<int>("winner");  // Anna's word
        QTest::addColumn<int>("mine");
        QTest::addColumn<int>("theirs");
        QTest::addColumn<int>("after_secs");  // since both registered
        QTest::addColumn<bool>("reasons");
        QTest::addColumn<QStringList>("told");  // Anna's reply

        const QString anna = kAnnaHome.toString(), bruno = kBrunoHome.toString();
        const QStringList waiting{QStringLiteral("attesa")};
        const auto refused = [](const char *why) { return QStringList{QStringLiteral("rifiutata"), QLatin1String(why)}; };
        // Anna and Bruno at different homes, a briscola won 3 to 1 after five minutes: it waits
        // for Bruno.
        QTest::newRow("fair briscola") << anna << bruno << 0 << 1 << 3 << 1 << 300 << true << waiting;
        // Both players at one address are refused, and only a copy that asks is told why.
        QTest::newRow("one address") << anna << anna << 0 << 1 << 3 << 1 << 300 << true << refused("indirizzo");
        QTest::newRow("one address, older copy") << anna << anna << 0 << 1 << 3 << 1 << 300 << false
                                                 << QStringList{QStringLiteral("rifiutata")};
        // These two IPv6 sources share their first four groups (64 bits) and are refused as one
        // address. The next pair, differing in the fourth group, counts as two places.
        QTest::newRow("one IPv6 home") << "2001:db8:1:2::10" << "2001:db8:1:2:abcd::7" << 0 << 1 << 3 << 1 << 300
                                       << true << refused("indirizzo");
        QTest::newRow("two IPv6 homes") << "2001:db8:1:2::10" << "2001:db8:1:3::10" << 0 << 1 << 3 << 1 << 300
                                        << true << waiting;
        // A briscola reported 29 s after registering is too short, while game 1 at 30 s passes.
        // Tressette at 39 s is too short, and scopa at 10 s is not.
        QTest::newRow("briscola too soon") << anna << bruno << 0 << 1 << 3 << 1 << 29 << true << refused("breve");
        QTest::newRow("briscola just long enough") << anna << bruno << 1 << 2 << 2 << 3 << 30 << true << waiting;
        QTest::newRow("tressette too soon") << anna << bruno << 5 << 1 << 44 << 22 << 39 << true << refused("breve");
        QTest::newRow("scopa soon, long enough") << anna << bruno << 2 << 1 << 11 << 0 << 10 << true << waiting;
        // Briscola passes with the winner at 3 and the loser below. 70 to 50, 3 to 3, 2 to 1 and
        // winner 0 are all refused.
        QTest::newRow("briscola card points") << anna << bruno << 0 << 1 << 70 << 50 << 300 << true
                                              << refused("punteggio");
        QTest::newRow("briscola loser at three") << anna << bruno << 0 << 2 << 3 << 3 << 300 << true
                                                 << refused("punteggio");
        QTest::newRow("briscola winner short") << anna << bruno << 0 << 1 << 2 << 1 << 300 << true
                                               << refused("punteggio");
        QTest::newRow("nobody won") << anna << bruno << 0 << 0 << 3 << 1 << 300 << true << refused("punteggio");
        // Scopa rows pass at 11 to 0 and 12 to 9 and fail at 10 to 4. Scopone at 20 to 4 is also
        // under its target.
        QTest::newRow("scopa under the target") << anna << bruno << 2 << 1 << 10 << 4 << 300 << true
                                                << refused("punteggio");
        QTest::newRow("scopa") << anna << bruno << 3 << 1 << 12 << 9 << 300 << true << waiting;
        QTest::newRow("scopone under the target") << anna << bruno << 4 << 1 << 20 << 4 << 300 << true
                                                  << refused("punteggio");
        // In this scopa row the winner must not have fewer points than the loser.
        QTest::newRow("winner has fewer points") << anna << bruno << 2 << 1 << 9 << 12 << 300 << true
                                                 << refused("punteggio");
        // Tressette totals move in elevens: 44 to 22 passes and 41 to 20 does not.
        QTest::newRow("tressette not by elevens") << anna << bruno << 5 << 1 << 41 << 20 << 300 << true
                                                  << refused("punteggio");
        QTest::newRow("tressette") << anna << bruno << 5 << 1 << 44 << 22 << 300 << true << waiting;
        // In traversone the winner has fewer points: 22 to 44 passes and 44 to 22 is refused.
        QTest::newRow("traversone winner above") << anna << bruno << 6 << 1 << 44 << 22 << 300 << true
                                                 << refused("punteggio");
        QTest::newRow("traversone") << anna << bruno << 6 << 1 << 22 << 44 << 300 << true << waiting;
    }
    void rules()
    {
        QFETCH(QString, anna_from);
        QFETCH(QString, bruno_from);
        QFETCH(int, game);
        QFETCH(int, winner);
        QFETCH(int, mine);
        QFETCH(int, theirs);
        QFETCH(int, after_secs);
        QFETCH(bool, reasons);
        QFETCH(QStringList, told);
        Lobby l;
        l.join(QStringLiteral("Anna"), kAnna, anna_from, 0);
        l.join(QStringLiteral("Bruno"), kBruno, bruno_from, 0);
        // Seconds become milliseconds, since the registrations were at 0.
        const qint64 at = after_secs * 1000ll;
        const Outcome first = l.report(kAnna, kBruno, game, 777, winner, mine, theirs, at, reasons);
        QCOMPARE(reply_fields(first.reply), told);
        // Bruno's agreeing report: counts only where Anna's could have.
        const Outcome second = l.report(kBruno, kAnna, game, 777, winner == 0 ? 0 : 3 - winner, theirs, mine, at + 10,
                                        reasons);
        // Bruno's mirror report swaps winner 1 and 2, keeps 0, and swaps the totals. It counts
        // only if Anna's report waited; otherwise it is refused too.
        QCOMPARE(reply_fields(second.reply).value(0),
                 told.value(0) == QLatin1String("attesa") ? QStringLiteral("contata") : QStringLiteral("rifiutata"));
        // When refused, Bruno is told the same reason as Anna, or none for an older copy. When
        // counted, his second field is his new rating, which cannot equal the empty slice of
        // Anna's one-field reply.
        QCOMPARE(reply_fields(second.reply).mid(1, 1) == told.mid(1, 1), told.value(0) != QLatin1String("attesa"));
    }

    // Two names farming results with a script: from one address nothing
    // counts; from two, no more than a pair may count in a day. No game
    // was played, yet the totals fit and each key is new.
    void made_up_results_do_not_top_the_ranking_data()
    {
        QTest::addColumn<QString>("second_address");
        QTest::addColumn<int>("counted");
        QTest::addColumn<QString>("refusal");
        // From one address each match is refused for the address. From two addresses the first 3
        // count and the rest hit a cap.
        QTest::newRow("one address") << kAnnaHome.toString() << 0 << QStringLiteral("indirizzo");
        QTest::newRow("two addresses") << kBrunoHome.toString() << 3 << QStringLiteral("limite");
    }
    void made_up_results_do_not_top_the_ranking()
    {
        QFETCH(QString, second_address);
        QFETCH(int, counted);
        QFETCH(QString, refusal);
        Lobby l;
        l.join(QStringLiteral("Anna"), kAnna, kAnnaHome.toString(), 0);
        l.join(QStringLiteral("Bruno"), kBruno, second_address, 0);
        // 30 results in three seconds, all won by Anna; registered five minutes before.
        int told_counted = 0;
        QStringList last;
        for (int i = 0; i < 30; ++i) {
            // Keys run from 1000 to 1029, 100 ms apart, and the second reporter's reply of each
            // match is kept.
            last = l.match(kAnna, kBruno, quint32(1000 + i), kPlayedFrom + i * 100);
            told_counted += last.value(0) == QLatin1String("contata") ? 1 : 0;
        }
        QCOMPARE(told_counted, counted);
        QCOMPARE(l.games(kAnna), counted);
        // The last match was refused for the row's reason.
        QCOMPARE(last, (QStringList{QStringLiteral("rifiutata"), refusal}));
        // The first reporter of a refused match asking again hears the same.
        QCOMPARE(reply_fields(l.report(kAnna, kBruno, 0, 1029, 1, 3, 1, kPlayedFrom + 5000).reply), last);
        // Whatever counted is provisional: nobody is on the public table.
        QCOMPARE(l.listed("classifiche"), QStringList{});
        // Counted ratings appear only in the provisional table: both names, or none.
        QCOMPARE(l.listed("provvisorie").size(), qsizetype(counted ? 2 : 0));
        // Every match brought its second report, so nothing waits.
        QCOMPARE(l.service.ratings().pending(), 0);
    }

    // The caps and the keys seen, as the book applies them with its wall clock.
    void caps_data()
    {
        // Each match: the opponent of 1111111111 (a digit), its key, and
        // seconds after the first; what the second reporter heard in order:
        // C counted, L over a cap, R a key seen before.
        QTest::addColumn<QString>("opponents");
        // Keys as given for each match; equal keys meet in the replay check.
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QList<int>>("secs");
        QTest::addColumn<QString>("heard");
        // Three matches a pair count within a day. The fourth, 30 minutes in, is over the cap, and
        // a fifth a day after the first counts again.
        QTest::newRow("three a day per pair") << "22222" << QList<int>{1, 2, 3, 4, 5}
                                              << QList<int>{0, 600, 1200, 1800, 86400} << "CCCLC";
        // The pair cap does not stop Anna against another opponent.
        QTest::newRow("other pairs go on") << "22223" << QList<int>{1, 2, 3, 4, 5} << QList<int>{0, 1, 2, 3, 4}
                                           << "CCCLC";
        // A key already counted is refused as a replay against a new opponent, even a day later.
        QTest::newRow("a key seen with another opponent") << "23" << QList<int>{7, 7} << QList<int>{0, 900} << "CR";
        QTest::newRow("a key seen, a day later") << "23" << QList<int>{7, 7} << QList<int>{0, 86400} << "CR";
        // With the hourly cap at 4, a fifth opponent within seconds is over it. One hour after the
        // first, a match counts again.
        QTest::newRow("per player an hour") << "234567" << QList<int>{1, 2, 3, 4, 5, 6}
                                            << QList<int>{0, 1, 2, 3, 4, 3600} << "CCCCLC";
    }
    void caps()
    {
        QFETCH(QString, opponents);
        QFETCH(QList<int>, keys);
        QFETCH(QList<int>, secs);
        QFETCH(QString, heard);
        RatingBook book;
        RatingRules rules;
        // Only the Briscola hourly cap is set, and every other rule keeps its RatingRules default.
        rules.player_per_hour[int(Family::Briscola)] = 4;
        book.set_rules(rules);
        QString got;
        // A fixed wall time in seconds, so the row's offsets alone decide the caps.
        const qint64 start = 1'800'000'000;
        for (int i = 0; i < opponents.size(); ++i) {
            // The opponent's serial is its digit ten times and its place is p plus the digit, so
            // each opponent has its own place.
            const QString them = QString(10, opponents[i]);
            const ReportOutcome o = book_match(book, kAnna, them, quint32(keys[i]), start + secs[i],
                                               QStringLiteral("pa"), QStringLiteral("p") + opponents[i]);
            // Any outcome that is neither counted, over a cap nor a replay shows as ?, which fails
            // the compare.
            got += o.status == ReportOutcome::Status::Counted ? 'C'
                   : o.refusal == Refusal::OverCap           ? 'L'
                   : o.refusal == Refusal::Replayed          ? 'R'
                                                             : '?';
        }
        QCOMPARE(got, heard);
    }

    // Nobody plays two games at once: each family has its own hourly cap.
    void hourly_caps_are_per_family()
    {
        RatingBook book;
        RatingRules rules;
        // Two Briscola matches an hour per player.
        rules.player_per_hour[int(Family::Briscola)] = 2;
        book.set_rules(rules);
        const qint64 start = 1'800'000'000;
        // rival(i) is ten copies of the digit 2 + i: 2222222222, 3333333333 and so on.
        const auto rival = [](int i) { return QString(10, QChar(u'2' + i)); };
        QCOMPARE(book_match(book, kAnna, rival(0), 1, start).status, ReportOutcome::Status::Counted);
        QCOMPARE(book_match(book, kAnna, rival(1), 2, start + 60).status, ReportOutcome::Status::Counted);
        // The third briscola inside the hour is over the cap.
        QCOMPARE(book_match(book, kAnna, rival(2), 3, start + 120).refusal, Refusal::OverCap);
        // Briscola scoperta is Briscola; Tressette is not.
        QCOMPARE(book_match(book, kAnna, rival(3), 4, start + 180, QStringLiteral("pa"), QStringLiteral("p3"), 1).refusal,
                 Refusal::OverCap);
        // Game 5 is outside the Briscola family, so its own cap is untouched and it counts.
        QCOMPARE(book_match(book, kAnna, rival(4), 5, start + 240, QStringLiteral("pa"), QStringLiteral("p4"), 5).status,
                 ReportOutcome::Status::Counted);
    }

    // The caps and the keys seen outlive a restart with the SQLite file.
    void caps_survive_a_restart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("classifiche.sqlite"));
        // The real clock, so the saved matches lie within seconds of it when reloaded.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        RatingRules rules;
        {
            // The first book and its storage live only in this block. The second pair below reads
            // the same file.
            SqliteRatingStorage storage(path);
            RatingBook book;
            book.set_rules(rules);
            QString error;
            // Loading must succeed even though the file is new.
            QVERIFY2(storage.load(book, error), qPrintable(error));
            // Each counted match is handed to storage.record with the changed entries. storage was
            // built before book, so it outlives the book and the reference the listener holds.
            book.set_listener([&](const std::vector<RatingEntry> &e, const CountedMatch &m) { storage.record(e, m); });
            // Three matches with Bruno, keys 50 to 52, one second apart, fill the pair's daily
            // cap.
            for (int i = 0; i < 3; ++i)
                QCOMPARE(book_match(book, kAnna, kBruno, quint32(50 + i), now + i).status,
                         ReportOutcome::Status::Counted);
        }
        SqliteRatingStorage storage(path);
        RatingBook book;
        book.set_rules(rules);
        QString error;
        QVERIFY2(storage.load(book, error), qPrintable(error));
        // After reloading, a fourth match with Bruno is over the cap, so the counted matches came
        // back from the file.
        QCOMPARE(book_match(book, kAnna, kBruno, 60, now + 5).refusal, Refusal::OverCap);
        // Key 51 against a new opponent is a replay, so the keys came back too.
        QCOMPARE(book_match(book, kAnna, QStringLiteral("3333333333"), 51, now + 6).refusal, Refusal::Replayed);
        // Opponents are kept as serial@place, and Bruno was met at place pb.
        QCOMPARE(book.find(kAnna, Family::Briscola)->opponents, QStringLiteral("2222222222@pb"));
    }

    // A file written before opponents were kept gains the column and keeps
    // its ratings, provisional until new opponents are met.
    void an_older_file_gains_the_opponents()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("classifiche.sqlite"));
        {
            // Writes a file by hand with the older ratings table, which has no opponents column.
            // It holds one Anna row: rating 1720.5, 40 games, 30 wins.
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
            const char *old_schema =
                "CREATE TABLE ratings (serial TEXT NOT NULL, family INTEGER NOT NULL, name TEXT NOT NULL, "
                "robot INTEGER NOT NULL, rating REAL NOT NULL, deviation REAL NOT NULL, volatility REAL NOT NULL, "
                "games INTEGER NOT NULL, wins INTEGER NOT NULL, updated INTEGER NOT NULL, PRIMARY KEY (serial, family));"
                "INSERT INTO ratings VALUES ('1111111111', 0, 'Anna', 0, 1720.5, 60, 0.06, 40, 30, 1);";
            // sqlite3_exec runs both statements, the table and then the row.
            QCOMPARE(sqlite3_exec(db, old_schema, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        {
            SqliteRatingStorage storage(path);
            RatingBook book;
            QString error;
            QVERIFY2(storage.load(book, error), qPrintable(error));
            // The row loads with its rating, and with no opponents kept Anna is provisional.
            const RatingEntry *anna = book.find(kAnna, Family::Briscola);
            QVERIFY(anna);
            QCOMPARE(anna->rating.rating, 1720.5);
            QVERIFY(qz::directory::provisional(*anna));
            // Same listener as above, so the counted match is written into the upgraded file.
            book.set_listener([&](const std::vector<RatingEntry> &e, const CountedMatch &m) { storage.record(e, m); });
            QCOMPARE(book_match(book, kAnna, kBruno, 1, now).status, ReportOutcome::Status::Counted);
        }
        SqliteRatingStorage storage(path);
        RatingBook book;
        QString error;
        QVERIFY2(storage.load(book, error), qPrintable(error));
        // After reopening, the old 40 games plus this one make 41, and the new column holds the
        // opponent.
        QCOMPARE(book.find(kAnna, Family::Briscola)->games, 41);
        QCOMPARE(book.find(kAnna, Family::Briscola)->opponents, QStringLiteral("2222222222@pb"));
    }

    // On the public table only after five matches against three people at
    // three places; the counted reply says "provvisoria" until then.
    void provisional_data()
    {
        // Anna's opponents in order (digit of the serial, letter of the place).
        QTest::addColumn<QStringList>("opponents");
        QTest::addColumn<QString>("provisional");  // after each match: P or E
        // Six matches against 2, 3 and 4 at three places: the fifth and sixth are established.
        QTest::newRow("five against three") << QStringList{"2a", "3b", "4c", "2a", "3b", "4c"} << "PPPPEE";
        // Two opponents never lift the mark, and neither do three serials at one place or one
        // serial at three places.
        QTest::newRow("five against two") << QStringList{"2a", "3b", "2a", "3b", "2a", "3b"} << "PPPPPP";
        QTest::newRow("three serials at one place") << QStringList{"2a", "3a", "4a", "2a", "3a"} << "PPPPP";
        QTest::newRow("one serial at three places") << QStringList{"2a", "2b", "2c", "2a", "2b"} << "PPPPP";
    }
    void provisional()
    {
        QFETCH(QStringList, opponents);
        QFETCH(QString, provisional);
        RatingBook book;
        QString got;
        for (int i = 0; i < opponents.size(); ++i) {
            // The serial comes from the digit and the place is p plus the letter.
            const QString them = QString(10, opponents[i][0]);
            // Anna reports second: told her own rating.
            const ReportOutcome o = book_match(book, them, kAnna, quint32(100 + i), 1000 + i,
                                               QStringLiteral("p") + opponents[i][1], QStringLiteral("anna"));
            // The book has no rules set, and every match here counts.
            QCOMPARE(o.status, ReportOutcome::Status::Counted);
            got += o.provisional ? 'P' : 'E';
            // The reply's flag agrees with provisional() on Anna's entry right after each match.
            QCOMPARE(qz::directory::provisional(*book.find(kAnna, Family::Briscola)), o.provisional);
        }
        QCOMPARE(got, provisional);
    }

    void provisional_ratings_are_listed_apart()
    {
        Lobby l;
        l.join(QStringLiteral("Anna"), kAnna, kAnnaHome.toString(), 0);
        const QStringList rivals{QStringLiteral("2222222222"), QStringLiteral("3333333333"), QStringLiteral("4444444444")};
        for (int i = 0; i < rivals.size(); ++i)
            l.join(QStringLiteral("R%1").arg(i), rivals[i], QStringLiteral("151.20.7.%1").arg(i + 1), 0);
        QStringList told;
        // Matches against rivals 2, 3, 4, 2, 3 in turn, one second apart. Each rival wins and Anna
        // reports second.
        for (int i = 0; i < 5; ++i)
            told = l.match(rivals[i % 3], kAnna, quint32(300 + i), kPlayedFrom + i * 1000);
        // Anna: five matches against three; the others have one or two.
        QCOMPARE(told.value(0), QStringLiteral("contata"));
        // Three fields, contata, rating and change, with no provisional mark now that she is
        // established.
        QCOMPARE(told.size(), 3);
        // Only Anna reached five matches against three opponents; the three rivals are listed
        // apart.
        QCOMPARE(l.listed("classifiche"), QStringList{QStringLiteral("Anna")});
        QCOMPARE(l.listed("provvisorie").size(), qsizetype(3));
        // One match earlier she was still provisional, and told so.
        Lobby m;
        m.join(QStringLiteral("Anna"), kAnna, kAnnaHome.toString(), 0);
        m.join(QStringLiteral("Bruno"), kBruno, kBrunoHome.toString(), 0);
        // After a single match her counted reply has a fourth field, provvisoria.
        QCOMPARE(m.match(kBruno, kAnna, 9, kPlayedFrom).value(3), QStringLiteral("provvisoria"));
        // A copy that does not ask hears today's reply.
        m.report(kBruno, kAnna, 0, 10, 1, 3, 1, kPlayedFrom + 2000, false);
        // A report without reasons gets three fields even while Anna is provisional.
        QCOMPARE(reply_fields(m.report(kAnna, kBruno, 0, 10, 2, 1, 3, kPlayedFrom + 2100, false).reply).size(), 3);
    }

    // A script's refused reports make one log line a minute per address.
    void refusals_are_logged_once_a_minute_per_address()
    {
        Lobby l;
        l.join(QStringLiteral("Anna"), kAnna, kAnnaHome.toString(), 0);
        // Bruno shares Anna's home, so their reports are refused for the address. Carla and Dario
        // share kStranger's address.
        l.join(QStringLiteral("Bruno"), kBruno, kAnnaHome.toString(), 0);
        l.join(QStringLiteral("Carla"), QStringLiteral("3333333333"), kStranger.toString(), 0);
        l.join(QStringLiteral("Dario"), QStringLiteral("4444444444"), kStranger.toString(), 0);
        QString logged;
        const auto send = [&](const QString &by, const QString &against, qint64 at) {
            // Each report uses its time as its key, so none is a replay. quiet marks a refusal
            // that was not logged.
            const Outcome o = l.report(by, against, 0, quint32(at), 1, 3, 1, kPlayedFrom + at);
            QVERIFY(!o.note.isEmpty());
            logged += o.quiet ? '-' : 'L';
        };
        // Ten refusals from Anna's home within 900 ms: the first is logged and the rest are quiet.
        for (int i = 0; i < 10; ++i)
            send(kAnna, kBruno, i * 100);
        // A refusal from another address is logged on its own.
        send(QStringLiteral("3333333333"), QStringLiteral("4444444444"), 1200);
        // Bruno's refusals come from the same home. At 59 s after the first logged line his
        // refusal stays quiet, and at 61 s it is logged.
        send(kBruno, kAnna, 59'000);
        send(kBruno, kAnna, 61'000);
        QCOMPARE(logged, QStringLiteral("L---------L-L"));
    }

    void waiting_reports_are_capped()
    {
        // At most 2 reports may wait.
        RatingBook book(2);
        for (int i = 0; i < 3; ++i) {
            MatchReport r;
            r.reporter = QString::number(1000000000 + i);
            r.opponent = QStringLiteral("9999999999");
            r.winner = 1;
            // Every reporter is different, so no report pairs with another, and the third finds no
            // room.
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
        // Remembers at most 10 counted matches; the first argument is the waiting cap, as in the
        // test above.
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
            // 25 matches of one pair, keys 0 to 24, all at wall 0. With no rules set, every one
            // counts.
            book.submit(r, i, 0);
            QCOMPARE(book.submit(s, i, 0).status, ReportOutcome::Status::Counted);
        }
        // Older matches are forgotten past the cap, but all 25 games stay on the rating.
        QVERIFY(book.remembered() <= 10);
        QCOMPARE(book.find(QStringLiteral("1111111111"), Family::Briscola)->games, 25);
    }

    void request_line_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("valid");
        // A risultato line adds eight fields after the usual six: game, opponent name, opponent
        // address, match key, winner, the two totals and a robot flag.
        const QByteArray head = "GET /accedi.cgi?risultato+Anna+93.40.1.2+4000+1111111111+10203+";
        QTest::newRow("whole") << head + "0+Bruno+151.20.7.9+777+1+2+1+0" << true;
        // The largest 32-bit key, 4294967295, passes, while 4294967296 below is refused.
        QTest::newRow("robot") << head + "6+Bruno+151.20.7.9+4294967295+2+30+45+1" << true;
        QTest::newRow("missing robot field") << head + "0+Bruno+151.20.7.9+777+1+2+1" << false;
        QTest::newRow("extra field") << head + "0+Bruno+151.20.7.9+777+1+2+1+0+x" << false;
        // A ninth field is accepted only as motivo, the ask for reasons.
        QTest::newRow("asks for reasons") << head + "0+Bruno+151.20.7.9+777+1+2+1+0+motivo" << true;
        QTest::newRow("two extra fields") << head + "0+Bruno+151.20.7.9+777+1+2+1+0+motivo+x" << false;
        // Game 7 is out of range, while 6 passes in the robot row.
        QTest::newRow("game out of range") << head + "7+Bruno+151.20.7.9+777+1+2+1+0" << false;
        QTest::newRow("bad opponent name") << head + "0+Br%3Cuno+151.20.7.9+777+1+2+1+0" << false;
        QTest::newRow("bad opponent address") << head + "0+Bruno+151.20.7+777+1+2+1+0" << false;
        QTest::newRow("match key too big") << head + "0+Bruno+151.20.7.9+4294967296+1+2+1+0" << false;
        // Winner 3 is refused, and robot takes only 0 or 1. Totals may not be negative or five
        // digits long.
        QTest::newRow("winner 3") << head + "0+Bruno+151.20.7.9+777+3+2+1+0" << false;
        QTest::newRow("total too long") << head + "0+Bruno+151.20.7.9+777+1+12345+1+0" << false;
        QTest::newRow("negative total") << head + "0+Bruno+151.20.7.9+777+1+-2+1+0" << false;
        QTest::newRow("robot 2") << head + "0+Bruno+151.20.7.9+777+1+2+1+2" << false;
        // Other verbs keep their six fields.
        QTest::newRow("connect with match fields")
            << QByteArray("GET /accedi.cgi?connect+Anna+93.40.1.2+4000+1111111111+10203+0+Bruno+1.2.3.4+7+1+2+1+0")
            << false;
        // An unknown verb is refused even with the usual six fields.
        QTest::newRow("unknown verb") << QByteArray("GET /accedi.cgi?classifica+Anna+93.40.1.2+4000+1111111111+10203")
                                      << false;
    }

    void request_line()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, valid);
        // parse_request_line is called here with no place for the reason.
        const std::optional<Request> r = parse_request_line(line);
        QCOMPARE(r.has_value(), valid);
        // Of the rows ending in +1, only the robot row parses. The missing robot field row also
        // ends in +1 but is refused, so it never reaches this check.
        if (r && line.endsWith("+1"))
            QVERIFY(r->result.robot);
    }
};

QTEST_GUILESS_MAIN(TestResults)
#include "tst_results.moc"
