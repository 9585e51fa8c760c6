// The relay's cost: bytes passed through a joined connection on loopback,
// both ways at once, against the same bytes over a plain loopback
// connection, for 1 and 16 connections of one player. Everything runs in
// this one event loop (the relay, the outside peers and the player), so the
// figures are the whole path's. Prints MB/s, CPU microseconds per kilobyte
// and the ratio, and how long a connection takes from the outside connect
// to the first byte at the player.
//
//   bench_relay [megabytes per connection, default 16] [rounds, default 2]
#include "net/proxy_header.h"
#include "net/relay_wire.h"
#include "process_figures.h"
#include "relay_bench.h"
#include "support/relay_helpers.h"
#include "wait_until.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>
#include <memory>
#include <vector>

using namespace qz;
using namespace qz::directory;

namespace {

bool wait_until(const std::function<bool()> &done, int ms = 60'000)
{
    return qz::bench::wait_until(done, ms);
}

using qz::bench::cpu_seconds;

std::unique_ptr<QTcpSocket> connect_to(quint16 port)
{
    auto s = std::make_unique<QTcpSocket>();
    s->connectToHost(QHostAddress::LocalHost, port);
    wait_until([&] { return s->state() == QAbstractSocket::ConnectedState; });
    return s;
}

// One end that writes `total` bytes and counts what it reads; `skip` bytes
// at the start of what it reads are not counted (the PROXY header).
struct End {
    std::unique_ptr<QTcpSocket> socket;
    qint64 to_write = 0, read = 0, skip = 0;
    void start(qint64 total)
    {
        to_write = total;
        QObject::connect(socket.get(), &QTcpSocket::bytesWritten, [this] { feed(); });
        QObject::connect(socket.get(), &QTcpSocket::readyRead, [this] { drain(); });
        feed();
        drain();
    }
    void feed()
    {
        static const QByteArray block(16 * 1024, 'x');
        while (to_write > 0 && socket->bytesToWrite() < 256 * 1024) {
            const qint64 n = std::min<qint64>(to_write, block.size());
            socket->write(block.constData(), n);
            to_write -= n;
        }
    }
    void drain()
    {
        const qint64 n = socket->readAll().size();
        const qint64 skipped = std::min(skip, n);
        skip -= skipped;
        read += n - skipped;
    }
};

struct Result {
    double seconds = 0, cpu = 0;
};

// Pairs of ends, each writing `total` to the other.
Result run(std::vector<std::pair<End, End>> &pairs, qint64 total)
{
    const double cpu0 = cpu_seconds();
    QElapsedTimer t;
    t.start();
    for (auto &[a, b] : pairs) {
        a.start(total);
        b.start(total);
    }
    wait_until([&] {
        for (auto &[a, b] : pairs)
            if (a.read < total || b.read < total)
                return false;
        return true;
    }, 600'000);
    return {t.elapsed() / 1000.0, cpu_seconds() - cpu0};
}

std::vector<std::pair<End, End>> plain_pairs(int n)
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    std::vector<std::pair<End, End>> pairs(n);
    for (auto &[a, b] : pairs) {
        a.socket = connect_to(server.serverPort());
        wait_until([&] { return server.hasPendingConnections(); });
        b.socket.reset(server.nextPendingConnection());
        b.socket->setParent(nullptr);
    }
    return pairs;
}

struct Relayed {
    std::unique_ptr<RelayServer> relay;
    std::unique_ptr<QTcpSocket> control;
    std::vector<std::pair<End, End>> pairs;
    double connect_ms = 0; // mean, outside connect to the first byte at the player
};

std::unique_ptr<Relayed> relayed_pairs(int n)
{
    auto r = std::make_unique<Relayed>();
    r->relay = std::make_unique<RelayServer>(qz::bench::loopback_relay(qz::test::free_port_range(2), 2, 1));
    r->relay->set_log_sink([](const QString &) {});
    r->relay->listen();
    r->control = connect_to(r->relay->control_port());
    r->control->write("alloca 0123456789 -\n");
    QByteArray in;
    auto next_line = [&] {
        wait_until([&] {
            in += r->control->readAll();
            return in.contains('\n');
        });
        const qsizetype end = in.indexOf('\n');
        const std::optional<RelayLine> line = parse_relay_line(in.left(end));
        in.remove(0, end + 1);
        return line.value_or(RelayLine{});
    };
    const RelayLine a = next_line();
    r->pairs.resize(n);
    QElapsedTimer t;
    t.start();
    for (auto &pair : r->pairs) {
        auto &outside = pair.first;
        auto &player = pair.second;
        outside.socket = connect_to(a.game_port);
        outside.socket->write("!");
        const RelayLine open = next_line();
        player.socket = connect_to(r->relay->control_port());
        player.socket->write("dati " + QByteArray::number(open.id) + ' ' + open.token + '\n');
        QByteArray got;
        wait_until([&] {
            got += player.socket->readAll();
            return got.size() > 28; // IPv4 header and the byte
        });
    }
    r->connect_ms = double(t.nsecsElapsed()) / 1e6 / n;
    return r;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? std::max(1, atoi(argv[1])) : 16;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 2;
    const qint64 total = megabytes * 1024 * 1024;
    std::printf("%lld MB each way per connection, %d rounds, best of them\n", megabytes, rounds);
    for (int n : {1, 16}) {
        Result plain{1e9, 1e9}, relayed{1e9, 1e9};
        double connect_ms = 1e9;
        for (int round = 0; round < rounds; ++round) {
            auto p = plain_pairs(n);
            const Result rp = run(p, total);
            plain = {std::min(plain.seconds, rp.seconds), std::min(plain.cpu, rp.cpu)};
            auto r = relayed_pairs(n);
            const Result rr = run(r->pairs, total);
            relayed = {std::min(relayed.seconds, rr.seconds), std::min(relayed.cpu, rr.cpu)};
            connect_ms = std::min(connect_ms, r->connect_ms);
        }
        const double mb = double(2 * total * n) / (1024.0 * 1024.0);
        const double kb = mb * 1024.0;
        std::printf("%2d connection(s): plain %7.1f MB/s %6.2f us/KB | relayed %7.1f MB/s %6.2f us/KB | "
                    "time ratio %.2f | connect to first byte %.2f ms\n",
                    n, mb / plain.seconds, plain.cpu * 1e6 / kb, mb / relayed.seconds, relayed.cpu * 1e6 / kb,
                    relayed.seconds / plain.seconds, connect_ms);
    }
    return 0;
}
