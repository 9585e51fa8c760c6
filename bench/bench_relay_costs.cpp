// What the relay costs an operator and a player, against a direct loopback
// connection:
//  - latency: a 150-byte message sent, echoed and read back, one at a time
//    (ping-pong); round trips and half round trips as the one-way figure,
//    p50 and p99;
//  - CPU per message passed one way (a round trip is two): the endpoints'
//    process, and the relay's;
//  - memory: the relay's resident memory before and after `connections`
//    joined connections (64 a player), each having passed one message both
//    ways and then left idle; when the descriptor limit allows fewer than
//    10,000, the figure at 10,000 is projected from the measured ones;
//  - latency again through one of them while all are held.
// The relay runs alone in a child process (this program with --relay), so
// its CPU time and memory are its own; the outside peers and the players are
// plain blocking sockets in this process. Prints a markdown table.
//
//   bench_relay_costs [round trips, default 5000] [joined connections, default 10048]
#include "net/relay_wire.h"
#include "process_figures.h"
#include "relay_bench.h"
#include "support/relay_helpers.h"

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace qz;

namespace {

constexpr int kMessage = 150;
constexpr int kPerPlayer = 64; // the relay's cap on one player's connections
constexpr int kWarmup = 200;
constexpr qsizetype kIpv4ProxyHeader = 28;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "bench_relay_costs: %s (%s)\n", what, std::strerror(errno));
    std::exit(1);
}

void set_timeouts(int fd)
{
    const timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

sockaddr_in loopback(quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

int dial(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0)
        fail("connect");
    set_timeouts(fd);
    return fd;
}

void send_all(int fd, const char *p, qsizetype n)
{
    while (n > 0) {
        const ssize_t k = ::send(fd, p, size_t(n), MSG_NOSIGNAL);
        if (k <= 0)
            fail("send");
        p += k;
        n -= k;
    }
}

void recv_all(int fd, char *p, qsizetype n)
{
    while (n > 0) {
        const ssize_t k = ::recv(fd, p, size_t(n), 0);
        if (k <= 0)
            fail("recv");
        p += k;
        n -= k;
    }
}

// The relay's lines on a player's control connection.
struct ControlLines {
    int fd = -1;
    QByteArray in;
    RelayLine next()
    {
        while (!in.contains('\n')) {
            char buf[512];
            const ssize_t k = ::recv(fd, buf, sizeof buf, 0);
            if (k <= 0)
                fail("control connection");
            in.append(buf, k);
        }
        const qsizetype end = in.indexOf('\n');
        const std::optional<RelayLine> line = parse_relay_line(QByteArrayView(in).first(end));
        in.remove(0, end + 1);
        if (!line)
            fail("unreadable relay line");
        return *line;
    }
};

struct Player {
    ControlLines control;
    quint16 game_port = 0;
};

Player allocate(quint16 control_port, int n)
{
    Player p;
    p.control.fd = dial(control_port);
    const QByteArray line = "alloca " + QByteArray::number(1'000'000'000 + n) + " -\n";
    send_all(p.control.fd, line.constData(), line.size());
    const RelayLine got = p.control.next();
    if (got.kind != RelayLine::Kind::Allocated)
        fail("no ports from the relay");
    p.game_port = got.game_port;
    return p;
}

struct Ends {
    int a = -1, b = -1;
};

// An outside peer on the player's game port and the player's data
// connection joined to it, the PROXY header read off.
Ends join(Player &p, quint16 control_port)
{
    Ends e;
    e.a = dial(p.game_port);
    const RelayLine open = p.control.next();
    if (open.kind != RelayLine::Kind::Open)
        fail("no apri line");
    e.b = dial(control_port);
    const QByteArray line = "dati " + QByteArray::number(open.id) + ' ' + open.token + '\n';
    send_all(e.b, line.constData(), line.size());
    char header[kIpv4ProxyHeader];
    recv_all(e.b, header, kIpv4ProxyHeader);
    return e;
}

Ends direct_pair()
{
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (::bind(server, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(server, 1) != 0
        || ::getsockname(server, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        fail("listen");
    Ends e;
    e.a = dial(ntohs(a.sin_port));
    e.b = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    if (e.b < 0)
        fail("accept");
    set_timeouts(e.b);
    ::close(server);
    return e;
}

// One message from a to b and back; nanoseconds.
qint64 round_trip(const Ends &e)
{
    static const QByteArray message(kMessage, 'm');
    char buf[kMessage];
    const auto t0 = std::chrono::steady_clock::now();
    send_all(e.a, message.constData(), kMessage);
    recv_all(e.b, buf, kMessage);
    send_all(e.b, buf, kMessage);
    recv_all(e.a, buf, kMessage);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
}

struct Latency {
    double p50_us = 0, p99_us = 0;
    double cpu_us = 0, relay_cpu_us = 0; // per message one way
};

Latency measure(const Ends &e, int rounds, qint64 relay_pid)
{
    for (int i = 0; i < kWarmup; ++i)
        round_trip(e);
    std::vector<qint64> ns;
    ns.reserve(std::size_t(rounds));
    const double cpu0 = bench::cpu_seconds();
    const double relay0 = relay_pid ? bench::main_thread_cpu_seconds(relay_pid) : 0;
    for (int i = 0; i < rounds; ++i)
        ns.push_back(round_trip(e));
    Latency l;
    const double messages = 2.0 * rounds;
    l.cpu_us = (bench::cpu_seconds() - cpu0) * 1e6 / messages;
    if (relay_pid)
        l.relay_cpu_us = (bench::main_thread_cpu_seconds(relay_pid) - relay0) * 1e6 / messages;
    std::sort(ns.begin(), ns.end());
    const auto at = [&](double q) { return double(ns[std::size_t(q * double(ns.size() - 1))]) / 1e3; };
    l.p50_us = at(0.50);
    l.p99_us = at(0.99);
    return l;
}

// The relay in a child process, listening until this process ends.
class RelayChild {
public:
    RelayChild(quint16 first_port, int port_count, int max_players)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--relay"), QString::number(first_port), QString::number(port_count),
                        QString::number(max_players)});
        if (!process_.waitForReadyRead(10'000))
            fail("the relay process did not start");
        control_port_ = quint16(process_.readLine().trimmed().toUInt());
        if (!control_port_)
            fail("the relay process did not listen");
    }
    ~RelayChild()
    {
        process_.kill();
        process_.waitForFinished();
    }
    quint16 control_port() const { return control_port_; }
    qint64 pid() const { return process_.processId(); }

private:
    QProcess process_;
    quint16 control_port_ = 0;
};

int run_relay(int argc, char *argv[])
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    QCoreApplication app(argc, argv);
    if (argc < 5)
        return 2;
    directory::RelayServer relay(
        bench::loopback_relay(quint16(atoi(argv[2])), atoi(argv[3]), atoi(argv[4])));
    relay.set_log_sink([](const QString &) {});
    if (!relay.listen())
        return 1;
    std::printf("%u\n", relay.control_port());
    std::fflush(stdout);
    return app.exec();
}

// As many descriptors as `wanted`, or as many as allowed; what we have.
rlim_t raise_descriptors(rlim_t wanted)
{
    rlimit l{};
    getrlimit(RLIMIT_NOFILE, &l);
    if (l.rlim_cur >= wanted)
        return l.rlim_cur;
    rlimit more{wanted, std::max(wanted, l.rlim_max)};
    if (setrlimit(RLIMIT_NOFILE, &more) == 0)
        return wanted;
    l.rlim_cur = l.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l);
    return l.rlim_cur;
}

struct Memory {
    int connections = 0;
    long fresh_kb = 0, allocated_kb = 0, joined_kb = 0;
    double seconds = 0; // to open them all
    Latency held;       // through the last one, all held
};

Memory measure_memory(int connections, int rounds)
{
    const int players = (connections + kPerPlayer - 1) / kPerPlayer;
    const quint16 first_port = test::free_port_range(2 * players);
    if (!first_port)
        fail("no free port range");
    RelayChild relay(first_port, 2 * players, players);
    Memory m;
    m.connections = connections;
    m.fresh_kb = bench::resident_kb(relay.pid());
    // Every player's ports are open before any connection takes an
    // ephemeral port that could be among them.
    std::vector<Player> all;
    for (int i = 0; i < players; ++i)
        all.push_back(allocate(relay.control_port(), i));
    usleep(200'000);
    m.allocated_kb = bench::resident_kb(relay.pid());
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<Ends> joined;
    joined.reserve(std::size_t(connections));
    for (int i = 0; i < connections; ++i) {
        joined.push_back(join(all[std::size_t(i / kPerPlayer)], relay.control_port()));
        round_trip(joined.back());
    }
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    usleep(500'000); // the relay's timers run, deferred deletes are done
    m.joined_kb = bench::resident_kb(relay.pid());
    m.held = measure(joined.back(), rounds, relay.pid());
    for (const Ends &e : joined) {
        ::close(e.a);
        ::close(e.b);
    }
    for (const Player &p : all)
        ::close(p.control.fd);
    return m;
}

const char *verdict(bool ok)
{
    return ok ? "yes" : "**no**";
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--relay") == 0)
        return run_relay(argc, argv);
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(100, atoi(argv[1])) : 5000;
    int connections = argc > 2 ? std::max(kPerPlayer, atoi(argv[2])) : 157 * kPerPlayer;
    // The relay, which inherits the limit, needs the most: two sockets a
    // joined connection, and a player's control connection and two
    // listeners for every 64.
    constexpr rlim_t kSpare = 64;
    const rlim_t fds = raise_descriptors(rlim_t(2 * connections + 3 * connections / kPerPlayer + 3) + kSpare);
    const int affordable = int(double(fds - kSpare) / (2.0 + 3.0 / kPerPlayer)) / kPerPlayer * kPerPlayer;
    const bool cut = affordable < connections;
    connections = std::min(connections, affordable);

    std::printf("<!-- %s -->\n", qPrintable(QCoreApplication::arguments().join(QLatin1Char(' '))));
    std::printf("<!-- %d-byte messages, %d round trips each after %d unmeasured; one way = round trip / 2 -->\n",
                kMessage, rounds, kWarmup);
    if (cut) {
        rlimit l{};
        getrlimit(RLIMIT_NOFILE, &l);
        std::printf("<!-- descriptor limit %llu (hard limit %llu): %d connections only, the figure at 10,000 "
                    "is projected -->\n",
                    (unsigned long long)fds, (unsigned long long)l.rlim_max, connections);
    }
    std::fflush(stdout);

    Latency direct, relayed;
    {
        const Ends e = direct_pair();
        direct = measure(e, rounds, 0);
        ::close(e.a);
        ::close(e.b);
    }
    {
        const quint16 first_port = test::free_port_range(2);
        RelayChild relay(first_port, 2, 1);
        Player p = allocate(relay.control_port(), 0);
        const Ends e = join(p, relay.control_port());
        relayed = measure(e, rounds, relay.pid());
        ::close(e.a);
        ::close(e.b);
        ::close(p.control.fd);
    }
    const Memory m = measure_memory(connections, rounds);

    const double added_p99 = relayed.p99_us - direct.p99_us;
    std::printf("\n| figure | direct | relayed | added | goal met |\n|---|---:|---:|---:|---|\n");
    std::printf("| round trip p50 (us) | %.1f | %.1f | %.1f | |\n", direct.p50_us, relayed.p50_us,
                relayed.p50_us - direct.p50_us);
    std::printf("| round trip p99 (us) | %.1f | %.1f | %.1f | %s (added p99 <= 1000 us) |\n", direct.p99_us,
                relayed.p99_us, added_p99, verdict(added_p99 <= 1000));
    std::printf("| one way p50, round trip / 2 (us) | %.1f | %.1f | %.1f | |\n", direct.p50_us / 2,
                relayed.p50_us / 2, (relayed.p50_us - direct.p50_us) / 2);
    std::printf("| one way p99, round trip / 2 (us) | %.1f | %.1f | %.1f | |\n", direct.p99_us / 2,
                relayed.p99_us / 2, added_p99 / 2);
    std::printf("| CPU per message, endpoints' process (us) | %.2f | %.2f | %.2f | |\n", direct.cpu_us,
                relayed.cpu_us, relayed.cpu_us - direct.cpu_us);
    std::printf("| CPU per message, relay process (us) | - | %.2f | %.2f | |\n", relayed.relay_cpu_us,
                relayed.relay_cpu_us);
    std::printf("| CPU per message, all (us) | %.2f | %.2f | %.2f | |\n", direct.cpu_us,
                relayed.cpu_us + relayed.relay_cpu_us, relayed.cpu_us + relayed.relay_cpu_us - direct.cpu_us);

    const double added_mb = double(m.joined_kb - m.fresh_kb) / 1024.0;
    std::printf("\n| relay process, %d idle joined connections (%d players) | value |\n|---|---:|\n",
                m.connections, (m.connections + kPerPlayer - 1) / kPerPlayer);
    std::printf("| RSS fresh (MB) | %.1f |\n", double(m.fresh_kb) / 1024.0);
    std::printf("| RSS with the players' ports allocated (MB) | %.1f |\n", double(m.allocated_kb) / 1024.0);
    std::printf("| RSS with the connections joined (MB) | %.1f |\n", double(m.joined_kb) / 1024.0);
    std::printf("| added by the connections (MB) | %.1f |\n", double(m.joined_kb - m.allocated_kb) / 1024.0);
    std::printf("| per joined connection (KB) | %.2f |\n",
                double(m.joined_kb - m.allocated_kb) / double(m.connections));
    std::printf("| added since fresh, players and connections (MB) | %.1f |\n", added_mb);
    // Players and connections grow together: the projection takes what
    // both cost per connection from the fresh process up.
    constexpr int kGoal = 10'000;
    const double at_goal_mb =
        m.connections >= kGoal
            ? double(m.joined_kb) / 1024.0
            : (double(m.fresh_kb) + double(m.joined_kb - m.fresh_kb) * kGoal / double(m.connections)) / 1024.0;
    if (m.connections >= kGoal)
        std::printf("| goal met: 10,000 connections, the whole relay under 100 MB | %s |\n",
                    verdict(m.joined_kb < 100 * 1024));
    else
        std::printf("| RSS at 10,000 connections, **projected**: fresh + 10,000 x %.2f KB (MB) | %.1f |\n"
                    "| goal met, by the projection: 10,000 connections, the whole relay under 100 MB | %s |\n",
                    double(m.joined_kb - m.fresh_kb) / double(m.connections), at_goal_mb,
                    verdict(at_goal_mb < 100));
    std::printf("| time to open and join them all (s) | %.1f |\n", m.seconds);

    std::printf("\n| through the relay, one connection | alone | with the %d idle ones held |\n|---|---:|---:|\n",
                m.connections);
    std::printf("| round trip p50 (us) | %.1f | %.1f |\n", relayed.p50_us, m.held.p50_us);
    std::printf("| round trip p99 (us) | %.1f | %.1f |\n", relayed.p99_us, m.held.p99_us);
    std::printf("| CPU per message, relay process (us) | %.2f | %.2f |\n", relayed.relay_cpu_us,
                m.held.relay_cpu_us);
    return 0;
}
