#pragma once
#include "net/relay_client.h"
#include "platform/port_mapper.h"

#include <QObject>
#include <QPointer>
#include <memory>

namespace qz {

class SocketArray;

// Where others reach this program: the peer and game link listeners, the
// router's address and ports while it holds a mapping for them, or a
// relay's while it lends us some. Everything
// that writes "my address and ports" on the wire asks here.
class SelfAddress : public QObject {
    Q_OBJECT
public:
    SelfAddress(const SocketArray &ws, const SocketArray &game);
    ~SelfAddress(); // a mapping still held is removed, within the mapper's bound

    // Starts opening both listeners on the router; once, and only when both
    // listen. The answer comes later; until then what the listeners say holds.
    void map_on_router(const PortMapper::Options &options = {});
    const PortMapper *mapper() const { return m_mapper.get(); } // null: no router asked
    bool mapped() const { return m_mapper && m_mapper->mapping().holds(); }

    // While `relay` holds an allocation, its address and ports are ours;
    // they win over the router's. Not owned; null: no relay.
    void use_relay(const RelayClient *relay);
    const RelayClient *relay() const { return m_relay; }

    Announced announced() const;

signals:
    // The router answered or its mapping changed: announced() may differ.
    void changed();

private:
    const SocketArray &m_ws;
    const SocketArray &m_game;
    std::unique_ptr<PortMapper> m_mapper;
    QPointer<const RelayClient> m_relay; // gone with the relay client
};

} // namespace qz
