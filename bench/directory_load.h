#pragma once
// What the directory benchmarks send and check, and the players they fill the list with.
#include "directory_server.h"
#include "load_generator.h"
#include "player_store.h"

#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace qz::bench {

inline constexpr int kClients = 16;
inline constexpr int kLoadPlayers = 64;  // registered players the load refreshes

inline std::string request_line(uint64_t n, bool churn)
{
    const uint64_t k = n % kLoadPlayers;
    // With churn the port moves on every request, so every request changes the list.
    const unsigned port = churn ? unsigned(1024 + n % 60000) : unsigned(2000 + k);
    char line[160];
    std::snprintf(line, sizeof line, "GET /accedi.cgi?connect+Carico%llu+127.0.0.1+%u+8%09llu+10203\r\n",
                  static_cast<unsigned long long>(k), port, static_cast<unsigned long long>(k));
    return line;
}

inline bool valid_players_reply(const std::string &reply)
{
    return reply.size() >= 22 && reply.compare(0, 16, "quarzettoplayers") == 0
           && std::stoul(reply.substr(16, 6)) == reply.size() - 22;
}

inline directory::PlayerRecord filler(int i, qint64 seen = 0)
{
    return directory::PlayerRecord{
        QStringLiteral("9%1").arg(i, 9, 10, QLatin1Char('0')), QStringLiteral("Giocatore%1").arg(i % 10),
        QStringLiteral("93.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256), quint16(1024 + i % 60000),
        QStringLiteral("21508"), QStringLiteral("93.0.%1.1").arg(i % 256), seen};
}

// Seconds per measured run (1 to 10) and rounds (1 to 5), from the command line.
struct RunLength {
    int seconds = 2;
    int rounds = 2;
    std::chrono::milliseconds run() const { return std::chrono::milliseconds(seconds * 1000); }
};
inline RunLength run_length(int argc, char *argv[])
{
    RunLength r;
    if (argc > 1)
        r.seconds = std::max(1, std::min(10, std::atoi(argv[1])));
    if (argc > 2)
        r.rounds = std::max(1, std::min(5, std::atoi(argv[2])));
    return r;
}

// The server under load: loopback, a port of the system's choosing, the
// longest list allowed.
inline directory::DirectoryConfig load_config(directory::LogLevel log = directory::LogLevel::Quiet)
{
    directory::DirectoryConfig config;
    config.listen_address = QHostAddress::LocalHost;
    config.listen_port = 0;
    config.contact = QStringLiteral("posta@esempio.it");
    config.website = QStringLiteral("www.esempio.it");
    config.log_level = log;
    config.list_limit = directory::kMaxListLimit;
    return config;
}

// Load from another thread against `server`, which runs on this thread's
// event loop meanwhile.
inline LoadResult load_against(directory::DirectoryServer &server, LoadGenerator::RequestFor request,
                               LoadGenerator::Valid valid, std::chrono::milliseconds run)
{
    LoadResult result;
    QEventLoop loop;
    std::thread worker([&] {
        LoadGenerator generator(server.port(), kClients, std::move(request), std::move(valid));
        result = generator.run(std::chrono::milliseconds(300), run);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return result;
}

// Players fetching the list, with or without churn.
inline LoadResult load_players(directory::DirectoryServer &server, bool churn, std::chrono::milliseconds run)
{
    return load_against(server, [churn](uint64_t n) { return request_line(n, churn); }, valid_players_reply, run);
}

} // namespace qz::bench
