// The web page and its JSON side by side with the binary list reply, all
// from our server under the same load (16 loopback clients): requests per
// second, the 99th percentile and the ratio to the binary reply, for 1 000
// and 10 000 players online, each family's ranking holding as many players.
//
//   bench_directory_web [seconds per run, default 2] [rounds, default 2]
#include "directory_server.h"
#include "directory_load.h"
#include "load_generator.h"

#include <QCoreApplication>
#include <cstdio>

using namespace qz::directory;
using namespace qz::bench;

namespace {

// Accepts a reply only if it opens with the 200 status line, has the blank line that ends the
// headers, and its Content-Length equals the bytes after that blank line. For example, if the
// blank line starts at offset 196 in a 1200-byte reply, the header must read 1000. stoul stops
// reading at the \r after the digits.
bool valid_http(const std::string &reply)
{
    const size_t end = reply.find("\r\n\r\n");
    const size_t length = reply.find("Content-Length: ");
    return reply.compare(0, 15, "HTTP/1.1 200 OK") == 0 && end != std::string::npos && length != std::string::npos
           && std::stoul(reply.substr(length + 16)) == reply.size() - end - 4;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const RunLength length = run_length(argc, argv);
    const int seconds = length.seconds, rounds = length.rounds;
    const auto run = length.run();

    std::printf("%d clients, %d x %d s per kind, loopback, log quiet\n\n", kClients, rounds, seconds);
    std::printf("| players | kind | reply bytes | req/s | p99 ms | ratio to binary |\n");
    std::printf("|---|---|---|---|---|---|\n");
    // Each player count gets a fresh server, so the players and rankings stored for 1 000 are not
    // carried into the run with 10 000.
    for (const int players : {1000, 10'000}) {
        DirectoryServer server(load_config());
        QString error;
        if (!server.listen(&error)) {
            std::fprintf(stderr, "listen: %s\n", qPrintable(error));
            return 1;
        }
        for (int i = 0; i < players - kLoadPlayers; ++i)
            server.store().put(filler(i));
        for (int k = 0; k < kLoadPlayers; ++k)
            server.store().put(PlayerRecord{QStringLiteral("8%1").arg(k, 9, 10, QLatin1Char('0')),
                                            QStringLiteral("Carico%1").arg(k), QStringLiteral("127.0.0.1"),
                                            quint16(2000 + k), QStringLiteral("10203"), QStringLiteral("127.0.0.1"), 0});
        // Every player gets one entry in each family, so every ranking holds as many entries as
        // there are players online. Serials start with 9 so they never match a load player's. The
        // rating is 1000 plus (i * 7919) % 1000; i = 3 gives 23757 % 1000 = 757, so 1757. Games
        // run from 1 to 30.
        for (int i = 0; i < players; ++i)
            for (int f = 0; f < kFamilies; ++f) {
                RatingEntry e;
                e.serial = QStringLiteral("9%1").arg(i, 9, 10, QLatin1Char('0'));
                e.family = Family(f);
                e.name = QStringLiteral("Giocatore%1").arg(i);
                e.rating = {1000.0 + (i * 7919 % 1000), 80, 0.06};
                e.games = 1 + i % 30;
                e.opponents = QStringLiteral("7000000001@a 7000000002@b 7000000003@c");
                server.service().ratings().load(e);
            }

        struct Kind {
            const char *name;
            std::string request;
            LoadGenerator::Valid valid;
        };
        // An empty request marks the binary kind, which uses request_line below; the web kinds
        // send the same fixed request every time.
        const Kind kinds[] = {
            {"binary list", {}, valid_players_reply},
            {"page GET /", "GET / HTTP/1.1\r\nHost: lista\r\nAccept: text/html\r\n\r\n", valid_http},
            {"JSON /api/", "GET /api/ HTTP/1.1\r\nHost: lista\r\nAccept: application/json\r\n\r\n", valid_http},
        };
        // Set by the binary kind, which is listed first; until then the ratio column prints 0.
        double binary = 0;
        for (const Kind &k : kinds) {
            const std::string fixed = k.request;
            const LoadGenerator::RequestFor request = fixed.empty()
                                                          ? LoadGenerator::RequestFor([](uint64_t n) { return request_line(n, false); })
                                                          : LoadGenerator::RequestFor([fixed](uint64_t) { return fixed; });
            LoadResult result;
            for (int r = 0; r < rounds; ++r)
                result.add(load_against(server, request, k.valid, run));
            // The web size comes from asking the service with the request line alone, the text
            // before the first '\r', such as "GET / HTTP/1.1".
            qint64 bytes = 0;
            if (fixed.empty())
                bytes = server.service().players_reply().size();
            else
                bytes = server.service().web_answer(QByteArray::fromStdString(fixed.substr(0, fixed.find('\r'))))->size();
            if (fixed.empty())
                binary = result.per_second();
            std::printf("| %d | %s | %lld | %.0f | %.2f | %.2f |\n", players, k.name, static_cast<long long>(bytes),
                        result.per_second(), result.percentile_ms(0.99), binary > 0 ? result.per_second() / binary : 0.0);
            if (result.errors)
                std::printf("  errors: %llu\n", static_cast<unsigned long long>(result.errors));
            std::fflush(stdout);
        }
    }
    return 0;
}
