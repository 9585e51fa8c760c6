// Load on the directory server over loopback: several concurrent clients fire
// "connect" and "still" requests; prints requests per second and the 99th
// percentile latency with 1 000 and 20 000 players registered.
#include "directory_server.h"
#include "net/framing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace qz::directory;

namespace {

constexpr int kConcurrent = 8;
constexpr int kRequests = 6000;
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

void print_latency(const char *what, std::vector<qint64> ns)
{
    if (ns.empty())
        return;
    std::sort(ns.begin(), ns.end());
    std::printf("  %-8s %6zu: mediana %7.2f ms, 99%% %7.2f ms, massimo %7.2f ms\n", what, ns.size(),
                ns[ns.size() / 2] / 1e6, ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] / 1e6, ns.back() / 1e6);
}

class Load {
public:
    explicit Load(quint16 port) : port_(port) {}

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

    void report(const char *label) const
    {
        std::vector<qint64> all = connect_ns_;
        all.insert(all.end(), still_ns_.begin(), still_ns_.end());
        std::printf("%s %d richieste in %lld ms: %.0f richieste/s, errori %d, lista %lld byte\n", label, done_,
                    elapsed_ms_, done_ * 1000.0 / std::max<qint64>(1, elapsed_ms_), errors_, list_bytes_);
        print_latency("tutte", all);
        print_latency("connect", connect_ns_);
        print_latency("still", still_ns_);
    }

private:
    void next()
    {
        if (started_ >= kRequests) {
            if (done_ + errors_ >= started_)
                loop_.quit();
            return;
        }
        const int n = started_++;
        // Every client player registers first; afterwards one connect in five.
        const bool connect = n < kClientPlayers || n % 5 == 0;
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
    QEventLoop loop_;
    QElapsedTimer wall_;
    std::vector<qint64> connect_ns_, still_ns_;
    int started_ = 0, done_ = 0, errors_ = 0;
    qint64 elapsed_ms_ = 0, list_bytes_ = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    for (const int players : {1000, 20'000}) {
        DirectoryConfig config;
        config.listen_address = QHostAddress::LocalHost;
        config.listen_port = 0;
        config.contact = QStringLiteral("posta@esempio.it");
        config.website = QStringLiteral("www.esempio.it");
        config.log_level = LogLevel::Quiet;
        DirectoryServer server(config);
        QString error;
        if (!server.listen(&error)) {
            std::fprintf(stderr, "listen: %s\n", qPrintable(error));
            return 1;
        }
        // Seen at the server's start, so nobody expires during the run.
        for (int i = 0; i < players; ++i)
            server.store().put(PlayerRecord{QStringLiteral("9%1").arg(i, 9, 10, QLatin1Char('0')),
                                            QStringLiteral("Giocatore%1").arg(i % 10),
                                            QStringLiteral("93.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256),
                                            quint16(1024 + i % 60000), QStringLiteral("21508"),
                                            QStringLiteral("93.0.%1.1").arg(i % 256), 0});
        {
            // Cost of one rebuild of the list after a change.
            QElapsedTimer t;
            constexpr int kBuilds = 50;
            qint64 total = 0;
            for (int i = 0; i < kBuilds; ++i) {
                server.store().put(PlayerRecord{QStringLiteral("7000000000"), QStringLiteral("Nuovo"),
                                                QStringLiteral("93.1.1.1"), quint16(3000 + i), QStringLiteral("00000"),
                                                QStringLiteral("93.1.1.1"), 0});
                t.start();
                server.service().players_reply(0);
                total += t.nsecsElapsed();
            }
            server.store().remove(QStringLiteral("7000000000"));
            std::printf("%d giocatori: ricostruzione della lista %.2f ms\n", players, total / 1e6 / kBuilds);
        }
        Load load(server.port());
        load.run();
        load.report(qPrintable(QStringLiteral("%1 giocatori:").arg(players)));
    }
    return 0;
}
