#pragma once
// What the directory benchmarks send and check, and the players they fill the list with.
#include "player_store.h"

#include <cstdint>
#include <cstdio>
#include <string>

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

} // namespace qz::bench
