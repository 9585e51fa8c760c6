/*
 * Checks how the robot's settings are read from sectioned key = value text and from command-line
 * switches. parse_robot_config fills a RobotConfig from the text. parse_robot_arguments reads a
 * --config file and then applies the other switches over it, whatever their order. Each failure
 * returns false with a message in the error string; for a bad file line the message begins with
 * "riga ". The last test maps level names to a player kind and search budget through
 * level_from_name.
 */
#include "robot/robot_config.h"
#include "robot/strategy.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace qz::robot;

class TestRobotConfig : public QObject {
    Q_OBJECT
private slots:
    // The file sets what it names; the command line wins over the file.
    void commandLineOverTheFile()
    {
        // The temporary directory and the file written into it are removed when dir goes out of
        // scope at the end of the test.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("robot.ini"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file sets server and name, which the command line then overrides; path, profile,
        // level, pace_ms and max_games come only from the file. The leading ';' line shows comment
        // lines are accepted.
        f.write("; commento\n[directory]\nserver = 10.0.0.1:81\npath = /cgi/\n"
                "[player]\nname = Nando\nprofile = 21508\n[play]\nlevel = facile\npace_ms = 0\nmax_games = 2\n");
        f.close();
        RobotConfig c;
        bool help = false;
        QString error;
        // --config comes first in the list, yet the later --directory and --name still win, so
        // switches override the file whatever their position.
        QVERIFY2(parse_robot_arguments({QStringLiteral("--config"), path, QStringLiteral("--directory"),
                                        QStringLiteral("127.0.0.1:8080"), QStringLiteral("--name"),
                                        QStringLiteral("Robot")},
                                       c, help, error),
                 qPrintable(error));
        QVERIFY(!help);
        // The host:port value is split at the colon into a host string and an integer port.
        QCOMPARE(c.directory_host, QStringLiteral("127.0.0.1"));
        QCOMPARE(c.directory_port, 8080);
        QCOMPARE(c.path, QStringLiteral("/cgi/"));
        QCOMPARE(c.name, QStringLiteral("Robot"));
        QCOMPARE(c.profile, QStringLiteral("21508"));
        QCOMPARE(c.level, QStringLiteral("facile"));
        // Zero is accepted here, while the negative value in badFileLinesAreRefused is refused.
        QCOMPARE(c.pace_ms, 0);
        QCOMPARE(c.max_games, 2);
    }

    // The router is asked unless the file or the command line says no; the
    // command line's --no-router wins over the file's yes.
    void routerSwitch()
    {
        RobotConfig c;
        // Starting from true makes the first parse prove that it switches the value off.
        c.map_ports = true;
        QString error;
        QVERIFY2(parse_robot_config(QStringLiteral("[network]\nrouter = no\n"), c, error), qPrintable(error));
        QVERIFY(!c.map_ports);
        QVERIFY(parse_robot_config(QStringLiteral("[network]\nrouter = yes\n"), c, error));
        QVERIFY(c.map_ports);
        // Only yes and no are accepted for router; any other word makes the parse fail.
        QVERIFY(!parse_robot_config(QStringLiteral("[network]\nrouter = forse\n"), c, error));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("robot.ini"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[network]\nrouter = yes\n");
        f.close();
        bool help = false;
        // --no-router beats the router = yes read from the same argument list's file.
        QVERIFY(parse_robot_arguments({QStringLiteral("--config"), path, QStringLiteral("--no-router")}, c, help, error));
        QVERIFY(!c.map_ports);
    }

    // The relay: none unless named, in the file or on the command line,
    // which wins; an empty value names none.
    void relaySetting()
    {
        RobotConfig c;
        QString error;
        // With no relay named, the host stays empty.
        QVERIFY(c.relay_host.isEmpty());
        QVERIFY2(parse_robot_config(QStringLiteral("[network]\nrelay = relay.esempio.it:7070\n"), c, error), qPrintable(error));
        QCOMPARE(c.relay_host, QStringLiteral("relay.esempio.it"));
        QCOMPARE(c.relay_port, 7070);
        bool help = false;
        QVERIFY(parse_robot_arguments({QStringLiteral("--relay"), QStringLiteral("127.0.0.1:7071")}, c, help, error));
        QCOMPARE(c.relay_host, QStringLiteral("127.0.0.1"));
        QCOMPARE(c.relay_port, 7071);
        // An empty relay value clears the relay set by the earlier command line.
        QVERIFY(parse_robot_config(QStringLiteral("[network]\nrelay =\n"), c, error));
        QVERIFY(c.relay_host.isEmpty());
        // A relay must carry a port: one without a port, or with port 0, is refused.
        QVERIFY(!parse_robot_config(QStringLiteral("[network]\nrelay = 127.0.0.1\n"), c, error));
        QVERIFY(!parse_robot_arguments({QStringLiteral("--relay"), QStringLiteral("127.0.0.1:0")}, c, help, error));
    }

    // The waits before the first card of a hand the robot leads: the
    // defaults are what the example file lists, and values are seconds.
    void readingWaits()
    {
        RobotConfig c;
        // Defaults are kept in milliseconds: 4000 after a hand, 8000 after a match.
        QCOMPARE(c.after_hand_ms, 4000);
        QCOMPARE(c.after_match_ms, 8000);
        // QFINDTESTDATA resolves the path relative to the test source, so the example file shipped
        // with the robot is the one checked.
        QFile example(QFINDTESTDATA("../../src/robot/example.ini"));
        QVERIFY(example.open(QIODevice::ReadOnly));
        // Zeroing both first makes the comparisons below prove that the example file itself sets
        // them.
        c.after_hand_ms = c.after_match_ms = 0;
        QString error;
        QVERIFY2(parse_robot_config(QString::fromUtf8(example.readAll()), c, error), qPrintable(error));
        QCOMPARE(c.after_hand_ms, 4000);
        QCOMPARE(c.after_match_ms, 8000);
        // File values are seconds and may be fractional: 2.5 becomes 2500 ms, and 0 is allowed.
        QVERIFY(parse_robot_config(QStringLiteral("[play]\nafter_hand_seconds = 2.5\nafter_match_seconds = 0\n"), c,
                                   error));
        QCOMPARE(c.after_hand_ms, 2500);
        QCOMPARE(c.after_match_ms, 0);
    }

    // Each row is an argument list the parser must refuse.
    void badInputIsRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no port") << QStringList{"--directory", "127.0.0.1"};
        QTest::newRow("port out of range") << QStringList{"--directory", "127.0.0.1:70000"};
        QTest::newRow("unknown level") << QStringList{"--level", "fortissimo"};
        QTest::newRow("name with +") << QStringList{"--name", "a+b"};
        // A 21-character name is over the allowed length.
        QTest::newRow("name too long") << QStringList{"--name", QString(21, QLatin1Char('x'))};
        QTest::newRow("empty name") << QStringList{"--name", ""};
        // A bare word with no switch before it is refused.
        QTest::newRow("stray argument") << QStringList{"Robot"};
        // A --config file that cannot be opened is an error, not an empty configuration.
        QTest::newRow("missing file") << QStringList{"--config", "/nonexistent/robot.ini"};
    }
    // Every row must fail and leave a non-empty message explaining why.
    void badInputIsRefused()
    {
        QFETCH(QStringList, arguments);
        RobotConfig c;
        bool help = false;
        QString error;
        QVERIFY(!parse_robot_arguments(arguments, c, help, error));
        QVERIFY(!error.isEmpty());
    }

    // Each row is file text that must be refused with a line reference.
    void badFileLinesAreRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("unknown key") << "[play]\nspeed = 3\n";
        // A valid key with no section header before it is still refused.
        QTest::newRow("key outside its section") << "name = Robot\n";
        QTest::newRow("no value") << "[play]\nlevel\n";
        QTest::newRow("cap zero") << "[play]\nmax_games = 0\n";
        // A four-digit profile is refused.
        QTest::newRow("profile of four") << "[player]\nprofile = 2150\n";
        QTest::newRow("negative pace") << "[play]\npace_ms = -1\n";
        QTest::newRow("negative wait after a hand") << "[play]\nafter_hand_seconds = -1\n";
        // 61 seconds exceeds the one-minute bound on the waits.
        QTest::newRow("wait after a match past a minute") << "[play]\nafter_match_seconds = 61\n";
    }
    void badFileLinesAreRefused()
    {
        QFETCH(QString, text);
        RobotConfig c;
        // A copy of the defaults to compare against once the parse has failed.
        const RobotConfig before = c;
        QString error;
        QVERIFY(!parse_robot_config(text, c, error));
        QVERIFY(error.startsWith(QStringLiteral("riga ")));
        QCOMPARE(c.max_games, before.max_games); // nothing taken from a bad file
    }

    void levels()
    {
        Level l;
        QVERIFY(level_from_name("facile", 100, l) && l.kind == PlayerKind::Greedy);
        QVERIFY(level_from_name("casuale", 100, l) && l.kind == PlayerKind::Random);
        // medio is a Search player with a fixed 25 ms budget, whatever budget is passed in;
        // kDefaultLevel, below, takes the passed 100 ms as its budget.
        QVERIFY(level_from_name("medio", 100, l) && l.kind == PlayerKind::Search && l.budget_ms == 25);
        QVERIFY(level_from_name(kDefaultLevel, 100, l) && l.kind == PlayerKind::Search && l.budget_ms == 100);
        // An empty level name matches no level.
        QVERIFY(!level_from_name("", 100, l));
    }
};

QTEST_MAIN(TestRobotConfig)
#include "tst_robot_config.moc"
