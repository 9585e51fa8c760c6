// The directory server with its list in memory and with the list shared
// through Redis (a redis-server of its own on a free loopback port), under
// the same load: 16 clients on loopback, every request a "connect" of a
// registered player, which gets the whole list back. Prints requests per
// second, the 99th percentile, the CPU time per request (this process, and
// redis-server) and the ratio, for 1 000 and 10 000 players, and for 1 000
// players when every request changes the list; then how long a change made
// on one server takes to reach another.
//
//   bench_directory_store [seconds per run, default 2] [rounds, default 2]
#include "directory_server.h"
#include "directory_load.h"
#include "load_generator.h"
#include "redis_store.h"
#include "support/redis_process.h"
#include "wait_until.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace qz::directory;
using namespace qz::bench;
using namespace std::chrono_literals;

namespace {

// CPU seconds used so far by this process, or by process `pid`.
double cpu_seconds(qint64 pid = 0)
{
    if (pid == 0) {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (f.size() < 13)
        return 0;
    return (f[11].toDouble() + f[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

struct Measured {
    LoadResult load;
    double cpu_s = 0, redis_cpu_s = 0;
    void add(Measured &&m)
    {
        load.add(std::move(m.load));
        cpu_s += m.cpu_s;
        redis_cpu_s += m.redis_cpu_s;
    }
    // Microseconds per request; the load generator's own share included.
    double cpu_us() const { return load.done ? cpu_s * 1e6 / double(load.done) : 0; }
    double redis_cpu_us() const { return load.done ? redis_cpu_s * 1e6 / double(load.done) : 0; }
};

// Load against a server on this thread's event loop, from another thread.
Measured measure(DirectoryServer &server, bool churn, std::chrono::milliseconds run, qint64 redis_pid)
{
    Measured m;
    const double before = cpu_seconds(), redis_before = redis_pid ? cpu_seconds(redis_pid) : 0;
    m.load = load_players(server, churn, run);
    // The warm-up is in the CPU time too: count its requests as well, roughly.
    const double share = m.load.seconds / (m.load.seconds + 0.3);
    m.cpu_s = (cpu_seconds() - before) * share;
    if (redis_pid)
        m.redis_cpu_s = (cpu_seconds(redis_pid) - redis_before) * share;
    return m;
}

struct Server {
    std::unique_ptr<DirectoryServer> server;
    RedisPlayerStore *shared = nullptr;
};

Server start_server(int players, quint16 redis_port, const DirectoryServer::Clock &clock)
{
    DirectoryConfig config = load_config();
    Server s;
    std::unique_ptr<RedisPlayerStore> store;
    if (redis_port) {
        StoreConfig where;
        where.kind = StoreConfig::Kind::Redis;
        where.port = redis_port;
        store = std::make_unique<RedisPlayerStore>(where, clock);
        s.shared = store.get();
        s.shared->set_log_sink([](const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    }
    s.server = std::make_unique<DirectoryServer>(config, std::move(store), clock);
    if (s.shared) {
        s.shared->start();
        if (!wait_until([&s] { return s.shared->in_sync(); }, 10'000)) {
            std::fprintf(stderr, "redis: nessun collegamento\n");
            return {};
        }
    }
    QString error;
    if (!s.server->listen(&error)) {
        std::fprintf(stderr, "listen: %s\n", qPrintable(error));
        return {};
    }
    // Seen now, so nobody expires during the run.
    for (int i = 0; i < players - kLoadPlayers; ++i)
        s.server->store().put(filler(i, clock()));
    if (s.shared)
        wait_until([&s] { return s.shared->unconfirmed() == 0; }, 60'000);
    return s;
}

void report_propagation(quint16 redis_port, const DirectoryServer::Clock &clock)
{
    StoreConfig where;
    where.kind = StoreConfig::Kind::Redis;
    where.port = redis_port;
    RedisPlayerStore a(where, clock), b(where, clock);
    a.start();
    b.start();
    if (!wait_until([&] { return a.in_sync() && b.in_sync(); }, 10'000))
        return;
    std::vector<qint64> us;
    QElapsedTimer t;
    for (int i = 0; i < 200; ++i) {
        const PlayerRecord r = filler(500'000 + i, clock());
        t.start();
        a.put(r);
        if (!wait_until([&] { return b.find(r.serial).has_value(); }, 5000))
            break;
        us.push_back(t.nsecsElapsed() / 1000);
    }
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    std::printf("\nchange seen by a second server: median %.2f ms, 99%% %.2f ms, max %.2f ms (%zu changes)\n",
                us[us.size() / 2] / 1000.0, us[std::min(us.size() - 1, us.size() * 99 / 100)] / 1000.0,
                us.back() / 1000.0, us.size());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const RunLength length = run_length(argc, argv);
    const int seconds = length.seconds, rounds = length.rounds;
    const auto run = length.run();
    if (qz::test::RedisProcess::executable().isEmpty()) {
        std::fprintf(stderr, "redis-server is not installed\n");
        return 1;
    }
    qz::test::RedisProcess redis;
    if (!redis.start()) {
        std::fprintf(stderr, "redis-server did not start\n");
        return 1;
    }
    // Both stores on the wall clock, as a shared list needs.
    const DirectoryServer::Clock clock = [] { return QDateTime::currentMSecsSinceEpoch(); };

    struct Case {
        int players;
        bool churn;
    };
    std::printf("%d clients, %d x %d s per store and case, loopback; CPU in microseconds per request\n\n", kClients,
                rounds, seconds);
    std::printf("| players | churn | memory req/s | memory p99 ms | memory CPU | redis req/s | redis p99 ms | "
                "redis CPU | redis-server CPU | ratio |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Case c : {Case{1000, false}, Case{10'000, false}, Case{1000, true}}) {
        redis.command({"FLUSHALL"});
        Server memory = start_server(c.players, 0, clock);
        Server shared = start_server(c.players, redis.port(), clock);
        if (!memory.server || !shared.server)
            return 1;
        // Alternate the two so that a busy moment of the machine hits both alike.
        Measured mem, red;
        for (int r = 0; r < rounds; ++r) {
            mem.add(measure(*memory.server, c.churn, run, 0));
            red.add(measure(*shared.server, c.churn, run, redis.pid()));
        }
        std::printf("| %d | %s | %.0f | %.2f | %.0f | %.0f | %.2f | %.0f | %.0f | %.2f |\n", c.players,
                    c.churn ? "yes" : "no", mem.load.per_second(), mem.load.percentile_ms(0.99), mem.cpu_us(),
                    red.load.per_second(), red.load.percentile_ms(0.99), red.cpu_us(), red.redis_cpu_us(),
                    mem.load.per_second() > 0 ? red.load.per_second() / mem.load.per_second() : 0.0);
        if (mem.load.errors || red.load.errors)
            std::printf("  errors: memory %llu, redis %llu\n", static_cast<unsigned long long>(mem.load.errors),
                        static_cast<unsigned long long>(red.load.errors));
        std::fflush(stdout);
    }
    report_propagation(redis.port(), clock);
    return 0;
}
