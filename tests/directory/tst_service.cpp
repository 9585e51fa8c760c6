/*
 * Drives the player directory service over an in-memory store and checks the text of its "players"
 * replies. Each test builds a service on a store, feeds it connect, keep-alive and cancel requests
 * from given source addresses at given times, and reads the listed lines back through
 * player_lines. Tests cover which source may refresh or remove an entry, expiry, per-address and
 * total limits, the listed address behind NAT, and the cap and order of the list. They also check
 * that the reply buffer is rebuilt only when the store changes, whoever changes it.
 */
#include "directory_service.h"
#include "net/framing.h"

#include <QtTest>

using namespace qz::directory;

namespace {

const QHostAddress kHome(QStringLiteral("93.40.1.2"));
const QHostAddress kElsewhere(QStringLiteral("151.20.7.9"));

// Every request carries the name Mario and the same final field, so tests vary only the verb,
// serial, port and announced address; the defaults match kHome.
Request request(Verb verb, const QString &serial = QStringLiteral("1234567890"), quint16 port = 4000,
                const QString &address = QStringLiteral("93.40.1.2"))
{
    return Request{verb, QStringLiteral("Mario"), address, port, serial, QStringLiteral("10203")};
}

// Player lines of a "players" reply, in order.
QStringList player_lines(const QByteArray &reply)
{
    // The reply is a 16-character tag, a 6-character length field, then the body, which is why the
    // body starts at offset 22.
    if (!reply.startsWith("quarzettoplayers"))
        return {QStringLiteral("<not a players reply>")};
    QString body = qz::from_wire(reply.mid(22));
    // The length field must equal the body size exactly; any mismatch yields a marker line, so a
    // comparison fails and shows why.
    if (qz::lenient_number(qz::from_wire(reply.mid(16, 6))) != body.size())
        return {QStringLiteral("<wrong length>")};
    // The first two CR-separated fields come before the player lines and are skipped.
    qz::take_field(qz::kCR, body);
    qz::take_field(qz::kCR, body);
    QStringList lines;
    // Collection stops at the first empty field, so a trailing CR, or nothing at all, ends the
    // list.
    for (QString line = qz::take_field(qz::kCR, body); !line.isEmpty(); line = qz::take_field(qz::kCR, body))
        lines << line;
    return lines;
}

// The store is declared before the service, so it is built first and already exists when the
// constructor hands it to the service.
struct Fixture {
    explicit Fixture(DirectoryConfig c = {}) : service(std::move(c), store) {}
    MemoryPlayerStore store;
    DirectoryService service;
    QStringList list(qint64 now)
    {
        // Expiring first makes the list reflect the timeout at the given time, not the last moment
        // a request arrived.
        service.expire(now);
        return player_lines(service.players_reply());
    }
};

} // namespace

class TestService : public QObject {
    Q_OBJECT
private slots:
    void keepalive_and_cancel_count_only_from_the_registering_address()
    {
        Fixture f;
        QVERIFY(!f.service.handle(request(Verb::Connect), kHome, 0).reply.isEmpty());

        // Another address knows the serial: neither refresh nor removal.
        QCOMPARE(f.service.handle(request(Verb::Still), kElsewhere, 100).reply, QByteArray("k"));
        // last_seen stays at the connect time 0: the keep-alive from kElsewhere was answered but
        // not applied.
        QCOMPARE(f.store.find(QStringLiteral("1234567890"))->last_seen, 0);
        // A cancel from a foreign address gets an empty reply and the entry stays.
        QVERIFY(f.service.handle(request(Verb::Cancel), kElsewhere, 100).reply.isEmpty());
        QCOMPARE(f.store.size(), 1);

        QCOMPARE(f.service.handle(request(Verb::Still), kHome, 200).reply, QByteArray("k"));
        QCOMPARE(f.store.find(QStringLiteral("1234567890"))->last_seen, 200);
        f.service.handle(request(Verb::Cancel), kHome, 300);
        QCOMPARE(f.store.size(), 0);
        QCOMPARE(f.list(300), QStringList());
    }

    void players_expire_and_a_keepalive_registers_again()
    {
        DirectoryConfig c;
        // With a 1000 ms timeout, an entry expires only once now minus last_seen is more than
        // 1000: at exactly 1000 both players stay, and at 1001 the one last seen at 0 goes.
        c.player_timeout_ms = 1000;
        Fixture f(c);
        f.service.handle(request(Verb::Connect, QStringLiteral("1111111111"), 4001), kHome, 0);
        f.service.handle(request(Verb::Connect, QStringLiteral("2222222222"), 4002), kHome, 0);
        f.service.handle(request(Verb::Still, QStringLiteral("1111111111"), 4001), kHome, 800);

        f.service.expire(1000);
        QCOMPARE(f.list(1000).size(), 2);
        f.service.expire(1001);
        QCOMPARE(f.list(1001), QStringList{QStringLiteral("Mario;93.40.1.2;4001;10203;")});
        // The refreshed player, last seen at 800, lasts until 1800 and is gone at 1801.
        f.service.expire(1801);
        QCOMPARE(f.list(1801), QStringList());

        // A server that forgot the player learns it back from the keep-alive.
        QCOMPARE(f.service.handle(request(Verb::Still, QStringLiteral("1111111111"), 4001), kHome, 2000).reply,
                 QByteArray("k"));
        QCOMPARE(f.list(2000), QStringList{QStringLiteral("Mario;93.40.1.2;4001;10203;")});
    }

    // Each row gives the announced address, the connection source, and the address the list must
    // show. A private, loopback or shared-range announcement behind a public source is replaced by
    // the source. So is loopback behind a LAN source, and an unspecified announcement. An
    // IPv4-mapped source is listed in plain IPv4 form. In the other rows the announced address is
    // kept.
    void lists_the_connection_address_behind_nat_data()
    {
        QTest::addColumn<QString>("announced");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("listed");
        QTest::newRow("private behind public") << "192.168.1.2" << "93.40.1.2" << "93.40.1.2";
        QTest::newRow("loopback behind public") << "127.0.0.1" << "93.40.1.2" << "93.40.1.2";
        QTest::newRow("shared range behind public") << "100.64.3.3" << "93.40.1.2" << "93.40.1.2";
        QTest::newRow("IPv4-mapped source") << "172.20.0.1" << "::ffff:93.40.1.2" << "93.40.1.2";
        QTest::newRow("loopback from the LAN") << "127.0.0.1" << "192.168.0.9" << "192.168.0.9";
        QTest::newRow("unspecified") << "0.0.0.0" << "127.0.0.1" << "127.0.0.1";
        QTest::newRow("private from private") << "10.0.0.5" << "192.168.0.9" << "10.0.0.5";
        QTest::newRow("public from elsewhere") << "8.8.8.8" << "93.40.1.2" << "8.8.8.8";
        QTest::newRow("public from loopback") << "93.40.1.2" << "127.0.0.1" << "93.40.1.2";
        QTest::newRow("IPv6 source") << "192.168.1.2" << "2001:db8::1" << "192.168.1.2";
    }
    void lists_the_connection_address_behind_nat()
    {
        QFETCH(QString, announced);
        QFETCH(QString, from);
        QFETCH(QString, listed);
        Fixture f;
        f.service.handle(request(Verb::Connect, QStringLiteral("1234567890"), 4000, announced), QHostAddress(from), 0);
        QCOMPARE(f.list(0), QStringList{QStringLiteral("Mario;%1;4000;10203;").arg(listed)});
    }

    // With two entries allowed per address, a third new serial from kHome is refused with an empty
    // reply. A reconnect of a serial already held from there is accepted, and a keep-alive for an
    // unknown serial does not add a third.
    void limits_entries_per_address_and_in_all()
    {
        DirectoryConfig c;
        c.limits.max_entries_per_address = 2;
        Fixture f(c);
        auto connect = [&f](const QString &serial, const QHostAddress &from) {
            return !f.service.handle(request(Verb::Connect, serial), from, 0).reply.isEmpty();
        };
        QVERIFY(connect(QStringLiteral("1000000001"), kHome));
        QVERIFY(connect(QStringLiteral("1000000002"), kHome));
        QVERIFY(!connect(QStringLiteral("1000000003"), kHome));
        QVERIFY(connect(QStringLiteral("1000000001"), kHome));  // a restart replaces
        f.service.handle(request(Verb::Still, QStringLiteral("1000000004")), kHome, 0);
        QCOMPARE(f.store.count_from(kHome.toString()), 2);

        // Moving one entry to another address frees a place here.
        QVERIFY(connect(QStringLiteral("1000000002"), kElsewhere));
        QVERIFY(connect(QStringLiteral("1000000003"), kHome));
        QCOMPARE(f.store.size(), 3);

        // Loopback is exempt by default, so several local players can meet.
        for (int i = 0; i < 5; ++i)
            QVERIFY(connect(QStringLiteral("200000000%1").arg(i), QHostAddress::LocalHost));

        // This configuration keeps the per-address limit of 2, so three loopback connects leave
        // two entries.
        c.limits.exempt_loopback = false;
        Fixture strict(c);
        for (int i = 0; i < 3; ++i)
            strict.service.handle(request(Verb::Connect, QStringLiteral("300000000%1").arg(i)), QHostAddress::LocalHost, 0);
        QCOMPARE(strict.store.size(), 2);

        // The store as a whole is bounded too; known players still get in.
        c.limits.max_players = 3;
        // Four serials from four distinct addresses against a total of 3 leave three entries.
        // Serial ...001, already stored from QHostAddress(2), is still accepted with a new port.
        Fixture full(c);
        for (int i = 0; i < 4; ++i)
            full.service.handle(request(Verb::Connect, QStringLiteral("400000000%1").arg(i)), QHostAddress(i + 1), 0);
        QCOMPARE(full.store.size(), 3);
        QVERIFY(!full.service.handle(request(Verb::Connect, QStringLiteral("4000000001"), 5000), QHostAddress(2), 0)
                     .reply.isEmpty());
    }

    void list_is_capped_and_built_once_per_change()
    {
        Fixture f;
        // Longest possible lines, the oldest first.
        for (int i = 0; i < 40'000; ++i)
            f.store.put(PlayerRecord{QStringLiteral("9%1").arg(i, 9, 10, QLatin1Char('0')), QStringLiteral("Abcdefghij"),
                                     QStringLiteral("222.222.222.%1").arg(100 + i % 100), quint16(10000 + i % 50000),
                                     QStringLiteral("29925"), QStringLiteral("10.%1.%2.1").arg(i / 256 % 256).arg(i % 256), i});
        const qint64 now = 50'000;
        const QByteArray reply = f.service.handle(request(Verb::Connect), kHome, now).bytes();
        QVERIFY(reply.size() < 1'000'000);
        const QStringList lines = player_lines(reply);
        // The reply holds exactly default list_limit lines, the same count listed_players reports,
        // with the newest connection, Mario at 50000, first.
        QCOMPARE(lines.size(), f.service.listed_players());
        QVERIFY(lines.size() <= 32'767);
        QCOMPARE(lines.size(), DirectoryConfig{}.list_limit);
        QCOMPARE(lines.first(), QStringLiteral("Mario;93.40.1.2;4000;10203;"));
        QCOMPARE(lines.at(1), QStringLiteral("Abcdefghij;222.222.222.199;49999;29925;"));

        // The same player again: nothing changed, nothing rebuilt, the same bytes shared.
        const int builds = f.service.list_builds();
        const Outcome same = f.service.handle(request(Verb::Connect), kHome, now);
        QCOMPARE(same.reply, reply);
        // The same data pointer shows the outcome reuses the cached reply buffer instead of
        // copying it.
        QCOMPARE(same.reply.constData(), f.service.players_reply().constData());
        QCOMPARE(f.service.list_builds(), builds);
        // A new port is a change, made in place.
        const QStringList moved =
            player_lines(f.service.handle(request(Verb::Connect, QStringLiteral("1234567890"), 4001), kHome, now).bytes());
        QCOMPARE(moved.first(), QStringLiteral("Mario;93.40.1.2;4001;10203;"));
        // Only Mario's line changed; every other line keeps its place, and exactly one rebuild
        // happened.
        QCOMPARE(moved.mid(1), lines.mid(1));
        QCOMPARE(f.service.list_builds(), builds + 1);

        DirectoryConfig widest;
        // At the widest limit, every record has the longest address and port, so the byte bound,
        // not the line count, must stop the list. The reply may not exceed the 22 header bytes
        // plus list_max_bytes.
        widest.list_limit = kMaxListLimit;
        Fixture g(widest);
        for (int i = 0; i < 40'000; ++i)
            g.store.put(PlayerRecord{QStringLiteral("9%1").arg(i, 9, 10, QLatin1Char('0')), QStringLiteral("Abcdefghij"),
                                     QStringLiteral("222.222.222.222"), 65535, QStringLiteral("29925"), QString(), i});
        const QByteArray wide = g.service.players_reply();
        QVERIFY(wide.size() <= 22 + widest.list_max_bytes);
        QVERIFY(player_lines(wide).size() <= 32'767);
    }

    void a_player_always_finds_their_own_line()
    {
        DirectoryConfig c;
        // Six players arrive at times 0 to 5 with ports 4000 to 4005; with a cap of 3, only the
        // three newest (ports 4005, 4004, 4003) are listed.
        c.list_limit = 3;
        Fixture f(c);
        auto connect = [&f](int i, qint64 now) {
            return player_lines(f.service.handle(request(Verb::Connect, QStringLiteral("100000000%1").arg(i), quint16(4000 + i)),
                                                 kHome, now).bytes());
        };
        for (int i = 0; i < 6; ++i)
            connect(i, i);
        // The earliest arrivals are past the cap; refreshing at once, they
        // still get the three listed and themselves.
        for (qint64 now : {6, 7, 2000}) {
            // Player 0 reconnects unchanged, so it stays unlisted. Its reply is the three shared
            // lines with its own line appended, making four.
            const QStringList lines = connect(0, now);
            QCOMPARE(lines.size(), 4);
            QCOMPARE(lines.last(), QStringLiteral("Mario;93.40.1.2;4000;10203;"));
            QCOMPARE(lines.mid(0, 3), f.list(now));
        }
        // One who changes port is found with the new one; the shared list is untouched.
        QCOMPARE(player_lines(f.service.handle(request(Verb::Connect, QStringLiteral("1000000001"), 4011), kHome, 2001)
                                  .bytes())
                     .last(),
                 QStringLiteral("Mario;93.40.1.2;4011;10203;"));
        // Player 1's port change shows in its own reply, but the shared list stays at three lines.
        QCOMPARE(f.list(2001).size(), 3);
        // A listed player is not repeated.
        QCOMPARE(connect(5, 2002).count(QStringLiteral("Mario;93.40.1.2;4005;10203;")), 1);

        // Leavers make room in the order of arrival, newest first.
        for (int i = 5; i >= 3; --i)
            f.service.handle(request(Verb::Cancel, QStringLiteral("100000000%1").arg(i)), kHome, 2003);
        // With 5, 4 and 3 gone, the earlier arrivals fill in newest first: ports 4002, then player
        // 1 with its changed port 4011, then 4000.
        QCOMPARE(f.list(2003), (QStringList{"Mario;93.40.1.2;4002;10203;", "Mario;93.40.1.2;4011;10203;",
                                            "Mario;93.40.1.2;4000;10203;"}));
    }

    void list_follows_the_store_whoever_changes_it()
    {
        // A second server sharing the store changes it behind this service's back.
        MemoryPlayerStore store;
        // The record goes straight into the store before the service exists, and the first reply
        // must already include it.
        store.put(PlayerRecord{"1111111111", "Anna", "93.1.1.1", 4001, "10203", "93.1.1.1", 0});
        DirectoryService service(DirectoryConfig{}, store);
        QCOMPARE(player_lines(service.players_reply()), QStringList{"Anna;93.1.1.1;4001;10203;"});
        store.put(PlayerRecord{"2222222222", "Bruno", "93.1.1.2", 4002, "10203", "93.1.1.2", 0});
        // Re-putting Anna with port 4011 changes her line in place, behind the newer Bruno.
        store.put(PlayerRecord{"1111111111", "Anna", "93.1.1.1", 4011, "10203", "93.1.1.1", 0});
        QCOMPARE(player_lines(service.players_reply()),
                 (QStringList{"Bruno;93.1.1.2;4002;10203;", "Anna;93.1.1.1;4011;10203;"}));
        const int builds = service.list_builds();
        // A touch only moves last_seen, which no line shows, so reading the reply must not count
        // another build.
        store.touch("2222222222", 500);
        service.players_reply();
        QCOMPARE(service.list_builds(), builds);
        // Anna, last seen at 0, is removed; Bruno, touched at 500, stays.
        store.expire(100);
        QCOMPARE(player_lines(service.players_reply()), QStringList{"Bruno;93.1.1.2;4002;10203;"});
    }

    void many_arrivals_and_departures_keep_the_list_whole()
    {
        // Groups fill, thin out and merge; the list must match the store throughout.
        MemoryPlayerStore store;
        DirectoryService service(DirectoryConfig{}, store);
        QSet<QString> present;
        quint32 seed = 12345;
        for (int step = 0; step < 3000; ++step) {
            // A linear congruential step gives a repeatable sequence. Serials come from 400
            // values, so puts and removes hit the same entries often, and bit 16 chooses between
            // put and remove.
            seed = seed * 1103515245u + 12345u;
            const QString serial = QStringLiteral("5%1").arg(seed % 400, 9, 10, QLatin1Char('0'));
            if (seed & 0x10000) {
                store.put(PlayerRecord{serial, "P", "93.1.1.1", quint16(1000 + step % 60000), "10203", "x", 0});
                present.insert(serial);
            } else {
                store.remove(serial);
                present.remove(serial);
            }
            // Every 97 steps the listed count must equal the number of serials the test believes
            // are present.
            if (step % 97 == 0)
                QCOMPARE(player_lines(service.players_reply()).size(), int(present.size()));
        }
        QStringList expected;
        store.for_each_recent([&](const PlayerRecord &r) {
            // The last byte of each expected line is dropped so it matches the form player_lines
            // returns.
            expected << QString::fromLatin1(PlayerList::line_for(r)).chopped(1);
            return true;
        });
        QStringList got = player_lines(service.players_reply());
        // Both lists are sorted because this test checks content, not order.
        expected.sort();
        got.sort();
        QCOMPARE(got, expected);
    }

    // A match report names its opponent by name and address. Two programs
    // with the same name behind the same address: the one that registered
    // or changed its entry last is meant, also when its change is only a new
    // port, and once it leaves the other one is not found under its keys.
    void the_opponent_is_the_latest_registration_under_its_name()
    {
        Fixture f;
        // Both serials register as Mario from kHome, so serial_listed_as must tell them apart by
        // which registration or change came last.
        const QString first = QStringLiteral("1000000001"), second = QStringLiteral("1000000002");
        const QString listed = kHome.toString();
        f.service.handle(request(Verb::Connect, first, 4000), kHome, 0);
        QCOMPARE(f.service.serial_listed_as(QStringLiteral("Mario"), listed), first);
        f.service.handle(request(Verb::Connect, second, 4100), kHome, 0);
        QCOMPARE(f.service.serial_listed_as(QStringLiteral("Mario"), listed), second);
        // A refresh that changes nothing leaves the name with the latest.
        f.service.handle(request(Verb::Connect, first, 4000), kHome, 10);
        QCOMPARE(f.service.serial_listed_as(QStringLiteral("Mario"), listed), second);
        // A new port is a change: the first one is meant again, both ways.
        f.service.handle(request(Verb::Connect, first, 4001), kHome, 20);
        QCOMPARE(f.service.serial_listed_as(QStringLiteral("Mario"), listed), first);
        f.service.handle(request(Verb::Connect, second, 4101), kHome, 30);
        QCOMPARE(f.service.serial_listed_as(QStringLiteral("Mario"), listed), second);
        f.service.handle(request(Verb::Cancel, second, 4101), kHome, 40);
        // After the latest registrant cancels, the name and address give no serial, even though
        // the first entry is still stored.
        QCOMPARE(f.service.serial_listed_as(QStringLiteral("Mario"), listed), QString());
        f.service.handle(request(Verb::Connect, first, 4002), kHome, 50);
        QCOMPARE(f.service.serial_listed_as(QStringLiteral("Mario"), listed), first);
    }
};

QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
