// The directory server side by side with a minimal epoll server sending the
// same reply bytes from a prebuilt buffer, under the same load: 16 clients on
// loopback, every request a "connect" of a registered player. Prints requests
// per second, the 99th percentile and the ratio for 100, 1 000 and 10 000
// players, and for 1 000 and 10 000 players when every request changes the
// list.
//
//   bench_directory [seconds per run, default 2] [rounds, default 2] [normal]
// With "normal" our server writes its usual line per request to standard
// error (send that to /dev/null); otherwise it runs quiet.
#include "directory_server.h"
#include "epoll_reference.h"
#include "directory_load.h"
#include "load_generator.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>

using namespace qz::directory;
using namespace qz::bench;
using namespace std::chrono_literals;

namespace {

PlayerRecord load_player(int k)
{
    return PlayerRecord{QStringLiteral("8%1").arg(k, 9, 10, QLatin1Char('0')), QStringLiteral("Carico%1").arg(k),
                        QStringLiteral("127.0.0.1"), quint16(2000 + k), QStringLiteral("10203"),
                        QStringLiteral("127.0.0.1"), 0};
}

LoadResult load_reference(const QByteArray &reply, bool churn, std::chrono::milliseconds run)
{
    EpollReference reference(reply.toStdString());
    const unsigned short port = reference.start();
    if (port == 0) {
        std::fprintf(stderr, "reference: listen failed\n");
        return {};
    }
    LoadGenerator generator(port, kClients, [churn](uint64_t n) { return request_line(n, churn); },
                            valid_players_reply);
    return generator.run(300ms, run);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const RunLength length = run_length(argc, argv);
    const int seconds = length.seconds, rounds = length.rounds;
    const auto run = length.run();
    const bool logging = argc > 3 && std::strcmp(argv[3], "normal") == 0;

    struct Case {
        int players;
        bool churn;
    };
    std::printf("%d clients, %d x %d s per server and case, loopback, our log %s\n\n", kClients, rounds, seconds,
                logging ? "normal" : "quiet");
    std::printf("| players | churn | reply bytes | ours req/s | ours p99 ms | reference req/s | reference p99 ms | ratio |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const Case c : {Case{100, false}, Case{1000, false}, Case{10'000, false}, Case{1000, true},
                         Case{10'000, true}}) {
        DirectoryServer server(load_config(logging ? LogLevel::Normal : LogLevel::Quiet));
        QString error;
        if (!server.listen(&error)) {
            std::fprintf(stderr, "listen: %s\n", qPrintable(error));
            return 1;
        }
        for (int i = 0; i < c.players - kLoadPlayers; ++i)
            server.store().put(filler(i));
        for (int k = 0; k < kLoadPlayers; ++k)
            server.store().put(load_player(k));
        const QByteArray reply = server.service().players_reply();

        // Alternate the two so that a busy moment of the machine hits both alike.
        LoadResult ours, theirs;
        for (int r = 0; r < rounds; ++r) {
            ours.add(load_players(server, c.churn, run));
            theirs.add(load_reference(reply, c.churn, run));
        }
        std::printf("| %d | %s | %lld | %.0f | %.2f | %.0f | %.2f | %.2f |\n", c.players, c.churn ? "yes" : "no",
                    static_cast<long long>(reply.size()), ours.per_second(), ours.percentile_ms(0.99),
                    theirs.per_second(), theirs.percentile_ms(0.99),
                    theirs.per_second() > 0 ? ours.per_second() / theirs.per_second() : 0.0);
        if (ours.errors || theirs.errors)
            std::printf("  errors: ours %llu, reference %llu\n", static_cast<unsigned long long>(ours.errors),
                        static_cast<unsigned long long>(theirs.errors));
        std::fflush(stdout);
    }
    return 0;
}
