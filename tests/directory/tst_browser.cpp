/*
 * Checks the directory server's public web page as headless Chromium renders it. initTestCase
 * starts a DirectoryServer on a free localhost port and fills its player store and rating book.
 * One player's name is a markup string, and every record has an address and serial that must stay
 * hidden. browse runs the browser against the page while this thread's event loop lets the server
 * answer. The tests inspect the dumped DOM for escaping, ranking order and the reader's own row.
 * Screenshots at desktop and phone width check that the header bar spans the page.
 */
#include "directory_server.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace qz::directory;

namespace {

// Would change the title if it ever ran; the page allows no script at all.
const QString kHostile = QStringLiteral("<script>document.title='preso'</script>\"'") + QString(200, QLatin1Char('M'));

RatingEntry rated(int i, const QString &name, double rating, bool robot = false)
{
    RatingEntry e;
    // Serials start with 200000000, a prefix the page test checks never appears.
    e.serial = QString::number(2000000000 + i);
    e.name = name;
    e.robot = robot;
    e.rating = {rating, 90, 0.06};
    e.games = 5 + i;
    e.wins = i;
    e.opponents = QStringLiteral("3000000001@a 3000000002@b 3000000003@c");  // past the provisional matches
    return e;
}

} // namespace

// The page as a real browser renders it.
class TestBrowser : public QObject {
    Q_OBJECT

    QString chromium;
    // Created once in initTestCase and shared by every test, together with url.
    std::unique_ptr<DirectoryServer> server;
    QTemporaryDir profile;
    QString url;

    // Runs the browser on the page with `arguments`; standard output.
    QByteArray browse(const QStringList &arguments, const QString &target)
    {
        // Each run gets a fresh browser profile directory, removed when this scope ends.
        QTemporaryDir data;
        QProcess p;
        p.setProgram(chromium);
        p.setArguments(QStringList{QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                                   QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                                   QStringLiteral("--disable-background-networking"),
                                   QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                                   QStringLiteral("--hide-scrollbars"),
                                   QStringLiteral("--user-data-dir=") + data.path()}
                       + arguments + QStringList{target});
        p.start();
        // The server answers from this thread's event loop while the browser runs.
        if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 90'000)) {
            // On timeout, kill the browser and wait for it to exit. The marker text then makes the
            // DOM assertions fail with readable output.
            p.kill();
            p.waitForFinished();
            return "<timed out>";
        }
        // For --dump-dom this is the rendered DOM; the screenshot test ignores it.
        return p.readAllStandardOutput();
    }

private slots:
    void initTestCase()
    {
        chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        // Skipping in initTestCase skips every test in the class.
        if (chromium.isEmpty())
            QSKIP("chromium is not installed (scripts/deps.sh installs it)");
        DirectoryConfig c;
        c.listen_address = QHostAddress::LocalHost;
        // Port 0 lets the system choose a port; url is built from the port actually bound.
        c.listen_port = 0;
        c.website = QStringLiteral("www.quarzetto.example");
        c.web_server = QStringLiteral("lista.quarzetto.example");
        c.log_level = LogLevel::Quiet;
        server = std::make_unique<DirectoryServer>(c);
        // Server log lines are discarded so they do not mix with test output.
        server->set_log_sink([](const QString &) {});
        QVERIFY(server->listen());
        url = QStringLiteral("http://127.0.0.1:%1/").arg(server->port());

        PlayerStore &store = server->store();
        store.put(PlayerRecord{QStringLiteral("1000000001"), QStringLiteral("Annalisa"), QStringLiteral("93.40.1.2"),
                               4000, QStringLiteral("23117"), QStringLiteral("93.40.1.2"), 0});
        store.put(PlayerRecord{QStringLiteral("1000000002"), QStringLiteral("Bruno"), QStringLiteral("93.40.1.3"),
                               4000, QStringLiteral("14007"), QStringLiteral("93.40.1.3"), 0});
        // The markup name is stored like any other player name, with its own address that must not
        // leak.
        store.put(PlayerRecord{QStringLiteral("1000000003"), kHostile, QStringLiteral("93.40.1.4"), 4000,
                               QStringLiteral("00000"), QStringLiteral("93.40.1.4"), 0});
        RatingBook &book = server->service().ratings();
        // The ratings are loaded out of order. Bruno 1712 > Annalisa 1650 > the markup name 1590 >
        // Robot 1540 is the row order checked below.
        book.load(rated(1, QStringLiteral("Bruno"), 1712));
        book.load(rated(2, QStringLiteral("Annalisa"), 1650));
        book.load(rated(3, kHostile, 1590));
        book.load(rated(4, QStringLiteral("Robot"), 1540, true));
    }

    void renders_names_and_rankings_safely()
    {
        const QString dom = QString::fromUtf8(browse({QStringLiteral("--dump-dom")}, url));
        // On failure, shows the start of whatever came back, including the timeout marker.
        QVERIFY2(dom.contains(QStringLiteral("</html>")), qPrintable(dom.left(500)));
        QVERIFY(dom.contains(QStringLiteral("<title>Quarzetto: chi gioca e le classifiche</title>")));
        // Online, with the profile labels; no address or serial.
        QVERIFY(dom.contains(QStringLiteral("<li>Annalisa <span class=\"profilo\">F, 40, Toscana</span></li>")));
        QVERIFY(dom.contains(QStringLiteral("<li>Bruno")));
        QVERIFY(!dom.contains(QStringLiteral("93.40.1.")));
        QVERIFY(!dom.contains(QStringLiteral("100000000")) && !dom.contains(QStringLiteral("200000000")));
        // The ranking rows in order.
        const qsizetype bruno = dom.indexOf(QStringLiteral("<td>Bruno</td>"));
        const qsizetype anna = dom.indexOf(QStringLiteral("<td>Annalisa</td>"));
        // The markup name must appear as escaped text inside a table cell.
        const qsizetype hostile = dom.indexOf(QStringLiteral("<td>&lt;script&gt;document.title"));
        const qsizetype robot = dom.indexOf(QStringLiteral("<td>Robot<span class=\"robot\">robot</span></td>"));
        QVERIFY2(bruno > 0 && bruno < anna && anna < hostile && hostile < robot,
                 qPrintable(QStringLiteral("%1 %2 %3 %4").arg(bruno).arg(anna).arg(hostile).arg(robot)));
        // The hostile name stayed text: no element, nothing ran.
        QVERIFY(!dom.contains(QStringLiteral("<script")));
        QVERIFY(!dom.contains(QStringLiteral("<title>preso")));
        // The full run of 200 Ms is present.
        QVERIFY(dom.contains(QString(200, QLatin1Char('M'))));

        // The reader's own place.
        const QString mine = QString::fromUtf8(browse({QStringLiteral("--dump-dom")}, url + QStringLiteral("?nome=annalisa")));
        // The lower-case query still finds Annalisa, whose row is marked "tuo" at position 2.
        QVERIFY(mine.contains(QStringLiteral("<tr class=\"tuo\"><td class=\"posto\">2</td><td>Briscola: Annalisa</td>")));
    }

    void screenshots_at_desktop_and_phone_width_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("desktop") << 1280 << 900;
        QTest::newRow("phone") << 390 << 844;
    }
    void screenshots_at_desktop_and_phone_width()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        // Screenshots go to QZ_TEST_OUTPUT when it is set, otherwise to the temp directory.
        const QString out_dir = qEnvironmentVariable("QZ_TEST_OUTPUT", QDir::tempPath());
        QDir().mkpath(out_dir);
        const QString file = QDir(out_dir).filePath(QStringLiteral("pagina-%1.png").arg(QTest::currentDataTag()));
        // Removes any earlier image, so a stale file cannot pass the checks below.
        QFile::remove(file);
        browse({QStringLiteral("--screenshot=") + file, QStringLiteral("--window-size=%1,%2").arg(width).arg(height)},
               url);
        const QImage shot(file);
        QVERIFY2(!shot.isNull(), qPrintable(file));
        QCOMPARE(shot.width(), width);
        // The header bar spans the width: a long name does not widen the page.
        const QColor left = shot.pixelColor(2, 10), right = shot.pixelColor(width - 3, 10);
        QCOMPARE(left, QColor(0x1f, 0x51, 0x30));
        QCOMPARE(right, left);
    }
};

QTEST_MAIN(TestBrowser)
#include "tst_browser.moc"
