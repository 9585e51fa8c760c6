#include "directory_server.h"
#include "lobby/result_report.h"
#include "net/framing.h"
#include "redis_ratings.h"
#include "redis_store.h"
#include "support/redis_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QtTest>

using namespace qz::directory;
using qz::test::RedisProcess;

namespace {

constexpr int kWait = 20'000;
const QString kAnna = QStringLiteral("1111111111"), kBruno = QStringLiteral("2222222222");
const QByteArray kPrefix = "quarzetto:directory:ratings:";

// Rules that let the same two players count match after match at once.
RatingRules any_match()
{
    RatingRules r;
    for (qint64 &least : r.min_listed_secs)
        least = 0;
    r.pair_per_day = 0;
    for (int &cap : r.player_per_hour)
        cap = 0;
    return r;
}

// One directory server on the shared Redis, ratings shared too, as main() sets it up.
struct Served {
    std::unique_ptr<DirectoryServer> server;
    RedisPlayerStore *store = nullptr;
    RedisRatings *ratings = nullptr;
    QStringList logs;

    Served(quint16 redis_port, const std::function<qint64()> &clock, const RatingRules &rules = any_match())
    {
        StoreConfig s;
        s.kind = StoreConfig::Kind::Redis;
        s.port = redis_port;
        DirectoryConfig c;
        c.listen_address = QHostAddress::LocalHost;
        c.listen_port = 0;
        c.log_level = LogLevel::Quiet;
        c.rating_rules = rules;
        auto owned_store = std::make_unique<RedisPlayerStore>(s, clock);
        store = owned_store.get();
        server = std::make_unique<DirectoryServer>(c, std::move(owned_store), clock);
        auto owned_ratings = std::make_unique<RedisRatings>(*store, server->service().ratings(), clock);
        ratings = owned_ratings.get();
        ratings->set_log_sink([this](const QString &l) { logs << l; });
        server->share_ratings(std::move(owned_ratings));
        store->start();
        server->listen();
    }
    bool ready() const { return store->in_sync() && ratings->loaded(); }
    quint16 port() const { return server->port(); }
    const RatingEntry *entry(const QString &serial) const
    {
        return server->service().ratings().find(serial, Family::Briscola);
    }
    int games(const QString &serial) const
    {
        const RatingEntry *e = entry(serial);
        return e ? e->games : 0;
    }
};

QTcpSocket *send_line(quint16 port, const QByteArray &bytes)
{
    auto *s = new QTcpSocket;
    s->connectToHost(QHostAddress::LocalHost, port);
    s->write(bytes);
    return s;
}

// Everything the server said before it closed.
QByteArray finish(QTcpSocket *s)
{
    std::unique_ptr<QTcpSocket> owned(s);
    QByteArray got;
    QObject::connect(s, &QTcpSocket::readyRead, [&] { got += s->readAll(); });
    if (!QTest::qWaitFor([&] { return s->state() == QAbstractSocket::UnconnectedState; }, kWait))
        return QByteArrayLiteral("<still open>");
    return got + s->readAll();
}

QByteArray exchange(quint16 port, const QByteArray &bytes)
{
    return finish(send_line(port, bytes));
}

QByteArray connect_line(const QString &name, const QString &serial)
{
    return qz::to_wire(qz::directory_request_line({QStringLiteral("/"), QStringLiteral("connect"), name,
                                                   QStringLiteral("127.0.0.1"), QStringLiteral("4000"), serial,
                                                   QStringLiteral("10203")}));
}

// A briscola match between Anna and Bruno as one of them reports it; Anna wins 3 hands to 1.
QByteArray report_line(bool by_anna, quint32 key, bool reasons = false)
{
    qz::ReportSender who;
    who.path = QStringLiteral("/");
    who.name = by_anna ? QStringLiteral("Anna") : QStringLiteral("Bruno");
    who.address = QStringLiteral("127.0.0.1");
    who.peer_port = QStringLiteral("4000");
    who.serial = by_anna ? kAnna : kBruno;
    who.profile = QStringLiteral("10203");
    qz::MatchResult r;
    r.game_code = 1;
    r.opponent_name = by_anna ? QStringLiteral("Bruno") : QStringLiteral("Anna");
    r.opponent_address = QStringLiteral("127.0.0.1");
    r.match_key = key;
    r.i_won = by_anna;
    r.my_total = by_anna ? 3 : 1;
    r.their_total = by_anna ? 1 : 3;
    QByteArray line = qz::to_wire(qz::ResultReport::request_line(who, r));
    // As a copy that asks for the reasons sends it, or one that does not.
    if (!reasons)
        line.replace("+motivo", "");
    return line;
}

QStringList ranking_fields(const QByteArray &reply)
{
    if (!reply.startsWith("quarzettoranking")
        || qz::lenient_number(qz::from_wire(reply.mid(16, 6))) != reply.size() - 22)
        return {QStringLiteral("<bad reply: %1>").arg(QString::fromLatin1(reply))};
    QStringList fields = qz::from_wire(reply.mid(22)).split(qz::kCR);
    fields.removeAll(QString());
    return fields;
}

// The rankings as a server's JSON shows them.
QJsonObject rankings_of(quint16 port)
{
    const QByteArray reply = exchange(port, "GET /api/classifiche HTTP/1.0\r\n\r\n");
    return QJsonDocument::fromJson(reply.mid(reply.indexOf("\r\n\r\n") + 4)).object();
}

// After one match both are still provisional: listed apart.
QJsonObject briscola_row(const QJsonObject &rankings, int place)
{
    return rankings[QStringLiteral("provvisorie")][QStringLiteral("briscola")][place].toObject();
}

} // namespace

class TestRedisRatings : public QObject {
    Q_OBJECT

    qint64 clock_ms = 1000;
    std::function<qint64()> clock = [this] { return clock_ms; };

    // Anna registered at `a`, Bruno at `b`, both servers listing both.
    void register_both(Served &a, Served &b)
    {
        QTRY_VERIFY_WITH_TIMEOUT(a.ready() && b.ready(), kWait);
        QVERIFY(exchange(a.port(), connect_line(QStringLiteral("Anna"), kAnna)).startsWith("quarzettoplayers"));
        QVERIFY(exchange(b.port(), connect_line(QStringLiteral("Bruno"), kBruno)).startsWith("quarzettoplayers"));
        QTRY_VERIFY_WITH_TIMEOUT(a.store->find(kBruno) && b.store->find(kAnna), kWait);
    }

private slots:
    void init() { clock_ms = 1000; }

    void a_match_reported_to_two_servers_counts_once_everywhere()
    {
        RedisProcess redis;
        START_REDIS(redis, true);
        auto a = std::make_unique<Served>(redis.port(), clock);
        Served b(redis.port(), clock);
        register_both(*a, b);

        QCOMPARE(ranking_fields(exchange(a->port(), report_line(true, 777))), QStringList{"attesa"});
        clock_ms += 5000;
        QCOMPARE(ranking_fields(exchange(b.port(), report_line(false, 777))), (QStringList{"contata", "1338", "-162"}));
        QTRY_COMPARE_WITH_TIMEOUT(a->games(kAnna) + a->games(kBruno), 2, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(b.games(kAnna) + b.games(kBruno), 2, kWait);
        QCOMPARE(a->entry(kAnna)->rating.rating, b.entry(kAnna)->rating.rating);
        QCOMPARE(a->entry(kBruno)->rating.deviation, b.entry(kBruno)->rating.deviation);
        QCOMPARE(a->entry(kBruno)->name, QStringLiteral("Bruno"));
        QCOMPARE(b.entry(kAnna)->wins, 1);
        const QJsonObject shown = rankings_of(a->port());
        QCOMPARE(briscola_row(shown, 0)[QStringLiteral("nome")].toString(), QStringLiteral("Anna"));
        QCOMPARE(briscola_row(shown, 0)[QStringLiteral("punti")].toInt(), 1662);
        QCOMPARE(briscola_row(shown, 1)[QStringLiteral("partite")].toInt(), 1);
        QCOMPARE(rankings_of(b.port()), shown);

        // In Redis: the leaderboard, the details, the match remembered for
        // two days, nothing left waiting.
        QCOMPARE(redis.command({"ZREVRANGE", kPrefix + "ranking:briscola", "0", "-1"}),
                 (QByteArrayList{kAnna.toLatin1(), kBruno.toLatin1()}));
        QCOMPARE(redis.command({"HMGET", kPrefix + "entry:briscola:" + kBruno.toLatin1(), "name", "games", "wins"}),
                 (QByteArrayList{"Bruno", "1", "0"}));
        const QByteArrayList matches = redis.command({"KEYS", kPrefix + "match:*"});
        QCOMPARE(matches.size(), qsizetype(1));
        const qint64 ttl = redis.command({"TTL", matches[0]}).value(0).toLongLong();
        QVERIFY2(ttl > 47 * 3600 && ttl <= RatingBook::kReplayMemorySecs, QByteArray::number(ttl));
        QCOMPARE(redis.command({"KEYS", kPrefix + "pending:*"}), QByteArrayList{});

        // Replayed, each to the other server: told the same, nothing moves.
        QCOMPARE(ranking_fields(exchange(b.port(), report_line(true, 777))), (QStringList{"contata", "1662", "162"}));
        QCOMPARE(ranking_fields(exchange(a->port(), report_line(false, 777))), (QStringList{"contata", "1338", "-162"}));
        QCOMPARE(redis.command({"HGET", kPrefix + "entry:briscola:" + kAnna.toLatin1(), "games"}), QByteArrayList{"1"});
        QCOMPARE(redis.command({"KEYS", kPrefix + "pending:*"}), QByteArrayList{});

        // A server started again (or a new one) shows the same table.
        const double anna = b.entry(kAnna)->rating.rating;
        a.reset();
        Served again(redis.port(), clock);
        QTRY_VERIFY_WITH_TIMEOUT(again.ready(), kWait);
        QVERIFY(again.entry(kAnna));
        QCOMPARE(again.entry(kAnna)->rating.rating, anna);
        QCOMPARE(again.entry(kBruno)->games, 1);
        QCOMPARE(rankings_of(again.port()), shown);
        // And replays still count once on it.
        QCOMPARE(ranking_fields(exchange(again.port(), report_line(false, 777))),
                 (QStringList{"contata", "1338", "-162"}));
        QCOMPARE(again.entry(kBruno)->games, 1);
    }

    // Both reports of each match at the same instant, one to each server.
    // Before every other match both servers' copies are put back to the
    // start, as a copy lagging behind the other server's counts would be.
    void reports_arriving_together_count_once()
    {
        RedisProcess redis;
        START_REDIS(redis, false);
        Served a(redis.port(), clock), b(redis.port(), clock);
        register_both(a, b);

        // The reference: the same matches counted one after the other.
        RatingEntry anna, bruno;
        constexpr int kMatches = 12;
        for (int i = 0; i < kMatches; ++i) {
            if (i % 2 == 1) {
                for (Served *s : {&a, &b})
                    for (const QString &serial : {kAnna, kBruno})
                        s->server->service().ratings().load(RatingEntry{serial, Family::Briscola});
            }
            // Alternate which server gets which side.
            QTcpSocket *first = send_line(i % 2 ? a.port() : b.port(), report_line(true, 9000 + i));
            QTcpSocket *second = send_line(i % 2 ? b.port() : a.port(), report_line(false, 9000 + i));
            const QStringList replies[2] = {ranking_fields(finish(first)), ranking_fields(finish(second))};
            const int counted = int(replies[0].value(0) == "contata") + int(replies[1].value(0) == "contata");
            const int waiting = int(replies[0].value(0) == "attesa") + int(replies[1].value(0) == "attesa");
            QVERIFY2(counted == 1 && waiting == 1,
                     qPrintable(replies[0].join(',') + QStringLiteral(" / ") + replies[1].join(',')));
            apply_match(anna, bruno, 1, 0);
            // Whoever learnt the count was told their new rating.
            const bool to_anna = replies[0].value(0) == "contata";
            QCOMPARE(replies[to_anna ? 0 : 1].value(1).toInt(), qRound((to_anna ? anna : bruno).rating.rating));
        }
        QTRY_COMPARE_WITH_TIMEOUT(a.games(kAnna), kMatches, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(b.games(kBruno), kMatches, kWait);
        for (const Served *s : {&a, &b}) {
            QCOMPARE(s->entry(kAnna)->wins, kMatches);
            QCOMPARE(s->entry(kAnna)->rating.rating, anna.rating.rating);
            QCOMPARE(s->entry(kBruno)->rating.rating, bruno.rating.rating);
            QCOMPARE(s->entry(kBruno)->rating.volatility, bruno.rating.volatility);
        }
        QCOMPARE(redis.command({"HGET", kPrefix + "entry:briscola:" + kBruno.toLatin1(), "games"}),
                 QByteArrayList{QByteArray::number(kMatches)});
        QCOMPARE(redis.command({"KEYS", kPrefix + "match:*"}).size(), qsizetype(kMatches));
        QCOMPARE(a.server->answering() + b.server->answering(), 0);
    }

    // A script sending made-up results through two servers that share
    // Redis counts no more than through one: the caps and the keys seen
    // live in Redis, judged by the same script that counts.
    void made_up_results_count_no_more_on_two_servers()
    {
        RedisProcess redis;
        START_REDIS(redis, false);
        Served a(redis.port(), clock, RatingRules{}), b(redis.port(), clock, RatingRules{});
        register_both(a, b);
        QVERIFY(exchange(a.port(), connect_line(QStringLiteral("Carla"), QStringLiteral("3333333333")))
                    .startsWith("quarzettoplayers"));
        clock_ms += 120'000;  // as long as a real match takes

        // Both reports of each match at once, one to each server, 30 times.
        int counted = 0, over_cap = 0;
        for (int i = 0; i < 30; ++i) {
            QTcpSocket *first = send_line(i % 2 ? a.port() : b.port(), report_line(true, 9000 + i, true));
            QTcpSocket *second = send_line(i % 2 ? b.port() : a.port(), report_line(false, 9000 + i, true));
            for (const QStringList &told : {ranking_fields(finish(first)), ranking_fields(finish(second))}) {
                counted += told.value(0) == "contata" ? 1 : 0;
                over_cap += told == QStringList{"rifiutata", "limite"} ? 1 : 0;
                if (told.value(0) == "contata")
                    QCOMPARE(told.value(3), QStringLiteral("provvisoria"));
            }
        }
        QCOMPARE(counted, 3);
        QCOMPARE(over_cap, 27);
        QCOMPARE(redis.command({"HGET", kPrefix + "entry:briscola:" + kAnna.toLatin1(), "games"}), QByteArrayList{"3"});
        QTRY_COMPARE_WITH_TIMEOUT(a.games(kAnna), 3, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(b.games(kBruno), 3, kWait);
        QCOMPARE(redis.command({"KEYS", kPrefix + "pending:*"}), QByteArrayList{});
        // The first reporter of a refused match, asking again elsewhere, hears the same.
        QCOMPARE(ranking_fields(exchange(a.port(), report_line(true, 9029, true))), (QStringList{"rifiutata", "limite"}));
        // Nobody is on the public table yet; both are listed apart.
        const QJsonObject shown = rankings_of(b.port());
        QVERIFY(shown[QStringLiteral("classifiche")][QStringLiteral("briscola")].toArray().isEmpty());
        QCOMPARE(shown[QStringLiteral("provvisorie")][QStringLiteral("briscola")].toArray().size(), qsizetype(2));
        QVERIFY(b.entry(kAnna)->opponents.startsWith(kBruno + QLatin1Char('@')));

        // A key counted for Anna, now with Carla: seen before.
        qz::ReportSender carla;
        carla.path = QStringLiteral("/");
        carla.name = QStringLiteral("Carla");
        carla.address = QStringLiteral("127.0.0.1");
        carla.peer_port = QStringLiteral("4000");
        carla.serial = QStringLiteral("3333333333");
        carla.profile = QStringLiteral("10203");
        const qz::MatchResult lost{1, QStringLiteral("Anna"), QStringLiteral("127.0.0.1"), 9000, false, 1, 3};
        QCOMPARE(ranking_fields(exchange(a.port(), qz::to_wire(qz::ResultReport::request_line(carla, lost)))),
                 QStringList{"attesa"});
        QByteArray anna_line = report_line(true, 9000, true).replace("Bruno", "Carla");
        QCOMPARE(ranking_fields(exchange(b.port(), anna_line)), (QStringList{"rifiutata", "ripetuta"}));
        QCOMPARE(b.entry(kAnna)->games, 3);
    }

    void reports_wait_while_redis_is_away()
    {
        RedisProcess redis;
        START_REDIS(redis, true);
        Served a(redis.port(), clock), b(redis.port(), clock);
        register_both(a, b);
        QTRY_COMPARE_WITH_TIMEOUT(a.store->unconfirmed() + b.store->unconfirmed(), 0, kWait);

        // Redis hangs with a report on its way: the reporter is told to wait
        // once the store gives up on the reply, and the report is kept.
        redis.pause();
        QTcpSocket *hung = send_line(a.port(), report_line(true, 555));
        QTRY_COMPARE_WITH_TIMEOUT(a.server->answering(), 1, kWait);
        QCOMPARE(ranking_fields(finish(hung)), QStringList{"attesa"});
        QCOMPARE(a.server->answering(), 0);
        QCOMPARE(a.ratings->queued(), 1);
        redis.kill();
        QTRY_VERIFY_WITH_TIMEOUT(!a.store->in_sync() && !b.store->in_sync(), kWait);
        // Answered at once, kept for later; asking again keeps one.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(ranking_fields(exchange(a.port(), report_line(true, 555))), QStringList{"attesa"});
            QCOMPARE(ranking_fields(exchange(b.port(), report_line(false, 555))), QStringList{"attesa"});
        }
        QCOMPARE(a.ratings->queued() + b.ratings->queued(), 2);
        QCOMPARE(a.games(kAnna), 0);

        QVERIFY(redis.restart());
        QTRY_COMPARE_WITH_TIMEOUT(a.games(kAnna), 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(b.games(kAnna), 1, kWait);
        QCOMPARE(a.ratings->queued() + b.ratings->queued(), 0);
        QCOMPARE(ranking_fields(exchange(a.port(), report_line(false, 555))), (QStringList{"contata", "1338", "-162"}));
        QCOMPARE(redis.command({"HGET", kPrefix + "entry:briscola:" + kBruno.toLatin1(), "games"}), QByteArrayList{"1"});
    }

    // The queue while Redis is away is bounded; a full queue refuses, never blocks.
    void the_outage_queue_is_capped()
    {
        RedisProcess redis;
        START_REDIS(redis, false);
        StoreConfig s;
        s.kind = StoreConfig::Kind::Redis;
        s.port = redis.port();
        RedisPlayerStore store(s, clock);
        RatingBook book;
        RedisRatings ratings(store, book, clock);
        QStringList logs;
        ratings.set_log_sink([&logs](const QString &l) { logs << l; });
        store.start();
        QTRY_VERIFY_WITH_TIMEOUT(ratings.loaded(), kWait);
        redis.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!store.in_sync(), kWait);
        MatchReport r;
        r.opponent = QStringLiteral("9999999999");
        r.winner = 1;
        int answered_later = 0;
        for (int i = 0; i <= RedisRatings::kMaxQueued; ++i) {
            r.reporter = QString::number(1'000'000'000 + i);
            const std::optional<ReportOutcome> o = ratings.submit(r, clock_ms, 0, [&](const ReportOutcome &) {
                ++answered_later;
            });
            QVERIFY(o);
            QCOMPARE(o->status, i < RedisRatings::kMaxQueued ? ReportOutcome::Status::Waiting
                                                             : ReportOutcome::Status::Refused);
        }
        QCOMPARE(ratings.queued(), RedisRatings::kMaxQueued);
        QCOMPARE(answered_later, 0);
        QCOMPARE(logs.filter(QStringLiteral("i nuovi sono rifiutati")).size(), qsizetype(1));
    }
};

QTEST_GUILESS_MAIN(TestRedisRatings)
#include "tst_redis_ratings.moc"
