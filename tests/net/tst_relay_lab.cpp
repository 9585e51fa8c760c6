// Two players at home, each behind a masquerading router that maps nothing
// and drops new inbound connections, in network namespaces of the test's
// own; the directory server and its relay on the "Internet". Runs as root;
// skipped, saying why, elsewhere.
//
// Alice is a program in this process (its thread moved into her home's
// namespace); Bruno is a whole program too, in his home, run by this same
// executable started again with --peer: he accepts every proposal, plays,
// echoes chat, and prints what he saw on his standard output, one line each.
#include "app/chat_panel.h"
#include "app/lifecycle.h"
#include "app/program.h"
#include "app/sheet.h"
#include "lobby/roster.h"
#include "lobby/relay_use.h"
#include "lobby/router_ports.h"
#include "lobby/server_dialog.h"
#include "net/framing.h"
#include "net/peer_service.h"
#include "net/relay_client.h"
#include "social/answer_dialog.h"
#include "social/call_dialog.h"
#include "support/briscola_players.h"
#include "support/directory_world.h"
#include "support/netns_lab.h"
#include "support/raw_peer.h"
#include "support/scopa_players.h"

#include <QAction>
#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

using namespace qz;
using namespace qz::test;

namespace {

constexpr int kWait = kLabWait;
// Long enough for the relay client's back-off after the relay went away.
constexpr int kAgainWait = 60'000;

// The Internet: the directory and its relay at kServer, a third party at
// kThirdParty, the routers' outsides on two links of their own.
const QString kServer = QStringLiteral("5.5.5.2");
const QString kThirdParty = QStringLiteral("5.5.5.3");
const QString kRouter1Outside = QStringLiteral("5.5.5.1");
const QString kServer2 = QStringLiteral("5.5.6.2");
const QString kRouter2Outside = QStringLiteral("5.5.6.1");
const QString kRouter1Inside = QStringLiteral("192.168.71.1");
const QString kHome1 = QStringLiteral("192.168.71.2");
const QString kRouter2Inside = QStringLiteral("192.168.72.1");
const QString kHome2 = QStringLiteral("192.168.72.2");
constexpr int kDirectoryPort = 8080;
constexpr int kRelayControlPort = 7070;
constexpr int kRelayFirstPort = 40000;
constexpr int kRelayLastPort = 40099;

// ---- what both programs do, here and in the child

// A player as the program starts one: settings in `file`, instant motion,
// no sounds, the router asked (it never answers). `relay`: the relay named
// in the settings, or empty for the directory's own.
std::unique_ptr<Program> start_player(const QString &file, const QString &name, const QString &serial,
                                      const QString &relay)
{
    {
        SettingsStore s(file);
        s.put(QStringLiteral("Server"), kServer);
        s.put(QStringLiteral("Port"), QString::number(kDirectoryPort));
        s.put(QStringLiteral("Path"), QStringLiteral("/"));
        s.put(QStringLiteral("Speed"), QStringLiteral("6"));
        s.put(QStringLiteral("Sound"), QStringLiteral("no"));
        s.put(kRelaySetting, relay);
    }
    auto p = std::make_unique<Program>(Program::Options{file, nullptr, true});
    // "Termina" asks first; every other box is only read.
    p->dialogs.answer_message = [](const Dialogs::Message &m) {
        return m.buttons == Dialogs::YesNo ? int(Dialogs::AnswerYes) : int(Dialogs::AnswerOk);
    };
    Program *raw = p.get();
    p->quit = [raw](int) { raw->quit_requested = true; };
    if (!p->start_listening())
        return nullptr;
    const StartSettings started = p->lifecycle->read_settings();
    p->lifecycle->select_menus(started.speed, started.card_back);
    p->motion.step_ms = 0;
    p->motion.pause_scale = 0;
    p->player_name = name;
    p->serial = serial;
    p->profile_code = QStringLiteral("21508");
    p->sound_on = false;
    start_router_ports(p->self_address, p->settings);
    return p;
}

// The player-list window, as at start-up: the list, then the reachability
// question, whose answer sends the player to the relay; closed once the
// relay's address is ours (an open list makes the player busy).
bool open_and_close_list(Program &p)
{
    ServerDialog list(p.server_parts());
    list.load();
    const bool answered = QTest::qWaitFor([&] { return list.reply_complete(); }, kWait)
                          && QTest::qWaitFor([&] { return p.self_address.announced().ip == kServer; }, kWait);
    if (!answered)
        qWarning("%s", qPrintable(list.status_text()));
    list.cancel_button()->click();
    return answered && !p.server_open;
}

// Chat as the player sends it: the recipient chosen, the text typed, "Invia a".
bool send_chat(Program &p, const QString &to, const QString &text)
{
    int index = -1;
    for (int i = 0; i < p.roster->roster_count(); ++i)
        if (p.roster->entry(i)->name == to)
            index = i;
    if (index < 0)
        return false;
    p.choose_chat_recipient(index);
    p.sheet->chat().chat_out->setPlainText(text);
    p.chat_panel->send_click();
    return QTest::qWaitFor([&] { return !p.send_status.isEmpty(); }, kWait) && p.send_status == QStringLiteral(" sent");
}

// One hand as a side saw it, on one line, so the two sides can be set side
// by side: each field is the mirror of the other side's.
QString hand_line(const TableSide::HandRecord &h)
{
    const Tallies &t = h.tallies;
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11 %12")
        .arg(t.my_hand_points)
        .arg(t.their_hand_points)
        .arg(t.my_card_count)
        .arg(t.their_card_count)
        .arg(int(t.last_trick_mine))
        .arg(h.my_total)
        .arg(h.their_total)
        .arg(int(h.match_over))
        .arg(t.my_denari)
        .arg(t.their_denari)
        .arg(t.my_scope)
        .arg(t.their_scope);
}
// The same hand from the other side.
QString mirrored(const TableSide::HandRecord &h)
{
    TableSide::HandRecord m = h;
    std::swap(m.tallies.my_hand_points, m.tallies.their_hand_points);
    std::swap(m.tallies.my_card_count, m.tallies.their_card_count);
    m.tallies.last_trick_mine = !h.tallies.last_trick_mine;
    std::swap(m.my_total, m.their_total);
    std::swap(m.tallies.my_denari, m.tallies.their_denari);
    std::swap(m.tallies.my_scope, m.tallies.their_scope);
    return hand_line(m);
}

// ---- Bruno, the child

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// Accepts every proposal and plays it by random legal presses; echoes every
// chat message to its sender; prints each hand, each chat message and each
// message box.
class PeerChild : public QObject {
public:
    explicit PeerChild(Program &program) : p(program)
    {
        p.dialogs.on_modal = [this](QDialog *d) { on_answer(d); };
        connect(&m_tick, &QTimer::timeout, this, [this] { tick(); });
        m_tick.start(20);
    }

private:
    // A proposal window: the seat is taken and the window accepted from an
    // event of their own, not from inside the handler being replaced.
    bool on_answer(QDialog *dialog)
    {
        auto *answer = qobject_cast<AnswerDialog *>(dialog);
        if (!answer)
            return false;
        QPointer<AnswerDialog> guard(answer);
        QTimer::singleShot(0, answer, [this, guard] {
            if (!guard)
                return;
            const int code = p.match.game_code;
            take_seat(code);
            say(QStringLiteral("proposta|%1|%2").arg(code).arg(p.opponent_name));
            guard->accept_button->click();
        });
        return true;
    }

    void take_seat(int code)
    {
        m_briscola.reset();
        m_scopa.reset();
        m_side.reset();
        m_printed = 0;
        m_problems_told = 0;
        if (code <= 1) {
            auto side = std::make_unique<BriscolaSide>(p);
            m_briscola = std::make_unique<BriscolaPlayers>(*side, code);
            m_briscola->start();
            m_side = std::move(side);
        } else {
            auto side = std::make_unique<ScopaSide>(p, code);
            m_scopa = std::make_unique<ScopaPlayers>(*side, code);
            m_scopa->start();
            m_side = std::move(side);
        }
        // The players handle score sheets and hints; proposals stay ours.
        p.dialogs.on_modal = [this, theirs = p.dialogs.on_modal](QDialog *d) {
            if (!on_answer(d) && theirs)
                theirs(d);
        };
    }

    void tick()
    {
        if (m_side)
            while (m_printed < m_side->hands.size())
                say(QStringLiteral("mano|") + hand_line(m_side->hands[m_printed++]));
        const QStringList problems = m_briscola ? m_briscola->problems : m_scopa ? m_scopa->problems : QStringList();
        while (m_problems_told < problems.size())
            say(QStringLiteral("problema|") + problems[m_problems_told++]);
        while (m_told < p.dialogs.shown.size())
            say(QStringLiteral("detto|") + p.dialogs.shown[m_told++].title);
        while (m_heard < p.chat_count && !m_sending) {
            const ChatRecord &r = p.chat_history[size_t(++m_heard)];
            say(QStringLiteral("chat|%1|%2").arg(r.sender_name, r.message_text));
            m_sending = true;
            const bool sent = send_chat(p, r.sender_name, QStringLiteral("eco: ") + r.message_text);
            m_sending = false;
            say(QStringLiteral("inviato|%1").arg(sent ? QStringLiteral("sì") : p.send_status));
        }
    }

    Program &p;
    QTimer m_tick;
    std::unique_ptr<TableSide> m_side;
    std::unique_ptr<BriscolaPlayers> m_briscola;
    std::unique_ptr<ScopaPlayers> m_scopa;
    size_t m_printed = 0;
    qsizetype m_problems_told = 0;
    qsizetype m_told = 0;
    int m_heard = 0;
    bool m_sending = false;
};

// --peer SETTINGS NAME SERIAL RELAY
int peer_main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6)
        return 2;
    std::unique_ptr<Program> p = start_player(args[2], args[3], args[4], args[5]);
    if (!p) {
        say(QStringLiteral("errore|non in ascolto"));
        return 1;
    }
    PeerChild child(*p);
    if (!open_and_close_list(*p)) {
        say(QStringLiteral("errore|lista non ricevuta"));
        return 1;
    }
    say(QStringLiteral("lista"));
    return app.exec();
}

// ---- the lab

// A router's rules: masquerading out, and nothing new let in.
QString router_rules(const QString &inside, const QString &outside)
{
    return QStringLiteral(
               "table inet filter {\n"
               " chain forward { type filter hook forward priority 0; policy drop;\n"
               "  ct state established,related accept\n"
               "  iifname \"%1\" oifname \"%2\" accept\n }\n"
               " chain postrouting { type nat hook postrouting priority 100; policy accept;\n"
               "  oifname \"%2\" masquerade; }\n"
               "}\n")
        .arg(inside, outside);
}

class RelayLab : public NetnsLab {
public:
    RelayLab() : NetnsLab({QStringLiteral("/usr/sbin/nft")})
    {
        internet = add_namespace(QStringLiteral("qzi"));
        router1 = add_namespace(QStringLiteral("qzr"));
        home1 = add_namespace(QStringLiteral("qzh"));
        router2 = add_namespace(QStringLiteral("qzs"));
        home2 = add_namespace(QStringLiteral("qzg"));
        if (!why.isEmpty())
            return;
        bool ok = sh(internet, QStringLiteral("sysctl -qw net.ipv4.ip_forward=1"));
        ok = ok && wire_home(1, router1, home1, kServer, kRouter1Outside, kRouter1Inside, kHome1);
        ok = ok && wire_home(2, router2, home2, kServer2, kRouter2Outside, kRouter2Inside, kHome2);
        ok = ok && sh(internet, QStringLiteral("ip addr add %1/24 dev %2").arg(kThirdParty, interface(QStringLiteral("qzi1"))));
        const QString config = QStringLiteral(
                                   "[server]\nlisten = %1:%2\nlog = full\n"
                                   "[limits]\nrequests_per_second = 100\nrequest_burst = 1000\n"
                                   "max_connections_per_address = 100\nmax_entries_per_address = 100\n"
                                   "[relay]\nenabled = true\nlisten = %1\ncontrol_port = %3\npublic_address = %1\n"
                                   "ports = %4-%5\nmax_players = 10\ngrace_seconds = 60\n")
                                   .arg(kServer)
                                   .arg(kDirectoryPort)
                                   .arg(kRelayControlPort)
                                   .arg(kRelayFirstPort)
                                   .arg(kRelayLastPort);
        wired = ok && write(QStringLiteral("directory.ini"), config);
    }

    bool start_directory()
    {
        directory = spawn(internet,
                          {build_dir() + QStringLiteral("/directory/quarzetto-directory"), QStringLiteral("--config"),
                           dir.filePath(QStringLiteral("directory.ini"))},
                          &directory_log);
        return QTest::qWaitFor([this] { return directory_log.contains(QStringLiteral("in ascolto")); }, kWait);
    }

    // The directory and its relay gone at once, as by a crash, and back.
    bool restart_directory()
    {
        directory->kill();
        if (!directory->waitForFinished(kWait))
            return false;
        directory_log.clear();
        return start_directory();
    }

    // Bruno, a whole program in home 2, with the relay named in his settings.
    void start_peer()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
        env.insert(QStringLiteral("HOME"), dir.path());
        peer = spawn(home2,
                     {QCoreApplication::applicationFilePath(), QStringLiteral("--peer"), dir.filePath(QStringLiteral("bruno.conf")),
                      QStringLiteral("Bruno"), QStringLiteral("2222222222"),
                      QStringLiteral("%1:%2").arg(kServer).arg(kRelayControlPort)},
                     &peer_log, env);
    }

    // Bruno's lines of `kind`, the kind taken off.
    QStringList peer_said(const QString &kind) const
    {
        QStringList out;
        const QString prefix = kind + QLatin1Char('|');
        for (const QString &line : peer_log.split(QLatin1Char('\n')))
            if (line.startsWith(prefix))
                out << line.mid(prefix.size());
        return out;
    }

    QStringList listed() { return NetnsLab::listed(internet, kServer, kDirectoryPort); }
    // For failure messages: who is listed, what the directory and Bruno said
    // last (the test's own list requests left out).
    QString state()
    {
        QStringList news;
        for (const QString &line : directory_log.split(QLatin1Char('\n')))
            if (!line.contains(QStringLiteral("Pubblico")))
                news << line;
        return QStringLiteral("listed: %1\ndirectory:\n%2\nBruno:\n%3")
            .arg(listed().join(QLatin1Char(' ')), news.join(QLatin1Char('\n')).right(3000), peer_log.right(3000));
    }
    // The port `name` is listed with at the relay's address, 0 when not listed there.
    int relay_port_of(const QString &name)
    {
        for (const QString &entry : listed()) {
            const QStringList parts = entry.split(QLatin1Char(';'));
            if (parts[0] == name && parts[1] == kServer)
                return parts[2].toInt();
        }
        return 0;
    }
    // A "stato" from the Internet to `port` at the relay: "1" free, "0" busy.
    QByteArray probe(int port) { return exchange_in(internet, kServer, port, probe_bytes(), 1).reply; }

    QString internet, router1, home1, router2, home2;
    bool wired = false;
    QProcess *directory = nullptr;
    QProcess *peer = nullptr;
    QString directory_log, peer_log;

private:
    bool wire_home(int n, const QString &router, const QString &home, const QString &server_side,
                   const QString &outside, const QString &inside, const QString &at_home)
    {
        const QString net = QString::number(n);
        const QString i_out = interface(QStringLiteral("qzi") + net), r_out = interface(QStringLiteral("qzo") + net);
        const QString r_in = interface(QStringLiteral("qzn") + net), h_in = interface(QStringLiteral("qzh") + net);
        return link(internet, i_out, router, r_out) && link(router, r_in, home, h_in)
               && sh(internet, QStringLiteral("ip addr add %1/24 dev %2 && ip link set %2 up").arg(server_side, i_out))
               && sh(router, QStringLiteral("ip addr add %1/24 dev %2 && ip link set %2 up && "
                                            "ip addr add %3/24 dev %4 && ip link set %4 up && "
                                            "ip route add default via %5 && sysctl -qw net.ipv4.ip_forward=1")
                                 .arg(outside, r_out, inside, r_in, server_side))
               && sh(home, QStringLiteral("ip addr add %1/24 dev %2 && ip link set %2 up && ip route add default via %3")
                               .arg(at_home, h_in, inside))
               && load_rules(router, QStringLiteral("router%1.nft").arg(n), router_rules(r_in, r_out));
    }
};

// A third party on the Internet at kThirdParty, listening on a port of its
// own, proposes a game to the relay's `port`, writing another address in
// the proposal; what comes back to its listener, and from where.
struct Answer {
    bool sent = false;
    QByteArray bytes;
    QString from;
};
Answer propose_from_third_party(const QString &ns, int port)
{
    Answer answer;
    run_in(ns, [&] {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, kThirdParty.toLatin1().constData(), &a.sin_addr);
        socklen_t length = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listener, 4) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
            ::close(listener);
            return;
        }
        const QString own_port = QString::number(ntohs(a.sin_port));
        const int fd = connect_tcp(kServer, port, kThirdParty);
        if (fd >= 0) {
            const QByteArray bytes = to_wire(proposal(QStringLiteral("0"), QStringLiteral("Terzo"),
                                                      QStringLiteral("5.5.5.99"), own_port));
            answer.sent = ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
            pollfd pfd{listener, POLLIN, 0};
            if (poll(&pfd, 1, kWait) == 1) {
                sockaddr_in peer{};
                socklen_t peer_length = sizeof peer;
                const int in = ::accept(listener, reinterpret_cast<sockaddr *>(&peer), &peer_length);
                if (in >= 0) {
                    char text[INET_ADDRSTRLEN] = {};
                    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
                    answer.from = QString::fromLatin1(text);
                    answer.bytes = read_until(in, kPeerMessageSize);
                    ::close(in);
                }
            }
            ::close(fd);
        }
        ::close(listener);
    });
    return answer;
}

// A host on the Internet at kThirdParty opens `count` control connections
// to the relay and asks for ports on each with a made-up serial; the
// connections stay open (their descriptors in `held`). The first line
// each got back, or empty when it was closed without one.
QList<QByteArray> flood_the_relay(const QString &ns, int count, QList<int> &held)
{
    QList<QByteArray> answers;
    run_in(ns, [&] {
        // All open at once, then each asks.
        for (int i = 0; i < count; ++i)
            held << connect_tcp(kServer, kRelayControlPort, kThirdParty);
        for (int i = 0; i < count; ++i) {
            const QByteArray ask = "alloca " + QByteArray::number(1'000'000'000 + i * 7919) + " -\n";
            if (held[i] >= 0)
                ::send(held[i], ask.constData(), size_t(ask.size()), MSG_NOSIGNAL);
        }
        for (int fd : held) {
            const QByteArray got = fd < 0 ? QByteArray() : read_until(fd, kRelayMaxLine, 2'000);
            answers << got.left(got.indexOf('\n'));
        }
    });
    return answers;
}

} // namespace

class TestRelayLab : public QObject {
    Q_OBJECT

    // The in-process program and the lab around it, for the helpers below.
    RelayLab *lab = nullptr;
    Program *alice = nullptr;

    // Alice calls Bruno for game `code`: his window accepts, both tables open.
    void call_bruno(int code)
    {
        CallDialog call(alice->call_parts());
        call.gamelist->setCurrentIndex(code);
        const int row = row_of(call, QStringLiteral("Bruno"));
        QVERIFY2(row >= 0, "Bruno is not in Alice's list");
        call.giocatori->setCurrentRow(row);
        // The probe goes through his relay port.
        QVERIFY2(QTest::qWaitFor([&] { return call.giocatori->item(row)->text().startsWith(CallDialog::kMarkFree); }, kWait),
                 qPrintable(call.controllo->text()));
        const qsizetype proposals = lab->peer_said(QStringLiteral("proposta")).size();
        call.play->click();
        QVERIFY2(QTest::qWaitFor([&] { return alice->game_in_progress(); }, kWait),
                 qPrintable(call.contact_text() + QLatin1Char('\n') + lab->state()));
        const QStringList seen = lab->peer_said(QStringLiteral("proposta"));
        QCOMPARE(seen.size(), proposals + 1);
        QCOMPARE(seen.last(), QStringLiteral("%1|Alice").arg(code));
    }

    // One whole match played by Alice against Bruno, then left by
    // "Termina": every hand Alice saw Bruno saw mirrored.
    template <typename Side, typename Players>
    void play_one_match(Side &side, Players &players)
    {
        const qsizetype before = lab->peer_said(QStringLiteral("mano")).size();
        players.start();
        int last = -1;
        // As long as play goes on; a table where nobody moves for 20 s fails.
        while (side.matches < 1 && alice->game_in_progress() && alice->dialogs.shown.isEmpty()) {
            last = players.presses;
            QVERIFY2(QTest::qWaitFor([&] { return players.presses != last || side.matches >= 1 || !alice->game_in_progress(); },
                                     kWait),
                     qPrintable(QStringLiteral("stuck after %1 hands\n").arg(side.hands.size()) + lab->peer_log.right(3000)));
        }
        players.stop();
        QVERIFY2(alice->dialogs.shown.isEmpty(), qPrintable(messages_of(side)));
        QVERIFY2(players.problems.isEmpty(), qPrintable(players.problems.join(QLatin1Char('\n'))));
        QCOMPARE(side.matches, 1);
        qInfo("game %d: %d hands to the end of the match", int(alice->match.game_code), int(side.hands.size()));
        // Bruno's account of the same hands.
        const size_t hands = side.hands.size();
        QVERIFY2(QTest::qWaitFor([&] { return size_t(lab->peer_said(QStringLiteral("mano")).size() - before) >= hands; }, kWait),
                 qPrintable(lab->peer_log.right(3000)));
        const QStringList his = lab->peer_said(QStringLiteral("mano")).mid(before);
        for (size_t h = 0; h < hands; ++h)
            QVERIFY2(his[qsizetype(h)] == mirrored(side.hands[h]),
                     qPrintable(QStringLiteral("hand %1: Alice %2, Bruno %3").arg(h).arg(hand_line(side.hands[h]), his[qsizetype(h)])));
        QVERIFY2(lab->peer_said(QStringLiteral("problema")).isEmpty(), qPrintable(lab->peer_log.right(3000)));

        // Alice leaves the table; Bruno is told the game broke off.
        const qsizetype told = lab->peer_said(QStringLiteral("detto")).size();
        alice->sheet->menu_action(QStringLiteral("menutermina"))->trigger();
        QVERIFY(!alice->game_in_progress());
        QCOMPARE(alice->dialogs.shown.size(), 1); // "Abbandonare la partita in corso?"
        alice->dialogs.shown.clear();
        QVERIFY2(QTest::qWaitFor([&] { return lab->peer_said(QStringLiteral("detto")).size() > told; }, kWait),
                 qPrintable(lab->peer_log.right(2000)));
        QCOMPARE(lab->peer_said(QStringLiteral("detto")).last(), QStringLiteral(" Partita interrotta"));
    }

    // For failure messages: what Alice's relay client holds.
    QString relay_state() const
    {
        const RelayClient *relay = alice ? alice->self_address.relay() : nullptr;
        if (!relay)
            return QStringLiteral("\nAlice: no relay");
        return QStringLiteral("\nAlice's relay: control %1, %2 allocations, port %3")
            .arg(relay->control_up() ? QStringLiteral("up") : QStringLiteral("down"))
            .arg(relay->allocations())
            .arg(relay->allocation() ? relay->allocation()->ws_port : 0);
    }

    // `name` is listed at the relay's address with a port that answers a
    // probe from the Internet: "1", free.
    void listed_at_the_relay(const QString &name, int wait_ms, int *port_out = nullptr)
    {
        int port = 0;
        QVERIFY2(QTest::qWaitFor([&] { return (port = lab->relay_port_of(name)) != 0; }, wait_ms),
                 qPrintable(lab->state() + relay_state()));
        QVERIFY2(port >= kRelayFirstPort && port <= kRelayLastPort, qPrintable(QString::number(port)));
        const QByteArray answer = lab->probe(port);
        QVERIFY2(answer == "1", qPrintable(QStringLiteral("probe answered \"%1\"\n").arg(QString::fromLatin1(answer)) + lab->state()));
        if (port_out)
            *port_out = port;
    }

private slots:
    // One host floods the relay's control port with "alloca" and made-up
    // serials: it gets no ports, and Alice, a player of the list behind her
    // router, still borrows ports and is listed at the relay.
    void one_host_cannot_keep_players_from_the_relay()
    {
        RelayLab here;
        if (!here.why.isEmpty())
            QSKIP(qPrintable(here.why));
        lab = &here;
        QVERIFY(here.wired);
        QVERIFY2(here.start_directory(), qPrintable(here.directory_log));

        QList<int> held;
        const QList<QByteArray> answers = flood_the_relay(here.internet, 60, held);
        QMap<QByteArray, int> told;
        // By verb, and a refusal by its code too.
        for (const QByteArray &a : answers) {
            const QList<QByteArray> words = a.split(' ');
            ++told[a.isEmpty() ? QByteArray("(nothing)")
                               : words[0] == "rifiutato" ? words[0] + ' ' + words.value(1) : words[0]];
        }
        QStringList summary;
        for (auto it = told.cbegin(); it != told.cend(); ++it)
            summary << QStringLiteral("%1 x%2").arg(QString::fromLatin1(it.key())).arg(it.value());
        qInfo("60 control connections from %s: %s", qPrintable(kThirdParty), qPrintable(summary.join(QStringLiteral(", "))));
        QCOMPARE(told.value("assegnato"), 0);
        QCOMPARE(told.value("rifiutato " + QByteArray::number(int(RelayRefusal::Unproven))), 16);
        QCOMPARE(told.value("rifiutato " + QByteArray::number(int(RelayRefusal::AddressFull))), 44);

        InNamespace at_home(here.home1);
        QVERIFY(at_home.ok);
        std::unique_ptr<Program> p = start_player(here.dir.filePath(QStringLiteral("alice.conf")), QStringLiteral("Alice"),
                                                  QStringLiteral("1111111111"), QString());
        QVERIFY(p);
        alice = p.get();
        const bool opened = open_and_close_list(*p);
        for (int fd : held)
            if (fd >= 0)
                ::close(fd);
        QVERIFY2(opened, qPrintable(here.state() + relay_state()));
        listed_at_the_relay(QStringLiteral("Alice"), kWait);
        qInfo("Alice, listed from %s, got ports: %s", qPrintable(kRouter1Outside),
              QTest::currentTestFailed() ? "no" : "yes");
        // The flood is one line in the log, not one a line.
        QCOMPARE(here.directory_log.count(QStringLiteral("%1 rifiutato").arg(kThirdParty)), 1);
        alice = nullptr;
        lab = nullptr;
    }

    // Both players find they cannot be reached, borrow ports at the relay and
    // are listed there; chat goes both ways, Alice calls Bruno and a whole
    // match of Briscola and one of Scopa are played through the relay; a
    // third party proposing to Alice mid-match is told "occupato" at its
    // real address; the relay restarts in the lobby and both come back.
    void two_players_meet_through_the_relay()
    {
        RelayLab here;
        if (!here.why.isEmpty())
            QSKIP(qPrintable(here.why));
        lab = &here;
        QVERIFY(here.wired);
        QVERIFY2(here.start_directory(), qPrintable(here.directory_log));

        // 1. Alice, then Bruno: each listed at the relay's address, with a
        // relay port that answers from the Internet. Alice finds the relay
        // through the directory, Bruno has it in his settings. Alice's list
        // again, so that each has the other in the list.
        InNamespace at_home(here.home1);
        QVERIFY(at_home.ok);
        std::unique_ptr<Program> p = start_player(here.dir.filePath(QStringLiteral("alice.conf")), QStringLiteral("Alice"),
                                                  QStringLiteral("1111111111"), QString());
        QVERIFY(p);
        alice = p.get();
        QVERIFY(open_and_close_list(*p));
        int alice_port = 0, bruno_port = 0;
        listed_at_the_relay(QStringLiteral("Alice"), kWait, &alice_port);
        if (QTest::currentTestFailed())
            return;
        // The directory could not reach her router, which mapped nothing.
        QVERIFY2(here.directory_log.contains(
                     QStringLiteral("verifica Alice da %1: porta non raggiunta, gioco non raggiunta").arg(kRouter1Outside)),
                 qPrintable(here.state()));
        QVERIFY(!p->self_address.mapped());
        QVERIFY(p->self_address.relay() && p->self_address.relay()->allocation());
        QCOMPARE(p->self_address.relay()->allocation()->ws_port, alice_port);
        here.start_peer();
        listed_at_the_relay(QStringLiteral("Bruno"), kWait, &bruno_port);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(here.directory_log.contains(
                     QStringLiteral("verifica Bruno da %1: porta non raggiunta, gioco non raggiunta").arg(kRouter2Outside)),
                 qPrintable(here.state()));
        QVERIFY(alice_port != bruno_port);
        QVERIFY(open_and_close_list(*p));

        // 2. Chat both ways: Alice writes, Bruno's echo comes back.
        QVERIFY(send_chat(*p, QStringLiteral("Bruno"), QStringLiteral("Ciao Bruno, giochiamo?")));
        QVERIFY2(QTest::qWaitFor([&] { return p->chat_count >= 1; }, kWait), qPrintable(here.peer_log.right(2000)));
        QCOMPARE(here.peer_said(QStringLiteral("chat")), QStringList{QStringLiteral("Alice|Ciao Bruno, giochiamo?")});
        QCOMPARE(p->chat_history[1].sender_name, QStringLiteral("Bruno"));
        QCOMPARE(p->chat_history[1].message_text, QStringLiteral("eco: Ciao Bruno, giochiamo?"));

        // 3. A whole match of Briscola; mid-match a third party is told
        // "occupato" at its own address.
        {
            BriscolaSide side(*p);
            BriscolaPlayers players(side, 0);
            call_bruno(0);
            if (QTest::currentTestFailed())
                return;
            const Answer busy = propose_from_third_party(here.internet, alice_port);
            QVERIFY(busy.sent);
            QCOMPARE(busy.from, kRouter1Outside);
            QCOMPARE(busy.bytes, to_wire(PeerService::answer_message(QStringLiteral("occupato"))));
            play_one_match(side, players);
            p->dialogs.on_modal = nullptr; // it pointed at the players
            if (QTest::currentTestFailed())
                return;
        }
        // 4. And one of Scopa.
        {
            ScopaSide side(*p, 2);
            ScopaPlayers players(side, 2);
            call_bruno(2);
            if (QTest::currentTestFailed())
                return;
            play_one_match(side, players);
            p->dialogs.on_modal = nullptr; // it pointed at the players
            if (QTest::currentTestFailed())
                return;
        }

        // 5. The relay restarts while both are in the lobby: both allocate
        // again and are listed again, with ports that answer. Bruno is held
        // still meanwhile, so that Alice, first back as before, is lent the
        // very ports she had: those too must be announced again, to a
        // directory that restarted knowing nobody.
        QVERIFY(::kill(pid_t(here.peer->processId()), SIGSTOP) == 0);
        const bool restarted = here.restart_directory();
        if (!restarted)
            ::kill(pid_t(here.peer->processId()), SIGCONT);
        QVERIFY2(restarted, qPrintable(here.directory_log));
        int alice_again = 0, bruno_again = 0;
        listed_at_the_relay(QStringLiteral("Alice"), kAgainWait, &alice_again);
        QVERIFY(::kill(pid_t(here.peer->processId()), SIGCONT) == 0);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(alice_again, alice_port);
        QCOMPARE(p->self_address.relay()->allocations(), 2);
        listed_at_the_relay(QStringLiteral("Bruno"), kAgainWait, &bruno_again);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(bruno_again, bruno_port);
        alice = nullptr;
        lab = nullptr;
    }
};

QTEST_MAIN_WRAPPER(TestRelayLab, if (argc >= 2 && qstrcmp(argv[1], "--peer") == 0) return peer_main(argc, argv);
                   QTEST_MAIN_SETUP())
#include "tst_relay_lab.moc"
