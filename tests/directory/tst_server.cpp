/*
 * Drives a directory server end to end over real loopback sockets. Each test builds a
 * DirectoryConfig, starts a DirectoryServer on a system-chosen port with a test-controlled clock
 * and a log sink, and sends raw request lines through short-lived Client connections. It then
 * checks the bytes that come back, together with the server's store, its open connection count and
 * its log lines. Request lines are built by line() through the wire encoding. Player-list and
 * banner replies are checked by their fixed tag and six-character length field. Every started
 * server reads clock_ms and writes into logs, so init() resets the clock and start() clears the
 * logs.
 */
#include "directory_server.h"
#include "lobby/banner_codec.h"
#include "net/framing.h"

#include <QTcpSocket>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qz::directory;

namespace {

// Upper bound in milliseconds for each wait on a socket or condition; passing tests stop waiting
// as soon as the condition holds.
constexpr int kWait = 20'000;

// Builds one encoded request line whose last field is always 10203, which is why registered
// players appear in lists as name;address;port;10203;.
QByteArray line(const QString &verb, const QString &name, quint16 port, const QString &serial,
                const QString &address = QStringLiteral("127.0.0.1"))
{
    return qz::to_wire(qz::directory_request_line(
        {QStringLiteral("/"), verb, name, address, QString::number(port), serial, QStringLiteral("10203")}));
}

// A client that reads until the server closes.
class Client {
public:
    explicit Client(quint16 port)
    {
        // Each arriving chunk is appended, so data holds the whole reply in order however the
        // server splits its writes.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { data += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    // Checks the state first because a spy only records signals emitted after it exists; otherwise
    // waits up to kWait for the connected signal.
    bool connected() { return socket.state() == QAbstractSocket::ConnectedState || QSignalSpy(&socket, &QTcpSocket::connected).wait(kWait); }
    void send(const QByteArray &bytes) { socket.write(bytes); }
    // Waits for the server to close the connection, then collects bytes still buffered in the
    // socket; returns false if the socket was still open after kWait, with data holding whatever
    // arrived.
    bool closed()
    {
        const bool done = QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, kWait);
        data += socket.readAll();
        return done;
    }
    QTcpSocket socket;
    QByteArray data;
};

// One request per connection: sends the bytes and returns everything written before the server
// closed. A connection still open after kWait yields the marker "<still open>", which matches no
// reply a test expects, so the comparison fails visibly.
QByteArray exchange(quint16 port, const QByteArray &request)
{
    Client c(port);
    c.send(request);
    if (!c.closed())
        return QByteArrayLiteral("<still open>");
    return c.data;
}

// The reply must start with the 16-byte tag, followed at offset 16 by a 6-byte length field
// counting every byte from offset 22 on; a 122-byte reply must carry 100. Anything else yields the
// single entry "<bad reply>".
QStringList player_lines(const QByteArray &reply)
{
    if (!reply.startsWith("quarzettoplayers")
        || qz::lenient_number(qz::from_wire(reply.mid(16, 6))) != reply.size() - 22)
        return {QStringLiteral("<bad reply>")};
    // Lines are CR separated and the body ends with a CR, leaving an empty last element to drop;
    // the first two lines are the configured contact and website, then one semicolon-terminated
    // entry per player.
    QStringList lines = qz::from_wire(reply.mid(22)).split(qz::kCR);
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// Each test starts its own servers; clock_ms is the only time they see, so tests set it by hand to
// check the timestamps the server records.
class TestServer : public QObject {
    Q_OBJECT

    qint64 clock_ms = 0;
    // Collects lines from every server started through start(), and start() clears it, so a test
    // sees only what was logged since its latest server started.
    QStringList logs;

    // Port 0 lets the system pick a free port, read back through port(); contact and website
    // become the first two lines of every player list.
    DirectoryConfig base_config() const
    {
        DirectoryConfig c;
        c.listen_address = QHostAddress::LocalHost;
        c.listen_port = 0;
        c.contact = QStringLiteral("posta@esempio.it");
        c.website = QStringLiteral("www.esempio.it");
        return c;
    }

    std::unique_ptr<DirectoryServer> start(const DirectoryConfig &c)
    {
        logs.clear();
        // The clock lambda reads clock_ms, so every time the server records is the one the test
        // set.
        auto server = std::make_unique<DirectoryServer>(c, nullptr, [this] { return clock_ms; });
        server->set_log_sink([this](const QString &l) { logs << l; });
        QString error;
        // A failed listen only warns, but init() turns any warning into a test failure, so the
        // failure shows here rather than later as port 0.
        if (!server->listen(&error))
            qWarning("listen: %s", qPrintable(error));
        return server;
    }

private slots:
    void init()
    {
        // Reset before each test function and data row, since every server's clock reads this
        // member.
        clock_ms = 0;
        // The server's log is its own lines: no Qt warning may slip in.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    }

    void refuses_to_listen_on_ipv6_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("loopback") << "::1";
        QTest::newRow("any") << "::";
    }

    // Players are listed by IPv4 address: an IPv6 listener is refused with
    // a reason rather than rejecting every player that reaches it.
    void refuses_to_listen_on_ipv6()
    {
        QFETCH(QString, address);
        DirectoryConfig c = base_config();
        c.listen_address = QHostAddress(address);
        DirectoryServer server(c, nullptr, [this] { return clock_ms; });
        QString error;
        // Refused before binding: listen reports failure, the error text names IPv6 and port()
        // stays 0.
        QVERIFY(!server.listen(&error));
        QVERIFY2(error.contains(QStringLiteral("IPv6")), qPrintable(error));
        QCOMPARE(server.port(), quint16(0));
    }

    // Takes one player through registration, replacement, keep-alive and cancellation, then checks
    // the logs and that every connection has closed.
    void registers_replaces_refreshes_and_removes()
    {
        auto server = start(base_config());
        QVERIFY(server->port() != 0);
        const quint16 port = server->port();

        // The first connect registers the player, and the reply already lists it after contact and
        // website.
        QCOMPARE(player_lines(exchange(port, line("connect", "Mario", 4000, "1234567890"))),
                 (QStringList{"posta@esempio.it", "www.esempio.it", "Mario;127.0.0.1;4000;10203;"}));
        // Four lines: the two header lines plus both players.
        QCOMPARE(player_lines(exchange(port, line("connect", "Luigi", 4100, "5555555555"))).size(), 4);

        // The same program restarted on another port replaces its entry, where it stands.
        const QStringList again = player_lines(exchange(port, line("connect", "Mario", 4001, "1234567890")));
        // The same serial with a new port leaves two players, the old entry updated to port 4001
        // rather than a third added.
        QCOMPARE(again.mid(2), (QStringList{"Luigi;127.0.0.1;4100;10203;", "Mario;127.0.0.1;4001;10203;"}));

        // A request line that arrives in two pieces, keep-alive answered with one character.
        clock_ms = 5000;
        Client keepalive(port);
        QVERIFY(keepalive.connected());
        const QByteArray still = line("still", "Mario", 4001, "1234567890");
        // The first 9 bytes are flushed and left alone for 50 ms, so the server reads the line in
        // two separate pieces and must join them.
        keepalive.send(still.left(9));
        keepalive.socket.flush();
        QTest::qWait(50);
        keepalive.send(still.mid(9));
        QVERIFY(keepalive.closed());
        // A keep-alive is answered with the single byte k, then the connection is closed.
        QCOMPARE(keepalive.data, QByteArray("k"));
        // last_seen takes the injected clock at the time of the request, 5000, not wall time.
        QCOMPARE(server->store().find("1234567890")->last_seen, 5000);

        // Cancel gets no reply bytes and removes the entry; Luigi remains, hence size 1.
        QCOMPARE(exchange(port, line("cancel", "Mario", 4001, "1234567890")), QByteArray());
        QVERIFY(!server->store().find("1234567890"));
        QCOMPARE(server->store().size(), 1);

        // Logs name the request but never a whole serial or address.
        QVERIFY(logs.size() >= 5);
        for (const QString &l : std::as_const(logs))
            QVERIFY2(!l.contains("1234567890") && !l.contains("127.0.0.1 "), qPrintable(l));
        // Waits until the server has dropped its side of every connection made in this test.
        QTRY_COMPARE_WITH_TIMEOUT(server->open_connections(), 0, kWait);
    }

    // Each row is a connect or still line with one bad field, or not a request line at all.
    void malformed_requests_add_nothing_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("semicolon in name") << line("connect", "Ma;rio", 4000, "1234567890");
        // \x07 is the bell control character, placed inside the name.
        QTest::newRow("control character") << line("connect", "Ma\x07rio", 4000, "1234567890");
        // Only three octets, so not an IPv4 address.
        QTest::newRow("bad address") << line("connect", "Mario", 4000, "1234567890", "1.2.3");
        // Nine digits, one short of the ten-digit serials used elsewhere.
        QTest::newRow("short serial") << line("still", "Mario", 4000, "123456789");
        QTest::newRow("empty line") << QByteArray("\r\n");
        // The length is given because the bytes begin with a NUL, which would otherwise end the
        // literal at zero length.
        QTest::newRow("binary") << QByteArray("\x00\xff\x01GET\n", 7);
        // An HTTP GET carrying the request in its query must not be taken as a connect.
        QTest::newRow("HTTP request") << QByteArray("GET /accedi.cgi?connect+Mario+127.0.0.1+4000+1234567890+10203 HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    void malformed_requests_add_nothing()
    {
        QFETCH(QByteArray, request);
        auto server = start(base_config());
        // Each malformed request gets an empty reply and leaves the store empty.
        QCOMPARE(exchange(server->port(), request), QByteArray());
        QCOMPARE(server->store().size(), 0);
    }

    void serves_the_banner()
    {
        DirectoryConfig c = base_config();
        // Eight flat blocks: red steps through 0, 80, 160, 240 every 25 columns, and green is 0
        // for the top 50 rows and 200 below, so a misplaced pixel in the decoded banner shows.
        QImage picture(100, 100, QImage::Format_RGB32);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                picture.setPixel(x, y, qRgb(x / 25 * 80, y / 50 * 200, 40));
        c.banner_picture = picture;
        c.banner_link = QStringLiteral("www.esempio.it/promo");
        c.banner_tooltip = QStringLiteral("Più carte, più amici");
        auto server = start(c);

        const QByteArray reply = exchange(server->port(), line("banner", "Mario", 4000, "1234567890"));
        QVERIFY(reply.startsWith("banner"));
        // Six-byte tag, then a six-byte length field that must equal the byte count after offset
        // 12.
        QCOMPARE(qz::lenient_number(qz::from_wire(reply.mid(6, 6))), qint64(reply.size() - 12));
        qz::BannerBody body;
        QVERIFY(qz::parse_banner_body(qz::from_wire(reply.mid(12)), body));
        QCOMPARE(body.link, c.banner_link);
        QCOMPARE(body.tooltip, c.banner_tooltip);
        // Index 0 is the top-left pixel and 9999 the bottom-right, the last of 100 × 100 = 10000.
        QCOMPARE(qz::banner_pixel(body, 0), picture.pixel(0, 0));
        QCOMPARE(qz::banner_pixel(body, 9999), picture.pixel(99, 99));
        QCOMPARE(server->store().size(), 0);  // asking for the banner registers nobody

        auto bare = start(base_config());
        // Without a configured banner the same request gets an empty reply.
        QCOMPARE(exchange(bare->port(), line("banner", "Mario", 4000, "1234567890")), QByteArray());
    }

    // Each row names a config change, a request, the exact expected reply and the number of stored
    // players afterwards.
    void answers_as_configured_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("players");
        const QByteArray connect = line("connect", "Mario", 4000, "1234567890");
        const QByteArray still = line("still", "Mario", 4000, "1234567890");
        QTest::newRow("newaddr to connect") << "newaddr" << connect
                                            << QByteArray("quarzettonewaddr0000268080\r/nuovo/\rx.esempio.it\r") << 0;
        // Under newaddr a keep-alive still gets k, and it registers nobody either.
        QTest::newRow("newaddr, keep-alive") << "newaddr" << still << QByteArray("k") << 0;
        // A banned serial's keep-alive is answered 0; its connect gets nothing at all.
        QTest::newRow("banned serial, keep-alive") << "ban serial" << still << QByteArray("0") << 0;
        QTest::newRow("banned serial, connect") << "ban serial" << connect << QByteArray() << 0;
        QTest::newRow("banned network, keep-alive") << "ban network" << still << QByteArray("0") << 0;
        QTest::newRow("banned announced address") << "ban announced" << connect << QByteArray() << 0;
        // Only the listed serial is banned: another serial's keep-alive gets k and adds one
        // player.
        QTest::newRow("other serial not banned") << "ban serial" << line("still", "Anna", 4000, "7777777777")
                                                 << QByteArray("k") << 1;
        // keepalive_reply replaces the default k, and the player is still stored.
        QTest::newRow("operator's keep-alive reply") << "reply 2" << still << QByteArray("2") << 1;
    }
    void answers_as_configured()
    {
        QFETCH(QString, setting);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        QFETCH(int, players);
        DirectoryConfig c = base_config();
        if (setting == "newaddr")
            c.newaddr = {true, "8080", "/nuovo/", "x.esempio.it"};
        else if (setting == "ban serial")
            c.banned_serials = {"1234567890"};
        else if (setting == "ban network")
            c.banned_subnets = {QHostAddress::parseSubnet("127.0.0.0/8")};
        else if (setting == "ban announced")
            c.banned_subnets = {{QHostAddress("127.0.0.1"), 32}};
        else if (setting == "reply 2")
            c.keepalive_reply = "2";
        // Started after the setting is applied, since the server takes its config at construction.
        auto server = start(c);
        QCOMPARE(exchange(server->port(), request), reply);
        QCOMPARE(server->store().size(), players);
    }

    // Checks the 512-byte line limit and the timers that close connections which never complete a
    // line.
    void closes_overlong_and_silent_connections()
    {
        DirectoryConfig c = base_config();
        c.limits.request_timeout_ms = 200;
        auto server = start(c);
        const quint16 port = server->port();

        QByteArray longest = line("connect", "Mario", 4000, "1234567890");
        // Pads with slashes after the fourth byte so the line without its two-byte line end is
        // exactly 512 bytes: 512 + 2 = 514.
        longest.insert(4, QByteArray(512 - (longest.size() - 2), '/'));
        QCOMPARE(longest.size(), 514);
        // Three lines, contact, website and Mario: 512 bytes are still accepted.
        QVERIFY(player_lines(exchange(port, longest)).size() == 3);

        // One more byte, 513 before the line end, gets an empty reply.
        QByteArray too_long = longest;
        too_long.insert(4, '/');
        QCOMPARE(exchange(port, too_long), QByteArray());
        // No line end at all: closed once the limit is passed, long before the timeout.
        c.limits.request_timeout_ms = 600'000;
        // With a ten-minute timeout, an empty reply within kWait can only come from the length
        // limit.
        auto patient = start(c);
        QCOMPARE(exchange(patient->port(), QByteArray(100'000, 'A')), QByteArray());
        QCOMPARE(patient->store().size(), 0);

        // Silence, and a line that never ends: closed by the timer.
        QCOMPARE(exchange(port, QByteArray()), QByteArray());
        // Without its two-byte end the line never completes, so its serial is never stored; the
        // one player is Mario from the 512-byte line.
        QCOMPARE(exchange(port, line("connect", "Mario", 4001, "5555555555").chopped(2)), QByteArray());
        QCOMPARE(server->store().size(), 1);
    }

    void holds_the_list_cap_with_40000_players()
    {
        // Fills the store directly with 40000 records: serials are 9 plus the zero-padded index,
        // ports 1024 + i up to 41023, addresses spread over 93.40.x.y, e.g. i = 300 gives
        // 93.40.1.44.
        auto server = start(base_config());
        for (int i = 0; i < 40'000; ++i)
            server->store().put(PlayerRecord{QStringLiteral("9%1").arg(i, 9, 10, QLatin1Char('0')),
                                             QStringLiteral("Giocatore%1").arg(i % 10), QStringLiteral("93.40.%1.%2").arg(i / 256 % 256).arg(i % 256),
                                             quint16(1024 + i), QStringLiteral("21508"), QStringLiteral("93.40.0.1"), 0});
        const QByteArray reply = exchange(server->port(), line("connect", "Mario", 4000, "1234567890"));
        // The whole reply for 40000 stored players must stay under a million bytes.
        QVERIFY(reply.size() < 1'000'000);
        const QStringList lines = player_lines(reply);
        QVERIFY(lines.size() > 1000);
        // Minus the two header lines, at most 32767 players are listed.
        QVERIFY(lines.size() - 2 <= 32'767);
        // The requester appears right after the headers even among 40000 entries.
        QCOMPARE(lines.at(2), QStringLiteral("Mario;127.0.0.1;4000;10203;"));
    }

    // The list goes out from the pieces it is kept in: over the socket it is
    // byte for byte the list the service builds, after changes in the middle
    // of it, with more pieces than one write takes and a reply larger than
    // the socket buffers (the write resumes part-way through a piece), and
    // with the cap leaving the requester out.
    void sends_the_list_as_built_data()
    {
        QTest::addColumn<int>("players");
        QTest::addColumn<int>("limit");
        QTest::newRow("a few") << 100 << 5000;
        // kMaxListLimit - 1 stored plus the requester is exactly the limit, so this row is not
        // capped.
        QTest::newRow("many pieces, many writes") << kMaxListLimit - 1 << kMaxListLimit;
        // 300 players plus the requester against a limit of 100: capped.
        QTest::newRow("capped, requester left out") << 300 << 100;
    }

    void sends_the_list_as_built()
    {
        QFETCH(int, players);
        QFETCH(int, limit);
        DirectoryConfig c = base_config();
        c.list_limit = limit;
        c.list_max_bytes = kMaxListBytes;
        auto server = start(c);
        // The requester is the oldest: a capped list leaves it out.
        server->store().put(PlayerRecord{QStringLiteral("1234567890"), QStringLiteral("Mario"),
                                         QStringLiteral("127.0.0.1"), 4000, QStringLiteral("10203"),
                                         QStringLiteral("127.0.0.1"), 0});
        // Name G plus the index and an address from the index's two low bytes; the port is a
        // parameter so the same serial can be put again with a new one.
        const auto player = [](int i, quint16 port) {
            return PlayerRecord{QStringLiteral("9%1").arg(i, 9, 10, QLatin1Char('0')), QStringLiteral("G%1").arg(i),
                                QStringLiteral("93.40.%1.%2").arg(i / 256 % 256).arg(i % 256), port,
                                QStringLiteral("21508"), QStringLiteral("93.40.0.1"), 0};
        };
        for (int i = 0; i < players; ++i)
            server->store().put(player(i, quint16(1024 + i)));
        // The requester is stored too, hence players + 1: 101 against 5000 fits, 301 against 100
        // is capped.
        const bool capped = players + 1 > limit;
        QCOMPARE(exchange(server->port(), line("connect", "Mario", 4000, "1234567890")).size(),
                 server->service().players_reply().size() + (capped ? 28 : 0));
        // A listed player moves, keeping their place, and another leaves.
        const int moved = players - 10, gone = players - 50;
        // Putting an existing serial with port 65000 must update it in place; in the first row
        // that is index 90, and index 50 is removed.
        server->store().put(player(moved, 65000));
        server->store().remove(player(gone, 0).serial);

        const QByteArray reply = exchange(server->port(), line("connect", "Mario", 4000, "1234567890"));
        const QByteArray built = server->service().players_reply();
        QVERIFY(built.contains(";65000;"));
        QVERIFY(!built.contains("G" + QByteArray::number(gone) + ";"));
        if (!capped) {
            // Uncapped, the bytes on the wire must equal the built reply exactly.
            QCOMPARE(reply.size(), built.size());
            QVERIFY(reply == built);
        } else {
            // Capped, the sent list is the built one with the requester's entry appended, and the
            // built list holds exactly limit entries after the headers.
            QCOMPARE(player_lines(reply), player_lines(built) << QStringLiteral("Mario;127.0.0.1;4000;10203;"));
            QCOMPARE(player_lines(built).size(), 2 + limit);
        }
    }

    void limits_connections_per_address()
    {
        DirectoryConfig c = base_config();
        // Without the loopback exemption, the per-address limits apply to the test's own
        // connections.
        c.limits.exempt_loopback = false;
        c.limits.max_connections_per_address = 2;
        c.limits.request_burst = 2;
        // Two tokens refilling at one per thousand seconds, so none come back within the test once
        // spent.
        c.limits.requests_per_second = 0.001;
        auto server = start(c);
        const quint16 port = server->port();

        // Two idle connections fill the address's share; the third is dropped unserved.
        Client a(port), b(port);
        QVERIFY(a.connected() && b.connected());
        QTRY_COMPARE_WITH_TIMEOUT(server->open_connections(), 2, kWait);
        // A third connection from the same address is closed without a reply while a and b are
        // open.
        QCOMPARE(exchange(port, line("connect", "Mario", 4000, "1234567890")), QByteArray());
        a.send(line("connect", "Mario", 4000, "1234567890"));
        QVERIFY(a.closed());
        // The idle connection a can still send a request and receive its list.
        QCOMPARE(player_lines(a.data).size(), 3);
        // abort() drops b at once without sending anything.
        b.socket.abort();

        // The bucket of two is now empty: refused even though connections are free.
        QTRY_COMPARE_WITH_TIMEOUT(server->open_connections(), 0, kWait);
        // The connection count is free now, yet the request is refused by the empty bucket.
        QCOMPARE(exchange(port, line("still", "Mario", 4000, "1234567890")), QByteArray());

    }

    // At the connection cap, a newcomer pushes out the oldest idle connection instead of being
    // refused.
    void idle_connections_do_not_lock_out_a_client()
    {
        DirectoryConfig c = base_config();
        c.limits.max_connections = 40;
        c.limits.first_byte_timeout_ms = 600'000;
        c.limits.request_timeout_ms = 600'000;
        auto server = start(c);
        const quint16 port = server->port();

        // The first one is the oldest for the server too; the others, made
        // together, are taken once the kernel stops holding silent connections.
        std::vector<std::unique_ptr<Client>> idle;
        idle.push_back(std::make_unique<Client>(port));
        QVERIFY(idle.back()->connected());
        // Waiting until the server holds the first connection makes it the oldest on the server
        // side too.
        QTRY_COMPARE_WITH_TIMEOUT(server->open_connections(), 1, kWait);
        for (int i = 1; i < 40; ++i) {
            idle.push_back(std::make_unique<Client>(port));
            QVERIFY(idle.back()->connected());
        }
        QTRY_COMPARE_WITH_TIMEOUT(server->open_connections(), 40, kWait);
        // The cap is full of silent connections: a real client still gets its list,
        // and the oldest silent one made room.
        QCOMPARE(player_lines(exchange(port, line("connect", "Mario", 4000, "1234567890"))).size(), 3);
        // The oldest idle connection is the one closed, without reply bytes; the second stays
        // connected and 39 remain.
        QVERIFY(idle.front()->closed());
        QCOMPARE(idle.front()->data, QByteArray());
        QCOMPARE(idle.at(1)->socket.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(server->open_connections(), 39);

        // A connection busy with its reply is not idle: with nothing idle left, a newcomer waits its turn.
        DirectoryConfig one = base_config();
        // A cap of one, which idle_one fills.
        one.limits.max_connections = 1;
        auto small = start(one);
        Client idle_one(small->port());
        QVERIFY(idle_one.connected());
        QTRY_COMPARE_WITH_TIMEOUT(small->open_connections(), 1, kWait);
        // The newcomer is still served k, and the idle holder is closed.
        QCOMPARE(exchange(small->port(), line("still", "Mario", 4000, "1234567890")), QByteArray("k"));
        QVERIFY(idle_one.closed());
    }

    void silent_and_slow_connections_have_short_limits()
    {
        DirectoryConfig c = base_config();
        // 300 ms to send a first byte, 3000 ms to finish the whole line.
        c.limits.first_byte_timeout_ms = 300;
        c.limits.request_timeout_ms = 3000;
        auto server = start(c);
        const quint16 port = server->port();
        const QByteArray request = line("connect", "Mario", 4000, "1234567890");

        Client silent(port), slow(port), late(port);
        QVERIFY(silent.connected() && slow.connected() && late.connected());
        slow.send(request.left(10));
        // silent sent nothing, so the 300 ms first-byte limit closes it.
        QVERIFY(silent.closed());
        // The first byte bought the slow one time for the rest of its line.
        QCOMPARE(slow.socket.state(), QAbstractSocket::ConnectedState);
        slow.send(request.mid(10));
        QVERIFY(slow.closed());
        // slow completes its line and gets the full list.
        QCOMPARE(player_lines(slow.data).size(), 3);
        // A line that never ends is closed at the whole-line limit.
        Client dribble(port);
        QVERIFY(dribble.connected());
        dribble.send(request.left(10));
        // Ten bytes then nothing: it outlives the first-byte limit and is closed at the 3000 ms
        // line limit, with no reply.
        QVERIFY(dribble.closed());
        QCOMPARE(dribble.data, QByteArray());
        // late never sent a byte and was closed unanswered.
        QVERIFY(late.closed());
        QCOMPARE(late.data, QByteArray());
        // Only slow's request completed, so one player.
        QCOMPARE(server->store().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(server->open_connections(), 0, kWait);
    }

    // Makes accepting fail because the process has no descriptors left, then checks that the pause
    // is logged once, that the server resumes, and that the waiting connections are answered.
    void recovers_when_descriptors_run_out()
    {
        auto server = start(base_config());
        const quint16 port = server->port();
        rlimit saved{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &saved) == 0);

        // Clients connect and send their lines before the server gets to accept them.
        std::vector<int> clients;
        for (int i = 0; i < 3; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            QVERIFY(fd >= 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            QVERIFY(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0);
            // Serials 1234567890 to 1234567892 on ports 4000 to 4002.
            const QByteArray request = line("connect", QStringLiteral("Gioc%1").arg(i), quint16(4000 + i),
                                            QStringLiteral("123456789%1").arg(i));
            QCOMPARE(::send(fd, request.constData(), size_t(request.size()), 0), ssize_t(request.size()));
            clients.push_back(fd);
        }
        // Then the process runs out of descriptors.
        rlimit low = saved;
        // Capped at 4096 so the loop below runs out after a few thousand duplicates rather than
        // the whole hard limit.
        low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &low) == 0);
        std::vector<int> fillers;
        // Duplicates descriptor 0 until the call fails; errno is read right after, before other
        // calls can change it, and must be EMFILE.
        for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;)
            fillers.push_back(fd);
        const int exhausted = errno;
        // Gives the event loop 300 ms to try accepting while no descriptor is free.
        QTest::qWait(300);
        // Snapshot taken before descriptors come back, so only what was logged during exhaustion
        // counts.
        const QStringList while_out = logs;
        for (int fd : fillers)
            ::close(fd);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &saved) == 0);
        QCOMPARE(exhausted, EMFILE);

        // Said once, however often it retried.
        QCOMPARE(while_out.filter(QStringLiteral("sospesa")).size(), 1);
        // No request was read while the server could not accept.
        QCOMPARE(server->store().size(), 0);

        // Descriptors free again: every waiting client is answered.
        for (int fd : clients) {
            QByteArray got;
            // Non-blocking reads until recv returns 0, the server's close; each client must have
            // received a player list.
            QVERIFY(QTest::qWaitFor([&] {
                char buffer[4096];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0)
                    got.append(buffer, n);
                return n == 0;
            }, kWait));
            ::close(fd);
            QVERIFY(got.startsWith("quarzettoplayers"));
        }
        // All three waiting clients registered after recovery, and the server is accepting again.
        QCOMPARE(server->store().size(), 3);
        QVERIFY(server->accepting());
        // The resume line is logged exactly once.
        QCOMPARE(logs.filter(QStringLiteral("ripresa")).size(), 1);
        QCOMPARE(player_lines(exchange(port, line("still", "Mario", 4000, "1234567890"))).size(), 1);
    }

    void health_check_registers_nobody_data()
    {
        QTest::addColumn<QByteArray>("request");
        // A full HTTP request, a bare line and a line ended by LF alone are all taken as the
        // health check.
        QTest::newRow("HTTP") << QByteArray("GET /health HTTP/1.1\r\nHost: directory\r\nUser-Agent: probe\r\n\r\n");
        QTest::newRow("bare line") << QByteArray("GET /health\r\n");
        QTest::newRow("LF only") << QByteArray("GET /health\n");
    }
    void health_check_registers_nobody()
    {
        QFETCH(QByteArray, request);
        auto server = start(base_config());
        const quint16 port = server->port();
        QByteArray reply = exchange(port, request);
        // An HTTP/1.0 200 reply whose body is ok and the number of stored players, 0 here.
        QVERIFY2(reply.startsWith("HTTP/1.0 200 OK\r\n"), reply.constData());
        QVERIFY2(reply.endsWith("\r\n\r\nok 0\n"), reply.constData());
        QCOMPARE(server->store().size(), 0);

        exchange(port, line("connect", "Mario", 4000, "1234567890"));
        // After one registration the body says 1, and the check itself still adds nobody.
        QVERIFY(exchange(port, request).endsWith("\r\n\r\nok 1\n"));
        QCOMPARE(server->store().size(), 1);
        // Nothing else on that path is taken for one.
        QCOMPARE(exchange(port, "GET /healthy\r\n"), QByteArray());
    }

    // reload changes the settings of a running server, keeping its players and its listening port.
    void reload_keeps_the_list()
    {
        DirectoryConfig c = base_config();
        auto server = start(c);
        const quint16 port = server->port();
        exchange(port, line("connect", "Mario", 4000, "1234567890"));
        // At the default level the serial does not appear in the logs.
        QVERIFY(!logs.join('\n').contains("1234567890"));

        DirectoryConfig changed = c;
        changed.contact = QStringLiteral("nuovo@esempio.it");
        changed.banned_serials = {"5555555555"};
        changed.log_level = LogLevel::Full;
        changed.listen_port = 1;  // ignored until a restart
        // Returns true when the new settings are taken.
        QVERIFY(server->reload(changed));
        QCOMPARE(server->port(), port);
        // The new contact heads the list, and Mario from before the reload is still listed.
        QCOMPARE(player_lines(exchange(port, line("connect", "Luigi", 4100, "7777777777"))),
                 (QStringList{"nuovo@esempio.it", "www.esempio.it", "Luigi;127.0.0.1;4100;10203;",
                              "Mario;127.0.0.1;4000;10203;"}));
        // The serial banned by the reload gets 0 to its keep-alive.
        QCOMPARE(exchange(port, line("still", "Bruno", 4200, "5555555555")), QByteArray("0"));
        // The full level shows whole serials from now on.
        QVERIFY(logs.join('\n').contains("7777777777"));

        // Limits the descriptors cannot hold are refused, and nothing changes.
        rlimit limit{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &limit) == 0);
        // Skipped when the hard limit is unlimited or very large.
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 50'000'000) {
            DirectoryConfig greedy = changed;
            greedy.contact = QStringLiteral("avido@esempio.it");
            // One above the hard limit, capped at 100000: a hard limit of 4096 gives 4097, which
            // exceeds it, while 1048576 gives 100000 and the check is skipped.
            greedy.limits.max_connections = int(std::min<rlim_t>(limit.rlim_max + 1, 100'000));
            if (rlim_t(greedy.limits.max_connections) > limit.rlim_max) {
                QString why;
                QVERIFY(!server->reload(greedy, &why));
                // The refusal names the setting, and the contact from the earlier reload is still
                // served.
                QVERIFY2(why.contains("max_connections"), qPrintable(why));
                QCOMPARE(player_lines(exchange(port, line("connect", "Mario", 4000, "1234567890"))).first(),
                         QStringLiteral("nuovo@esempio.it"));
            }
        }
    }

    // Summary lines appear even at the quiet level, here every 100 ms, counting requests and
    // errors.
    void logs_a_summary_even_when_quiet()
    {
        DirectoryConfig c = base_config();
        c.log_level = LogLevel::Quiet;
        c.summary_interval_ms = 100;
        auto server = start(c);
        exchange(server->port(), line("connect", "Mario", 4000, "1234567890"));
        // A line the server cannot parse, counted as one error.
        exchange(server->port(), "GET nonsense\r\n");
        // Each line counts its own minute (here a tenth of a second): together they hold both requests.
        auto total = [this](const char *what) {
            int sum = 0;
            // Sums the number before the given word over all summary lines, since the two requests
            // may fall into different intervals; a line without a match adds 0.
            const QRegularExpression number(QStringLiteral("(\\d+) %1").arg(QLatin1String(what)));
            for (const QString &l : logs.filter("riepilogo"))
                sum += number.match(l).captured(1).toInt();
            return sum;
        };
        // Retried until both requests have been counted.
        QTRY_VERIFY_WITH_TIMEOUT(total("richieste") == 2, kWait);
        QCOMPARE(total("errori"), 1);
        // The last summary reports the one stored player.
        QVERIFY(logs.last().contains("1 giocatori"));
        // Every log line but one is a summary: nothing is logged per request at this level.
        QCOMPARE(logs.filter("riepilogo").size(), logs.size() - 1);  // no line per request, only "listening"
    }
};

// Runs the tests without creating a GUI application object.
QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
