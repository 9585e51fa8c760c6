/*
 * Checks the web pages and JSON API the directory service serves beside its player list, plus the
 * persistence of ratings. Tests fill a store and the service's rating book, call web_answer with a
 * request line, and check the status, length and body of the reply. They check that only names and
 * profile labels appear, that names are escaped in HTML and JSON, that rankings are ordered and
 * capped, and that the reader's place is marked. They also check that replies are cached until
 * something shown changes and that ratings reload from SQLite after a restart.
 */
#include "directory_service.h"
#include "rating_storage.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace qz::directory;

namespace {

// Markup, both quote kinds and an ampersand, padded with 300 W's, so a test can show the name got
// through while its markup did not.
const QString kHostile = QStringLiteral("<script>alert('x')</script>\"'&") + QString(300, QLatin1Char('W'));

PlayerRecord player(int i, const QString &name, const QString &profile = QStringLiteral("12503"))
{
    // The serial is 1000000000 plus i, the address depends on i modulo 250, the port is 4000 plus
    // i, and the last field is i.
    return PlayerRecord{QString::number(1000000000 + i), name, QStringLiteral("93.40.1.%1").arg(i % 250 + 1),
                        quint16(4000 + i), profile, QStringLiteral("93.40.1.%1").arg(i % 250 + 1), i};
}

RatingEntry rated(int i, const QString &name, double rating, Family family = Family::Briscola, bool robot = false)
{
    RatingEntry e;
    e.serial = QString::number(1000000000 + i);
    e.family = family;
    e.name = name;
    e.robot = robot;
    e.rating = {rating, 80, 0.06};
    // Each entry is given kEstablishedGames games and three opponents.
    e.games = kEstablishedGames;
    e.opponents = QStringLiteral("2000000001@a 2000000002@b 2000000003@c");
    return e;
}

// Body of an HTTP reply, after checking its status and length.
QByteArray body_of(const QByteArray &reply, const QByteArray &status = "200 OK")
{
    const qsizetype end = reply.indexOf("\r\n\r\n");
    // The status must follow the version directly, and the head must be terminated; otherwise a
    // marker body comes back, and any expectation on the content fails visibly.
    if (!reply.startsWith("HTTP/1.1 " + status) || end < 0)
        return "<bad reply>";
    const QByteArray body = reply.mid(end + 4);
    // Content-Length must equal the size of everything after the blank line.
    if (!reply.left(end).contains("Content-Length: " + QByteArray::number(body.size())))
        return "<bad length>";
    return body;
}

struct Fixture {
    MemoryPlayerStore store;
    DirectoryService service{DirectoryConfig{}, store};
    // The web answer is optional; a missing answer becomes a marker so tests can compare bytes
    // directly.
    QByteArray get(const QByteArray &target) { return service.web_answer("GET " + target + " HTTP/1.1").value_or("<none>"); }
};

} // namespace

class TestWeb : public QObject {
    Q_OBJECT
private slots:
    void page_shows_names_and_labels_never_addresses_or_serials()
    {
        Fixture f;
        f.store.put(player(1, QStringLiteral("Anna"), QStringLiteral("24014")));
        f.store.put(player(2, QStringLiteral("Bruno"), QStringLiteral("00000")));
        const QString page = QString::fromUtf8(body_of(f.get("/")));
        // Anna's profile code is shown as its label. Bruno's code yields no label span at all.
        QVERIFY(page.contains(QStringLiteral("<li>Anna <span class=\"profilo\">F, 49, Puglia</span></li>")));
        QVERIFY(page.contains(QStringLiteral("<li>Bruno</li>")));
        QVERIFY(page.contains(QStringLiteral("(2)")));
        // Neither the addresses 93.40.1.x nor the serials starting 100000000 may leak, and no
        // template placeholder may be left unfilled.
        QVERIFY(!page.contains(QStringLiteral("93.40.1.")));
        QVERIFY(!page.contains(QStringLiteral("100000000")));
        QVERIFY(!page.contains(QStringLiteral("{{")));
        QVERIFY(page.contains(QStringLiteral("Come giocare")));
        const QByteArray api = body_of(f.get("/api/"));
        QVERIFY(!api.contains("93.40.1.") && !api.contains("100000000"));
        const QJsonDocument doc = QJsonDocument::fromJson(api);
        QCOMPARE(doc[QStringLiteral("in_linea")].toInt(), 2);
        QCOMPARE(doc[QStringLiteral("giocatori")][1][QStringLiteral("regione")].toString(), QStringLiteral("Puglia"));
    }

    void hostile_names_are_escaped_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("page") << QByteArray("/");
        QTest::newRow("page with the reader's name") << QByteArray("/?nome=%3Cscript%3E");
        QTest::newRow("api") << QByteArray("/api/");
        QTest::newRow("api with the reader's name") << QByteArray("/api/classifiche?nome=%3Cscript%3E");
    }
    void hostile_names_are_escaped()
    {
        QFETCH(QByteArray, target);
        Fixture f;
        // Names reach the page from a shared store too, not only through checked request lines.
        f.store.put(player(1, kHostile));
        f.service.ratings().load(rated(1, kHostile, 1700));
        f.service.ratings().load(rated(2, QStringLiteral("<script>"), 1600));
        const QByteArray body = body_of(f.get(target));
        QVERIFY(body.contains("WWWW"));
        QVERIFY(!body.contains("<script"));
        if (target.startsWith("/api")) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
            QCOMPARE(error.error, QJsonParseError::NoError);
            // In JSON the name must come back intact once parsed, so escaping there must not alter
            // the value.
            QCOMPARE(doc[QStringLiteral("classifiche")][QStringLiteral("briscola")][0][QStringLiteral("nome")].toString(),
                     kHostile);
        } else {
            QVERIFY(!body.contains("alert('x')"));
            // In HTML every special character is turned into an entity, including the single quote
            // as &#39;.
            QVERIFY(body.contains("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot;&#39;&amp;"));
        }
    }

    void rankings_in_order_top_fifty_and_the_readers_place()
    {
        Fixture f;
        // Ratings run from 1000 for P0 to 1590 for P59, so P59 leads and P10, at 1100, is the 50th
        // and last of kTopRows.
        for (int i = 0; i < 60; ++i)
            f.service.ratings().load(rated(i, QStringLiteral("P%1").arg(i), 1000 + 10 * i));
        f.service.ratings().load(rated(100, QStringLiteral("Robo"), 1555, Family::Tressette, true));
        const QJsonDocument doc = QJsonDocument::fromJson(body_of(f.get("/api/classifiche?nome=p3")));
        const QJsonArray briscola = doc[QStringLiteral("classifiche")][QStringLiteral("briscola")].toArray();
        QCOMPARE(briscola.size(), WebPages::kTopRows);
        QCOMPARE(briscola[0][QStringLiteral("nome")].toString(), QStringLiteral("P59"));
        QCOMPARE(briscola[49][QStringLiteral("nome")].toString(), QStringLiteral("P10"));
        QCOMPARE(briscola[49][QStringLiteral("posto")].toInt(), 50);
        // P3 is 57th: outside the top, still found by name (case aside).
        const QJsonObject mine = doc[QStringLiteral("posti")][QStringLiteral("briscola")][0].toObject();
        // P3, at 1030, has 56 players above it and so is 57th. The query "p3" finds it regardless
        // of case.
        QCOMPARE(mine[QStringLiteral("posto")].toInt(), 57);
        QCOMPARE(mine[QStringLiteral("punti")].toInt(), 1030);
        QVERIFY(doc[QStringLiteral("classifiche")][QStringLiteral("tressette")][0][QStringLiteral("robot")].toBool());
        QVERIFY(doc[QStringLiteral("classifiche")][QStringLiteral("scopa")].toArray().isEmpty());

        const QString page = QString::fromUtf8(body_of(f.get("/?nome=P3")));
        QVERIFY(page.indexOf(QStringLiteral("<td>P59")) < page.indexOf(QStringLiteral("<td>P58")));
        // P9 is 51st, one past the top rows, so the page has no row for it.
        QVERIFY(!page.contains(QStringLiteral("<td>P9<")));  // 51st
        QVERIFY(page.contains(QStringLiteral("<tr class=\"tuo\"><td class=\"posto\">57</td><td>Briscola: P3")));
        QVERIFY(page.contains(QStringLiteral("value=\"P3\"")));
        QVERIFY(page.contains(QStringLiteral("Robo<span class=\"robot\">robot</span>")));
        // The reader's row appears in the personal table with the family name; P3 must not be
        // slipped into the top table as well.
        QVERIFY(!page.contains(QStringLiteral("<tr class=\"tuo\"><td class=\"posto\">57</td><td>P3")));

        // A reader within the top rows: their row in the family's table is
        // marked as well, and nobody else's; the page without a name marks none.
        const QString top = QString::fromUtf8(body_of(f.get("/?nome=p58")));
        // P58 is second, so both its personal row and its top-table row carry the mark, and no
        // other row does.
        QVERIFY(top.contains(QStringLiteral("<tr class=\"tuo\"><td class=\"posto\">2</td><td>Briscola: P58<")));
        QVERIFY(top.contains(QStringLiteral("<tr class=\"tuo\"><td class=\"posto\">2</td><td>P58<")));
        QCOMPARE(top.count(QStringLiteral("class=\"tuo\"")), 2);
        QVERIFY(!QString::fromUtf8(body_of(f.get("/"))).contains(QStringLiteral("class=\"tuo\"")));
    }

    void replies_are_kept_until_the_list_or_ratings_change()
    {
        Fixture f;
        f.store.put(player(1, QStringLiteral("Anna")));
        const QByteArray first = f.get("/");
        // isSharedWith proves that a repeated request returns the stored reply rather than
        // building a new one.
        QVERIFY(first.isSharedWith(f.get("/")));
        f.store.touch(player(1, QString()).serial, 50);  // a keep-alive alone changes nothing shown
        QVERIFY(first.isSharedWith(f.get("/")));
        f.store.put(player(2, QStringLiteral("Bruno")));
        const QByteArray second = f.get("/");
        QVERIFY(!second.isSharedWith(first) && second.contains("Bruno"));
        f.service.ratings().load(rated(2, QStringLiteral("Bruno"), 1600));
        // Loading a rating changes the rankings shown, so the page is built anew.
        QVERIFY(!f.get("/").isSharedWith(second));
        const QByteArray api = f.get("/api/");
        QVERIFY(api.isSharedWith(f.get("/api/")));
    }

    void only_our_paths_answer_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("ours");
        QTest::newRow("page") << QByteArray("GET / HTTP/1.1") << true;
        // A request line without a version is still answered.
        QTest::newRow("bare page") << QByteArray("GET /") << true;
        QTest::newRow("query") << QByteArray("GET /?nome=Anna HTTP/1.0") << true;
        QTest::newRow("api") << QByteArray("GET /api/giocatori HTTP/1.1") << true;
        // A directory request sent as a GET is not a web page, so no answer is given.
        QTest::newRow("request line") << QByteArray("GET /accedi.cgi?connect+A+1.2.3.4+1+1234567890+00000") << false;
        QTest::newRow("other file") << QByteArray("GET /favicon.ico HTTP/1.1") << false;
        QTest::newRow("post") << QByteArray("POST / HTTP/1.1") << false;
    }
    void only_our_paths_answer()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, ours);
        Fixture f;
        QCOMPARE(f.service.web_answer(line).has_value(), ours);
    }

    void ratings_survive_a_restart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("classifiche.sqlite"));
        MatchReport a;
        a.reporter = QStringLiteral("1111111111");
        a.reporter_name = QStringLiteral("Anna");
        a.opponent = QStringLiteral("2222222222");
        a.game = 5;
        a.match_key = 42;
        a.winner = 1;
        a.my_total = 41;
        a.their_total = 20;
        a.robot = true;
        MatchReport b = a;
        // Report b mirrors a from Bruno's side: reporter and opponent swapped, totals swapped and
        // the winner code flipped, so both name Anna as the winner, 41 to 20.
        std::swap(b.reporter, b.opponent);
        b.reporter_name = QStringLiteral("Bruno");
        b.winner = 2;
        std::swap(b.my_total, b.their_total);
        b.robot = false;
        double anna = 0;
        {
            SqliteRatingStorage storage(path);
            RatingBook book;
            QString error;
            QVERIFY2(storage.load(book, error), qPrintable(error));
            // Each change the book makes is passed to the storage, which commits it later; waiting
            // counts changes not yet committed.
            book.set_listener([&](const std::vector<RatingEntry> &e, const CountedMatch &m) { storage.record(e, m); });
            const qint64 today = QDateTime::currentSecsSinceEpoch();
            book.submit(a, 0, today);
            QCOMPARE(book.submit(b, 10, today).status, ReportOutcome::Status::Counted);
            anna = book.find(a.reporter, Family::Tressette)->rating.rating;
            QCOMPARE(storage.waiting(), 3);  // kept for one commit, a moment later
            // QTRY_COMPARE spins the event loop until the delayed commit has written everything.
            QTRY_COMPARE(storage.waiting(), 0);
        }
        SqliteRatingStorage storage(path);
        RatingBook book;
        QString error;
        QVERIFY2(storage.load(book, error), qPrintable(error));
        const RatingEntry *e = book.find(a.reporter, Family::Tressette);
        QVERIFY(e);
        // After reopening the file, the Tressette entry must match the rating computed before the
        // restart, and it must show one game and one win.
        QCOMPARE(e->rating.rating, anna);
        QCOMPARE(e->name, QStringLiteral("Anna"));
        QVERIFY(e->robot);
        QCOMPARE(e->games, 1);
        QCOMPARE(e->wins, 1);
        QCOMPARE(book.ranking(Family::Tressette).size(), size_t(2));
        // The same pair of reports after the restart is a replay.
        book.submit(a, 0, QDateTime::currentSecsSinceEpoch());
        // The same match key is already counted in the reloaded book, so the pair is refused and
        // the games count stays 1.
        QCOMPARE(book.submit(b, 10, QDateTime::currentSecsSinceEpoch()).status, ReportOutcome::Status::Refused);
        QCOMPARE(book.find(a.reporter, Family::Tressette)->games, 1);
    }
};

QTEST_MAIN(TestWeb)
#include "tst_web.moc"
