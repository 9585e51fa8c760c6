// Players at home behind a masquerading router, in network namespaces of
// the test's own: a "router" running miniupnpd (UPnP-IGD and NAT-PMP) that
// drops new inbound connections, a "home" behind it and an "Internet" with
// the directory server. Runs as root; skipped, saying why, elsewhere.
#include "app/lifecycle.h"
#include "app/program.h"
#include "app/sheet.h"
#include "lobby/presence.h"
#include "lobby/profile_dialog.h"
#include "lobby/router_ports.h"
#include "net/framing.h"
#include "social/call_dialog.h"
#include "support/briscola_players.h"
#include "support/directory_world.h"
#include "support/lab_program.h"
#include "support/netns_lab.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>


namespace {

using namespace qz::test;

constexpr int kWait = kLabWait;
// The "Internet" side: the router's outside and the directory's host. Not a
// documentation range: miniupnpd refuses to map behind those.
const QString kRouterOutside = QStringLiteral("5.5.5.1");
const QString kInternetHost = QStringLiteral("5.5.5.2");
const QString kRouterInside = QStringLiteral("192.168.77.1");
const QString kHome = QStringLiteral("192.168.77.2");
constexpr int kDirectoryPort = 8080;

// The two ways a router maps: UPnP-IGD (NAT-PMP on too), and NAT-PMP alone.
void mapping_routers()
{
    QTest::addColumn<bool>("upnp");
    QTest::addColumn<QString>("method");
    QTest::newRow("UPnP-IGD") << true << QStringLiteral("UPnP");
    QTest::newRow("NAT-PMP only") << false << QStringLiteral("NAT-PMP");
}

// Namespaces, links, the router's rules and the processes in them; all of
// it goes with this object, whichever way the test ends.
class Lab : public NetnsLab {
public:
    explicit Lab(bool with_router)
        : NetnsLab({QStringLiteral("/usr/sbin/miniupnpd"), QStringLiteral("/usr/sbin/nft")})
    {
        router = add_namespace(QStringLiteral("qzr"));
        home = add_namespace(QStringLiteral("qzh"));
        internet = add_namespace(QStringLiteral("qzi"));
        if (!why.isEmpty())
            return;
        const QString in = interface(QStringLiteral("qzh0")), rin = interface(QStringLiteral("qzr0"));
        const QString rout = interface(QStringLiteral("qzr1")), out = interface(QStringLiteral("qzi0"));
        wan_if = rout;
        bool ok = link(internet, out, router, rout);
        ok = ok && sh(internet, QStringLiteral("ip addr add %1/24 dev %2 && ip link set %2 up").arg(kInternetHost, out));
        if (with_router) {
            ok = ok && link(home, in, router, rin);
            ok = ok && sh(home, QStringLiteral("ip addr add %1/24 dev %2 && ip link set %2 up && ip route add default via %3")
                                    .arg(kHome, in, kRouterInside));
            ok = ok && sh(router, QStringLiteral("ip addr add %1/24 dev %2 && ip link set %2 up && "
                                                 "ip addr add %3/24 dev %4 && ip link set %4 up && "
                                                 "sysctl -qw net.ipv4.ip_forward=1")
                                      .arg(kRouterInside, rin, kRouterOutside, rout));
            // Masquerading out, new connections in dropped unless miniupnpd
            // opened them: a home router.
            const QString rules = QStringLiteral(
                "table inet filter {\n"
                " chain forward { type filter hook forward priority 0; policy drop;\n"
                "  ct state established,related accept\n"
                "  iifname \"%1\" oifname \"%2\" accept\n"
                "  jump miniupnpd\n }\n"
                " chain miniupnpd { }\n"
                " chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }\n"
                " chain postrouting { type nat hook postrouting priority 100; policy accept;\n"
                "  jump postrouting_miniupnpd; oifname \"%2\" masquerade; }\n"
                " chain prerouting_miniupnpd { }\n"
                " chain postrouting_miniupnpd { }\n"
                "}\n").arg(rin, rout);
            ok = ok && load_rules(router, QStringLiteral("rules.nft"), rules);
        } else {
            // No gateway at all: home sits on the Internet's link with no
            // default route and nothing that maps.
            ok = ok && link(home, in, internet, rin);
            ok = ok && sh(internet, QStringLiteral("ip addr add 5.5.6.1/24 dev %1 && ip link set %1 up").arg(rin));
            ok = ok && sh(home, QStringLiteral("ip addr add 5.5.6.2/24 dev %1 && ip link set %1 up && "
                                               "ip route add 5.5.5.0/24 dev %1").arg(in));
            ok = ok && sh(internet, QStringLiteral("sysctl -qw net.ipv4.ip_forward=1"));
        }
        wired = ok;
    }

    bool start_router(bool upnp, bool natpmp)
    {
        const QString conf = QStringLiteral(
            "ext_ifname=%1\nlistening_ip=%2\nport=0\nenable_natpmp=%3\nenable_upnp=%4\nsecure_mode=yes\n"
            "system_uptime=yes\nuuid=3d3cec3a-8cf0-11e0-98ee-001a6b3d0a11\nlease_file=%5\n"
            "upnp_table_name=filter\nupnp_nat_table_name=filter\n"
            "allow 1024-65535 192.168.77.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n")
                                 .arg(wan_if, kRouterInside, natpmp ? QStringLiteral("yes") : QStringLiteral("no"),
                                      upnp ? QStringLiteral("yes") : QStringLiteral("no"),
                                      dir.filePath(QStringLiteral("leases")));
        if (!write(QStringLiteral("miniupnpd.conf"), conf))
            return false;
        spawn(router, {QStringLiteral("/usr/sbin/miniupnpd"), QStringLiteral("-d"), QStringLiteral("-f"),
                       dir.filePath(QStringLiteral("miniupnpd.conf")), QStringLiteral("-P"),
                       dir.filePath(QStringLiteral("miniupnpd.pid"))},
              &router_log);
        return QTest::qWaitFor([this] { return router_log.contains(QStringLiteral(" starting ")); }, kWait);
    }

    bool start_directory()
    {
        spawn(internet, {build_dir() + QStringLiteral("/directory/quarzetto-directory"), QStringLiteral("--listen"),
                         QStringLiteral("%1:%2").arg(kInternetHost).arg(kDirectoryPort)},
              &directory_log);
        return QTest::qWaitFor([this] { return directory_log.contains(QStringLiteral("in ascolto")); }, kWait);
    }

    // A public player on the Internet side: plays at once, opens nothing.
    QProcess *start_public_robot(const QString &name)
    {
        write(QStringLiteral("robot.ini"), QStringLiteral("[play]\nlevel = casuale\nmove_ms = 2\npace_ms = 0\n"
                                                             "after_hand_seconds = 0\nafter_match_seconds = 0\n"));
        return spawn(internet, {build_dir() + QStringLiteral("/src/quarzetto-robot"), QStringLiteral("--config"),
                                dir.filePath(QStringLiteral("robot.ini")), QStringLiteral("--directory"),
                                QStringLiteral("%1:%2").arg(kInternetHost).arg(kDirectoryPort), QStringLiteral("--name"),
                                name, QStringLiteral("--no-router")},
                     &robot_log);
    }

    QProcess *start_robot(const QString &name)
    {
        return spawn(home, {build_dir() + QStringLiteral("/src/quarzetto-robot"), QStringLiteral("--directory"),
                            QStringLiteral("%1:%2").arg(kInternetHost).arg(kDirectoryPort), QStringLiteral("--name"), name},
                     &robot_log);
    }

    // Who the directory lists, asked from the Internet: "name;address;port".
    QStringList listed() { return NetnsLab::listed(internet, kInternetHost, kDirectoryPort); }

    // Port mappings the router holds now.
    QString router_mappings()
    {
        QProcess p;
        p.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), router, QStringLiteral("nft"),
                                      QStringLiteral("list"), QStringLiteral("chain"), QStringLiteral("inet"),
                                      QStringLiteral("filter"), QStringLiteral("prerouting_miniupnpd")});
        p.waitForFinished(kWait);
        QString dnat;
        for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
            if (line.contains(QStringLiteral("dnat")))
                dnat += line.trimmed() + QLatin1Char('\n');
        return dnat;
    }

    bool wired = false;
    QString router, home, internet, wan_if;
    QString router_log, directory_log, robot_log;
};

} // namespace

class TestRouterLab : public QObject {
    Q_OBJECT

private slots:
    // Behind the router, with UPnP-IGD and with NAT-PMP alone: the robot is
    // listed at the router's address with ports that answer from outside,
    // the directory's check reaches both, and after SIGTERM the router holds
    // nothing of it and the directory no longer lists it.
    void behind_a_router_that_maps_data() { mapping_routers(); }
    void behind_a_router_that_maps()
    {
        QFETCH(bool, upnp);
        QFETCH(QString, method);
        Lab lab(true);
        if (!lab.why.isEmpty())
            QSKIP(qPrintable(lab.why));
        QVERIFY(lab.wired);
        QVERIFY2(lab.start_router(upnp, true), qPrintable(lab.router_log));
        QVERIFY2(lab.start_directory(), qPrintable(lab.directory_log));

        QProcess *robot = lab.start_robot(QStringLiteral("Casa"));
        QVERIFY2(QTest::qWaitFor([&] { return lab.robot_log.contains(QStringLiteral("raggiungibilità:")); }, kWait),
                 qPrintable(lab.robot_log));
        const QRegularExpressionMatch mapped =
            QRegularExpression(QStringLiteral("router \\((\\S+)\\): aperte le porte (\\d+) e (\\d+) su (\\S+)")).match(lab.robot_log);
        QVERIFY2(mapped.hasMatch(), qPrintable(lab.robot_log));
        QCOMPARE(mapped.captured(1), method);
        QCOMPARE(mapped.captured(4), kRouterOutside);
        const int peer = mapped.captured(2).toInt(), game = mapped.captured(3).toInt();
        QVERIFY2(lab.robot_log.contains(QStringLiteral("raggiungibile da Internet (porta sì, gioco sì)")), qPrintable(lab.robot_log));

        // Listed at the router's outside address and the mapped peer port.
        QString entry = QStringLiteral("Casa;%1;%2").arg(kRouterOutside).arg(peer);
        QVERIFY2(lab.listed().contains(entry), qPrintable(lab.listed().join(QLatin1Char(' '))));
        // A probe from the Internet is answered "1"; the game link port takes
        // a connection (and drops it, as a stray).
        const Exchange probe = exchange_in(lab.internet, kRouterOutside, peer, probe_bytes(), 1);
        QVERIFY(probe.connected);
        QCOMPARE(probe.reply, QByteArray("1"));
        QVERIFY(exchange_in(lab.internet, kRouterOutside, game, QByteArray(), 0).connected);
        QVERIFY(!lab.router_mappings().isEmpty());

        if (upnp) {
            // A crash leaves the mappings behind; the next run of the same
            // robot from the same address clears them before mapping anew.
            robot->kill();
            QVERIFY(robot->waitForFinished(kWait));
            QCOMPARE(lab.router_mappings().count(QLatin1Char('\n')), 2);
            lab.robot_log.clear();
            robot = lab.start_robot(QStringLiteral("Casa"));
            QVERIFY2(QTest::qWaitFor([&] { return lab.robot_log.contains(QStringLiteral("raggiungibilità:")); }, kWait),
                     qPrintable(lab.robot_log));
            const QRegularExpressionMatch again =
                QRegularExpression(QStringLiteral("aperte le porte (\\d+) e (\\d+)")).match(lab.robot_log);
            QVERIFY(again.hasMatch());
            const QString now = lab.router_mappings();
            QCOMPARE(now.count(QLatin1Char('\n')), 2);
            QVERIFY(now.contains(QStringLiteral("dport %1 ").arg(again.captured(1))));
            QVERIFY(now.contains(QStringLiteral("dport %1 ").arg(again.captured(2))));
            entry = QStringLiteral("Casa;%1;%2").arg(kRouterOutside, again.captured(1));
            QVERIFY(lab.listed().contains(entry));
        }

        robot->terminate(); // SIGTERM
        QVERIFY(robot->waitForFinished(kWait));
        QCOMPARE(robot->exitCode(), 0);
        QCOMPARE(lab.router_mappings(), QString());
        QVERIFY(!lab.listed().contains(entry));
        // Without a mapping nothing gets in any more.
        QVERIFY(!exchange_in(lab.internet, kRouterOutside, entry.section(QLatin1Char(';'), 2).toInt(), QByteArray(), 0).connected);
    }

    // The program behind a mapping router, ended by SIGTERM while its
    // profile window is open: the router holds nothing of it afterwards,
    // the directory heard the departure, the settings kept the name.
    void the_program_clears_the_router_on_sigterm()
    {
        Lab lab(true);
        if (!lab.why.isEmpty())
            QSKIP(qPrintable(lab.why));
        QVERIFY(lab.wired);
        QVERIFY2(lab.start_router(true, true), qPrintable(lab.router_log));
        QVERIFY2(lab.start_directory(), qPrintable(lab.directory_log));
        const QString file = lab.dir.filePath(QStringLiteral("Quarzetto/Quarzetto.conf"));
        {
            QSettings s(file, QSettings::IniFormat);
            s.setValue(QStringLiteral("User/Name"), QStringLiteral("Bice"));
            s.setValue(QStringLiteral("User/Sesso"), QStringLiteral("2"));
            s.setValue(QStringLiteral("User/Server"), kInternetHost);
            s.setValue(QStringLiteral("User/Port"), QString::number(kDirectoryPort));
            s.setValue(QStringLiteral("User/Path"), QStringLiteral("/"));
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), lab.dir.path());
        env.insert(QStringLiteral("HOME"), lab.dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QString log;
        QProcess *program = lab.spawn(lab.home, {build_dir() + QStringLiteral("/src/quarzetto")}, &log, env);
        QVERIFY2(QTest::qWaitFor([&] { return lab.router_mappings().count(QLatin1Char('\n')) == 2; }, kWait),
                 qPrintable(lab.router_log.right(2000)));
        program->terminate();
        QVERIFY(program->waitForFinished(kWait));
        QCOMPARE(program->exitCode(), 0);
        QCOMPARE(lab.router_mappings(), QString());
        QVERIFY(QTest::qWaitFor([&] { return lab.directory_log.contains(QStringLiteral("cancel Bice")); }, kWait));
        QSettings s(file, QSettings::IniFormat);
        QCOMPARE(s.value(QStringLiteral("User/Name")).toString(), QStringLiteral("Bice"));
        QCOMPARE(s.value(QStringLiteral("User/Sesso")).toString(), QStringLiteral("2"));
    }

    // The program itself behind the router, as a player uses it: the list
    // is fetched before the router answered, and the mapping that comes a
    // moment later is announced at once, so that the directory lists it at
    // the router's address and the list window says it can be reached. It
    // calls a robot on the Internet, whose answer and game link come in
    // through the mapping, and a whole Briscola hand is played to the same
    // tallies on both sides. After "&Esci" the router holds nothing of it,
    // the directory no longer lists it, and the name typed is kept.
    void the_program_calls_from_behind_the_router_data() { mapping_routers(); }
    void the_program_calls_from_behind_the_router()
    {
        QFETCH(bool, upnp);
        QFETCH(QString, method);
        using namespace qz;
        Lab lab(true);
        if (!lab.why.isEmpty())
            QSKIP(qPrintable(lab.why));
        QVERIFY(lab.wired);
        QVERIFY2(lab.start_router(upnp, true), qPrintable(lab.router_log));
        QVERIFY2(lab.start_directory(), qPrintable(lab.directory_log));
        lab.start_public_robot(QStringLiteral("Robot"));
        QVERIFY2(QTest::qWaitFor([&] { return lab.robot_log.contains(QStringLiteral("iscritto alla lista")); }, kWait),
                 qPrintable(lab.robot_log));

        const QString file = lab.dir.filePath(QStringLiteral("bice.conf"));
        InNamespace at_home(lab.home);
        QVERIFY(at_home.ok);
        auto p = start_lab_program(file, kInternetHost, kDirectoryPort);
        QVERIFY(p);
        start_router_ports(p->self_address, p->settings);
        QVERIFY(p->self_address.mapper());
        p->dialogs.on_modal = [](QDialog *d) {
            if (auto *profile = qobject_cast<ProfileDialog *>(d))
                QTimer::singleShot(0, profile, [profile] {
                    profile->nome()->setText(QStringLiteral("Bice"));
                    profile->confirm();
                });
        };
        QVERIFY(p->open_profile_dialog());
        QCOMPARE(p->player_name, QStringLiteral("Bice"));

        {
            ServerDialog list(p->server_parts());
            list.load();
            QVERIFY(QTest::qWaitFor([&] { return list.reply_complete(); }, kWait));
            // The router is still being asked: the list went out without it.
            QCOMPARE(p->self_address.mapper()->state(), PortMapper::State::Working);
            QVERIFY(QTest::qWaitFor([&] { return p->self_address.mapper()->state() != PortMapper::State::Working; }, kWait));
            const PortMapping mapped = p->self_address.mapper()->mapping();
            QVERIFY2(mapped.holds(), qPrintable(p->self_address.mapper()->last_note()));
            QCOMPARE(mapped.method, method);
            QCOMPARE(mapped.external_ip, kRouterOutside);
            const QString entry = QStringLiteral("Bice;%1;%2").arg(kRouterOutside).arg(mapped.peer_port);
            QVERIFY2(QTest::qWaitFor([&] { return lab.listed().contains(entry); }, kWait),
                     qPrintable(lab.listed().join(QLatin1Char(' '))));
            // One fresh "connect" brought the listing up to date.
            QCOMPARE(p->presence->reannounced(), 1);
            const QRegularExpression updated(QStringLiteral("connect Bice .*: aggiornato"));
            QVERIFY2(QTest::qWaitFor([&] { return lab.directory_log.contains(updated); }, kWait),
                     qPrintable(lab.directory_log));
            QVERIFY2(QTest::qWaitFor([&] {
                         return list.reach_text() == QStringLiteral("Raggiungibile da Internet (porte aperte sul router).");
                     }, kWait),
                     qPrintable(list.reach_text()));
            list.cancel_button()->click();
        }

        {
            // The call: the robot answers and links to the router's address.
            test::BriscolaSide side(*p);
            test::BriscolaPlayers players(side, 0);
            CallDialog call(p->call_parts());
            call.gamelist->setCurrentIndex(0);
            const int row = test::row_of(call, QStringLiteral("Robot"));
            QVERIFY(row >= 0);
            call.giocatori->setCurrentRow(row);
            QVERIFY(QTest::qWaitFor([&] { return call.giocatori->item(row)->text().startsWith(CallDialog::kMarkFree); }, kWait));
            call.play->click();
            QVERIFY2(QTest::qWaitFor([&] { return p->game_in_progress(); }, kWait), qPrintable(lab.robot_log));
            QVERIFY2(lab.robot_log.contains(QStringLiteral("accettata: Bice (%1)").arg(kRouterOutside)), qPrintable(lab.robot_log));

            players.start();
            QVERIFY(QTest::qWaitFor([&] { return !side.hands.empty() || !p->game_in_progress(); }, 60'000));
            players.stop();
            QVERIFY2(players.problems.isEmpty(), qPrintable(players.problems.join(QLatin1Char('\n'))));
            QVERIFY(!side.hands.empty());
            const Tallies &mine = side.hands.front().tallies;
            QCOMPARE(mine.my_hand_points + mine.their_hand_points, 120);
            const QString robot_hand = QStringLiteral("mano con Bice: punti %1 a %2, carte %3 a %4, ultima presa %5")
                                           .arg(mine.their_hand_points)
                                           .arg(mine.my_hand_points)
                                           .arg(mine.their_card_count)
                                           .arg(mine.my_card_count)
                                           .arg(mine.last_trick_mine ? QStringLiteral("sua") : QStringLiteral("mia"));
            QVERIFY2(QTest::qWaitFor([&] { return lab.robot_log.contains(robot_hand); }, kWait),
                     qPrintable(robot_hand + QLatin1Char('\n') + lab.robot_log));
        }

        // "&Esci" at the table.
        p->sheet->menu_action(QStringLiteral("esci"))->trigger();
        QVERIFY(QTest::qWaitFor([&] { return p->quit_requested; }, kWait));
        p.reset();
        QCOMPARE(lab.router_mappings(), QString());
        QVERIFY(QTest::qWaitFor([&] { return !lab.listed().join(QLatin1Char(' ')).contains(QStringLiteral("Bice;")); }, kWait));
        QCOMPARE(SettingsStore(file).get(QStringLiteral("Name")), QStringLiteral("Bice"));
    }

    // A router that offers no mapping, and no gateway at all: the robot
    // registers after the mapper gave up, opens nothing, and the check says
    // it cannot be reached (behind the router) as it is.
    void without_a_mapping_data()
    {
        QTest::addColumn<bool>("router");
        QTest::newRow("router without UPnP or NAT-PMP") << true;
        QTest::newRow("no gateway") << false;
    }
    void without_a_mapping()
    {
        QFETCH(bool, router);
        Lab lab(router);
        if (!lab.why.isEmpty())
            QSKIP(qPrintable(lab.why));
        QVERIFY(lab.wired);
        QVERIFY2(lab.start_directory(), qPrintable(lab.directory_log));
        QProcess *robot = lab.start_robot(QStringLiteral("Casa"));
        QVERIFY2(QTest::qWaitFor([&] { return lab.robot_log.contains(QStringLiteral("raggiungibilità:")); }, kWait),
                 qPrintable(lab.robot_log));
        QVERIFY2(lab.robot_log.contains(QStringLiteral("router: nessuna porta aperta")), qPrintable(lab.robot_log));
        QVERIFY(!lab.robot_log.contains(QStringLiteral("aperte le porte")));
        const auto casa = [&lab] {
            return lab.listed().filter(QRegularExpression(QStringLiteral("^Casa;")));
        };
        if (router) {
            QVERIFY2(lab.robot_log.contains(QStringLiteral("non raggiungibile da Internet (porta no, gioco no)")),
                     qPrintable(lab.robot_log));
            // Listed as always, at the address its connection came from.
            QCOMPARE(casa().size(), 1);
            QVERIFY(casa().first().startsWith(QStringLiteral("Casa;%1;").arg(kRouterOutside)));
        }
        robot->terminate();
        QVERIFY(robot->waitForFinished(kWait));
        QVERIFY(casa().isEmpty());
    }
};

namespace {

// miniupnpc's header reading (see Lab::spawn) also runs in this process,
// in the program's own mapper: a sanitizer run's strict string checks are
// left out here as for the children, by starting again without them.
void relax_string_checks(char **argv)
{
    const QByteArray options = qgetenv("ASAN_OPTIONS");
    if (!options.contains("strict_string_checks=1") || options.endsWith(":strict_string_checks=0"))
        return;
    qputenv("ASAN_OPTIONS", options + ":strict_string_checks=0");
    ::execv("/proc/self/exe", argv);
}

} // namespace

QTEST_MAIN_WRAPPER(TestRouterLab, relax_string_checks(argv); QTEST_MAIN_SETUP())
#include "tst_router_lab.moc"
