// Floods both listening ports of a running program for a fixed time and
// shows that what outsiders can make stays bounded and goes away: memory,
// open descriptors and socket members are printed before, during and after
// the flood, and a 10 ms timer on the program's thread counts its ticks and
// its longest gap throughout.
//
// The flood comes from a thread of its own with plain sockets: connect and
// close, connections left idle (up to 200 at once), junk messages on both
// ports, proposals (answered "occupato" while busy, or refused), half
// messages and chat from ever new names.
//
//   bench_soak [seconds]          (default 20)

#include "lobby/roster.h"
#include "net/framing.h"
#include "net/game_link.h"
#include "net/peer_service.h"
#include "process_figures.h"
#include "support/raw_peer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <random>
#include <thread>

namespace {

using qz::bench::resident_kb;

int open_descriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

int dial(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(quint16(port));
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void send_and_close(int port, const QByteArray &bytes)
{
    const int fd = dial(port);
    if (fd < 0)
        return;
    if (!bytes.isEmpty())
        (void)!::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    ::close(fd);
}

struct Flood {
    int peer_port = 0;
    int game_port = 0;
    int answer_port = 0; // where proposals ask to be answered
    std::atomic<bool> stop{false};
    std::atomic<long> actions{0};

    void run()
    {
        std::mt19937 rng(12345);
        std::deque<int> idle;
        long n = 0;
        while (!stop.load()) {
            const int port = (rng() & 1) ? peer_port : game_port;
            switch (rng() % 7) {
            case 0: send_and_close(port, {}); break;
            case 1: {
                const int fd = dial(port);
                if (fd >= 0)
                    idle.push_back(fd);
                if (idle.size() > 200) {
                    ::close(idle.front());
                    idle.pop_front();
                }
                break;
            }
            case 2: send_and_close(port, QByteArray(port == peer_port ? 150 : 50, char(rng() & 0xFF))); break;
            case 3:
                send_and_close(peer_port, qz::to_wire(qz::test::proposal(QString::number(rng() % 7),
                                                                         QStringLiteral("p%1").arg(n), "127.0.0.1",
                                                                         QString::number(answer_port))));
                break;
            case 4:
                send_and_close(peer_port, qz::to_wire(qz::test::chat(QStringLiteral("c%1").arg(n), "127.0.0.1",
                                                                     QString::number(1000 + n % 60000), "ciao")));
                break;
            case 5: send_and_close(port, QByteArray("risposta\r12\rZ")); break;
            default:
                send_and_close(game_port, qz::to_wire(qz::build_message(qz::kGameMessageSize,
                                                                        QStringLiteral("risposta"),
                                                                        {QStringLiteral("1"), QStringLiteral("X")})));
                break;
            }
            ++n;
            actions.store(n);
        }
        for (int fd : idle)
            ::close(fd);
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    constexpr int kIdleMs = 3000; // shortened idle bounds, so "after" comes soon

    qz::test::PeerProgram program(QStringLiteral("Soak"));
    qz::Program &p = *program.p;
    p.peer_service->set_idle_timeout_ms(kIdleMs);
    p.game_link->set_idle_timeout_ms(kIdleMs);
    qz::test::PeerListener answers; // takes the answers the flood asks for

    long ticks = 0;
    qint64 longest_gap = 0;
    QElapsedTimer since_tick;
    since_tick.start();
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        longest_gap = std::max(longest_gap, since_tick.restart());
    });
    ticker.start();

    const auto report = [&](const char *when, long actions) {
        std::printf("%-8s rss %6ld kB  fds %4d  WS members %3zu  TCPgame members %3zu  roster %4d  chat %5d  "
                    "flood actions %7ld  ticks %6ld  longest gap %4lld ms\n",
                    when, resident_kb(), open_descriptors(), p.WS.indices().size(), p.TCPgame.indices().size(),
                    int(p.roster->roster_count()), int(p.chat_count), actions, ticks, (long long)longest_gap);
        std::fflush(stdout);
    };
    const auto settle = [&](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };

    settle(500);
    report("before", 0);

    Flood flood;
    flood.peer_port = p.WS.local_port(0);
    flood.game_port = p.TCPgame.local_port(0);
    flood.answer_port = answers.port().toInt();
    std::thread flooder([&flood] { flood.run(); });
    for (int s = 1; s <= seconds; ++s) {
        // Busy half of the time: proposals are then answered "occupato".
        p.server_open = (s / 3) % 2 == 1;
        settle(1000);
        if (s % 5 == 0 || s == seconds)
            report(QStringLiteral("t=%1s").arg(s).toLatin1().constData(), flood.actions.load());
    }
    flood.stop = true;
    flooder.join();
    p.server_open = false;
    longest_gap = 0;
    since_tick.restart(); // the join above held the thread, not the program
    settle(kIdleMs + qz::SocketArray::kLingerMs / 2);
    report("after", flood.actions.load());
    std::printf("bounds: peer idle %d ms (cap %d), game link idle %d ms (cap %d), outgoing cap %d, "
                "strangers cap %d\n",
                kIdleMs, qz::PeerService::kMaxWaitingMembers, kIdleMs, qz::GameLink::kMaxIdleMembers,
                qz::PeerService::kMaxOutgoing, qz::Roster::kMaxStrangers);
    std::printf("probe after the flood: \"%s\"\n", qPrintable(program.probe_now()));
    return 0;
}
