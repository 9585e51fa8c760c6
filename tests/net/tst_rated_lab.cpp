// A real match for the ranking between a program and the robot, each at a
// public address of its own, in network namespaces of the test's own: an
// "Internet" with the directory server routes between two homes. Runs as
// root; skipped, saying why, elsewhere.
#include "app/lifecycle.h"
#include "app/program.h"
#include "lobby/result_report.h"
#include "match/match_control.h"
#include "social/call_dialog.h"
#include "support/briscola_players.h"
#include "support/directory_world.h"
#include "support/lab_program.h"
#include "support/netns_lab.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <QSignalSpy>
#include <QtTest>

namespace {

using namespace qz;
using namespace qz::test;

constexpr int kWait = kLabWait;
const QString kGatewayA = QStringLiteral("5.5.7.1");
const QString kHomeA = QStringLiteral("5.5.7.2");
const QString kGatewayB = QStringLiteral("5.5.8.1");
const QString kHomeB = QStringLiteral("5.5.8.2");
constexpr int kDirectoryPort = 8080;

class RatedLab : public NetnsLab {
public:
    RatedLab()
    {
        internet = add_namespace(QStringLiteral("qzi"));
        home = add_namespace(QStringLiteral("qzh"));
        robot_home = add_namespace(QStringLiteral("qzb"));
        // A non-empty why from the base class means the lab cannot be built; wiring is skipped and
        // the test skips with that reason.
        if (!why.isEmpty())
            return;
        const QString ia = interface(QStringLiteral("qzia")), ha = interface(QStringLiteral("qzha"));
        const QString ib = interface(QStringLiteral("qzib")), hb = interface(QStringLiteral("qzhb"));
        const auto up = [](const QString &address, const QString &dev) {
            return QStringLiteral("ip addr add %1/24 dev %2 && ip link set %2 up").arg(address, dev);
        };
        // The && chain stops at the first failing step and leaves wired false. IP forwarding in
        // the internet namespace plus a default route in each home is what lets the two homes
        // reach each other through it.
        wired = link(internet, ia, home, ha) && link(internet, ib, robot_home, hb)
                && sh(internet, up(kGatewayA, ia) + QStringLiteral(" && ") + up(kGatewayB, ib)
                                    + QStringLiteral(" && sysctl -qw net.ipv4.ip_forward=1"))
                && sh(home, up(kHomeA, ha) + QStringLiteral(" && ip route add default via ") + kGatewayA)
                && sh(robot_home, up(kHomeB, hb) + QStringLiteral(" && ip route add default via ") + kGatewayB)
                // The scripted hands play faster than people: no least time here.
                && write(QStringLiteral("directory.ini"),
                         QStringLiteral("[server]\nlisten = 0.0.0.0:%1\nlog = full\n[ratings]\nfile =\n"
                                        "min_seconds_briscola = 0\n")
                             .arg(kDirectoryPort))
                && write(QStringLiteral("robot.ini"), QStringLiteral("[play]\nlevel = casuale\nmove_ms = 2\npace_ms = 0\n"));
    }

    // Runs the directory inside the internet namespace, with its output collected in
    // directory_log. It is ready once the log says "in ascolto"; false if that does not appear
    // within kWait.
    bool start_directory()
    {
        spawn(internet, {build_dir() + QStringLiteral("/directory/quarzetto-directory"), QStringLiteral("--config"),
                         dir.filePath(QStringLiteral("directory.ini"))},
              &directory_log);
        return QTest::qWaitFor([this] { return directory_log.contains(QStringLiteral("in ascolto")); }, kWait);
    }

    void start_robot()
    {
        // The robot reaches the directory at kGatewayB, the internet namespace's address on its
        // own side. Nothing waits here; the caller polls the listing instead.
        spawn(robot_home, {build_dir() + QStringLiteral("/src/quarzetto-robot"), QStringLiteral("--config"),
                           dir.filePath(QStringLiteral("robot.ini")), QStringLiteral("--directory"),
                           QStringLiteral("%1:%2").arg(kGatewayB).arg(kDirectoryPort), QStringLiteral("--name"),
                           QStringLiteral("Robot"), QStringLiteral("--no-router")},
              &robot_log);
    }

    // Queries the directory from the internet namespace through its address on Alice's side.
    QStringList listed() { return NetnsLab::listed(internet, kGatewayA, kDirectoryPort); }

    QString state() const
    {
        // Only the tails of both logs go into failure messages, so they stay readable.
        return QStringLiteral("directory:\n%1\nrobot:\n%2").arg(directory_log.right(3000), robot_log.right(2000));
    }

    QString internet, home, robot_home;
    // True only when every wiring and config-writing step in the constructor succeeded.
    bool wired = false;
    QString directory_log, robot_log;
};

} // namespace

class TestRatedLab : public QObject {
    Q_OBJECT
private slots:
    // Alice calls the robot and plays a whole match of Briscola: the match
    // counts once, and her status line shows the new rating, provisional.
    void a_match_against_the_robot_at_another_address_counts()
    {
        RatedLab lab;
        if (!lab.why.isEmpty())
            QSKIP(qPrintable(lab.why));
        QVERIFY(lab.wired);
        QVERIFY2(lab.start_directory(), qPrintable(lab.directory_log));
        lab.start_robot();
        // The robot counts as registered once its name appears followed by ';' in the directory's
        // listing.
        QVERIFY2(QTest::qWaitFor([&] { return lab.listed().join(QLatin1Char(' ')).contains(QStringLiteral("Robot;")); },
                                 kWait),
                 qPrintable(lab.state()));

        const QString file = lab.dir.filePath(QStringLiteral("alice.conf"));
        // The program is started while at_home is in scope, so its result comes from kHomeA, as
        // the check on "risultato Alice da" expects.
        InNamespace at_home(lab.home);
        QVERIFY(at_home.ok);
        auto p = start_lab_program(file, kGatewayA, kDirectoryPort);
        QVERIFY(p);
        p->player_name = QStringLiteral("Alice");
        p->serial = QStringLiteral("1111111111");
        p->profile_code = QStringLiteral("21508");
        p->sound_on = false;
        QVERIFY2(DirectoryWorld::register_player(*p), qPrintable(lab.state()));

        // Every status line Alice shows: play goes on after the match.
        QStringList shown;
        // Every panel text is kept, so a rating line that is shown only briefly is still found
        // later.
        connect(p.get(), &Program::labels_changed, this, [&] { shown << p->panel_text(); });
        BriscolaSide side(*p);
        BriscolaPlayers players(side, 0);
        QSignalSpy decided(p->match_control.get(), &MatchControl::match_decided);
        {
            CallDialog call(p->call_parts());
            call.gamelist->setCurrentIndex(0);
            const int row = row_of(call, QStringLiteral("Robot"));
            QVERIFY2(row >= 0, qPrintable(lab.state()));
            call.giocatori->setCurrentRow(row);
            // Play is clicked only after the dialog reports the robot as reachable.
            QTRY_COMPARE_WITH_TIMEOUT(call.controllo->text(), QStringLiteral("contattabile"), kWait);
            call.play->click();
            QTRY_VERIFY_WITH_TIMEOUT(p->game_in_progress(), kWait);
        }
        players.start();
        // A whole match gets two minutes. The wait also ends if the game stops undecided, and the
        // next check then fails.
        QTRY_VERIFY2_WITH_TIMEOUT(decided.size() >= 1 || !p->game_in_progress(), qPrintable(lab.state()), 120000);
        players.stop();
        QVERIFY(decided.size() >= 1);

        // Counted once, from two addresses; Alice is told her provisional rating.
        const auto rating_shown = [&] { return shown.filter(QStringLiteral(" Classifica Briscola: ")); };
        // The rating can reach the status line some time after the match is decided.
        QTRY_VERIFY2_WITH_TIMEOUT(!rating_shown().isEmpty(), qPrintable(lab.state()), 40000);
        QVERIFY2(rating_shown().constFirst().endsWith(QStringLiteral(", provvisoria")), qPrintable(rating_shown().join('|')));
        QVERIFY2(lab.directory_log.contains(QStringLiteral("risultato Alice da %1").arg(kHomeA)), qPrintable(lab.state()));
        // Exactly one count, even though both sides report the same match.
        QCOMPARE(lab.directory_log.count(QStringLiteral("partita contata")), 1);
        // The directory must not have seen both players at one address.
        QVERIFY(!lab.directory_log.contains(QStringLiteral("stesso indirizzo")));
    }
};

QTEST_MAIN(TestRatedLab)
#include "tst_rated_lab.moc"
