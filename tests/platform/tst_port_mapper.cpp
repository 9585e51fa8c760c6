// What a mapping on the router is worth: behind a second NAT (a private or
// carrier-grade external address) it reaches nobody, so it counts as none.
#include "platform/port_mapper.h"

#include <QtTest>

class TestPortMapper : public QObject {
    Q_OBJECT

private slots:
    void unroutable_addresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("unroutable");
        QTest::newRow("public") << "5.5.5.1" << false;
        QTest::newRow("public near 100.64/10") << "100.63.255.255" << false;
        QTest::newRow("carrier NAT low") << "100.64.0.1" << true;
        QTest::newRow("carrier NAT high") << "100.127.255.254" << true;
        QTest::newRow("past carrier NAT") << "100.128.0.1" << false;
        QTest::newRow("10/8") << "10.1.2.3" << true;
        QTest::newRow("172.16/12") << "172.31.0.1" << true;
        QTest::newRow("past 172.16/12") << "172.32.0.1" << false;
        QTest::newRow("192.168/16") << "192.168.1.1" << true;
        QTest::newRow("loopback") << "127.0.0.1" << true;
        QTest::newRow("link-local") << "169.254.3.4" << true;
        QTest::newRow("unspecified") << "0.0.0.0" << true;
        QTest::newRow("multicast") << "239.255.255.250" << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("garbage") << "1.2.3" << true;
        QTest::newRow("IPv6") << "2001:db8::1" << true;
    }
    void unroutable_addresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, unroutable);
        QCOMPARE(qz::is_unroutable_ipv4(address), unroutable);
    }

    // Without a mapper, or before it has mapped, the listeners' own address
    // and ports are announced, exactly as without any router support.
    void announces_the_listeners_without_a_mapping()
    {
        const qz::Announced none = qz::announced(nullptr, QStringLiteral("192.168.1.5"), 4001, 4002);
        QCOMPARE(none.ip, QStringLiteral("192.168.1.5"));
        QCOMPARE(none.peer_port, 4001);
        QCOMPARE(none.game_port, 4002);
        qz::PortMapper idle(qz::PortMapper::Options{});
        QCOMPARE(idle.state(), qz::PortMapper::State::Idle);
        const qz::Announced unstarted = qz::announced(&idle, QStringLiteral("192.168.1.5"), 4001, 4002);
        QCOMPARE(unstarted.ip, QStringLiteral("192.168.1.5"));
        QCOMPARE(unstarted.game_port, 4002);
    }
};

QTEST_GUILESS_MAIN(TestPortMapper)
#include "tst_port_mapper.moc"
