/*
 * Checks that directory servers sharing one Redis keep a single player list. Registrations,
 * keep-alives and cancels made through one server reach the others, expiry agrees to the
 * millisecond, and Redis pauses, deaths, restarts and flushes lose nothing the players were told.
 * Malformed stored entries and channel messages are dropped. Node pairs a RedisPlayerStore with a
 * DirectoryService on it and is driven by calling handle with explicit times; the last test uses
 * real DirectoryServer sockets and the fixture clock instead. Changes reach other nodes
 * asynchronously, so every cross-node check waits with a QTRY macro.
 */
#include "directory_server.h"
#include "directory_service.h"
#include "net/framing.h"
#include "redis_store.h"
#include "support/redis_process.h"

#include <QTcpSocket>
#include <QtTest>

using namespace qz::directory;
using qz::test::RedisProcess;

namespace {

// Upper bound in ms for every QTRY wait and socket close; a check that holds earlier returns at
// once.
constexpr int kWait = 20'000;
// The player timeout, 11 minutes in ms. An entry last seen at 60000 is still listed at 60000 +
// kTimeout and gone at 60001 + kTimeout.
constexpr qint64 kTimeout = 11 * 60 * 1000;
// Same address as the one request() puts in the request, so kHome stands for the registering
// address and kElsewhere for another one.
const QHostAddress kHome(QStringLiteral("93.40.1.2"));
const QHostAddress kElsewhere(QStringLiteral("151.20.7.9"));

QString serial_of(int i)
{
    // Pads i to two digits after "10000000", so serial_of(1) gives "1000000001", ten characters
    // like the serials stored by hand below.
    return QStringLiteral("10000000%1").arg(i, 2, 10, QLatin1Char('0'));
}

// Name "Gioc<n>", the kHome address, the given port, serial_of(n) and profile 10203.
Request request(Verb verb, int player, quint16 port = 4000)
{
    return Request{verb, QStringLiteral("Gioc%1").arg(player), QStringLiteral("93.40.1.2"), port, serial_of(player),
                   QStringLiteral("10203")};
}

QString line_of(int player, quint16 port = 4000)
{
    return QStringLiteral("Gioc%1;93.40.1.2;%2;10203;").arg(player).arg(port);
}

// Player lines of a "players" reply, checked against its header.
QStringList player_lines(const QByteArray &reply)
{
    // "quarzettoplayers" is 16 bytes, followed by a 6-byte length that must equal everything after
    // byte 22. Any mismatch yields a single marker line, so the comparison fails visibly.
    if (!reply.startsWith("quarzettoplayers")
        || qz::lenient_number(qz::from_wire(reply.mid(16, 6))) != reply.size() - 22)
        return {QStringLiteral("<bad reply>")};
    QStringList lines = qz::from_wire(reply.mid(22)).split(qz::kCR);
    // A trailing CR leaves an empty last piece, which is dropped.
    if (lines.last().isEmpty())
        lines.removeLast();
    // Only the lines from the third one on are returned as player lines.
    return lines.mid(2);
}

StoreConfig store_at(quint16 port)
{
    StoreConfig s;
    s.kind = StoreConfig::Kind::Redis;
    s.port = port;
    return s;
}

// One directory server's logic on its own copy of the shared list.
struct Node {
    // The log sink is set before start so that messages from the first connection attempt are
    // captured too.
    Node(quint16 port, const std::function<qint64()> &clock)
        : store(store_at(port), clock), service(DirectoryConfig{}, store)
    {
        store.set_log_sink([this](const QString &l) { logs << l; });
        store.start();
    }
    // As the server does before answering: drop the expired, then list.
    QStringList list(qint64 now)
    {
        // Drops entries past the timeout at `now`. Sorting keeps comparisons independent of the
        // store's order.
        service.expire(now);
        QStringList lines = player_lines(service.players_reply());
        lines.sort();
        return lines;
    }
    // Counts log lines containing `text`; used to prove a message appears once across repeated
    // reconnection attempts.
    int logged(const QString &text) const { return int(logs.filter(text).size()); }

    RedisPlayerStore store;
    DirectoryService service;
    QStringList logs;
};

QByteArray exchange(quint16 port, const QByteArray &bytes)
{
    QTcpSocket s;
    QByteArray got;
    QObject::connect(&s, &QTcpSocket::readyRead, [&] { got += s.readAll(); });
    s.connectToHost(QHostAddress::LocalHost, port);
    s.write(bytes);
    // An unclosed connection returns a marker rather than partial data, so comparisons fail
    // instead of hanging.
    if (!QTest::qWaitFor([&] { return s.state() == QAbstractSocket::UnconnectedState; }, kWait))
        return QByteArrayLiteral("<still open>");
    return got + s.readAll();
}

QByteArray wire_line(const char *verb, int player)
{
    // Loopback is used as the address because these lines travel over real local sockets.
    return qz::to_wire(qz::directory_request_line({QStringLiteral("/"), QString::fromLatin1(verb),
                                                   QStringLiteral("Gioc%1").arg(player), QStringLiteral("127.0.0.1"),
                                                   QStringLiteral("4000"), serial_of(player), QStringLiteral("10203")}));
}

} // namespace

class TestRedisStore : public QObject {
    Q_OBJECT

    qint64 clock_ms = 0;
    // Servers built in the last test read time through this; init resets it to 0 before each test.
    std::function<qint64()> clock = [this] { return clock_ms; };


private slots:
    void init() { clock_ms = 0; }

    // Columns: the input, whether it is accepted, the form shown in logs (never the password), and
    // the password extracted. A bare host gets port 6379 and database 0. Host names, port 0 or
    // above 65535, database 16, non-numeric databases, other schemes, user names, queries and
    // empty text are all refused.
    void reads_the_store_address_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("password");
        QTest::newRow("memory") << "memory" << true << "memory" << "";
        QTest::newRow("full") << "redis://127.0.0.1:6379/0" << true << "redis://127.0.0.1:6379/0" << "";
        QTest::newRow("defaults") << "redis://localhost" << true << "redis://127.0.0.1:6379/0" << "";
        QTest::newRow("password kept out of the log") << "redis://:s3greto@10.0.0.7:7000/3" << true
                                                      << "redis://10.0.0.7:7000/3" << "s3greto";
        QTest::newRow("IPv6") << "redis://[::1]:6380/1" << true << "redis://[::1]:6380/1" << "";
        QTest::newRow("host name, would block on lookup") << "redis://redis.example.org:6379/0" << false << "" << "";
        QTest::newRow("port 0") << "redis://127.0.0.1:0/0" << false << "" << "";
        QTest::newRow("port too big") << "redis://127.0.0.1:70000/0" << false << "" << "";
        QTest::newRow("database 16") << "redis://127.0.0.1:6379/16" << false << "" << "";
        QTest::newRow("database not a number") << "redis://127.0.0.1:6379/uno" << false << "" << "";
        QTest::newRow("other scheme") << "http://127.0.0.1:6379/0" << false << "" << "";
        QTest::newRow("user name") << "redis://utente:pw@127.0.0.1:6379/0" << false << "" << "";
        QTest::newRow("query") << "redis://127.0.0.1:6379/0?timeout=1" << false << "" << "";
        QTest::newRow("empty") << "" << false << "" << "";
    }
    void reads_the_store_address()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, shown);
        QFETCH(QString, password);
        StoreConfig s;
        // Preset so a refused address can be shown to leave the config untouched.
        s.port = 1;
        QCOMPARE(parse_store_url(text, s), ok);
        if (!ok) {
            QCOMPARE(s.port, quint16(1));  // untouched
            return;
        }
        QCOMPARE(s.shown(), shown);
        QCOMPARE(s.password, password);

        // The same in the configuration file.
        DirectoryConfig c;
        QString error;
        // The same text under the [store] url key must give the same shown form, while a default
        // config stays in memory.
        QVERIFY2(parse_config(QStringLiteral("[store]\nurl = %1\n").arg(text), QString(), c, error), qPrintable(error));
        QCOMPARE(c.store.shown(), shown);
        QCOMPARE(DirectoryConfig{}.store.kind, StoreConfig::Kind::Memory);
    }

    void two_servers_share_registrations_keepalives_and_cancels()
    {
        RedisProcess redis;
        START_REDIS(redis, false);
        Node a(redis.port(), clock), b(redis.port(), clock);
        // Both copies finish loading from Redis before any change is made.
        QTRY_VERIFY_WITH_TIMEOUT(a.store.in_sync() && b.store.in_sync(), kWait);

        // A lists the new player in its own reply at once; B sees the player only after the change
        // travels through Redis.
        QCOMPARE(player_lines(a.service.handle(request(Verb::Connect, 1), kHome, 0).reply), QStringList{line_of(1)});
        QTRY_COMPARE_WITH_TIMEOUT(b.list(0), QStringList{line_of(1)}, kWait);
        // Registered through B, listed by A: the reply A built before is rebuilt.
        const int builds = a.service.list_builds();
        b.service.handle(request(Verb::Connect, 2, 4100), kHome, 10);
        QTRY_COMPARE_WITH_TIMEOUT(a.list(10), (QStringList{line_of(1), line_of(2, 4100)}), kWait);
        QCOMPARE(a.service.list_builds(), builds + 1);

        // Another address knows the serial: B neither refreshes nor removes.
        b.service.handle(request(Verb::Still, 1), kElsewhere, 100);
        b.service.handle(request(Verb::Cancel, 1), kElsewhere, 100);
        // The registering address: the keep-alive reaches A, the cancel both.
        b.service.handle(request(Verb::Still, 1), kHome, 200);
        // The keep-alive stamped 200 through B shows up in A's copy.
        QTRY_COMPARE_WITH_TIMEOUT(a.store.find(serial_of(1))->last_seen, 200, kWait);
        a.service.handle(request(Verb::Cancel, 2), kHome, 300);
        QTRY_COMPARE_WITH_TIMEOUT(b.list(300), QStringList{line_of(1)}, kWait);
        QCOMPARE(a.list(300), QStringList{line_of(1)});
        // Once no write awaits Redis's acknowledgement, Redis itself must hold only serial 1.
        QTRY_COMPARE_WITH_TIMEOUT(a.store.unconfirmed() + b.store.unconfirmed(), 0, kWait);
        QCOMPARE(redis.command({"HKEYS", "quarzetto:directory:players"}), QByteArrayList{serial_of(1).toLatin1()});

        // A restarted program moves to a new port through A; B lists the new one only.
        a.service.handle(request(Verb::Connect, 1, 4001), kHome, 400);
        QTRY_COMPARE_WITH_TIMEOUT(b.list(400), QStringList{line_of(1, 4001)}, kWait);

        // Per-address entry limits count the shared list.
        QCOMPARE(b.store.count_from(kHome.toString()), 1);

        // Our own changes coming back from Redis change nothing here: a
        // removed player does not flicker back, the list is not rebuilt.
        a.service.handle(request(Verb::Connect, 6), kHome, 500);
        a.service.handle(request(Verb::Connect, 3), kHome, 500);
        a.service.handle(request(Verb::Cancel, 3), kHome, 500);
        // B's registration is sent after A's three changes, so when it reaches A their echoes have
        // arrived too. A single revision step shows the echoes neither rebuilt anything nor
        // brought player 3 back.
        const quint64 revision = a.store.revision();
        b.service.handle(request(Verb::Connect, 5), kHome, 500);  // comes after those echoes
        QTRY_VERIFY_WITH_TIMEOUT(a.store.find(serial_of(5)), kWait);
        QCOMPARE(a.store.revision(), revision + 1);
        QCOMPARE(a.list(500), (QStringList{line_of(1, 4001), line_of(5), line_of(6)}));
    }

    void players_expire_exactly_on_every_server()
    {
        RedisProcess redis;
        START_REDIS(redis, false);
        Node a(redis.port(), clock), b(redis.port(), clock);
        QTRY_VERIFY_WITH_TIMEOUT(a.store.in_sync() && b.store.in_sync(), kWait);

        // Player 1 is seen at 0 and kept alive at 300000 through B; player 2 is seen at 60000
        // only.
        a.service.handle(request(Verb::Connect, 1), kHome, 0);
        b.service.handle(request(Verb::Connect, 2), kHome, 60'000);
        b.service.handle(request(Verb::Still, 1), kHome, 300'000);  // kept alive through the other server
        // Four means two lines on each node.
        QTRY_COMPARE_WITH_TIMEOUT(a.list(300'000).size() + b.list(300'000).size(), qsizetype(4), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(a.store.find(serial_of(1))->last_seen, 300'000, kWait);

        // 11 minutes to the millisecond after the last sighting, on both,
        // while Redis still holds the entry.
        QCOMPARE(a.list(60'000 + kTimeout), (QStringList{line_of(1), line_of(2)}));
        QCOMPARE(redis.command({"ZSCORE", "quarzetto:directory:seen", serial_of(2).toLatin1()}), QByteArrayList{"60000"});
        QCOMPARE(b.list(60'001 + kTimeout), QStringList{line_of(1)});
        QCOMPARE(a.list(60'001 + kTimeout), QStringList{line_of(1)});
        // Redis is cleaned up by whoever noticed first.
        QTRY_COMPARE_WITH_TIMEOUT(redis.command({"ZCARD", "quarzetto:directory:seen"}), QByteArrayList{"1"}, kWait);
        QCOMPARE(redis.command({"HLEN", "quarzetto:directory:players"}), QByteArrayList{"1"});

        // Player 1's last sighting at 300000 keeps it listed until 300000 + kTimeout inclusive.
        QCOMPARE(b.list(300'000 + kTimeout), QStringList{line_of(1)});
        QCOMPARE(b.list(300'001 + kTimeout), QStringList());
        // An entry that outlived its time in Redis is never listed, not even
        // by a server that loads the list only now.
        redis.command({"ZADD", "quarzetto:directory:seen", "5", serial_of(3).toLatin1()});
        // Planted directly in Redis with a sighting at 5 ms, long past its timeout. A node loading
        // only now must hide it, and the sighting set must end up empty.
        redis.command({"HSET", "quarzetto:directory:players", serial_of(3).toLatin1(),
                       "Gioc3\n93.40.1.2\n4000\n10203\n93.40.1.2"});
        Node late(redis.port(), clock);
        QTRY_VERIFY_WITH_TIMEOUT(late.store.in_sync(), kWait);
        QCOMPARE(late.list(300'001 + kTimeout), QStringList());
        QCOMPARE(a.list(300'001 + kTimeout), QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(redis.command({"ZCARD", "quarzetto:directory:seen"}), QByteArrayList{"0"}, kWait);
    }

    void a_store_restart_loses_nothing_confirmed()
    {
        RedisProcess redis;
        START_REDIS(redis, true);
        Node a(redis.port(), clock), b(redis.port(), clock);
        QTRY_VERIFY_WITH_TIMEOUT(a.store.in_sync() && b.store.in_sync(), kWait);
        for (int i = 1; i <= 5; ++i)
            QVERIFY(!a.service.handle(request(Verb::Connect, i), kHome, 1000).reply.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(b.list(1000).size(), qsizetype(5), kWait);
        // Waits for every earlier write to be acknowledged, so only the changes made during the
        // pause are in flight.
        QTRY_COMPARE_WITH_TIMEOUT(a.store.unconfirmed(), 0, kWait);

        // Redis hangs with changes on their way, then dies: all of them were
        // confirmed to the players, none by Redis.
        redis.pause();
        QVERIFY(!a.service.handle(request(Verb::Connect, 6), kHome, 2000).reply.isEmpty());
        a.service.handle(request(Verb::Cancel, 1), kHome, 2000);
        // Players get their replies ("k" for a keep-alive) even though Redis never answers.
        QCOMPARE(a.service.handle(request(Verb::Still, 2), kHome, 2000).reply, QByteArray("k"));
        // Gives the writes time to leave before Redis dies.
        QTest::qWait(50);
        redis.kill();

        // Meanwhile both keep answering from memory, and take registrations.
        QVERIFY(player_lines(a.service.handle(request(Verb::Connect, 7), kHome, 3000).reply).contains(line_of(7)));
        // B, cut off from Redis, still answers from its own copy, which includes player 3.
        QVERIFY(player_lines(b.service.handle(request(Verb::Connect, 8), kHome, 3000).reply).contains(line_of(3)));
        for (int i = 0; i < 10; ++i)
            b.service.handle(request(Verb::Still, 8), kHome, 3000 + i);
        QTRY_VERIFY_WITH_TIMEOUT(a.logged("non raggiungibile") == 1 && b.logged("non raggiungibile") == 1, kWait);
        // Repeated failed reconnections must not log the outage again.
        QTest::qWait(1000);  // several failed reconnections
        QVERIFY(!a.store.in_sync());
        QCOMPARE(a.logged("non raggiungibile"), 1);
        QCOMPARE(b.logged("non raggiungibile"), 1);

        QVERIFY(redis.restart());
        QTRY_VERIFY_WITH_TIMEOUT(a.store.in_sync() && b.store.in_sync(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(a.store.unconfirmed() + b.store.unconfirmed(), 0, kWait);
        QCOMPARE(a.logged("di nuovo raggiungibile"), 1);

        QStringList expected;
        // Player 1 was cancelled during the pause; 6 was added then, and 7 and 8 during the
        // outage. All of these must reach Redis after the restart.
        for (int i = 2; i <= 8; ++i)
            expected << line_of(i);
        QTRY_COMPARE_WITH_TIMEOUT(a.list(4000), expected, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(b.list(4000), expected, kWait);
        // Keep-alives survive too: 2000 for player 2 from the pause, 3009 for player 8 from the
        // last of its ten.
        QCOMPARE(b.store.find(serial_of(2))->last_seen, 2000);
        QCOMPARE(b.store.find(serial_of(8))->last_seen, 3009);
        // And Redis itself has it all: a server started now sees the same.
        Node c(redis.port(), clock);
        QTRY_VERIFY_WITH_TIMEOUT(c.store.in_sync(), kWait);
        QCOMPARE(c.list(4000), expected);
        QCOMPARE(c.logged("non raggiungibile"), 0);

        // Killed once more with nothing pending: what Redis confirmed is on disk.
        redis.kill();
        QVERIFY(redis.restart());
        Node d(redis.port(), clock);
        QTRY_VERIFY_WITH_TIMEOUT(d.store.in_sync(), kWait);
        QCOMPARE(d.list(4000), expected);
    }

    void a_store_that_comes_back_empty_is_filled_again()
    {
        RedisProcess redis;
        START_REDIS(redis, false);  // keeps nothing across a restart
        Node a(redis.port(), clock), b(redis.port(), clock);
        QTRY_VERIFY_WITH_TIMEOUT(a.store.in_sync() && b.store.in_sync(), kWait);
        a.service.handle(request(Verb::Connect, 1), kHome, 1000);
        b.service.handle(request(Verb::Connect, 2), kHome, 1000);
        QTRY_COMPARE_WITH_TIMEOUT(a.list(1000).size() + b.list(1000).size(), qsizetype(4), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(a.store.unconfirmed() + b.store.unconfirmed(), 0, kWait);
        const QStringList both{line_of(1), line_of(2)};

        // This Redis comes back empty; the servers write their copies back until it holds both
        // players, and at least one server logs the loss.
        QVERIFY(redis.restart());
        QTRY_COMPARE_WITH_TIMEOUT(redis.command({"HLEN", "quarzetto:directory:players"}), QByteArrayList{"2"}, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(a.store.in_sync() && b.store.in_sync(), kWait);
        QCOMPARE(a.list(1000), both);
        QCOMPARE(b.list(1000), both);
        QVERIFY(a.logged("ha perso dati") + b.logged("ha perso dati") >= 1);

        // Emptied under the servers' feet: the next change shows the counter went back.
        redis.command({"FLUSHALL"});
        a.service.handle(request(Verb::Connect, 3), kHome, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(redis.command({"HLEN", "quarzetto:directory:players"}), QByteArrayList{"3"}, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(b.list(2000), (QStringList{line_of(1), line_of(2), line_of(3)}), kWait);
        Node c(redis.port(), clock);
        QTRY_VERIFY_WITH_TIMEOUT(c.store.in_sync(), kWait);
        QCOMPARE(c.list(2000), (QStringList{line_of(1), line_of(2), line_of(3)}));
    }

    void stored_entries_and_events_are_checked()
    {
        RedisProcess redis;
        START_REDIS(redis, false);
        const QList<QPair<QByteArray, QByteArray>> stored = {
            {"1000000001", "Gioc1\n93.40.1.2\n4000\n10203\n93.40.1.2"},     // the one good entry
            {"1000000002", "Gi;c2\n93.40.1.2\n4000\n10203\n93.40.1.2"},     // breaks the list line
            {"1000000003", "Gioc3\n93.40.1.2\n4000\n10203\r\n93.40.1.2"},  // a line end
            {"1000000004", "Gioc4\n93.40.1.2\n70000\n10203\n93.40.1.2"},    // port
            {"1000000005", "Gioc5\n93.40.1\n4000\n10203\n93.40.1.2"},       // address
            {"1000000006", "Gioc6\n93.40.1.2\n4000\n10203"},                // a field short
            {"100000007", "Gioc7\n93.40.1.2\n4000\n10203\n93.40.1.2"},      // serial
            {"1000000008", "Giocatore8x\n93.40.1.2\n4000\n10203\n93.40.1.2"}, // name too long
        };
        // Every entry, good or bad, gets a sighting at 1000; serial 9 below has a sighting but no
        // entry. Of the eight hash entries only the first is listed, and the other seven are
        // reported as invalid.
        for (const auto &[serial, value] : stored) {
            redis.command({"HSET", "quarzetto:directory:players", serial, value});
            redis.command({"ZADD", "quarzetto:directory:seen", "1000", serial});
        }
        redis.command({"ZADD", "quarzetto:directory:seen", "1000", "1000000009"});  // no entry at all
        Node a(redis.port(), clock);
        QTRY_VERIFY_WITH_TIMEOUT(a.store.in_sync(), kWait);
        QCOMPARE(a.list(1000), QStringList{line_of(1)});
        QCOMPARE(a.logged("7 voci non valide"), 1);

        // Foreign messages on the channel change nothing and stop nothing.
        for (const QByteArray &junk : {QByteArray("rumore"), QByteArray("99999999999999999999\nP\n"),
                                       QByteArray("\nR\n1000000001\n5000"), QByteArray()})
            redis.command({"PUBLISH", "quarzetto:directory:changes:0", junk});
        Node b(redis.port(), clock);
        QTRY_VERIFY_WITH_TIMEOUT(b.store.in_sync(), kWait);
        b.service.handle(request(Verb::Connect, 9), kHome, 1000);
        QTRY_COMPARE_WITH_TIMEOUT(a.list(1000), (QStringList{line_of(1), line_of(9)}), kWait);
    }

    void two_directory_servers_answer_from_one_list()
    {
        RedisProcess redis;
        START_REDIS(redis, false);
        DirectoryConfig c;
        c.listen_address = QHostAddress::LocalHost;
        c.listen_port = 0;
        c.log_level = LogLevel::Quiet;
        // The store is started after being handed to the server but before it listens, with `s`
        // kept to reach it.
        auto serve = [&] {
            auto store = std::make_unique<RedisPlayerStore>(store_at(redis.port()), clock);
            RedisPlayerStore *s = store.get();
            auto server = std::make_unique<DirectoryServer>(c, std::move(store), clock);
            s->start();
            server->listen();
            return server;
        };
        auto a = serve(), b = serve();
        // Assumes store() returns the RedisPlayerStore passed in by serve.
        auto &store_a = static_cast<RedisPlayerStore &>(a->store());
        auto &store_b = static_cast<RedisPlayerStore &>(b->store());
        QTRY_VERIFY_WITH_TIMEOUT(store_a.in_sync() && store_b.in_sync(), kWait);

        QCOMPARE(player_lines(exchange(a->port(), wire_line("connect", 1))).size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(store_b.find(serial_of(1)), kWait);
        QStringList both = player_lines(exchange(b->port(), wire_line("connect", 2)));
        both.sort();
        QCOMPARE(both, (QStringList{"Gioc1;127.0.0.1;4000;10203;", "Gioc2;127.0.0.1;4000;10203;"}));
        // The keep-alive through B is stamped 5000 and must appear in A's copy; a cancel gets an
        // empty reply.
        clock_ms = 5000;
        QCOMPARE(exchange(b->port(), wire_line("still", 1)), QByteArray("k"));
        QTRY_COMPARE_WITH_TIMEOUT(store_a.find(serial_of(1))->last_seen, 5000, kWait);
        QCOMPARE(exchange(b->port(), wire_line("cancel", 1)), QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(!store_a.find(serial_of(1)), kWait);
        // After the cancel through B, A's reply to player 2 lists player 2 alone.
        QCOMPARE(player_lines(exchange(a->port(), wire_line("connect", 2))), QStringList{"Gioc2;127.0.0.1;4000;10203;"});
    }
};

QTEST_GUILESS_MAIN(TestRedisStore)
#include "tst_redis_store.moc"
