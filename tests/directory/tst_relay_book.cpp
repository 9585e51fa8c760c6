#include "relay_book.h"
#include "support/relay_helpers.h"

#include <QtTest>

using namespace qz;
using namespace qz::directory;
using qz::test::guessed;

namespace {

const QByteArray kSerial = "0123456789";

// A player of the directory's list, asking from one address.
RelayBook::Claim proven()
{
    RelayBook::Claim c;
    c.address = QStringLiteral("198.51.100.20");
    c.proven = c.allowed = true;
    return c;
}

// A book on a clock the test moves by hand.
struct Fixture {
    qint64 now = 1'000;
    RelayBook book;
    explicit Fixture(RelayBook::Limits limits = {}) : book(limits, [this] { return now; }) {}

    RelayBook::Allocation allocate(const QByteArray &serial = kSerial)
    {
        const RelayBook::Allocated a = book.allocate(serial, {}, proven());
        if (a.refusal)
            qFatal("refused");
        return a.allocation;
    }
};

RelayBook::Limits small_limits()
{
    RelayBook::Limits l;
    l.max_players = 3;
    l.first_port = 50000;
    l.port_count = 6;
    l.max_connections = 4;
    return l;
}

} // namespace

class TestRelayBook : public QObject {
    Q_OBJECT
private slots:
    void lends_distinct_ports_and_finds_them()
    {
        Fixture f(small_limits());
        const auto a = f.allocate("1111111111"), b = f.allocate("2222222222");
        QVERIFY(a.player != b.player);
        const QList<quint16> ports{a.ws_port, a.game_port, b.ws_port, b.game_port};
        for (quint16 p : ports) {
            QVERIFY(p >= 50000 && p < 50006);
            QCOMPARE(ports.count(p), 1);
        }
        QCOMPARE(f.book.free_ports(), 2);
        QCOMPARE(f.book.find_port(b.game_port)->player, b.player);
        QCOMPARE(f.book.find_port(b.game_port)->port, RelayPort::Game);
        QCOMPARE(f.book.find_port(a.ws_port)->port, RelayPort::Ws);
        QVERIFY(!f.book.find_port(50005 + 1));
        QVERIFY(a.secret != b.secret);
        QCOMPARE(a.secret.size(), kRelaySecretSize);
    }

    // The relay's two limits, whichever comes first: players, or ports.
    void refuses_past_its_limits_data()
    {
        QTest::addColumn<int>("max_players");
        QTest::addColumn<int>("first_port");
        QTest::addColumn<int>("ports");
        QTest::addColumn<int>("lent");
        QTest::addColumn<int>("refusal");
        QTest::newRow("player cap") << 2 << 40000 << 10 << 2 << int(RelayRefusal::Full);
        QTest::newRow("pool empty") << 10 << 40000 << 4 << 2 << int(RelayRefusal::NoPorts);
        QTest::newRow("one port left is no pair") << 10 << 40000 << 5 << 2 << int(RelayRefusal::NoPorts);
        QTest::newRow("both at once: the cap speaks") << 2 << 40000 << 4 << 2 << int(RelayRefusal::Full);
        // Only 65534 and 65535 exist of the hundred asked for.
        QTest::newRow("pool past the last port") << 10 << 65534 << 100 << 1 << int(RelayRefusal::NoPorts);
    }
    void refuses_past_its_limits()
    {
        QFETCH(int, max_players);
        QFETCH(int, first_port);
        QFETCH(int, ports);
        QFETCH(int, lent);
        QFETCH(int, refusal);
        RelayBook::Limits l;
        l.max_players = max_players;
        l.port_count = ports;
        l.first_port = quint16(first_port);
        Fixture f(l);
        for (int i = 0; i < lent; ++i)
            QVERIFY(!f.book.allocate(QByteArray::number(1000000000 + i), {}, proven()).refusal);
        const RelayBook::Allocated refused = f.book.allocate("9999999999", {}, proven());
        QVERIFY(refused.refusal);
        QCOMPARE(int(*refused.refusal), refusal);
        QCOMPARE(f.book.players(), lent);
        // A player leaving makes room again.
        f.book.release(1);
        QVERIFY(!f.book.allocate("9999999999", {}, proven()).refusal);
    }

    // After its control connection drops, a player takes back its ports
    // with serial and secret within the grace period; nothing else does.
    void takes_back_only_with_its_secret_data()
    {
        QTest::addColumn<QByteArray>("serial");
        QTest::addColumn<bool>("right_secret");
        QTest::addColumn<qint64>("after_ms");
        QTest::addColumn<bool>("taken_back");
        QTest::addColumn<bool>("refused"); // the serial's ports are still kept for their holder
        QTest::newRow("within grace") << kSerial << true << qint64(59'999) << true << false;
        QTest::newRow("guessed secret") << kSerial << false << qint64(1'000) << false << true;
        QTest::newRow("another serial") << QByteArray("9876543210") << true << qint64(1'000) << false << false;
        QTest::newRow("grace over") << kSerial << true << qint64(60'000) << false << false;
    }
    void takes_back_only_with_its_secret()
    {
        QFETCH(QByteArray, serial);
        QFETCH(bool, right_secret);
        QFETCH(qint64, after_ms);
        QFETCH(bool, taken_back);
        QFETCH(bool, refused);
        Fixture f(small_limits());
        const auto first = f.allocate();
        f.book.control_lost(first.player);
        f.now += after_ms;
        const RelayBook::Expired expired = f.book.expire();
        QCOMPARE(expired.players.contains(first.player), after_ms >= 60'000);
        const RelayBook::Allocated again =
            f.book.allocate(serial, right_secret ? first.secret : guessed(first.secret), proven());
        if (refused) {
            QCOMPARE(again.refusal, std::optional(RelayRefusal::SerialBusy));
            QVERIFY(f.book.allocation(first.player));
            QVERIFY(!f.book.inbound(first.ws_port).id);
            return;
        }
        QVERIFY(!again.refusal);
        QCOMPARE(again.taken_back, taken_back);
        QCOMPARE(again.allocation.player == first.player, taken_back);
        QCOMPARE(again.allocation.ws_port == first.ws_port, taken_back);
        if (!taken_back) {
            // The earlier allocation is untouched (or, after the grace, gone).
            QCOMPARE(f.book.allocation(first.player).has_value(), after_ms < 60'000);
            QVERIFY(again.allocation.secret != first.secret);
        } else {
            // Back in place: connections are taken again, no grace runs.
            QVERIFY(f.book.inbound(first.ws_port).id);
            f.now += 1'000'000;
            QVERIFY(!f.book.expire().players.contains(first.player));
        }
    }

    // Ports per address: at the cap a third player from there is refused,
    // one from elsewhere is not, and a release makes room again.
    void caps_players_per_address()
    {
        RelayBook::Limits l = small_limits();
        l.max_per_address = 2;
        Fixture f(l);
        RelayBook::Claim other = proven();
        other.address = QStringLiteral("198.51.100.21");
        const auto a = f.allocate("1111111111");
        f.allocate("2222222222");
        QCOMPARE(f.book.players_from(proven().address), 2);
        QCOMPARE(f.book.allocate("3333333333", {}, proven()).refusal, std::optional(RelayRefusal::AddressFull));
        QVERIFY(!f.book.allocate("3333333333", {}, other).refusal);
        f.book.release(a.player);
        QVERIFY(!f.book.allocate("4444444444", {}, proven()).refusal);
        QCOMPARE(f.book.players_from(proven().address), 2);
    }

    // "alloca" lines per address and minute, with a burst as large: spent,
    // the address waits for the bucket to refill; others are not held back.
    void rations_asks_per_address()
    {
        RelayBook::Limits l = small_limits();
        l.allocations_per_minute = 3;
        Fixture f(l);
        const QString a = QStringLiteral("198.51.100.20"), b = QStringLiteral("198.51.100.21");
        for (int i = 0; i < 3; ++i)
            QVERIFY(f.book.charge(a));
        QVERIFY(!f.book.charge(a));
        QVERIFY(f.book.charge(b));
        f.now += 19'999;
        QVERIFY(!f.book.charge(a));
        f.now += 1;
        f.book.expire(); // a bucket not yet full stays
        QVERIFY(f.book.charge(a));
        QVERIFY(!f.book.charge(a));
    }

    // An unproven holder gives its serial up to a proven asker; an unproven
    // asker gets nothing of a serial held.
    void a_proven_player_takes_its_serial_from_an_unproven_holder()
    {
        Fixture f(small_limits());
        RelayBook::Claim open = proven();
        open.proven = false;
        const RelayBook::Allocated unproven = f.book.allocate(kSerial, {}, open);
        QVERIFY(!unproven.refusal && !unproven.allocation.proven);
        QCOMPARE(f.book.allocate(kSerial, {}, open).refusal, std::optional(RelayRefusal::SerialBusy));
        const auto joined = f.book.inbound(unproven.allocation.ws_port);
        const RelayBook::Allocated taken = f.book.allocate(kSerial, {}, proven());
        QVERIFY(!taken.refusal && taken.allocation.proven);
        QCOMPARE(taken.displaced, unproven.allocation.player);
        QCOMPARE(taken.closed, QList<quint32>{joined.id});
        QVERIFY(!f.book.allocation(unproven.allocation.player));
        QCOMPARE(f.book.players(), 1);
    }

    // A port returned goes to the back of the pool: it is lent again only
    // after the others, so late connections to it find nobody new.
    void ports_return_to_the_back_of_the_pool()
    {
        RelayBook::Limits l = small_limits();
        l.port_count = 4;
        Fixture f(l);
        const auto a = f.allocate();
        f.book.control_lost(a.player);
        QVERIFY(f.book.expire().players.isEmpty());
        f.now += l.grace_ms;
        QCOMPARE(f.book.expire().players, QList<quint32>{a.player});
        QVERIFY(!f.book.find_port(a.ws_port));
        QCOMPARE(f.book.free_ports(), 4);
        const auto b = f.allocate("2222222222");
        QVERIFY(b.ws_port != a.ws_port && b.game_port != a.game_port);
        const auto c = f.allocate("3333333333");
        QCOMPARE(c.ws_port, a.ws_port);
    }

    // The one-time token joins exactly the connection it was issued for.
    void matches_only_the_issued_token()
    {
        Fixture f(small_limits());
        const auto a = f.allocate();
        const auto one = f.book.inbound(a.game_port);
        const auto two = f.book.inbound(a.ws_port);
        QVERIFY(one.id && two.id && one.id != two.id);
        QCOMPARE(one.player, a.player);
        QCOMPARE(one.port, RelayPort::Game);
        QCOMPARE(one.token.size(), kRelaySecretSize);
        QVERIFY(one.token != two.token);

        QVERIFY(!f.book.match_data(one.id, guessed(one.token)));
        QVERIFY(!f.book.match_data(one.id, two.token));
        QVERIFY(!f.book.match_data(one.id, one.token.left(16)));
        QVERIFY(!f.book.match_data(one.id, QByteArray()));
        QVERIFY(!f.book.match_data(one.id + 100, one.token));
        QVERIFY(!f.book.match_data(one.id, a.secret));
        // Wrong guesses cost the waiting connection nothing.
        QCOMPARE(f.book.connections(a.player), 2);
        const auto joined = f.book.match_data(one.id, one.token);
        QVERIFY(joined);
        QCOMPARE(joined->player, a.player);
        QCOMPARE(joined->port, RelayPort::Game);
        // Once used, the token opens nothing more.
        QVERIFY(!f.book.match_data(one.id, one.token));
        QVERIFY(f.book.match_data(two.id, two.token));
        QCOMPARE(f.book.allocation(a.player)->secret, a.secret);
    }

    void refuses_inbound_it_cannot_place()
    {
        Fixture f(small_limits());
        const auto a = f.allocate();
        QCOMPARE(f.book.inbound(50005).id, 0u); // a port lent to nobody
        for (int i = 0; i < 4; ++i)
            QVERIFY(f.book.inbound(i % 2 ? a.ws_port : a.game_port).id);
        const auto fifth = f.book.inbound(a.ws_port);
        QCOMPARE(fifth.id, 0u);
        QVERIFY(fifth.token.isEmpty());
        // One closing makes room for one.
        f.book.closed(1);
        QVERIFY(f.book.inbound(a.ws_port).id);
        QCOMPARE(f.book.inbound(a.ws_port).id, 0u);
        // A player away cannot be asked for a data connection.
        const auto b = f.allocate("2222222222");
        f.book.control_lost(b.player);
        QCOMPARE(f.book.inbound(b.ws_port).id, 0u);
    }

    void caps_a_player_at_64_connections()
    {
        Fixture f;
        const auto a = f.allocate();
        QList<RelayBook::Inbound> all;
        for (int i = 0; i < 64; ++i) {
            all << f.book.inbound(i % 2 ? a.ws_port : a.game_port);
            QVERIFY(all.last().id);
        }
        // Joined or waiting, all count.
        for (int i = 0; i < 32; ++i)
            QVERIFY(f.book.match_data(all[i].id, all[i].token));
        QCOMPARE(f.book.inbound(a.game_port).id, 0u);
        QCOMPARE(f.book.connections(a.player), 64);
        // Another player's connections count apart.
        const auto b = f.allocate("2222222222");
        QVERIFY(f.book.inbound(b.ws_port).id);
    }

    void release_closes_the_players_connections()
    {
        Fixture f(small_limits());
        const auto a = f.allocate(), b = f.allocate("2222222222");
        const auto waiting = f.book.inbound(a.ws_port);
        const auto joined = f.book.inbound(a.game_port);
        QVERIFY(f.book.match_data(joined.id, joined.token));
        const auto others = f.book.inbound(b.ws_port);
        QList<quint32> closed = f.book.release(a.player);
        std::sort(closed.begin(), closed.end());
        QCOMPARE(closed, (QList<quint32>{waiting.id, joined.id}));
        QVERIFY(!f.book.allocation(a.player));
        QVERIFY(!f.book.find_port(a.ws_port));
        QVERIFY(!f.book.match_data(waiting.id, waiting.token));
        QVERIFY(f.book.match_data(others.id, others.token));
        QVERIFY(f.book.release(a.player).isEmpty());
        // The released secret takes nothing back.
        QVERIFY(!f.book.allocate(kSerial, a.secret, proven()).taken_back);
    }

    // Each bound on a connection, on the fake clock: which connections the
    // book says to close after `after_ms`.
    void closes_connections_past_their_bounds_data()
    {
        QTest::addColumn<bool>("join");       // the player's data connection came
        QTest::addColumn<bool>("heard");      // a byte came from outside
        QTest::addColumn<qint64>("quiet_ms"); // then nothing for this long
        QTest::addColumn<bool>("closed");
        QTest::newRow("waiting within the bound") << false << true << qint64(9'999) << false;
        QTest::newRow("player never opened") << false << true << qint64(10'000) << true;
        QTest::newRow("joined, silent peer, 29 s") << true << false << qint64(29'999) << false;
        QTest::newRow("joined, silent peer, 30 s") << true << false << qint64(30'000) << true;
        QTest::newRow("joined, talking, idle a while") << true << true << qint64(599'999) << false;
        QTest::newRow("joined, idle past the bound") << true << true << qint64(600'000) << true;
    }
    void closes_connections_past_their_bounds()
    {
        QFETCH(bool, join);
        QFETCH(bool, heard);
        QFETCH(qint64, quiet_ms);
        QFETCH(bool, closed);
        Fixture f;
        const auto a = f.allocate();
        const auto c = f.book.inbound(a.ws_port);
        if (heard)
            f.book.traffic(c.id, true);
        if (join)
            QVERIFY(f.book.match_data(c.id, c.token));
        f.book.traffic(c.id, false);
        f.now += quiet_ms;
        QCOMPARE(f.book.expire().connections.contains(c.id), closed);
        QCOMPARE(f.book.match_data(c.id, c.token).has_value(), !join && !closed);
        QCOMPARE(f.book.connections(a.player), closed ? 0 : 1);
        QVERIFY(f.book.allocation(a.player));
    }

    // Talk keeps a joined connection open however long it lasts.
    void traffic_keeps_a_connection_open()
    {
        Fixture f;
        const auto a = f.allocate();
        const auto c = f.book.inbound(a.ws_port);
        QVERIFY(f.book.match_data(c.id, c.token));
        for (int minute = 0; minute < 60; ++minute) {
            f.book.traffic(c.id, minute % 2 == 0);
            f.now += 60'000;
            QVERIFY(f.book.expire().connections.isEmpty());
        }
    }

    // A player's connections share one budget of bytes per second, saved
    // up to one second's worth.
    void shares_a_byte_budget()
    {
        RelayBook::Limits l;
        l.bytes_per_second = 1000;
        Fixture f(l);
        const auto a = f.allocate(), b = f.allocate("2222222222");
        const auto one = f.book.inbound(a.ws_port), two = f.book.inbound(a.game_port);
        const auto theirs = f.book.inbound(b.ws_port);
        QCOMPARE(f.book.take_bytes(one.id, 600), 600);
        QCOMPARE(f.book.take_bytes(two.id, 600), 400);
        QCOMPARE(f.book.take_bytes(one.id, 1), 0);
        QCOMPARE(f.book.take_bytes(theirs.id, 1000), 1000);
        f.now += 250;
        QCOMPARE(f.book.take_bytes(two.id, 1000), 250);
        f.now += 60'000;
        QCOMPARE(f.book.take_bytes(one.id, 5000), 1000);
        QCOMPARE(f.book.take_bytes(999, 10), 0);
    }

    void compares_secrets_whole()
    {
        QVERIFY(same_secret("abcd", "abcd"));
        QVERIFY(!same_secret("abcd", "abce"));
        QVERIFY(!same_secret("abcd", "bbcd"));
        QVERIFY(!same_secret("abcd", "abc"));
        QVERIFY(!same_secret("", "a"));
    }
};

QTEST_GUILESS_MAIN(TestRelayBook)
#include "tst_relay_book.moc"
