/*
 * Answers which address and ports this program announces: a relay's allocation while the relay
 * holds one, else the router mapping while it holds, else the listeners' own. Router and relay
 * changes are both forwarded as changed(), so readers ask announced() again.
 */
#include "net/self_address.h"

#include "net/relay_client.h"
#include "platform/socket_array.h"

namespace qz {

SelfAddress::SelfAddress(const SocketArray &ws, const SocketArray &game) : m_ws(ws), m_game(game) {}

SelfAddress::~SelfAddress() = default;

void SelfAddress::map_on_router(const PortMapper::Options &options)
{
    // The mapper is made once; later calls do nothing.
    if (m_mapper)
        return;
    const int peer = m_ws.local_port(0);
    const int game = m_game.local_port(0);
    // Both listeners must be bound to a port before the router is asked.
    if (peer <= 0 || game <= 0)
        return;
    m_mapper = std::make_unique<PortMapper>(options);
    connect(m_mapper.get(), &PortMapper::changed, this, &SelfAddress::changed);
    m_mapper->start(quint16(peer), quint16(game));
}

void SelfAddress::use_relay(const RelayClient *relay)
{
    // Drops the signals of the relay used before, so it no longer triggers changed().
    if (m_relay)
        disconnect(m_relay.get(), nullptr, this, nullptr);
    m_relay = relay;
    if (m_relay)
        connect(m_relay.get(), &RelayClient::changed, this, &SelfAddress::changed);
    emit changed();
}

Announced SelfAddress::announced() const
{
    // A relay without an allocation counts as no relay.
    if (m_relay && m_relay->allocation()) {
        const RelayClient::Allocation &a = *m_relay->allocation();
        return {a.address, a.ws_port, a.game_port};
    }
    return qz::announced(m_mapper.get(), m_ws.local_ip(0), m_ws.local_port(0), m_game.local_port(0));
}

} // namespace qz
