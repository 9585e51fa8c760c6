#include "lobby/router_ports.h"
#include "net/self_address.h"
#include "platform/settings_store.h"
#include "platform/socket_array.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace qz;

class TestRouterPorts : public QObject {
    Q_OBJECT
private slots:
    // The setting "Router" as a player may write it. Turned off, nothing is
    // started that looks for a router (the port mapper is what sends to one),
    // although both listeners are up. Rows that leave the router asked are
    // only read here: a test sends nothing beyond loopback.
    void the_setting_turns_the_router_off_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("wanted");
        QTest::newRow("no") << QStringLiteral("no") << false;
        QTest::newRow("No") << QStringLiteral("No") << false;
        QTest::newRow("NO with blanks") << QStringLiteral("  NO ") << false;
        QTest::newRow("quoted") << QStringLiteral("\"no\"") << false;
        QTest::newRow("off") << QStringLiteral("off") << false;
        QTest::newRow("false") << QStringLiteral("false") << false;
        QTest::newRow("0") << QStringLiteral("0") << false;
        QTest::newRow("absent") << QString() << true;
        QTest::newRow("yes") << QStringLiteral("yes") << true;
        QTest::newRow("a word with no in it") << QStringLiteral("nome") << true;
    }
    void the_setting_turns_the_router_off()
    {
        QFETCH(QString, value);
        QFETCH(bool, wanted);
        QTemporaryDir dir;
        SettingsStore settings(dir.filePath(QStringLiteral("q.conf")));
        if (!value.isNull())
            settings.put(QStringLiteral("Router"), value);
        QCOMPARE(router_mapping_wanted(settings), wanted);
        if (wanted)
            return;
        SocketArray ws{QStringLiteral("WS")}, game{QStringLiteral("TCPgame")};
        ws.add_member();
        game.add_member();
        QVERIFY(ws.listen(0) && game.listen(0));
        SelfAddress self(ws, game);
        start_router_ports(self, settings);
        QVERIFY(!self.mapper());
    }
};

QTEST_GUILESS_MAIN(TestRouterPorts)
#include "tst_router_ports.moc"
