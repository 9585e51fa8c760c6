/*
 * Runs a real relay server on loopback and drives it through its sockets, the way players and
 * outside peers would. Relay owns the server, collects its log lines and lets a test swap the
 * directory-listing answer at any time. Player scripts one control connection: it sends lines such
 * as "alloca", reads replies one line at a time, and answers an Open notice by opening a data
 * connection that sends "dati id token" and reading past the PROXY header. BareEnd works on a raw
 * descriptor for what QTcpSocket cannot do, a half close or a reset. Every test must allocate
 * ports first; only then does an outside connection to a lent port make the player receive Open,
 * which it then answers on the control port.
 */
#include "directory_server.h"
#include "net/proxy_header.h"
#include "net/relay_wire.h"
#include "relay_server.h"
#include "relay_ticket.h"
#include "support/relay_helpers.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qz;
using namespace qz::directory;
using qz::test::guessed;

namespace {

// Upper bound in milliseconds for every wait below; a helper whose wait runs out returns false
// instead of hanging the test run.
constexpr int kWait = 10'000;
// The Allocated reply's address and the PROXY header's destination are both compared against this
// value.
const QHostAddress kPublic(QStringLiteral("203.0.113.7")); // only announced, never reached
const QByteArray kSerial = "0123456789";

// A block of ports nobody listens on, for the relay to lend.
quint16 free_range(int count)
{
    // A zero result means no block of unused ports was found, and no test here can run without
    // one.
    const quint16 first = qz::test::free_port_range(count);
    if (!first)
        qFatal("no free ports");
    return first;
}

// Each player takes a pair of ports (ws and game), so the default 8 ports hold four pairs, while
// max_players 3 makes the player cap bind first. The 60 s timeouts stay out of the way unless a
// test shortens one.
RelayConfig relay_config(int ports = 8)
{
    RelayConfig c;
    c.enabled = true;
    c.listen_address = QHostAddress::LocalHost;
    // Port 0 lets the system pick a free control port; tests read the real one through
    // Relay::port().
    c.control_port = 0;
    c.public_address = kPublic;
    c.first_port = free_range(ports);
    c.port_count = ports;
    c.max_players = 3;
    c.grace_ms = 60'000;
    // A budget of 10 MiB per second keeps rate limiting from slowing tests that do not examine it.
    c.bytes_per_second = 10 * 1024 * 1024;
    c.idle_ms = 60'000;
    c.first_byte_ms = 60'000;
    c.open_ms = 60'000;
    return c;
}

// True once the socket reaches UnconnectedState within kWait, which is how tests assert that the
// relay closed a connection.
bool closed(QTcpSocket &s)
{
    return QTest::qWaitFor([&s] { return s.state() == QAbstractSocket::UnconnectedState; }, kWait);
}

// Reads what arrives until `enough` says so or the wait runs out.
bool read_until(QTcpSocket &s, QByteArray &into, const std::function<bool()> &enough)
{
    // Each poll appends whatever has arrived before asking `enough`, so the predicate always sees
    // every byte so far, and bytes past what it needs stay in `into`.
    return QTest::qWaitFor([&] {
        into += s.readAll();
        return enough();
    }, kWait);
}

// `from`: a loopback address of the caller's own, as another host would have.
std::unique_ptr<QTcpSocket> connect_to(quint16 port, const QHostAddress &from = {})
{
    auto s = std::make_unique<QTcpSocket>();
    if (!from.isNull() && !s->bind(from))
        qWarning("cannot bind %s", qPrintable(from.toString()));
    s->connectToHost(QHostAddress::LocalHost, port);
    // A failed connection also only warns and still returns the socket, leaving later assertions
    // to fail.
    if (!QTest::qWaitFor([&] { return s->state() == QAbstractSocket::ConnectedState; }, kWait))
        qWarning("no connection to %d", port);
    return s;
}

// The player's side, scripted: its control connection and the lines on it.
class Player {
public:
    // The control connection opens at construction; control_port_ is kept so answer() opens data
    // connections to the same port.
    explicit Player(quint16 control_port, const QHostAddress &from = {})
        : control_port_(control_port), control(connect_to(control_port, from))
    {
    }

    // Every control line ends in a newline.
    void say(const QByteArray &line) { control->write(line + '\n'); }

    // Waits until a complete line is buffered, hands back that line parsed and keeps anything
    // after the newline in in_ for the next call; nullopt when no full line came within kWait.
    std::optional<RelayLine> next()
    {
        if (!read_until(*control, in_, [this] { return in_.contains('\n'); }))
            return std::nullopt;
        const qsizetype end = in_.indexOf('\n');
        const QByteArray line = in_.left(end);
        in_.remove(0, end + 1);
        // The parsed line's kind tells Allocated, Refused and Open apart for the tests below.
        return parse_relay_line(line);
    }
    // Nothing more arrives while the loop runs a little.
    bool silent()
    {
        // A fixed 200 ms window: silence proves only that nothing arrived during it.
        QTest::qWait(200);
        in_ += control->readAll();
        // Leftover bytes from earlier next() calls count too, so an unread partial line makes this
        // false.
        return in_.isEmpty();
    }

    // Sends "alloca serial secret" with "-" when there is no secret to give; a ticket can follow
    // the secret after a space, as lends_ports_only_with_proof does.
    RelayLine allocate(const QByteArray &serial = kSerial, const QByteArray &secret = "-")
    {
        say("alloca " + serial + ' ' + secret);
        const std::optional<RelayLine> r = next();
        // With no reply a default RelayLine comes back, and its kind fails the callers'
        // comparisons.
        return r ? *r : RelayLine{};
    }

    // A data connection for `open`, past its PROXY header.
    struct Data {
        std::unique_ptr<QTcpSocket> socket;
        ProxyHeader header;
        QByteArray payload; // what came after the header so far
    };
    // Opens a fresh connection to the control port, names the waiting connection by id and token,
    // then feeds what arrives to a ProxyReader until it stops asking for more; the bytes after the
    // header become the payload.
    Data answer(const RelayLine &open)
    {
        Data d{connect_to(control_port_), {}, {}};
        d.socket->write("dati " + QByteArray::number(open.id) + ' ' + open.token + '\n');
        ProxyReader reader;
        QByteArray got;
        read_until(*d.socket, got, [&] {
            qsizetype used = 0;
            // Bytes are fed only while the header is incomplete, so once it is parsed everything
            // left in `got` is outside data; the empty check avoids feeding nothing.
            if (reader.status() == ProxyReader::Status::NeedMore && !got.isEmpty()) {
                reader.feed(got, &used);
                got.remove(0, used);
            }
            return reader.status() != ProxyReader::Status::NeedMore;
        });
        // On any other status the header stays default-built, so a test comparing its command
        // fails.
        if (reader.status() == ProxyReader::Status::Header)
            d.header = reader.header();
        // The outside peer's first bytes can arrive in the same read as the header and must not be
        // lost.
        d.payload = got;
        return d;
    }

    // Public so tests can close the control connection or check its state directly.
    quint16 control_port_;
    std::unique_ptr<QTcpSocket> control;

private:
    QByteArray in_;
};

// A connection's end as a bare descriptor, for what a socket object does
// not do: closing only its sending side, or resetting.
class BareEnd {
public:
    // The descriptor is created with close-on-exec; connect runs blocking, and only afterwards
    // does fcntl make it non-blocking so receive() never stalls the event loop.
    explicit BareEnd(quint16 port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0)
            qWarning("no connection to %d", port);
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~BareEnd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    BareEnd(const BareEnd &) = delete;
    BareEnd &operator=(const BareEnd &) = delete;

    // MSG_NOSIGNAL makes a send to a reset peer return an error instead of raising SIGPIPE, which
    // would end the whole test process.
    void write(const QByteArray &bytes) { ::send(fd_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL); }
    // Shutting down only the write side sends a FIN while this end can still read: a half close.
    void shut() { ::shutdown(fd_, SHUT_WR); }
    void reset()
    {
        // SO_LINGER on with a zero timeout makes the close below send a reset and drop any unsent
        // data.
        const linger abrupt{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
        ::close(fd_);
        // Marking the descriptor gone keeps the destructor from closing it a second time.
        fd_ = -1;
    }
    // Reads until `count` bytes came, or the wait ran out.
    bool read(QByteArray &into, qsizetype count)
    {
        // Keeps draining the descriptor until at least `count` bytes have been collected in total.
        return QTest::qWaitFor([&] {
            receive(into);
            return into.size() >= count;
        }, kWait);
    }
    // Reads until the other side closed.
    bool ended(QByteArray &into)
    {
        // Succeeds once receive() reports the end; any bytes that came before the end are still
        // appended to `into`.
        return QTest::qWaitFor([&] { return !receive(into); }, kWait);
    }
    // Takes what has come; false once the connection ended (closed or reset).
    bool receive(QByteArray &into)
    {
        char buffer[4096];
        for (;;) {
            // The loop drains everything available: zero means an orderly close, EAGAIN or
            // EWOULDBLOCK means still open but empty, and any other error, such as a reset, means
            // ended.
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                into.append(buffer, n);
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

private:
    int fd_;
};

// Wraps a listening RelayServer for one test; the test reads `log` to see what the relay reported.
struct Relay {
    std::unique_ptr<RelayServer> server;
    QStringList log;
    // The directory beside it: lists every serial from everywhere unless told otherwise.
    RelayServer::Listed listed = [](const QString &, const QHostAddress &) { return true; };
    // An empty clock is passed on unchanged; logs_refusals_once_per_address_and_minute passes one
    // reading a local variable it advances.
    explicit Relay(const RelayConfig &config, RelayServer::Clock clock = {})
        : server(std::make_unique<RelayServer>(config, std::move(clock)))
    {
        // The sink is set before listening, so no line written from listen() on is missed.
        server->set_log_sink([this](const QString &line) { log << line; });
        // The lambda reads this->listed at each call, so a test may assign a new `listed` after
        // construction; since it captures `this`, a Relay must stay where it was built.
        server->set_listed([this](const QString &serial, const QHostAddress &from) { return listed(serial, from); });
        QString error;
        // A failed listen only warns; tests then fail at their first connection.
        if (!server->listen(&error))
            qWarning("relay: %s", qPrintable(error));
    }
    // Read after listening, so it holds the port the system picked for control_port 0.
    quint16 port() const { return server->control_port(); }
};

} // namespace

// Each slot builds its own Relay with a fresh port block, so no state passes between tests; slots
// ending in _data supply the rows of the slot of the same name.
class TestRelayServer : public QObject {
    Q_OBJECT
private slots:
    // The whole way: ports, an outside connection, the player's data
    // connection with the outside peer's true address, bytes both ways, and
    // a close on either side reaching the other.
    void joins_an_outside_connection_to_the_player_data()
    {
        // `game` picks which lent port the outside connects to; `outside_closes` picks which side
        // ends the joined pair.
        QTest::addColumn<bool>("game");
        QTest::addColumn<bool>("outside_closes");
        QTest::newRow("game port, outside closes") << true << true;
        QTest::newRow("game port, player closes") << true << false;
        QTest::newRow("peer-message port, outside closes") << false << true;
        QTest::newRow("peer-message port, player closes") << false << false;
    }
    void joins_an_outside_connection_to_the_player()
    {
        QFETCH(bool, game);
        QFETCH(bool, outside_closes);
        const RelayConfig config = relay_config();
        Relay relay(config);
        Player player(relay.port());
        const RelayLine a = player.allocate();
        QCOMPARE(a.kind, RelayLine::Kind::Allocated);
        // The Allocated reply announces public_address, not the loopback address the relay listens
        // on.
        QCOMPARE(a.address, QByteArray("203.0.113.7"));
        QVERIFY(a.ws_port != a.game_port);
        for (quint16 p : {a.ws_port, a.game_port})
            QVERIFY(p >= config.first_port && p < config.first_port + config.port_count);
        QCOMPARE(a.secret.size(), kRelaySecretSize);

        const quint16 public_port = game ? a.game_port : a.ws_port;
        auto outside = connect_to(public_port);
        // The relay sends Open once the outside connects; writing first means these bytes wait in
        // the relay until the data connection joins.
        outside->write("buongiorno dal fuori");
        const std::optional<RelayLine> open = player.next();
        QVERIFY(open);
        QCOMPARE(open->kind, RelayLine::Kind::Open);
        QCOMPARE(open->port, game ? RelayPort::Game : RelayPort::Ws);

        Player::Data data = player.answer(*open);
        QCOMPARE(data.header.command, ProxyHeader::Command::Proxy);
        // The PROXY header names the outside peer's own address and port as source and the
        // announced address with the lent port as destination, not the relay's real listening
        // socket.
        QCOMPARE(data.header.source, QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(data.header.source_port, outside->localPort());
        QCOMPARE(data.header.destination, kPublic);
        QCOMPARE(data.header.destination_port, public_port);
        // 20 is the length of the outside's greeting; 22 below is the length of the player's
        // reply.
        QVERIFY(read_until(*data.socket, data.payload, [&] { return data.payload.size() >= 20; }));
        QCOMPARE(data.payload, QByteArray("buongiorno dal fuori"));

        data.socket->write("risposta del giocatore");
        QByteArray back;
        QVERIFY(read_until(*outside, back, [&] { return back.size() >= 22; }));
        QCOMPARE(back, QByteArray("risposta del giocatore"));
        // joined() counts connections whose two sides are both attached.
        QCOMPARE(relay.server->joined(), 1);

        // The last bytes before a close still arrive.
        QTcpSocket &closer = outside_closes ? *outside : *data.socket;
        QTcpSocket &other = outside_closes ? *data.socket : *outside;
        // Writing just before disconnecting checks that the last bytes reach the other side ahead
        // of the close.
        closer.write("ultime parole");
        closer.disconnectFromHost();
        QByteArray tail;
        // The close is awaited first; bytes that arrived before it stay readable in QTcpSocket
        // afterwards.
        QVERIFY(closed(other));
        tail += other.readAll();
        QCOMPARE(tail, QByteArray("ultime parole"));
        // The relay tears the pair down asynchronously, so the count is polled until it drops.
        QTRY_COMPARE_WITH_TIMEOUT(relay.server->joined(), 0, kWait);
        // Ending a data pair must leave the player's control connection alone.
        QVERIFY(player.control->state() == QAbstractSocket::ConnectedState);
    }

    // Either peer closing only its sending side reaches the other as a close
    // while the way back stays open; a reset ends the connection at once.
    void passes_a_half_close_or_a_reset_on_data()
    {
        QTest::addColumn<bool>("outside_ends");
        QTest::addColumn<bool>("reset");
        QTest::newRow("outside stops sending") << true << false;
        QTest::newRow("player stops sending") << false << false;
        QTest::newRow("outside resets") << true << true;
        QTest::newRow("player resets") << false << true;
    }
    void passes_a_half_close_or_a_reset_on()
    {
        QFETCH(bool, outside_ends);
        QFETCH(bool, reset);
        Relay relay(relay_config());
        Player player(relay.port());
        const RelayLine a = player.allocate();
        // Raw ends on both sides, since shut() and reset() are needed on either of them.
        BareEnd outside(a.game_port);
        outside.write("domanda");
        const std::optional<RelayLine> open = player.next();
        QVERIFY(open);
        BareEnd data(relay.port());
        data.write("dati " + QByteArray::number(open->id) + ' ' + open->token + '\n');
        QByteArray got;
        ProxyReader header;
        // Each poll takes new bytes, completes the PROXY header if still needed, and waits for the
        // 7 bytes of "domanda" after it.
        QVERIFY(QTest::qWaitFor([&] {
            data.receive(got);
            qsizetype used = 0;
            // Once the header is parsed `used` stays 0, so the remove below keeps the payload
            // intact.
            if (header.status() == ProxyReader::Status::NeedMore)
                header.feed(got, &used);
            got.remove(0, used);
            return header.status() != ProxyReader::Status::NeedMore && got.size() >= 7;
        }, kWait));
        QCOMPARE(header.status(), ProxyReader::Status::Header);
        QCOMPARE(got, QByteArray("domanda"));

        BareEnd &ender = outside_ends ? outside : data;
        BareEnd &other = outside_ends ? data : outside;
        QByteArray tail;
        // After a reset the other side sees the end with nothing before it, since nothing was
        // written first.
        if (reset) {
            ender.reset();
            QVERIFY(other.ended(tail));
            QCOMPARE(tail, QByteArray());
        } else {
            ender.write("ultime parole");
            // Write then half close: the other side must get the bytes and then see its read side
            // end.
            ender.shut();
            QVERIFY(other.ended(tail));
            QCOMPARE(tail, QByteArray("ultime parole"));
            // After a half close the pair is still joined, because the way back stays open.
            QCOMPARE(relay.server->joined(), 1);
            // 8 is the length of "risposta", sent back over the direction still open.
            other.write("risposta");
            QByteArray back;
            QVERIFY(ender.read(back, 8));
            QCOMPARE(back, QByteArray("risposta"));
            // The second half close ends both directions, after which joined() falls to 0.
            other.shut();
            QVERIFY(ender.ended(back));
            QCOMPARE(back, QByteArray("risposta"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(relay.server->joined(), 0, kWait);
        QVERIFY(player.control->state() == QAbstractSocket::ConnectedState);
    }

    // A caller that says its piece and hangs up before the player's data
    // connection comes still reaches the player, and the close after it.
    void a_caller_that_hung_up_is_still_heard()
    {
        Relay relay(relay_config());
        Player player(relay.port());
        const RelayLine a = player.allocate();
        auto outside = connect_to(a.ws_port);
        outside->write("risposta e arrivederci");
        // The caller closes before the player has even been told about it.
        outside->disconnectFromHost();
        QVERIFY(closed(*outside));
        const std::optional<RelayLine> open = player.next();
        QVERIFY(open);
        // The wait lets the relay see the close first; waiting() still 1 shows that the closed
        // caller is kept, with its bytes, for the player.
        QTest::qWait(200); // the relay sees the close before the data connection
        QCOMPARE(relay.server->waiting(), 1);
        Player::Data data = player.answer(*open);
        QCOMPARE(data.header.command, ProxyHeader::Command::Proxy);
        // The relay hands over the bytes it held and then closes the data connection, passing on
        // the caller's close.
        QVERIFY(closed(*data.socket));
        data.payload += data.socket->readAll();
        QCOMPARE(data.payload, QByteArray("risposta e arrivederci"));
        QTRY_COMPARE_WITH_TIMEOUT(relay.server->joined(), 0, kWait);
    }

    // Bytes beyond the player's budget wait for it rather than pile up, and
    // all of them arrive, in order.
    void a_small_budget_delays_but_loses_nothing()
    {
        RelayConfig config = relay_config();
        // 64 KiB per second against 150 KiB sent: the relay has to hold bytes back across several
        // refills of the budget, all well within kWait.
        config.bytes_per_second = 64 * 1024;
        Relay relay(config);
        Player player(relay.port());
        const RelayLine a = player.allocate();
        auto outside = connect_to(a.game_port);
        QByteArray sent(150 * 1024, Qt::Uninitialized);
        // The pattern shifts every 251 bytes as well as with each byte, so a lost, repeated or
        // reordered block breaks the comparison.
        for (qsizetype i = 0; i < sent.size(); ++i)
            sent[i] = char(i * 7 + i / 251);
        outside->write(sent);
        const std::optional<RelayLine> open = player.next();
        QVERIFY(open);
        Player::Data data = player.answer(*open);
        QVERIFY(read_until(*data.socket, data.payload, [&] { return data.payload.size() >= sent.size(); }));
        QCOMPARE(data.payload.size(), sent.size());
        QVERIFY(data.payload == sent);
    }

    // A side that reads slowly holds the other back, and every byte still
    // arrives in order, one way or both ways at once.
    void a_slow_reader_gets_every_byte_data()
    {
        QTest::addColumn<bool>("both_ways");
        QTest::newRow("one way") << false;
        QTest::newRow("both ways") << true;
    }
    void a_slow_reader_gets_every_byte()
    {
        QFETCH(bool, both_ways);
        RelayConfig config = relay_config();
        // A budget too large to matter leaves back-pressure from slow readers as the only brake.
        config.bytes_per_second = 1'000'000'000;
        Relay relay(config);
        Player player(relay.port());
        const RelayLine a = player.allocate();
        auto outside = connect_to(a.game_port);
        outside->write("!");
        const std::optional<RelayLine> open = player.next();
        QVERIFY(open);
        Player::Data data = player.answer(*open);
        // The single "!" confirms the pair is joined before the large transfer starts.
        QVERIFY(read_until(*data.socket, data.payload, [&] { return !data.payload.isEmpty(); }));
        QCOMPARE(data.payload, QByteArray("!"));

        // More than the kernel's buffers on the way hold, while neither end
        // takes more than a little.
        QByteArray sent(8 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < sent.size(); ++i)
            sent[i] = char(i * 7 + i / 251);
        for (QTcpSocket *s : {outside.get(), data.socket.get()})
            s->setReadBufferSize(4096);
        outside->write(sent);
        if (both_ways)
            data.socket->write(sent);
        // 300 ms for the buffers along the way to fill and the relay to hold back.
        QTest::qWait(300);
        // Then all of it, without the pauses of a test's wait.
        for (QTcpSocket *s : {outside.get(), data.socket.get()})
            s->setReadBufferSize(0);
        QByteArray at_player, at_outside;
        QDeadlineTimer deadline(kWait);
        // processEvents below blocks until some event arrives; the timer makes sure one comes
        // every 100 ms so the deadline is checked.
        QTimer wake; // the loop below wakes at least this often
        wake.start(100);
        while ((at_player.size() < sent.size() || (both_ways && at_outside.size() < sent.size()))
               && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            at_player += data.socket->readAll();
            at_outside += outside->readAll();
        }
        QVERIFY(at_player == sent);
        if (both_ways)
            QVERIFY(at_outside == sent);
        else
            QCOMPARE(at_outside, QByteArray());
        // Still one joined pair: slow reading held data back without the relay closing anything.
        QCOMPARE(relay.server->joined(), 1);
    }

    // 64 connections at once per player; the 65th is closed and the player
    // is not asked about it.
    void the_65th_connection_is_refused()
    {
        Relay relay(relay_config());
        Player player(relay.port());
        const RelayLine a = player.allocate();
        std::vector<std::unique_ptr<QTcpSocket>> outsides;
        std::vector<Player::Data> joined;
        // Connections alternate between the two lent ports because the per-player cap counts both
        // together; each one is answered, so all 64 are joined.
        for (int i = 0; i < 64; ++i) {
            outsides.push_back(connect_to(i % 2 ? a.ws_port : a.game_port));
            outsides.back()->write("x");
            const std::optional<RelayLine> open = player.next();
            QVERIFY(open && open->kind == RelayLine::Kind::Open);
            joined.push_back(player.answer(*open));
            // A matching source port shows each Open belongs to the outside connection just made.
            QCOMPARE(joined.back().header.source_port, outsides.back()->localPort());
        }
        QCOMPARE(relay.server->joined(), 64);
        auto extra = connect_to(a.game_port);
        // The 65th is closed by the relay, and silent() shows the player received no Open for it.
        QVERIFY(closed(*extra));
        QVERIFY(player.silent());
        // One fewer makes room again.
        joined.front().socket->disconnectFromHost();
        QVERIFY(closed(*outsides.front()));
        QTRY_COMPARE_WITH_TIMEOUT(relay.server->joined(), 63, kWait);
        auto again = connect_to(a.game_port);
        const std::optional<RelayLine> open = player.next();
        QVERIFY(open && open->kind == RelayLine::Kind::Open);
    }

    // Out of descriptors, a public port says so and waits, and takes the
    // connection queued meanwhile once a descriptor is free again.
    void out_of_descriptors_accepting_waits()
    {
        Relay relay(relay_config());
        Player player(relay.port());
        const RelayLine a = player.allocate();
        // The kernel completes the handshake and queues this connection in the listen backlog even
        // while the relay cannot accept it.
        BareEnd outside(a.game_port); // queued by the kernel until the relay accepts it
        rlimit own{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &own) == 0);
        // New descriptors take the lowest free number, which the limit bars.
        const int lowest = ::dup(0);
        ::close(lowest);
        const rlimit none{rlim_t(lowest), own.rlim_max};
        QVERIFY(setrlimit(RLIMIT_NOFILE, &none) == 0);
        // Waits for the relay's log line about failing to accept.
        const bool refused = QTest::qWaitFor(
            [&] { return !relay.log.filter(QStringLiteral("impossibile accettare")).isEmpty(); }, kWait);
        // Checked while the limit is still in force: no Open is sent for a connection the relay
        // could not take.
        const bool silent = player.silent();
        // The limit is restored before any assertion, so a failing check cannot leave the test
        // process without descriptors.
        setrlimit(RLIMIT_NOFILE, &own);
        QVERIFY2(refused, qPrintable(relay.log.join('\n')));
        QVERIFY(silent);
        // With descriptors back, the relay accepts the queued connection, sends Open and logs that
        // accepting resumed.
        const std::optional<RelayLine> open = player.next();
        QVERIFY(open && open->kind == RelayLine::Kind::Open);
        QVERIFY(!relay.log.filter(QStringLiteral("accettazione ripresa")).isEmpty());
    }

    // Every connection has a time limit: no data connection in time, no
    // first byte from outside, or silence both ways once joined.
    void held_connections_end_on_their_bounds_data()
    {
        QTest::addColumn<int>("open_ms");
        QTest::addColumn<int>("first_byte_ms");
        QTest::addColumn<int>("idle_ms");
        QTest::addColumn<bool>("player_answers");
        QTest::addColumn<bool>("outside_speaks");
        // Each row shortens one bound to 300 ms while the other two stay at 60 s.
        QTest::newRow("player never opens") << 300 << 60'000 << 60'000 << false << true;
        QTest::newRow("outside never speaks") << 60'000 << 300 << 60'000 << true << false;
        QTest::newRow("joined and idle") << 60'000 << 60'000 << 300 << true << true;
    }
    void held_connections_end_on_their_bounds()
    {
        QFETCH(int, open_ms);
        QFETCH(int, first_byte_ms);
        QFETCH(int, idle_ms);
        QFETCH(bool, player_answers);
        QFETCH(bool, outside_speaks);
        RelayConfig config = relay_config();
        config.open_ms = open_ms;
        config.first_byte_ms = first_byte_ms;
        config.idle_ms = idle_ms;
        Relay relay(config);
        Player player(relay.port());
        const RelayLine a = player.allocate();
        auto outside = connect_to(a.ws_port);
        if (outside_speaks)
            outside->write("ehi");
        const std::optional<RelayLine> open = player.next();
        QVERIFY(open);
        Player::Data data;
        // Without an answer `data.socket` stays null, which the check below relies on.
        if (player_answers) {
            data = player.answer(*open);
            QCOMPARE(data.header.command, ProxyHeader::Command::Proxy);
        }
        // Past the bound the relay closes both sides; keep-alives hold the
        // control connection for the idle case.
        QVERIFY(QTest::qWaitFor([&] {
            // Sent on every poll of the wait, so the control connection itself never goes idle.
            player.say("vivo");
            return outside->state() == QAbstractSocket::UnconnectedState;
        }, kWait));
        if (data.socket)
            QVERIFY(closed(*data.socket));
        // The bounds end the connections but not the allocation: the player remains and the expiry
        // is counted.
        QTRY_COMPARE_WITH_TIMEOUT(relay.server->joined() + relay.server->waiting(), 0, kWait);
        QCOMPARE(relay.server->players(), 1);
        QVERIFY(relay.server->totals().expired >= 1);
    }

    // A control-port connection must ask for ports (or name a connection)
    // soon: keep-alives alone hold no slot, while a player's keep-alives do.
    void keep_alives_hold_only_a_player()
    {
        RelayConfig config = relay_config();
        // 300 ms is the bound for a control-port connection to ask for ports or name a connection.
        config.first_byte_ms = 300;
        config.idle_ms = 60'000;
        Relay relay(config);
        Player player(relay.port());
        QCOMPARE(player.allocate().kind, RelayLine::Kind::Allocated);
        Player idler(relay.port());
        // The idler sends only keep-alives and is closed after the bound, while the player, who
        // holds ports, sends the same and stays.
        QVERIFY(QTest::qWaitFor([&] {
            idler.say("vivo");
            player.say("vivo");
            return idler.control->state() == QAbstractSocket::UnconnectedState;
        }, kWait));
        // 400 ms is past the 300 ms bound, yet the player is still connected.
        QTest::qWait(400);
        QVERIFY(player.control->state() == QAbstractSocket::ConnectedState);
        QCOMPARE(relay.server->players(), 1);
    }

    // A data connection that does not name a waiting connection with its
    // token gets nothing and is closed; the player's own one still works.
    void a_stranger_data_connection_gets_nothing_data()
    {
        QTest::addColumn<QByteArray>("first");
        // Capital words are placeholders filled in by the test with this connection's own values.
        QTest::newRow("guessed token") << QByteArray("dati ID GUESSED\n");
        QTest::newRow("another id") << QByteArray("dati OTHER TOKEN\n");
        QTest::newRow("token as secret") << QByteArray("dati ID SECRET\n");
        QTest::newRow("not the first line") << QByteArray("vivo\ndati ID TOKEN\n");
        QTest::newRow("garbage") << QByteArray("GET / HTTP/1.1\r\n\r\n");
        // The length is given as 12 because the literal holds zero bytes, which would end a plain
        // C string.
        QTest::newRow("binary") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\n", 12);
        // 5000 bytes with no newline: a line that never ends.
        QTest::newRow("endless line") << QByteArray(5000, 'a');
    }
    void a_stranger_data_connection_gets_nothing()
    {
        QFETCH(QByteArray, first);
        Relay relay(relay_config());
        Player player(relay.port());
        const RelayLine a = player.allocate();
        auto outside = connect_to(a.game_port);
        outside->write("segreto");
        const std::optional<RelayLine> open = player.next();
        QVERIFY(open);

        // Fills the placeholders; the "another id" row pairs id + 1 with the right token, and the
        // "token as secret" row sends the allocation secret where the token belongs.
        first.replace("GUESSED", guessed(open->token))
            .replace("OTHER", QByteArray::number(open->id + 1))
            .replace("ID", QByteArray::number(open->id))
            .replace("SECRET", a.secret)
            .replace("TOKEN", open->token);
        auto stranger = connect_to(relay.port());
        stranger->write(first);
        QByteArray got;
        // The stranger is closed without a single byte coming back.
        QVERIFY(closed(*stranger));
        got += stranger->readAll();
        QCOMPARE(got, QByteArray());

        // The player's real answer still joins afterwards, so the stranger did not use up the
        // waiting connection.
        Player::Data data = player.answer(*open);
        QCOMPARE(data.header.source_port, outside->localPort());
        QVERIFY(read_until(*data.socket, data.payload, [&] { return data.payload.size() >= 7; }));
        QCOMPARE(data.payload, QByteArray("segreto"));
        QVERIFY(relay.server->totals().refused >= 1);
    }

    // A token opens one connection once.
    void a_token_is_used_once()
    {
        Relay relay(relay_config());
        Player player(relay.port());
        const RelayLine a = player.allocate();
        auto outside = connect_to(a.ws_port);
        outside->write("uno");
        const std::optional<RelayLine> open = player.next();
        QVERIFY(open);
        Player::Data first = player.answer(*open);
        QCOMPARE(first.header.command, ProxyHeader::Command::Proxy);
        auto replay = connect_to(relay.port());
        // The same id and token a second time, after they already joined.
        replay->write("dati " + QByteArray::number(open->id) + ' ' + open->token + '\n');
        QVERIFY(closed(*replay));
        QCOMPARE(replay->readAll(), QByteArray());
        // The replay added nothing: one pair stays joined.
        QCOMPARE(relay.server->joined(), 1);
    }

    // No room for a player: "rifiutato" with the reason's code, then the
    // connection closes; those holding ports keep them.
    void refuses_an_allocation_past_its_limits_data()
    {
        QTest::addColumn<int>("max_players");
        QTest::addColumn<int>("ports");
        QTest::addColumn<int>("code");
        // One player allowed out of 8 ports, or 3 ports, where the first pair leaves a single port
        // that makes no pair.
        QTest::newRow("player cap") << 1 << 8 << int(RelayRefusal::Full);
        QTest::newRow("no ports left") << 5 << 3 << int(RelayRefusal::NoPorts);
    }
    void refuses_an_allocation_past_its_limits()
    {
        QFETCH(int, max_players);
        QFETCH(int, ports);
        QFETCH(int, code);
        RelayConfig config = relay_config(ports);
        config.max_players = max_players;
        Relay relay(config);
        Player first(relay.port());
        const RelayLine a = first.allocate("1111111111");
        QCOMPARE(a.kind, RelayLine::Kind::Allocated);
        Player second(relay.port());
        const RelayLine b = second.allocate("2222222222");
        QCOMPARE(b.kind, RelayLine::Kind::Refused);
        QCOMPARE(b.code, code);
        // After the Refused line the relay closes that control connection.
        QVERIFY(closed(*second.control));
        QCOMPARE(relay.server->players(), 1);

        // The first player's ports still work: an outside connection still produces an Open for
        // it.
        auto outside = connect_to(a.ws_port);
        const std::optional<RelayLine> open = first.next();
        QVERIFY(open && open->kind == RelayLine::Kind::Open);
    }

    // A lost control connection keeps the ports for the grace period: the
    // player takes them back with its secret, or they go back to the pool.
    void a_lost_player_keeps_its_ports_for_the_grace_data()
    {
        QTest::addColumn<bool>("comes_back");
        QTest::newRow("comes back") << true;
        QTest::newRow("stays away") << false;
    }
    void a_lost_player_keeps_its_ports_for_the_grace()
    {
        QFETCH(bool, comes_back);
        RelayConfig config = relay_config(4);
        // 400 ms of grace when the player stays away, so the ports come back well within kWait.
        config.grace_ms = comes_back ? 60'000 : 400;
        Relay relay(config);
        auto player = std::make_unique<Player>(relay.port());
        const RelayLine a = player->allocate();
        // Two of the four ports are lent to this player.
        QCOMPARE(relay.server->free_ports(), 2);
        player->control->disconnectFromHost();
        QVERIFY(closed(*player->control));
        // Waits for the relay's log line about the lost control connection, so the tests below run
        // after the relay noticed it.
        QTRY_VERIFY_WITH_TIMEOUT(!relay.log.filter(QStringLiteral("persa")).isEmpty(), kWait);

        // Meanwhile nobody is asked: a connection is closed at once.
        auto meanwhile = connect_to(a.game_port);
        meanwhile->write("c'e' qualcuno?");
        QVERIFY(closed(*meanwhile));

        if (comes_back) {
            Player back(relay.port());
            // The serial with its secret takes back the same pair of ports.
            const RelayLine again = back.allocate(kSerial, a.secret);
            QCOMPARE(again.kind, RelayLine::Kind::Allocated);
            QCOMPARE(again.ws_port, a.ws_port);
            QCOMPARE(again.game_port, a.game_port);
            auto outside = connect_to(a.game_port);
            const std::optional<RelayLine> open = back.next();
            QVERIFY(open && open->kind == RelayLine::Kind::Open);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(relay.server->free_ports(), 4, kWait);
        QCOMPARE(relay.server->players(), 0);
        // The listeners went with the ports.
        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, a.game_port);
        QVERIFY(closed(late));
        // And the pool lends them again.
        Player next(relay.port());
        QCOMPARE(next.allocate("2222222222").kind, RelayLine::Kind::Allocated);
    }

    // "rilascia" gives the ports back at once and closes what was joined.
    void release_gives_the_ports_back()
    {
        Relay relay(relay_config(4));
        Player player(relay.port());
        const RelayLine a = player.allocate();
        auto outside = connect_to(a.ws_port);
        outside->write("a");
        const std::optional<RelayLine> open = player.next();
        QVERIFY(open);
        Player::Data data = player.answer(*open);
        // A release while still connected: the joined pair closes and the ports return at once.
        player.say("rilascia");
        QVERIFY(closed(*outside));
        QVERIFY(closed(*data.socket));
        QTRY_COMPARE_WITH_TIMEOUT(relay.server->free_ports(), 4, kWait);
        QCOMPARE(relay.server->players(), 0);
        // The control connection stays open after the release.
        QVERIFY(player.control->state() == QAbstractSocket::ConnectedState);
    }

    // One host floods the control port with "alloca": it gets at most its
    // share of connections and ports (none without proof), refusals are
    // logged once for it, and a player of the list elsewhere still gets ports.
    void one_address_cannot_take_every_port_data()
    {
        QTest::addColumn<bool>("registered");
        QTest::newRow("made-up serials") << false;
        QTest::newRow("serials it registered") << true;
    }
    void one_address_cannot_take_every_port()
    {
        QFETCH(bool, registered);
        // 40 ports and 20 players keep the pool and player caps above the flooder's per-address
        // share, so only that share limits it.
        RelayConfig config = relay_config(40);
        config.max_players = 20;
        Relay relay(config);
        const QHostAddress flooder(QStringLiteral("127.0.0.2")), honest(QStringLiteral("127.0.0.3"));
        // The honest address is listed only for its own serial; the flooder's serials are listed
        // only in the registered row.
        relay.listed = [&](const QString &serial, const QHostAddress &from) {
            return from == honest ? serial == QLatin1String("5555555555") : registered;
        };
        std::vector<std::unique_ptr<Player>> flood;
        // All 30 control connections are opened before any asks, so the per-address connection cap
        // meets them all at once.
        for (int i = 0; i < 30; ++i)
            flood.push_back(std::make_unique<Player>(relay.port(), flooder));
        int allocated = 0;
        QMap<int, int> refused;
        for (int i = 0; i < 30; ++i) {
            const RelayLine r = flood[std::size_t(i)]->allocate(QByteArray::number(1'000'000'000 + i));
            if (r.kind == RelayLine::Kind::Allocated)
                ++allocated;
            else
                ++refused[r.code];
        }
        // 16 connections, then "too many from your address" at once.
        const int over_connections = 30 - config.max_connections_per_address;
        // Registered serials get ports up to max_allocations_per_address; made-up ones get none.
        QCOMPARE(allocated, registered ? config.max_allocations_per_address : 0);
        // Unregistered, each of the 16 admitted connections is refused as unproven.
        QCOMPARE(refused.value(int(RelayRefusal::Unproven)), registered ? 0 : config.max_connections_per_address);
        // With the defaults of 16 and 8, the registered row gives 14 + (16 - 8) = 22 AddressFull
        // refusals and the other row 14.
        QCOMPARE(refused.value(int(RelayRefusal::AddressFull)),
                 over_connections + (registered ? config.max_connections_per_address - allocated : 0));
        QCOMPARE(relay.server->players_from(flooder), allocated);
        QCOMPARE(relay.server->totals().unproven, quint64(refused.value(int(RelayRefusal::Unproven))));
        QCOMPARE(relay.server->totals().over_address, quint64(refused.value(int(RelayRefusal::AddressFull))));
        // Many refusals from the same address still produce one log line.
        QCOMPARE(relay.log.filter(QStringLiteral("127.0.0.2 rifiutato")).size(), 1);

        Player player(relay.port(), honest);
        // Another address listed for its serial still gets ports after the flood.
        QCOMPARE(player.allocate("5555555555").kind, RelayLine::Kind::Allocated);
    }

    // Ports only for a player the directory lists at the address it asks
    // from, or one with a good ticket; a bad or old ticket says which.
    void lends_ports_only_with_proof_data()
    {
        QTest::addColumn<QString>("listed_at"); // where the directory lists the serial; empty: nowhere
        QTest::addColumn<QString>("ticket");    // "good", "guessed", "serial", "address", "key", "old", or none
        QTest::addColumn<int>("code");          // 0: ports lent
        QTest::newRow("listed from there") << "127.0.0.4" << "" << 0;
        QTest::newRow("listed from elsewhere") << "127.0.0.9" << "" << int(RelayRefusal::Unproven);
        QTest::newRow("not listed") << "" << "" << int(RelayRefusal::Unproven);
        QTest::newRow("good ticket") << "" << "good" << 0;
        QTest::newRow("ticket one character off") << "" << "guessed" << int(RelayRefusal::Unproven);
        QTest::newRow("ticket of another serial") << "" << "serial" << int(RelayRefusal::Unproven);
        QTest::newRow("ticket of another address") << "" << "address" << int(RelayRefusal::Unproven);
        QTest::newRow("ticket under another key") << "" << "key" << int(RelayRefusal::Unproven);
        QTest::newRow("ticket past its time") << "" << "old" << int(RelayRefusal::TicketExpired);
        // Being listed is proof enough, so a bad ticket beside it does not cause a refusal.
        QTest::newRow("listed, with a bad ticket") << "127.0.0.4" << "guessed" << 0;
    }
    void lends_ports_only_with_proof()
    {
        QFETCH(QString, listed_at);
        QFETCH(QString, ticket);
        QFETCH(int, code);
        RelayConfig config = relay_config();
        // Setting ticket_key lets the relay accept tickets as proof.
        config.ticket_key = "una chiave di prova abbastanza lunga";
        Relay relay(config);
        const QHostAddress from(QStringLiteral("127.0.0.4"));
        relay.listed = [&](const QString &serial, const QHostAddress &at) {
            return serial == QLatin1String(kSerial) && at.toString() == listed_at;
        };
        // A time one minute ahead for made tickets; the "old" row moves it 120 s back, to one
        // minute before now.
        const qint64 later = QDateTime::currentSecsSinceEpoch() + 60;
        QByteArray t;
        if (ticket == u"good")
            t = relay.server->ticket_for(QString::fromLatin1(kSerial), from);
        else if (ticket == u"guessed")
        {
            // The last digit of the MAC off.
            t = relay_ticket(config.ticket_key, kSerial, from, later);
            // The last character is swapped between 'a' and 'b', so it always differs from the
            // original.
            t.back() = t.back() == 'a' ? 'b' : 'a';
        }
        else if (ticket == u"serial")
            t = relay_ticket(config.ticket_key, "9876543210", from, later);
        else if (ticket == u"address")
            t = relay_ticket(config.ticket_key, kSerial, QHostAddress(QStringLiteral("127.0.0.9")), later);
        else if (ticket == u"key")
            t = relay_ticket("un'altra chiave, lunga anch'essa", kSerial, from, later);
        else if (ticket == u"old")
            t = relay_ticket(config.ticket_key, kSerial, from, later - 120);
        Player player(relay.port(), from);
        // "-" for no secret, with the ticket following after a space.
        const RelayLine r = player.allocate(kSerial, t.isEmpty() ? QByteArray("-") : "- " + t);
        if (code == 0) {
            QCOMPARE(r.kind, RelayLine::Kind::Allocated);
            return;
        }
        QCOMPARE(r.kind, RelayLine::Kind::Refused);
        QCOMPARE(r.code, code);
        QVERIFY(closed(*player.control));
        // A refused request leaves no player on the relay.
        QCOMPARE(relay.server->players(), 0);
    }

    // Where proof is not required, an unproven player's ports go as soon as
    // its control connection does; a proven one keeps them for the grace.
    void only_a_proven_player_keeps_its_ports_data()
    {
        QTest::addColumn<bool>("proven");
        QTest::newRow("proven") << true;
        QTest::newRow("unproven") << false;
    }
    void only_a_proven_player_keeps_its_ports()
    {
        QFETCH(bool, proven);
        RelayConfig config = relay_config(4);
        // With proof not required, unproven players also get ports; the rows decide whether the
        // listing proves them.
        config.require_proof = false;
        Relay relay(config);
        relay.listed = [proven](const QString &, const QHostAddress &) { return proven; };
        auto player = std::make_unique<Player>(relay.port());
        const RelayLine a = player->allocate();
        QCOMPARE(a.kind, RelayLine::Kind::Allocated);
        QCOMPARE(relay.server->free_ports(), 2);
        // Destroying the Player closes its control connection.
        player.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!relay.log.filter(QStringLiteral("persa")).isEmpty(), kWait);
        // A proven player keeps its pair for the grace period (2 free); an unproven one returns it
        // at once (4 free).
        QCOMPARE(relay.server->free_ports(), proven ? 2 : 4);
        QCOMPARE(relay.server->players(), proven ? 1 : 0);
        // Its secret takes back only what was kept.
        Player back(relay.port());
        const RelayLine again = back.allocate(kSerial, a.secret);
        QCOMPARE(again.kind, RelayLine::Kind::Allocated);
        // The proven player's secret takes back the same allocation; an unproven one's finds
        // nothing and gets a new allocation with a new secret.
        QCOMPARE(again.secret == a.secret, proven);
    }

    // One allocation per serial: a second asker is refused while a proven
    // holder is on, but a proven asker takes it from an unproven holder.
    void a_serial_holds_one_allocation_data()
    {
        QTest::addColumn<bool>("holder_proven");
        QTest::addColumn<bool>("asker_proven");
        QTest::addColumn<bool>("taken");
        QTest::newRow("proven holder, proven asker") << true << true << false;
        QTest::newRow("proven holder, unproven asker") << true << false << false;
        QTest::newRow("unproven holder, proven asker") << false << true << true;
        QTest::newRow("unproven holder, unproven asker") << false << false << false;
    }
    void a_serial_holds_one_allocation()
    {
        QFETCH(bool, holder_proven);
        QFETCH(bool, asker_proven);
        QFETCH(bool, taken);
        RelayConfig config = relay_config();
        config.require_proof = false;
        Relay relay(config);
        const QHostAddress holder_at(QStringLiteral("127.0.0.5")), asker_at(QStringLiteral("127.0.0.6"));
        // Proof depends only on the asking address, so each row sets holder and asker
        // independently.
        relay.listed = [&](const QString &, const QHostAddress &from) {
            return from == holder_at ? holder_proven : asker_proven;
        };
        Player holder(relay.port(), holder_at);
        QCOMPARE(holder.allocate().kind, RelayLine::Kind::Allocated);
        Player asker(relay.port(), asker_at);
        const RelayLine r = asker.allocate();
        // Still one player either way: a taken serial displaces its holder instead of adding a
        // second allocation.
        QCOMPARE(relay.server->players(), 1);
        if (taken) {
            QCOMPARE(r.kind, RelayLine::Kind::Allocated);
            // The displaced holder's control connection is closed by the relay.
            QVERIFY(closed(*holder.control));
            QCOMPARE(relay.server->players_from(holder_at), 0);
            return;
        }
        QCOMPARE(r.kind, RelayLine::Kind::Refused);
        QCOMPARE(r.code, int(RelayRefusal::SerialBusy));
        QCOMPARE(relay.server->players_from(holder_at), 1);
        QVERIFY(holder.control->state() == QAbstractSocket::ConnectedState);
    }

    // Refusals from one address make one log line, then one a minute with
    // how many more came; each is counted.
    void logs_refusals_once_per_address_and_minute()
    {
        qint64 now = 1'000;
        // The clock lambda reads `now` by reference, so the test moves time by changing it.
        Relay relay(relay_config(), [&now] { return now; });
        relay.listed = [](const QString &, const QHostAddress &) { return false; };
        const QHostAddress from(QStringLiteral("127.0.0.9"));
        // Each refusal closes its control connection, so every ask opens a new one.
        const auto refuse = [&] {
            Player p(relay.port(), from);
            return p.allocate().code;
        };
        for (int i = 0; i < 3; ++i)
            QCOMPARE(refuse(), int(RelayRefusal::Unproven));
        // Three refusals from one address, one log line.
        QCOMPARE(relay.log.filter(QStringLiteral("127.0.0.9")).size(), 1);
        QCOMPARE(relay.server->totals().unproven, quint64(3));
        now += 60'000;
        // The relay writes this line on its own once the minute has passed, counting the two
        // refusals not yet logged, so it is polled for.
        QTRY_COMPARE_WITH_TIMEOUT(relay.log.filter(QStringLiteral("127.0.0.9: altri 2 rifiuti")).size(), 1, kWait);
        QCOMPARE(refuse(), int(RelayRefusal::Unproven));
        // The first refusal in the new minute gets its own line again.
        QCOMPARE(relay.log.filter(QStringLiteral("127.0.0.9 rifiutato")).size(), 2);
    }

    // "alloca" lines from one address are rationed; another address is not
    // held back by them.
    void rations_allocations_per_address()
    {
        RelayConfig config = relay_config(40);
        config.max_players = 20;
        // Three asks a minute; with a burst as large, three asks pass at once and the fourth finds
        // the bucket empty on the real clock.
        config.allocations_per_minute = 3;
        Relay relay(config);
        const QHostAddress busy(QStringLiteral("127.0.0.7")), other(QStringLiteral("127.0.0.8"));
        std::vector<std::unique_ptr<Player>> players;
        for (int i = 0; i < 3; ++i) {
            players.push_back(std::make_unique<Player>(relay.port(), busy));
            QCOMPARE(players.back()->allocate(QByteArray::number(1'000'000'000 + i)).kind, RelayLine::Kind::Allocated);
        }
        Player fourth(relay.port(), busy);
        const RelayLine r = fourth.allocate("1000000003");
        QCOMPARE(r.kind, RelayLine::Kind::Refused);
        QCOMPARE(r.code, int(RelayRefusal::TooFast));
        QCOMPARE(relay.server->totals().too_fast, quint64(1));
        Player elsewhere(relay.port(), other);
        // Another address draws from its own allowance and is not held back.
        QCOMPARE(elsewhere.allocate("1000000004").kind, RelayLine::Kind::Allocated);
    }

    // The directory's operator pages show the relay beside the directory.
    void metrics_and_health_show_the_relay()
    {
        Relay relay(relay_config());
        DirectoryConfig dc;
        dc.listen_address = QHostAddress::LocalHost;
        dc.listen_port = 0;
        // A 100 ms summary interval makes summary lines come quickly enough to wait for.
        dc.summary_interval_ms = 100;
        DirectoryServer directory(dc);
        QStringList logs;
        directory.set_log_sink([&logs](const QString &line) { logs << line; });
        QVERIFY(directory.listen());
        // Attaching the relay puts its figures in the directory's metrics, health page and summary
        // lines.
        directory.attach_relay(relay.server.get());

        Player player(relay.port());
        const RelayLine a = player.allocate();
        auto outside = connect_to(a.ws_port);
        // Exactly 12 bytes, which the metrics must report as relayed.
        outside->write("dodici byte!");
        const std::optional<RelayLine> open = player.next();
        QVERIFY(open);
        Player::Data data = player.answer(*open);
        QVERIFY(read_until(*data.socket, data.payload, [&] { return data.payload.size() >= 12; }));

        // Sends one request, waits for the server to close and returns everything it sent back.
        auto ask = [&](const QByteArray &request) {
            auto s = connect_to(directory.port());
            s->write(request);
            QByteArray reply;
            closed(*s);
            return reply + s->readAll();
        };
        const QByteArray metrics = ask("GET /metrics HTTP/1.1\r\nHost: directory\r\n\r\n");
        QVERIFY2(metrics.startsWith("HTTP/1.1 200"), metrics.constData());
        QVERIFY(metrics.contains("Content-Type: text/plain; version=0.0.4"));
        const QList<QByteArray> expected = {
            "quarzetto_directory_players 0",     "quarzetto_directory_requests_total ",
            "quarzetto_directory_refused_total ", "# TYPE quarzetto_directory_requests_total counter",
            "quarzetto_relay_players 1",         "quarzetto_relay_joined_connections 1",
            "quarzetto_relay_joined_total 1",    "quarzetto_relay_bytes_total 12",
            "quarzetto_relay_refused_total 0",   "# TYPE quarzetto_relay_players gauge",
        };
        for (const QByteArray &line : expected)
            QVERIFY2(metrics.contains("\n" + line), line.constData());
        // Every sample line is "name value".
        const QByteArray body = metrics.mid(metrics.indexOf("\r\n\r\n") + 4);
        for (const QByteArray &line : body.split('\n')) {
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            const QList<QByteArray> parts = line.split(' ');
            // Each sample line must split into exactly a name and an unsigned integer value.
            QCOMPARE(parts.size(), 2);
            bool number = false;
            parts[1].toULongLong(&number);
            QVERIFY2(number, line.constData());
        }
        // The health request is checked against the exact text the page ends with, for the
        // directory and then the relay.
        QVERIFY(ask("GET /health\r\n").endsWith("ok 0\nrelay 1 giocatori, 1 connessioni unite\n"));
        // The summary counts each byte once: a later line has none new.
        QTRY_VERIFY_WITH_TIMEOUT(!logs.filter(QStringLiteral(", 12 byte, 0 rifiutate")).isEmpty(), kWait);
        QVERIFY2(!logs.filter(QStringLiteral("relay: 1 giocatori, 1 connessioni unite")).isEmpty(),
                 qPrintable(logs.join('\n')));
        // The next summary must report no new joins and 0 bytes, so each byte is counted in one
        // summary only.
        const qsizetype seen = logs.size();
        QTRY_VERIFY_WITH_TIMEOUT(logs.size() > seen, kWait);
        QVERIFY2(logs.last().endsWith(QStringLiteral("relay: 1 giocatori, 1 connessioni unite (0 nuove), 0 byte, 0 rifiutate")),
                 qPrintable(logs.last()));
    }

    // The section's settings, and values refused with a reason.
    void reads_the_relay_section_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        // A minimal enabled section that other rows extend with a single bad setting.
        const QString on = QStringLiteral("[relay]\nenabled = true\npublic_address = 198.51.100.4\n");
        QTest::newRow("off by default") << QString() << true << QString();
        QTest::newRow("on, all set") << on + QStringLiteral("listen = 10.0.0.2\ncontrol_port = 7100\nports = 45000-45009\n"
                                                             "max_players = 5\ngrace_seconds = 30\n"
                                                             "bytes_per_second = 20000\nidle_seconds = 120\n"
                                                             "first_byte_seconds = 5\nopen_seconds = 2.5\n"
                                                             "require_proof = false\nticket_key = sedici caratteri!\n"
                                                             "ticket_seconds = 90\nmax_allocations_per_address = 3\n"
                                                             "max_connections_per_address = 5\n"
                                                             "allocations_per_minute = 7\n")
                                     << true << QString();
        QTest::newRow("on without address") << QStringLiteral("[relay]\nenabled = true\n") << false
                                            << QStringLiteral("public_address");
        // In each failing row the error message must contain the name given, usually the offending
        // key.
        QTest::newRow("loopback announced") << QStringLiteral("[relay]\npublic_address = 127.0.0.1\n") << false
                                            << QStringLiteral("relay/public_address");
        QTest::newRow("IPv6 announced") << QStringLiteral("[relay]\npublic_address = 2001:db8::1\n") << false
                                        << QStringLiteral("relay/public_address");
        QTest::newRow("range backwards") << on + QStringLiteral("ports = 45009-45000\n") << false
                                         << QStringLiteral("relay/ports");
        QTest::newRow("range of one") << on + QStringLiteral("ports = 45000-45000\n") << false
                                      << QStringLiteral("relay/ports");
        QTest::newRow("range past 65535") << on + QStringLiteral("ports = 65000-70000\n") << false
                                          << QStringLiteral("relay/ports");
        // This range is expected to cover the default control port, which must not lie inside the
        // lent ports.
        QTest::newRow("control port in range") << on + QStringLiteral("ports = 7000-7100\n") << false
                                               << QStringLiteral("control_port");
        // A range starting at port 1 is refused with its own message about the server's port.
        QTest::newRow("server port in range") << on + QStringLiteral("ports = 1-200\n") << false
                                              << QStringLiteral("porta del server");
        QTest::newRow("no players") << on + QStringLiteral("max_players = 0\n") << false
                                    << QStringLiteral("relay/max_players");
        QTest::newRow("no budget") << on + QStringLiteral("bytes_per_second = 0\n") << false
                                   << QStringLiteral("relay/bytes_per_second");
        QTest::newRow("negative idle") << on + QStringLiteral("idle_seconds = -1\n") << false
                                       << QStringLiteral("relay/idle_seconds");
        QTest::newRow("short ticket key") << on + QStringLiteral("ticket_key = corta\n") << false
                                          << QStringLiteral("relay/ticket_key");
        QTest::newRow("no allocations per address") << on + QStringLiteral("max_allocations_per_address = 0\n")
                                                    << false << QStringLiteral("relay/max_allocations_per_address");
        QTest::newRow("unknown key") << on + QStringLiteral("porte = 1\n") << false << QStringLiteral("relay/porte");
        QTest::newRow("not a yes or no") << QStringLiteral("[relay]\nenabled = forse\n") << false
                                         << QStringLiteral("relay/enabled");
    }
    void reads_the_relay_section()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        DirectoryConfig c;
        QString why;
        // The boolean result tells whether parsing succeeded; on failure `why` holds the reason.
        QCOMPARE(parse_config(text, QString(), c, why), ok);
        if (!ok) {
            QVERIFY2(why.contains(error), qPrintable(why));
            return;
        }
        // Empty text yields the defaults: relay off, proof required, no ticket key, and the
        // per-address limits of 8 and 16.
        if (text.isEmpty()) {
            QVERIFY(!c.relay.enabled);
            QVERIFY(c.relay.require_proof);
            QVERIFY(c.relay.ticket_key.isEmpty());
            QCOMPARE(c.relay.max_allocations_per_address, 8);
            QCOMPARE(c.relay.max_connections_per_address, 16);
            return;
        }
        QVERIFY(c.relay.enabled);
        QCOMPARE(c.relay.public_address, QHostAddress(QStringLiteral("198.51.100.4")));
        QCOMPARE(c.relay.listen_address, QHostAddress(QStringLiteral("10.0.0.2")));
        QCOMPARE(c.relay.control_port, 7100);
        QCOMPARE(c.relay.first_port, 45000);
        // The range 45000-45009 is inclusive, so 10 ports.
        QCOMPARE(c.relay.port_count, 10);
        QCOMPARE(c.relay.max_players, 5);
        // Second settings become milliseconds: 30 gives 30'000, and a fractional 2.5 gives 2'500.
        QCOMPARE(c.relay.grace_ms, 30'000);
        QCOMPARE(c.relay.bytes_per_second, 20'000);
        QCOMPARE(c.relay.idle_ms, 120'000);
        QCOMPARE(c.relay.first_byte_ms, 5'000);
        QCOMPARE(c.relay.open_ms, 2'500);
        QVERIFY(!c.relay.require_proof);
        QCOMPARE(c.relay.ticket_key, QByteArray("sedici caratteri!"));
        QCOMPARE(c.relay.ticket_seconds, 90);
        QCOMPARE(c.relay.max_allocations_per_address, 3);
        QCOMPARE(c.relay.max_connections_per_address, 5);
        QCOMPARE(c.relay.allocations_per_minute, 7);
    }
};

// A Qt test main without a GUI application object; the event loop the waits run is a
// QCoreApplication's.
QTEST_GUILESS_MAIN(TestRelayServer)
#include "tst_relay_server.moc"
