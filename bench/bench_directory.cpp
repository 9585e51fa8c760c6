// Load on the directory server over loopback: several concurrent clients fire
// "connect" and "still" requests; prints requests per second and the 99th
// percentile latency with 1 000 and 10 000 players registered, for the list
// kept in memory and for the list shared through Redis (a redis-server of
// its own on a free loopback port, when one is installed), side by side.
// Each case runs several rounds, the stores taking turns, and the best round
// counts: other work on the machine only ever slows a round down. The CPU
// time per request (this process, and redis-server) shows the cost apart
// from the machine's load.
//   bench_directory [--solo-memoria] [--giocatori N,N...] [--giri N]
#include "directory_server.h"
#include "net/framing.h"
#include "redis_store.h"
#include "support/redis_process.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <cstdio>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

using namespace qz::directory;

namespace {

constexpr int kConcurrent = 8;
constexpr int kRequests = 6000;
constexpr int kConnectRequests = 3000;
constexpr int kClientPlayers = 200;   // serials the load itself uses
constexpr int kTimeLimitMs = 30'000;

QByteArray request(const char *verb, int i)
{
    return qz::to_wire(qz::directory_request_line({QStringLiteral("/"), QString::fromLatin1(verb),
                                                   QStringLiteral("Bench%1").arg(i % 1000),
                                                   QStringLiteral("127.0.0.1"), QString::number(2000 + i),
                                                   QStringLiteral("8%1").arg(i, 9, 10, QLatin1Char('0')),
                                                   QStringLiteral("10203")}));
}

struct Latency {
    double median_ms = 0, p99_ms = 0, max_ms = 0;
};

Latency latency_of(std::vector<qint64> ns)
{
    if (ns.empty())
        return {};
    std::sort(ns.begin(), ns.end());
    return {ns[ns.size() / 2] / 1e6, ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] / 1e6, ns.back() / 1e6};
}

void print_latency(const char *what, const std::vector<qint64> &ns)
{
    if (ns.empty())
        return;
    const Latency l = latency_of(ns);
    std::printf("  %-8s %6zu: mediana %7.2f ms, 99%% %7.2f ms, massimo %7.2f ms\n", what, ns.size(), l.median_ms,
                l.p99_ms, l.max_ms);
}

class Load {
public:
    // One request in `connect_every` is a "connect" once every client player registered.
    Load(quint16 port, int requests, int connect_every)
        : port_(port), requests_(requests), connect_every_(connect_every) {}

    void run()
    {
        wall_.start();
        for (int i = 0; i < kConcurrent; ++i)
            next();
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop_, &QEventLoop::quit);
        guard.start(kTimeLimitMs);
        loop_.exec();
        elapsed_ms_ = wall_.elapsed();
    }

    double rate() const { return done_ * 1000.0 / std::max<qint64>(1, elapsed_ms_); }
    Latency connect_latency() const { return latency_of(connect_ns_); }
    int errors() const { return errors_; }

    void report(const char *label) const
    {
        std::vector<qint64> all = connect_ns_;
        all.insert(all.end(), still_ns_.begin(), still_ns_.end());
        std::printf("%s %d richieste in %lld ms: %.0f richieste/s, errori %d, lista %lld byte\n", label, done_,
                    elapsed_ms_, rate(), errors_, list_bytes_);
        print_latency("tutte", all);
        print_latency("connect", connect_ns_);
        print_latency("still", still_ns_);
    }

private:
    void next()
    {
        if (started_ >= requests_) {
            if (done_ + errors_ >= started_)
                loop_.quit();
            return;
        }
        const int n = started_++;
        // Every client player registers first; afterwards one connect in five.
        const bool connect = n < kClientPlayers || n % connect_every_ == 0;
        const QByteArray line = request(connect ? "connect" : "still", n % kClientPlayers);
        auto *s = new QTcpSocket;
        auto *timer = new QElapsedTimer;
        auto *got = new QByteArray;
        timer->start();
        QObject::connect(s, &QTcpSocket::connected, s, [s, line] { s->write(line); });
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, got] { *got += s->readAll(); });
        QObject::connect(s, &QTcpSocket::disconnected, s, [this, s, timer, got, connect] {
            *got += s->readAll();
            const bool ok = connect ? got->startsWith("quarzettoplayers") : got->size() == 1;
            if (ok) {
                (connect ? connect_ns_ : still_ns_).push_back(timer->nsecsElapsed());
                ++done_;
                if (connect)
                    list_bytes_ = got->size();
            } else {
                ++errors_;
            }
            delete timer;
            delete got;
            s->deleteLater();
            next();
        });
        QObject::connect(s, &QTcpSocket::errorOccurred, s, [this, s, timer, got](QAbstractSocket::SocketError e) {
            if (e == QAbstractSocket::RemoteHostClosedError)
                return;
            ++errors_;
            s->disconnect();
            s->abort();
            delete timer;
            delete got;
            s->deleteLater();
            next();
        });
        s->connectToHost(QHostAddress::LocalHost, port_);
    }

    quint16 port_;
    int requests_, connect_every_;
    QEventLoop loop_;
    QElapsedTimer wall_;
    std::vector<qint64> connect_ns_, still_ns_;
    int started_ = 0, done_ = 0, errors_ = 0;
    qint64 elapsed_ms_ = 0, list_bytes_ = 0;
};

PlayerRecord seeded(int i, qint64 now)
{
    return PlayerRecord{QStringLiteral("9%1").arg(i, 9, 10, QLatin1Char('0')), QStringLiteral("Giocatore%1").arg(i % 10),
                        QStringLiteral("93.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256),
                        quint16(1024 + i % 60000), QStringLiteral("21508"), QStringLiteral("93.0.%1.1").arg(i % 256), now};
}

bool wait_until(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

struct Result {
    double connect_rate = 0, mixed_rate = 0;
    Latency connect;
    int errors = 0;
    double rebuild_ms = 0;
    double cpu_us = 0, redis_cpu_us = 0;  // per "connect" request
};

// CPU seconds used so far by this process, or by process `pid`.
double cpu_seconds(qint64 pid = 0)
{
    if (pid == 0) {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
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

// Milliseconds for a change made on one server to reach another one's list.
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
    std::vector<qint64> ns;
    QElapsedTimer t;
    for (int i = 0; i < 200; ++i) {
        PlayerRecord r = seeded(500'000 + i, clock());
        t.start();
        a.put(r);
        if (!wait_until([&] { return b.find(r.serial).has_value(); }, 5000))
            break;
        ns.push_back(t.nsecsElapsed());
    }
    print_latency("propagazione tra due server", ns);
}

Result run_case(int players, std::unique_ptr<RedisPlayerStore> redis, const DirectoryServer::Clock &clock,
                const char *store_name, qint64 redis_pid)
{
    Result result;
    DirectoryConfig config;
    config.listen_address = QHostAddress::LocalHost;
    config.listen_port = 0;
    config.contact = QStringLiteral("posta@esempio.it");
    config.website = QStringLiteral("www.esempio.it");
    config.log_level = LogLevel::Quiet;
    RedisPlayerStore *shared = redis.get();
    DirectoryServer server(config, std::move(redis), clock);
    if (shared) {
        shared->set_log_sink([](const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
        shared->start();
        if (!wait_until([shared] { return shared->in_sync(); }, 10'000)) {
            std::fprintf(stderr, "redis: nessun collegamento\n");
            result.errors = -1;
            return result;
        }
    }
    QString error;
    if (!server.listen(&error)) {
        std::fprintf(stderr, "listen: %s\n", qPrintable(error));
        result.errors = -1;
        return result;
    }
    // Seen now, so nobody expires during the run.
    for (int i = 0; i < players; ++i)
        server.store().put(seeded(i, clock()));
    if (shared)
        wait_until([shared] { return shared->unconfirmed() == 0; }, 60'000);
    const QString label = QStringLiteral("%1 giocatori, %2:").arg(players).arg(QLatin1String(store_name));
    {
        // Cost of one rebuild of the list after a change.
        QElapsedTimer t;
        constexpr int kBuilds = 50;
        qint64 total = 0;
        for (int i = 0; i < kBuilds; ++i) {
            server.store().put(PlayerRecord{QStringLiteral("7000000000"), QStringLiteral("Nuovo"),
                                            QStringLiteral("93.1.1.1"), quint16(3000 + i), QStringLiteral("00000"),
                                            QStringLiteral("93.1.1.1"), clock()});
            t.start();
            server.service().players_reply(clock());
            total += t.nsecsElapsed();
        }
        server.store().remove(QStringLiteral("7000000000"));
        result.rebuild_ms = total / 1e6 / kBuilds;
        std::printf("%s ricostruzione della lista %.2f ms\n", qPrintable(label), result.rebuild_ms);
    }
    Load mixed(server.port(), kRequests, 5);
    mixed.run();
    mixed.report(qPrintable(label + QStringLiteral(" misto")));
    Load connects(server.port(), kConnectRequests, 1);
    const double cpu_before = cpu_seconds(), redis_before = redis_pid ? cpu_seconds(redis_pid) : 0;
    connects.run();
    result.cpu_us = (cpu_seconds() - cpu_before) * 1e6 / kConnectRequests;
    if (redis_pid)
        result.redis_cpu_us = (cpu_seconds(redis_pid) - redis_before) * 1e6 / kConnectRequests;
    connects.report(qPrintable(label + QStringLiteral(" solo connect")));
    result.mixed_rate = mixed.rate();
    result.connect_rate = connects.rate();
    result.connect = connects.connect_latency();
    result.errors = mixed.errors() + connects.errors();
    if (shared)
        std::printf("  modifiche non confermate da Redis alla fine: %d\n", shared->unconfirmed());
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool memory_only = args.removeAll(QStringLiteral("--solo-memoria")) > 0;
    QList<int> counts{1000, 10'000};
    int rounds = 3;
    if (const qsizetype r = args.indexOf(QStringLiteral("--giri")); r >= 0 && r + 1 < args.size())
        rounds = std::clamp(args.at(r + 1).toInt(), 1, 20);
    const qsizetype at = args.indexOf(QStringLiteral("--giocatori"));
    if (at >= 0 && at + 1 < args.size()) {
        counts.clear();
        for (const QString &n : args.at(at + 1).split(QLatin1Char(',')))
            counts << std::clamp(n.toInt(), 1, 100'000);
    }
    // Both stores on the wall clock, as a shared list needs.
    const DirectoryServer::Clock clock = [] { return QDateTime::currentMSecsSinceEpoch(); };

    qz::test::RedisProcess redis;
    const bool with_redis = !memory_only && !qz::test::RedisProcess::executable().isEmpty();
    if (with_redis && !redis.start()) {
        std::fprintf(stderr, "redis-server non parte\n");
        return 1;
    }
    if (!with_redis)
        std::printf("redis-server assente o escluso: solo la lista in memoria\n");

    struct Row {
        int players;
        Result memory, shared;
    };
    std::vector<Row> rows;
    auto best = [](Result &kept, const Result &r) {
        if (r.connect_rate > kept.connect_rate)
            kept = r;
    };
    for (const int players : counts) {
        Row row{players, {}, {}};
        for (int round = 0; round < rounds; ++round) {
            best(row.memory, run_case(players, nullptr, clock, "memoria", 0));
            if (with_redis) {
                redis.command({"FLUSHALL"});
                StoreConfig where;
                where.kind = StoreConfig::Kind::Redis;
                where.port = redis.port();
                best(row.shared, run_case(players, std::make_unique<RedisPlayerStore>(where, clock), clock, "redis",
                                          redis.pid()));
            }
        }
        rows.push_back(row);
    }
    if (with_redis)
        report_propagation(redis.port(), clock);

    std::printf("\n\"connect\" con la lista, il migliore di %d giri; CPU: microsecondi per richiesta\n", rounds);
    std::printf("%-9s | %-35s | %-46s | %s\n", "", "memoria", "redis", "redis/memoria");
    std::printf("%-9s | %9s %8s %7s %8s | %9s %8s %7s %8s %10s | %s\n", "giocatori", "connect/s", "99% ms", "CPU",
                "misto/s", "connect/s", "99% ms", "CPU", "misto/s", "CPU redis", "connect/s");
    for (const Row &r : rows) {
        std::printf("%9d | %9.0f %8.2f %7.0f %8.0f |", r.players, r.memory.connect_rate, r.memory.connect.p99_ms,
                    r.memory.cpu_us, r.memory.mixed_rate);
        if (with_redis)
            std::printf(" %9.0f %8.2f %7.0f %8.0f %10.0f | %.2fx\n", r.shared.connect_rate, r.shared.connect.p99_ms,
                        r.shared.cpu_us, r.shared.mixed_rate, r.shared.redis_cpu_us,
                        r.shared.connect_rate / std::max(1.0, r.memory.connect_rate));
        else
            std::printf("\n");
    }
    return 0;
}
