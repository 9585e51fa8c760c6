#include "directory_server.h"
#include "net/proxy_header.h"
#include "net/relay_client.h"
#include "net/relay_wire.h"
#include "platform/socket_array.h"
#include "relay_server.h"
#include "relay_ticket.h"
#include "support/fake_directory.h"
#include "support/relay_helpers.h"
#include "support/scripted_relay.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

using namespace qz;
using namespace qz::directory;

namespace {

constexpr int kWait = 10'000;
const QString kSerial = QStringLiteral("0123456789");

directory::RelayConfig relay_config(quint16 control_port = 0)
{
    directory::RelayConfig c;
    c.enabled = true;
    c.listen_address = QHostAddress::LocalHost;
    c.control_port = control_port;
    c.public_address = QHostAddress::LocalHost;
    c.first_port = test::free_port_range(8);
    c.port_count = 8;
    c.max_players = 4;
    return c;
}

// A directory beside the relay that lists every serial.
bool everyone(const QString &, const QHostAddress &)
{
    return true;
}

RelayClient::Options quick()
{
    RelayClient::Options o;
    o.first_backoff_ms = 50;
    o.last_backoff_ms = 200;
    o.answer_limit_ms = 2'000;
    return o;
}

// The two listeners a program or the robot has, and what arrives on them:
// every connection is accepted on a member of its own.
struct Listeners {
    SocketArray ws{QStringLiteral("WS")};
    SocketArray game{QStringLiteral("TCPgame")};
    QList<std::pair<SocketArray *, int>> accepted;
    Listeners()
    {
        for (SocketArray *a : {&ws, &game}) {
            a->add_member();
            a->listen(0);
            QObject::connect(a, &SocketArray::connection_request, a, [this, a](int, int id) {
                const int m = a->add_member();
                if (a->accept(m, id))
                    accepted.append({a, m});
            });
        }
    }
};

// Reads `from` until `enough` or the wait runs out.
bool read_until(QTcpSocket &from, QByteArray &into, const std::function<bool()> &enough)
{
    return QTest::qWaitFor([&] {
        into += from.readAll();
        return enough();
    }, kWait);
}

const QByteArray kSecret = "0123456789abcdef0123456789abcdef";
const QByteArray kToken = test::ScriptedRelay::kToken;

} // namespace

class TestRelayClient : public QObject {
    Q_OBJECT
private slots:
    // The real relay: the client holds ports, and a caller on either public
    // port lands on the matching listener as an accepted connection, with
    // what it sent at once intact and its own address as the remote one;
    // answers go back the same way. A caller that says its piece and hangs
    // up at once (as a peer's answer does) is still heard, then closed.
    void carriesCallersToTheListeners_data()
    {
        QTest::addColumn<bool>("game");
        QTest::addColumn<bool>("hang_up");
        QTest::newRow("peer messages") << false << false;
        QTest::newRow("game link") << true << false;
        QTest::newRow("peer message, caller hangs up at once") << false << true;
    }
    void carriesCallersToTheListeners()
    {
        QFETCH(bool, game);
        QFETCH(bool, hang_up);
        RelayServer relay(relay_config());
        relay.set_log_sink([](const QString &) {});
        relay.set_listed(everyone);
        QVERIFY(relay.listen());
        Listeners l;
        RelayClient client(l.ws, l.game, kSerial, quick());
        QSignalSpy changed(&client, &RelayClient::changed);
        client.start(QStringLiteral("127.0.0.1"), relay.control_port());
        QTRY_VERIFY(client.allocation().has_value());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(client.allocation()->address, QStringLiteral("127.0.0.1"));

        QSignalSpy closed(game ? &l.game : &l.ws, &SocketArray::closed);
        QTcpSocket caller;
        caller.connectToHost(QHostAddress::LocalHost,
                             quint16(game ? client.allocation()->game_port : client.allocation()->ws_port));
        caller.write("risposta\roccupato\r");
        if (hang_up) {
            QVERIFY(caller.waitForConnected(kWait));
            caller.disconnectFromHost();
        }
        QTRY_COMPARE_WITH_TIMEOUT(l.accepted.size(), 1, kWait);
        SocketArray *array = l.accepted.first().first;
        const int member = l.accepted.first().second;
        QCOMPARE(array, game ? &l.game : &l.ws);
        QCOMPARE(array->remote_ip(member), QStringLiteral("127.0.0.1"));
        QString got;
        QTRY_VERIFY_WITH_TIMEOUT((got += array->get_data(member)).size() >= 18, kWait);
        QCOMPARE(got, QStringLiteral("risposta\roccupato\r"));
        if (hang_up) {
            QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, kWait);
            return;
        }
        array->send_data(member, QStringLiteral("1"));
        QByteArray back;
        QVERIFY(read_until(caller, back, [&] { return !back.isEmpty(); }));
        QCOMPARE(back, QByteArray("1"));
        QCOMPARE(client.handed_over(), 1);
    }

    // A caller from the address of another of the relay's players is that
    // player, reachable only at the relay: it is named by the relay's public
    // address, so answers and the game link find its ports there. Any other
    // caller keeps its own address.
    void aRelayedCallerIsNamedByTheRelay_data()
    {
        QTest::addColumn<bool>("caller_relayed");
        QTest::newRow("caller behind the same relay") << true;
        QTest::newRow("caller on its own") << false;
    }
    void aRelayedCallerIsNamedByTheRelay()
    {
        QFETCH(bool, caller_relayed);
        directory::RelayConfig config = relay_config();
        config.public_address = QHostAddress(QStringLiteral("203.0.113.7")); // only named, never reached
        RelayServer relay(config);
        relay.set_log_sink([](const QString &) {});
        relay.set_listed(everyone);
        QVERIFY(relay.listen());
        Listeners callee, caller;
        RelayClient b(callee.ws, callee.game, kSerial, quick());
        b.start(QStringLiteral("127.0.0.1"), relay.control_port());
        RelayClient a(caller.ws, caller.game, QStringLiteral("1111111111"), quick());
        if (caller_relayed)
            a.start(QStringLiteral("127.0.0.1"), relay.control_port());
        QTRY_VERIFY(b.allocation() && (!caller_relayed || a.allocation()));

        // All on loopback: the caller's address is that of the relayed
        // players' control connections.
        QTcpSocket call;
        call.connectToHost(QHostAddress::LocalHost, quint16(b.allocation()->ws_port));
        call.write("x");
        QTRY_COMPARE_WITH_TIMEOUT(callee.accepted.size(), 1, kWait);
        QCOMPARE(callee.ws.remote_ip(callee.accepted.first().second),
                 caller_relayed ? QStringLiteral("203.0.113.7") : QStringLiteral("127.0.0.1"));
    }

    // The header is outside input: each malformed or hostile one ends just
    // its data connection; the control connection stays, and the next
    // connection is handed over with the address the header names.
    void aBadHeaderEndsOnlyItsConnection_data()
    {
        QTest::addColumn<QByteArray>("header");
        const QByteArray good = proxy_header_bytes(
            proxy_header_for(QHostAddress(QStringLiteral("198.51.100.7")), 5000, QHostAddress::LocalHost, 41000));
        QTest::newRow("not a signature") << QByteArray("GET / HTTP/1.0\r\n\r\n");
        QByteArray version = good;
        version[12] = char(0x31);
        QTest::newRow("version 3") << version;
        QByteArray huge = good;
        huge[14] = char(0xff);
        huge[15] = char(0xff);
        QTest::newRow("block too long") << huge;
        QTest::newRow("no addresses (LOCAL)") << proxy_header_bytes(ProxyHeader{});
        QTest::newRow("cut short, then closed") << good.left(20);
    }
    void aBadHeaderEndsOnlyItsConnection()
    {
        QFETCH(QByteArray, header);
        test::ScriptedRelay relay;
        Listeners l;
        RelayClient client(l.ws, l.game, kSerial, quick());
        client.start(QStringLiteral("127.0.0.1"), relay.server.serverPort());
        QTcpSocket *control = relay.wait_connection(0);
        QVERIFY(control);
        QCOMPARE(test::ScriptedRelay::line(control), "alloca " + kSerial.toLatin1() + " -");
        control->write("assegnato 127.0.0.1 41000 41001 " + kSecret + "\napri 7 ws " + kToken + "\n");

        QTcpSocket *bad = relay.wait_connection(1);
        QVERIFY(bad);
        QCOMPARE(test::ScriptedRelay::line(bad), "dati 7 " + kToken);
        bad->write(header);
        if (QTest::currentDataTag() == QByteArray("cut short, then closed"))
            bad->disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(bad->state() == QAbstractSocket::UnconnectedState, kWait);
        QCOMPARE(client.data_pending(), 0);
        QVERIFY(l.accepted.isEmpty());
        QVERIFY(control->state() == QAbstractSocket::ConnectedState);
        QVERIFY(client.control_up());

        control->write("apri 8 ws " + kToken + "\n");
        QTcpSocket *good = relay.wait_connection(2);
        QVERIFY(good);
        QCOMPARE(test::ScriptedRelay::line(good), "dati 8 " + kToken);
        good->write(proxy_header_bytes(proxy_header_for(QHostAddress(QStringLiteral("198.51.100.7")), 5000,
                                                        QHostAddress::LocalHost, 41000))
                    + "ciao");
        QTRY_COMPARE_WITH_TIMEOUT(l.accepted.size(), 1, kWait);
        SocketArray *array = l.accepted.first().first;
        const int member = l.accepted.first().second;
        QCOMPARE(array->remote_ip(member), QStringLiteral("198.51.100.7"));
        QString got;
        QTRY_VERIFY_WITH_TIMEOUT((got += array->get_data(member)).size() >= 4, kWait);
        QCOMPARE(got, QStringLiteral("ciao"));
    }

    // A lost control connection: the client comes back after a pause and
    // asks for the same ports with the secret it was given, announcing no
    // change while the relay gives them back. A relay that restarted and
    // lends the same ports under a new secret knows nobody any more: that
    // is announced, so the player registers again.
    void takesItsPortsBackAfterALostControl_data()
    {
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<int>("changes");
        QTest::newRow("given back") << kSecret << 1;
        QTest::newRow("lent anew by a restarted relay") << QByteArray("fedcba9876543210fedcba9876543210") << 2;
    }
    void takesItsPortsBackAfterALostControl()
    {
        QFETCH(QByteArray, secret);
        QFETCH(int, changes);
        test::ScriptedRelay relay;
        Listeners l;
        RelayClient client(l.ws, l.game, kSerial, quick());
        QSignalSpy changed(&client, &RelayClient::changed);
        client.start(QStringLiteral("127.0.0.1"), relay.server.serverPort());
        QTcpSocket *first = relay.wait_connection(0);
        QVERIFY(first);
        QCOMPARE(test::ScriptedRelay::line(first), "alloca " + kSerial.toLatin1() + " -");
        first->write("assegnato 127.0.0.1 41000 41001 " + kSecret + "\n");
        QTRY_COMPARE(changed.size(), 1);
        first->abort();

        QTcpSocket *second = relay.wait_connection(1);
        QVERIFY(second);
        QCOMPARE(test::ScriptedRelay::line(second), "alloca " + kSerial.toLatin1() + ' ' + kSecret);
        second->write("assegnato 127.0.0.1 41000 41001 " + secret + "\n");
        QTRY_VERIFY(client.control_up());
        QCOMPARE(changed.size(), changes);
        QCOMPARE(client.allocation()->ws_port, 41000);
        // Keep-alives and the release go on the new connection.
        client.release();
        QCOMPARE(test::ScriptedRelay::line(second), QByteArray("rilascia"));
    }

    // The relay restarted with other ports: the old secret means nothing
    // there, the client takes what it is given and says the ports changed,
    // and callers reach it on the new ones.
    void allocatesAgainAfterARelayRestart()
    {
        auto relay = std::make_unique<RelayServer>(relay_config());
        relay->set_log_sink([](const QString &) {});
        relay->set_listed(everyone);
        QVERIFY(relay->listen());
        const quint16 control_port = relay->control_port();
        Listeners l;
        RelayClient client(l.ws, l.game, kSerial, quick());
        QSignalSpy changed(&client, &RelayClient::changed);
        client.start(QStringLiteral("127.0.0.1"), control_port);
        QTRY_VERIFY(client.allocation().has_value());
        const RelayClient::Allocation before = *client.allocation();

        relay.reset();
        directory::RelayConfig other = relay_config(control_port);
        other.first_port = test::free_port_range(16) + 8; // past the ports just freed
        relay = std::make_unique<RelayServer>(other);
        relay->set_log_sink([](const QString &) {});
        relay->set_listed(everyone);
        QVERIFY(relay->listen());
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, kWait);
        QVERIFY(client.allocation()->ws_port != before.ws_port);
        QCOMPARE(client.allocations(), 2);

        QTcpSocket caller;
        caller.connectToHost(QHostAddress::LocalHost, quint16(client.allocation()->ws_port));
        caller.write("x");
        QTRY_COMPARE_WITH_TIMEOUT(l.accepted.size(), 1, kWait);
    }

    // The directory's answer is outside input: only a whole, well-formed one
    // names a relay.
    void readsTheDirectorysOffer_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<int>("port");
        QTest::newRow("offered") << relay_offer_reply(QStringLiteral("203.0.113.7"), 7070) << true << 7070;
        QTest::newRow("none") << relay_offer_reply(QString(), 0) << true << 0;
        const QByteArray ticket = "1767225600-" + QByteArray(64, 'e');
        QTest::newRow("offered with a ticket") << relay_offer_reply(QStringLiteral("203.0.113.7"), 7070, ticket) << true
                                               << 7070;
        QTest::newRow("no ticket without a relay") << relay_offer_reply(QString(), 0, ticket) << true << 0;
        QTest::newRow("ticket in another form")
            << relay_offer_reply(QStringLiteral("203.0.113.7"), 7070, ticket.toUpper()) << false << 0;
        QTest::newRow("cut short") << relay_offer_reply(QStringLiteral("203.0.113.7"), 7070).chopped(1) << false << 0;
        QTest::newRow("longer than announced") << relay_offer_reply(QStringLiteral("203.0.113.7"), 7070) + "0" << false << 0;
        QTest::newRow("other kind") << QByteArray("quarzettoreached     224") << false << 0;
        QTest::newRow("host name") << QByteArray("quarzettoinoltro     13relay.it:7070") << false << 0;
        QTest::newRow("port 0") << QByteArray("quarzettoinoltro     13203.0.113.7:0") << false << 0;
        QTest::newRow("port 70000") << QByteArray("quarzettoinoltro     17203.0.113.7:70000") << false << 0;
        QTest::newRow("no port") << QByteArray("quarzettoinoltro     11203.0.113.7") << false << 0;
        QTest::newRow("huge length") << QByteArray("quarzettoinoltro999999-") << false << 0;
    }
    void readsTheDirectorysOffer()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, whole);
        QFETCH(int, port);
        const std::optional<RelayOffer> offer = parse_relay_offer(reply);
        QCOMPARE(offer.has_value(), whole);
        if (offer) {
            QCOMPARE(offer->port, port);
            QCOMPARE(offer->offered(), port > 0);
            QCOMPARE(offer->ticket.isEmpty(), !reply.mid(22).contains(' ')); // past the header's padded length
        }
    }

    // Which relay to use: the player's own setting, else what the directory
    // says. A directory with its relay on names it; one without, or one
    // that does not know the question (it hangs up), means none.
    // A relay that cannot see the list takes the directory's ticket; one
    // past its time is refused as such, and a fresh one gets ports at the
    // next try.
    void aFreshTicketGetsPortsAfterAnOldOne()
    {
        directory::RelayConfig config = relay_config();
        config.ticket_key = "chiave condivisa dalla flotta";
        RelayServer relay(config);
        relay.set_log_sink([](const QString &) {});
        QVERIFY(relay.listen());
        const QHostAddress here(QHostAddress::LocalHost);
        const QByteArray old = directory::relay_ticket(config.ticket_key, kSerial.toLatin1(), here,
                                                       QDateTime::currentSecsSinceEpoch() - 1);
        Listeners l;
        RelayClient client(l.ws, l.game, kSerial, quick());
        QSignalSpy refused(&client, &RelayClient::refused);
        QSignalSpy changed(&client, &RelayClient::changed);
        client.start(QStringLiteral("127.0.0.1"), relay.control_port(), old);
        QVERIFY(refused.wait(kWait));
        QCOMPARE(refused.first().at(0).toInt(), int(RelayRefusal::TicketExpired));
        client.set_ticket(relay.ticket_for(kSerial, here));
        QVERIFY(changed.wait(kWait));
        QVERIFY(client.allocation());
        QCOMPARE(client.refusal(), 0);
    }

    // A player of the list asking as older copies do (six fields) hears
    // today's answer byte for byte; asking for the ticket, the same answer
    // with the ticket after the port.
    void anOlderPlayerHearsTodaysAnswer()
    {
        RelayServer relay(relay_config());
        relay.set_log_sink([](const QString &) {});
        QVERIFY(relay.listen());
        DirectoryConfig c;
        c.listen_address = QHostAddress::LocalHost;
        c.listen_port = 0;
        c.log_level = LogLevel::Quiet;
        DirectoryServer server(c);
        server.set_log_sink([](const QString &) {});
        QVERIFY(server.listen());
        server.attach_relay(&relay);
        const auto ask = [&](const QByteArray &line) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, quint16(server.port()));
            s.write(line);
            QByteArray reply;
            // The server closes after its answer; a reply cut by the wait is no answer.
            const bool closed = QTest::qWaitFor([&] {
                reply += s.readAll();
                return s.state() == QAbstractSocket::UnconnectedState;
            }, kWait);
            return closed ? reply + s.readAll() : QByteArray();
        };
        ask("GET /accedi.cgi?connect+Mario+127.0.0.1+4000+1234567891+21508\r\n");
        const QByteArray today = relay_offer_reply(QStringLiteral("127.0.0.1"), relay.control_port());
        QCOMPARE(ask("GET /accedi.cgi?inoltro+Mario+127.0.0.1+4000+1234567891+21508\r\n"), today);
        const std::optional<RelayOffer> offer =
            parse_relay_offer(ask("GET /accedi.cgi?inoltro+Mario+127.0.0.1+4000+1234567891+21508+biglietto\r\n"));
        QVERIFY(offer && offer->port == relay.control_port() && is_relay_ticket(offer->ticket));
        server.attach_relay(nullptr);
    }

    // A relay that lends nothing says why, and the player is told in Italian.
    void tells_why_the_relay_lent_nothing()
    {
        RelayServer relay(relay_config());
        relay.set_log_sink([](const QString &) {});
        relay.set_listed([](const QString &, const QHostAddress &) { return false; });
        QVERIFY(relay.listen());
        Listeners l;
        RelayClient client(l.ws, l.game, kSerial, quick());
        QSignalSpy refused(&client, &RelayClient::refused);
        client.start(QStringLiteral("127.0.0.1"), relay.control_port());
        QVERIFY(refused.wait(kWait));
        QCOMPARE(refused.first().at(0).toInt(), int(RelayRefusal::Unproven));
        QCOMPARE(client.refusal(), int(RelayRefusal::Unproven));
        QVERIFY(!client.allocation());
        QVERIFY(relay_refusal_status(client.refusal()).contains(QStringLiteral("nella lista del server")));
    }

    void findsTheRelay_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("directory"); // "relay", "plain", "old"
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("listed"); // Mario registered first
        QTest::newRow("the directory's relay") << QString() << "relay" << true << true;
        QTest::newRow("the relay, not in the list") << QString() << "relay" << true << false;
        QTest::newRow("directory without relay") << QString() << "plain" << false << true;
        QTest::newRow("directory that does not know") << QString() << "old" << false << true;
        QTest::newRow("setting wins") << QStringLiteral("127.0.0.1:7999") << "plain" << true << true;
        QTest::newRow("unreadable setting") << QStringLiteral("127.0.0.1") << "relay" << false << true;
    }
    void findsTheRelay()
    {
        QFETCH(QString, setting);
        QFETCH(QString, directory);
        QFETCH(bool, found);
        QFETCH(bool, listed);
        RelayServer relay(relay_config());
        relay.set_log_sink([](const QString &) {});
        QVERIFY(relay.listen());
        DirectoryConfig c;
        c.listen_address = QHostAddress::LocalHost;
        c.listen_port = 0;
        c.log_level = LogLevel::Quiet;
        DirectoryServer server(c);
        server.set_log_sink([](const QString &) {});
        QVERIFY(server.listen());
        if (directory == QLatin1String("relay"))
            server.attach_relay(&relay);
        test::FakeDirectory old; // hangs up on the verb it does not know, as an older server does
        old.set_reply(QStringLiteral("inoltro"), test::FakeDirectory::Reply{{}, 0, true});
        const int port = directory == QLatin1String("old") ? old.port() : server.port();
        if (listed) {
            QTcpSocket connect;
            connect.connectToHost(QHostAddress::LocalHost, quint16(server.port()));
            connect.write("GET /accedi.cgi?connect+Mario+127.0.0.1+4000+1234567891+21508\r\n");
            QTRY_COMPARE_WITH_TIMEOUT(connect.state(), QAbstractSocket::UnconnectedState, kWait);
        }

        RelayFinder finder;
        QSignalSpy spy(&finder, &RelayFinder::found);
        finder.find(setting, QStringLiteral("127.0.0.1"), port, [](const QString &) {
            return QStringLiteral("GET /accedi.cgi?inoltro+Mario+127.0.0.1+4000+1234567891+21508\r\n");
        });
        QVERIFY(spy.wait(kWait));
        const QString host = spy.first().at(0).toString();
        const int relay_port = spy.first().at(1).toInt();
        QCOMPARE(relay_port > 0, found);
        if (found && setting.isEmpty()) {
            QCOMPARE(host, QStringLiteral("127.0.0.1"));
            QCOMPARE(relay_port, int(relay.control_port()));
        } else if (found) {
            QCOMPARE(relay_port, 7999);
        }
        // A player of the list gets the relay's ticket with the offer, and
        // with it ports where the relay cannot see the list.
        const bool ticket = found && setting.isEmpty() && listed;
        QCOMPARE(finder.ticket().isEmpty(), !ticket);
        if (ticket) {
            Listeners l;
            RelayClient client(l.ws, l.game, QStringLiteral("1234567891"), quick());
            QSignalSpy changed(&client, &RelayClient::changed);
            client.start(host, relay_port, finder.ticket());
            QVERIFY(changed.wait(kWait));
            QVERIFY(client.allocation());
        }
        // The older server hangs up on the ticket field: asked again without it.
        if (directory == QLatin1String("old")) {
            const QStringList asked = old.requests_for(QStringLiteral("inoltro"));
            QCOMPARE(asked.size(), 2);
            QVERIFY2(asked[0].contains(QStringLiteral("+21508+biglietto")), qPrintable(asked[0]));
            QVERIFY2(asked[1].trimmed().endsWith(QStringLiteral("+21508")), qPrintable(asked[1]));
        }
    }
};

QTEST_GUILESS_MAIN(TestRelayClient)
#include "tst_relay_client.moc"
