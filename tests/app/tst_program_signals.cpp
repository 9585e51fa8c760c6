// The program as a process: a kill, an interrupt or a hang-up ends it as
// its menu's "&Esci" does, settings saved and the departure sent.
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

constexpr int kWait = 20'000;

QString program()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/quarzetto");
}

} // namespace

class TestProgramSignals : public QObject {
    Q_OBJECT

private slots:
    void leaves_cleanly_data()
    {
        QTest::addColumn<int>("signal_number");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    // Signalled while the profile window is still open: the name shown there
    // and the profile are saved (not wiped), the other settings written, and
    // the directory told that the player leaves.
    void leaves_cleanly()
    {
        QFETCH(int, signal_number);
        QTemporaryDir home;
        QTcpServer directory;
        QVERIFY(directory.listen(QHostAddress::LocalHost, 0));
        QByteArray requests;
        connect(&directory, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *s = directory.nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, s, [s, &requests] { requests += s->readAll(); });
        });

        const QString file = home.filePath(QStringLiteral("Quarzetto/Quarzetto.conf"));
        {
            QSettings s(file, QSettings::IniFormat);
            s.setValue(QStringLiteral("User/Name"), QStringLiteral("Anna"));
            s.setValue(QStringLiteral("User/Sesso"), QStringLiteral("2"));
            s.setValue(QStringLiteral("User/Luogo"), QStringLiteral("7"));
            s.setValue(QStringLiteral("User/Server"), QStringLiteral("127.0.0.1"));
            s.setValue(QStringLiteral("User/Port"), QString::number(directory.serverPort()));
            s.setValue(QStringLiteral("User/Path"), QStringLiteral("/"));
            // Tests speak to nothing but 127.0.0.1: no router is asked.
            s.setValue(QStringLiteral("User/Router"), QStringLiteral("no"));
        }

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(program(), {});
        QVERIFY(p.waitForStarted(kWait));
        // The serial is made once the settings are read: the program runs.
        QVERIFY(QTest::qWaitFor([&] {
            return !QSettings(file, QSettings::IniFormat).value(QStringLiteral("User/Serial")).toString().isEmpty();
        }, kWait));

        ::kill(pid_t(p.processId()), signal_number);
        QVERIFY(p.waitForFinished(kWait));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(QTest::qWaitFor([&] { return requests.contains("accedi.cgi?cancel+Anna+"); }, kWait), requests.constData());

        QSettings s(file, QSettings::IniFormat);
        QCOMPARE(s.value(QStringLiteral("User/Name")).toString(), QStringLiteral("Anna"));
        QCOMPARE(s.value(QStringLiteral("User/Sesso")).toString(), QStringLiteral("2"));
        QCOMPARE(s.value(QStringLiteral("User/Luogo")).toString(), QStringLiteral("7"));
        QCOMPARE(s.value(QStringLiteral("User/Sound")).toString(), QStringLiteral("yes"));
    }
};

QTEST_GUILESS_MAIN(TestProgramSignals)
#include "tst_program_signals.moc"
