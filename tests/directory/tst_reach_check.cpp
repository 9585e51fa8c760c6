// "Can you reach me?": the directory connects back to the requester's peer
// and game link ports, and only there, only a few times a minute.
#include "directory_server.h"
#include "net/framing.h"
#include "net/reach_check.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "support/line_exchange.h"

using namespace qz::directory;

namespace {

constexpr int kWait = 20'000;

QByteArray check_line(const QString &address, quint16 peer, quint16 game)
{
    return qz::to_wire(qz::reach_request_line({QStringLiteral("/"), QString(), QStringLiteral("Anna"), address,
                                               QString::number(peer), QStringLiteral("1234567890"),
                                               QStringLiteral("10203")},
                                              game));
}

QByteArray exchange(quint16 port, const QByteArray &request)
{
    return qz::test::exchange(port, request, kWait);
}

// A player's two listeners: the peer port answers a probe with `answer`,
// the game link port takes connections; both count what reaches them.
struct Player {
    explicit Player(const QHostAddress &at = QHostAddress(QStringLiteral("127.0.0.1")), QByteArray answer = "1")
    {
        peer.listen(at, 0);
        game.listen(at, 0);
        QObject::connect(&peer, &QTcpServer::newConnection, [this, answer] {
            while (QTcpSocket *s = peer.nextPendingConnection()) {
                ++peer_hits;
                QObject::connect(s, &QTcpSocket::readyRead, [this, s, answer] {
                    if (s->bytesAvailable() < qz::kPeerMessageSize)
                        return;
                    probes << s->readAll();
                    s->write(answer);
                    s->disconnectFromHost();
                });
            }
        });
        QObject::connect(&game, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = game.nextPendingConnection()) {
                ++game_hits;
                s->deleteLater();
            }
        });
    }
    QTcpServer peer, game;
    int peer_hits = 0, game_hits = 0;
    QList<QByteArray> probes;
};

quint16 unused_port()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

} // namespace

class TestReachCheck : public QObject {
    Q_OBJECT

    qint64 clock_ms = 0;
    QStringList logs;

    std::unique_ptr<DirectoryServer> start(int per_minute = 3)
    {
        DirectoryConfig c;
        c.listen_address = QHostAddress::LocalHost;
        c.listen_port = 0;
        c.limits.checks_per_minute = per_minute;
        c.limits.check_timeout_ms = 2000;
        logs.clear();
        auto server = std::make_unique<DirectoryServer>(c, nullptr, [this] { return clock_ms; });
        server->set_log_sink([this](const QString &l) { logs << l; });
        server->listen();
        return server;
    }

private slots:
    void init() { clock_ms = 0; }

    // Both ports open: the probe is a real "stato" of 150 characters, the
    // game link port only sees a connection; both are reported reached.
    // A port nobody listens on is reported not reached.
    void reports_what_it_reached_data()
    {
        QTest::addColumn<bool>("peer_open");
        QTest::addColumn<bool>("game_open");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("both") << true << true << QByteArray("11");
        QTest::newRow("peer only") << true << false << QByteArray("10");
        QTest::newRow("game only") << false << true << QByteArray("01");
        QTest::newRow("none") << false << false << QByteArray("00");
    }
    void reports_what_it_reached()
    {
        QFETCH(bool, peer_open);
        QFETCH(bool, game_open);
        QFETCH(QByteArray, body);
        auto server = start();
        Player player;
        const quint16 peer = peer_open ? player.peer.serverPort() : unused_port();
        const quint16 game = game_open ? player.game.serverPort() : unused_port();
        const QByteArray reply = exchange(server->port(), check_line(QStringLiteral("127.0.0.1"), peer, game));
        QCOMPARE(reply, QByteArray("quarzettoreached     2") + body);
        QCOMPARE(qz::parse_reach_reply(reply)->reachable(), body == "11");
        if (peer_open) {
            QCOMPARE(player.probes.size(), 1);
            QCOMPARE(player.probes[0].size(), qz::kPeerMessageSize);
            QVERIFY(player.probes[0].startsWith("stato\r "));
        }
        QCOMPARE(player.game_hits, game_open ? 1 : 0);
        QCOMPARE(server->open_connections(), 0);
    }

    // A peer port that takes the connection but never answers the probe is
    // not reached, and the requester still gets its answer in time.
    void a_silent_peer_port_is_not_reached()
    {
        auto server = start();
        Player player(QHostAddress(QStringLiteral("127.0.0.1")), QByteArray());
        const QByteArray reply = exchange(server->port(), check_line(QStringLiteral("127.0.0.1"), player.peer.serverPort(),
                                                                     player.game.serverPort()));
        QCOMPARE(reply, QByteArray("quarzettoreached     201"));
        QCOMPARE(player.peer_hits, 1);
    }

    // The server connects back only to where the request came from: a
    // request naming another address is closed unanswered and nothing
    // connects there.
    void another_address_is_refused()
    {
        auto server = start();
        Player other(QHostAddress(QStringLiteral("127.0.0.2")));
        const QByteArray reply = exchange(server->port(), check_line(QStringLiteral("127.0.0.2"), other.peer.serverPort(),
                                                                     other.game.serverPort()));
        QCOMPARE(reply, QByteArray());
        QTest::qWait(200);
        QCOMPARE(other.peer_hits + other.game_hits, 0);
        QVERIFY(logs.join(QLatin1Char('\n')).contains(QStringLiteral("indirizzo altrui rifiutato")));
    }

    // A few checks per address per minute; then refused until the minute
    // has passed, with nothing connected meanwhile.
    void the_rate_per_address_holds()
    {
        auto server = start(3);
        Player player;
        const QByteArray request = check_line(QStringLiteral("127.0.0.1"), player.peer.serverPort(), player.game.serverPort());
        for (int i = 0; i < 3; ++i)
            QCOMPARE(exchange(server->port(), request), QByteArray("quarzettoreached     211"));
        clock_ms += 30'000;
        QCOMPARE(exchange(server->port(), request), QByteArray());
        QCOMPARE(player.game_hits, 3);
        QVERIFY(logs.join(QLatin1Char('\n')).contains(QStringLiteral("troppe verifiche")));
        clock_ms += 31'000;
        QCOMPARE(exchange(server->port(), request), QByteArray("quarzettoreached     211"));
    }

    // The client: a directory that does not know the question (it closes,
    // or answers something else) means "not known"; ours gives the answer.
    void the_client_reads_known_and_unknown()
    {
        QTcpServer other;
        other.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&other, &QTcpServer::newConnection, [&] {
            QTcpSocket *s = other.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, [s] {
                s->readAll();
                s->write("quarzettoplayers     0");
                s->disconnectFromHost();
            });
        });
        qz::ReachCheck check;
        QSignalSpy done(&check, &qz::ReachCheck::finished);
        check.start(QStringLiteral("127.0.0.1"), other.serverPort(), [](const QString &) {
            return qz::from_wire(check_line(QStringLiteral("127.0.0.1"), 1, 2));
        });
        QVERIFY(done.wait(kWait));
        QVERIFY(!check.answer().known);

        auto server = start();
        Player player;
        QString sent_from;
        check.start(QStringLiteral("127.0.0.1"), server->port(), [&](const QString &local) {
            sent_from = local;
            return qz::from_wire(check_line(local, player.peer.serverPort(), player.game.serverPort()));
        });
        QVERIFY(done.wait(kWait));
        QCOMPARE(sent_from, QStringLiteral("127.0.0.1"));
        QVERIFY(check.answer().reachable());
    }
};

QTEST_GUILESS_MAIN(TestReachCheck)
#include "tst_reach_check.moc"
