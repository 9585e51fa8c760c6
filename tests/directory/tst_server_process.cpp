// The directory server as the operator runs it: a process with a
// configuration file, reloaded on SIGHUP and ended by SIGTERM.
#include "net/framing.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "support/line_exchange.h"

#include <csignal>
#include <sys/resource.h>

namespace {

// Timeout in milliseconds, shared by every log wait, TCP exchange and process finish in this file.
constexpr int kWait = 20'000;

QByteArray line(const QString &verb, const QString &name, quint16 port, const QString &serial)
{
    return qz::to_wire(qz::directory_request_line({QStringLiteral("/"), verb, name, QStringLiteral("127.0.0.1"),
                                                   QString::number(port), serial, QStringLiteral("10203")}));
}

QByteArray exchange(quint16 port, const QByteArray &request)
{
    return qz::test::exchange(port, request, kWait);
}

// The lines of a "players" reply, contact and web site first.
QStringList lines_of(const QByteArray &reply)
{
    // A reply without the prefix becomes a single marker line, so a failed QCOMPARE prints
    // something readable instead of an empty list.
    if (!reply.startsWith("quarzettoplayers"))
        return {QStringLiteral("<not a players reply>")};
    // Skips a fixed 22 bytes, which include the 16-byte prefix checked above, then splits the rest
    // on carriage returns.
    QStringList lines = qz::from_wire(reply.mid(22)).split(qz::kCR);
    // Drops the empty entries left by trailing or doubled separators.
    lines.removeAll(QString());
    return lines;
}

// Set by CTest; run by hand, the build tree's own copy.
QString program()
{
    const QString set = qEnvironmentVariable("QZ_DIRECTORY_PROGRAM");
    // An empty variable counts as unset and falls back to a path relative to the test binary's own
    // directory.
    return !set.isEmpty() ? set
                          : QCoreApplication::applicationDirPath() + QStringLiteral("/../directory/quarzetto-directory");
}

class ServerProcess {
public:
    // child_setup goes to setChildProcessModifier, so it runs in the child before the program is
    // executed; the descriptor tests use it to set limits there.
    explicit ServerProcess(const QString &config_path, std::function<void()> child_setup = {})
    {
        process.setProgram(program());
        process.setArguments({QStringLiteral("--config"), config_path});
        if (child_setup)
            process.setChildProcessModifier(child_setup);
        // Connected before start() so no early stderr is missed; log is the only record of the
        // server that the tests inspect.
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { log += QString::fromUtf8(process.readAllStandardError()); });
        process.start();
    }
    ~ServerProcess()
    {
        // Kills only a child that is still running, so a test that fails before sending SIGTERM
        // does not leave the server behind.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kWait);
        }
    }
    bool logged(const QString &text, int times = 1)
    {
        // Stops waiting early if the process exits, then checks the count again, so an exit
        // without the text yields false rather than a long timeout.
        return QTest::qWaitFor([&] { return log.count(text) >= times || process.state() == QProcess::NotRunning; },
                               kWait)
               && log.count(text) >= times;
    }
    quint16 port()
    {
        // The configs listen on port 0, so the real port is known only from the log line; 0 is
        // returned on failure and tests treat it as an error.
        if (!logged(QStringLiteral("in ascolto su")))
            return 0;
        const auto m = QRegularExpression(QStringLiteral("in ascolto su 127\\.0\\.0\\.1:(\\d+)")).match(log);
        return m.hasMatch() ? quint16(m.captured(1).toUInt()) : 0;
    }
    // QProcess has no call for arbitrary signals such as SIGHUP, so the signal is sent straight to
    // the child's pid.
    void signal(int number) { ::kill(pid_t(process.processId()), number); }

    QProcess process;
    QString log;
};

} // namespace

class TestServerProcess : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Always writes the same path with Truncate, so rewriting between signals replaces the config
    // the server reads on reload; an empty path means the file could not be opened.
    QString write_config(const QString &text)
    {
        const QString path = dir.filePath(QStringLiteral("directory.ini"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        file.write(text.toUtf8());
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(program()), qPrintable(program()));
        QVERIFY(dir.isValid());
    }

    void sighup_reloads_and_keeps_the_list()
    {
        const QString path = write_config(QStringLiteral("[server]\nlisten = 127.0.0.1:0\n"
                                                         "[directory]\ncontact = uno@esempio.it\n"));
        ServerProcess server(path);
        const quint16 port = server.port();
        QVERIFY2(port != 0, qPrintable(server.log));
        // The reply lists the contact first, then each registered player.
        QCOMPARE(lines_of(exchange(port, line("connect", "Mario", 4000, "1234567890"))),
                 (QStringList{"uno@esempio.it", "Mario;127.0.0.1;4000;10203;"}));
        // At the default log level the serial must not appear in the log.
        QVERIFY(!server.log.contains("1234567890"));

        // New texts, a ban and the full log level, without a restart.
        write_config(QStringLiteral("[server]\nlisten = 127.0.0.1:0\nlog = full\n"
                                    "[directory]\ncontact = due@esempio.it\n[bans]\nserials = 5555555555\n"));
        server.signal(SIGHUP);
        // Waits for the reload message before the next request, so that request is served under
        // the new config.
        QVERIFY2(server.logged(QStringLiteral("configurazione ricaricata")), qPrintable(server.log));
        // Mario, registered before the reload, is still listed, so the reload keeps the player
        // list.
        QCOMPARE(lines_of(exchange(port, line("connect", "Luigi", 4100, "7777777777"))),
                 (QStringList{"due@esempio.it", "Luigi;127.0.0.1;4100;10203;", "Mario;127.0.0.1;4000;10203;"}));
        // A request from the newly banned serial gets the single byte "0".
        QCOMPARE(exchange(port, line("still", "Bruno", 4200, "5555555555")), QByteArray("0"));
        // With log = full the serial is now logged.
        QVERIFY2(server.logged(QStringLiteral("7777777777")), qPrintable(server.log));

        // A broken file keeps what runs and says why.
        write_config(QStringLiteral("[directory]\ncontact = tre@esempio.it\nlist_limt = 5\n"));
        server.signal(SIGHUP);
        QVERIFY2(server.logged(QStringLiteral("ricarica non riuscita")), qPrintable(server.log));
        QVERIFY2(server.log.contains(QStringLiteral("list_limt")), qPrintable(server.log));
        // The contact is still the one from the last good config, so a failed reload leaves the
        // running settings as they were.
        QCOMPARE(lines_of(exchange(port, line("connect", "Mario", 4000, "1234567890"))).first(),
                 QStringLiteral("due@esempio.it"));
        // Two players are still registered after the failed reload.
        QCOMPARE(exchange(port, QByteArray("GET /health\r\n")).right(5), QByteArray("ok 2\n"));

        server.signal(SIGTERM);
        QVERIFY(server.process.waitForFinished(kWait));
        QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.process.exitCode(), 0);
        // Only the server's own time-stamped lines.
        for (const QString &l : server.log.split('\n', Qt::SkipEmptyParts))
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ ")).match(l).hasMatch(),
                     qPrintable(l));
    }

    void descriptor_limit_is_checked_at_start_data()
    {
        QTest::addColumn<int>("max_connections");
        QTest::addColumn<int>("soft");
        QTest::addColumn<int>("hard");
        QTest::addColumn<QString>("expect");
        // Each row sets the child's soft and hard open-file limits and gives the log text expected
        // at start.
        QTest::newRow("fits") << 20 << 128 << 128 << "in ascolto su";
        QTest::newRow("soft limit raised") << 500 << 128 << 4096 << "limite dei descrittori alzato";
        QTest::newRow("refused") << 500 << 128 << 128 << "max_connections = 500";
    }
    void descriptor_limit_is_checked_at_start()
    {
        QFETCH(int, max_connections);
        QFETCH(int, soft);
        QFETCH(int, hard);
        QFETCH(QString, expect);
        rlimit own{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &own) == 0);
        // A child cannot raise its hard limit above the one it inherits, so rows needing more than
        // this environment allows are skipped.
        if (own.rlim_max != RLIM_INFINITY && own.rlim_max < rlim_t(hard))
            QSKIP("the descriptor limit here is lower than the case needs");
        const QString path = write_config(
            QStringLiteral("[server]\nlisten = 127.0.0.1:0\n[limits]\nmax_connections = %1\n").arg(max_connections));
        // The returned value of setrlimit is ignored; the row's log text shows whether the limit
        // applied.
        ServerProcess server(path, [soft, hard] {
            const rlimit limit{rlim_t(soft), rlim_t(hard)};
            setrlimit(RLIMIT_NOFILE, &limit);
        });
        QVERIFY2(server.logged(expect), qPrintable(server.log));
        if (expect.startsWith("max_connections")) {
            // The refused start may already have ended by the time the log text appeared, so
            // either state is accepted before checking exit code 1.
            QVERIFY(server.process.state() == QProcess::NotRunning || server.process.waitForFinished(kWait));
            QCOMPARE(server.process.exitCode(), 1);
        } else {
            const quint16 port = server.port();
            QVERIFY2(port != 0, qPrintable(server.log));
            QCOMPARE(lines_of(exchange(port, line("connect", "Mario", 4000, "1234567890"))),
                     QStringList{"Mario;127.0.0.1;4000;10203;"});
        }
    }
    // The relay runs when its section turns it on, beside the directory
    // whose pages show it; a wrong section stops the start naming the key.
    void relay_runs_when_turned_on()
    {
        quint16 first = 0;
        // Looks for two adjacent free loopback ports, stepping by 89 from 43000; the probe
        // listeners close at the end of each pass, leaving the pair for the relay's ports range.
        for (int base = 43'000; base < 60'000 && !first; base += 89) {
            QTcpServer a, b;
            if (a.listen(QHostAddress::LocalHost, quint16(base)) && b.listen(QHostAddress::LocalHost, quint16(base + 1)))
                first = quint16(base);
        }
        QVERIFY(first);
        const QString section = QStringLiteral("[relay]\nenabled = true\nlisten = 127.0.0.1\ncontrol_port = 0\n"
                                               "public_address = 198.51.100.4\nports = %1-%2\n")
                                    .arg(first)
                                    .arg(first + 1);
        ServerProcess server(write_config(QStringLiteral("[server]\nlisten = 127.0.0.1:0\n") + section));
        const quint16 port = server.port();
        QVERIFY2(port != 0, qPrintable(server.log));
        QVERIFY2(server.logged(QStringLiteral("relay: in ascolto su")), qPrintable(server.log));
        // The relay's control_port is 0, so its real port is read from its own log line.
        const auto m = QRegularExpression(QStringLiteral("relay: in ascolto su 127\\.0\\.0\\.1:(\\d+)")).match(server.log);
        QVERIFY(m.hasMatch());

        // Ports only for a player of the list: first refused, then lent once
        // the serial is registered from this address.
        const auto ask_ports = [&] {
            QTcpSocket control;
            control.connectToHost(QHostAddress::LocalHost, quint16(m.captured(1).toUInt()));
            control.write("alloca 0123456789 -\n");
            QByteArray answer;
            QTest::qWaitFor([&] { answer += control.readAll(); return answer.contains('\n'); }, kWait);
            return answer;
        };
        const QByteArray refused = ask_ports();
        QVERIFY2(refused.startsWith("rifiutato 4 "), refused.constData());
        exchange(port, QByteArray("GET /accedi.cgi?connect+Mario+127.0.0.1+4000+0123456789+21508\r\n"));
        // Lent; kept through the grace once this connection goes.
        const QByteArray answer = ask_ports();
        // The answer names the configured public address and the first port of the range.
        QVERIFY2(answer.startsWith("assegnato 198.51.100.4 " + QByteArray::number(first) + ' '), answer.constData());

        const QByteArray metrics = exchange(port, QByteArray("GET /metrics\r\n"));
        QVERIFY2(metrics.contains("\nquarzetto_relay_players 1\n"), metrics.constData());
        QVERIFY(metrics.contains("\nquarzetto_directory_players 1\n"));
        // The refused request made before registration is counted here.
        QVERIFY(metrics.contains("\nquarzetto_relay_refused_unproven_total 1\n"));
        QVERIFY(exchange(port, QByteArray("GET /health\r\n")).endsWith("ok 1\nrelay 1 giocatori, 0 connessioni unite\n"));

        // Its settings wait for a restart, and the log says so.
        write_config(QStringLiteral("[server]\nlisten = 127.0.0.1:0\n") + section + QStringLiteral("max_players = 7\n"));
        server.signal(SIGHUP);
        QVERIFY2(server.logged(QStringLiteral("relay cambiano solo al riavvio")), qPrintable(server.log));
        // The relay still reports its single player, so the reload did not restart it.
        QVERIFY(exchange(port, QByteArray("GET /health\r\n")).endsWith("relay 1 giocatori, 0 connessioni unite\n"));

        // A relay turned on without its other keys must stop the start with exit code 1.
        ServerProcess wrong(write_config(QStringLiteral("[server]\nlisten = 127.0.0.1:0\n[relay]\nenabled = true\n")));
        QVERIFY(wrong.process.waitForFinished(kWait));
        QCOMPARE(wrong.process.exitCode(), 1);
        // Appends any stderr still unread after the exit, so the key name can be searched in the
        // full output.
        wrong.log += QString::fromUtf8(wrong.process.readAllStandardError());
        QVERIFY2(wrong.log.contains(QStringLiteral("public_address")), qPrintable(wrong.log));
    }
};

// The tests need a QCoreApplication for qWaitFor, QProcess signals and sockets, but no GUI.
QTEST_GUILESS_MAIN(TestServerProcess)
#include "tst_server_process.moc"
