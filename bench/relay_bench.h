#pragma once
// What the relay benches share: a relay on loopback whose byte budget and
// idle limit never hold a bench back.
#include "relay_server.h"

#include <QHostAddress>

namespace qz::bench {

inline qz::directory::RelayConfig loopback_relay(quint16 first_port, int port_count, int max_players)
{
    qz::directory::RelayConfig c;
    c.enabled = true;
    c.listen_address = QHostAddress::LocalHost;
    c.control_port = 0;
    c.public_address = QHostAddress(QStringLiteral("203.0.113.7"));
    c.first_port = first_port;
    c.port_count = port_count;
    c.max_players = max_players;
    c.bytes_per_second = 1'000'000'000;
    c.idle_ms = 3'600'000; // players opening thousands of connections say nothing meanwhile
    // Every bench player asks from 127.0.0.1 with no directory beside the relay.
    c.require_proof = false;
    c.max_allocations_per_address = max_players;
    c.max_connections_per_address = 1'000'000;
    c.allocations_per_minute = 1'000'000;
    return c;
}

} // namespace qz::bench
