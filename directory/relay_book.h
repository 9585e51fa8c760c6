#pragma once
#include "net/relay_wire.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <deque>
#include <functional>
#include <map>
#include <optional>

namespace qz::directory {

// The relay's bookkeeping, without sockets: which player holds which public
// ports, the connections that arrived on them (waiting for the player's
// data connection, or joined to it) and the limits on both. The relay's
// event loop tells it what happened and closes what it says.
class RelayBook {
public:
    using Clock = std::function<qint64()>; // milliseconds, never going back

    struct Limits {
        int max_players = 50;
        quint16 first_port = 40000;   // the pool: port_count ports from here
        int port_count = 100;
        int max_connections = 64;     // per player, waiting and joined
        qint64 grace_ms = 60'000;     // ports kept for a player whose control connection dropped
        qint64 open_ms = 10'000;      // for the player's data connection to arrive
        qint64 first_byte_ms = 30'000; // for a connection's first byte from outside
        qint64 idle_ms = 600'000;     // a joined connection with no byte either way
        qint64 bytes_per_second = 256 * 1024; // per player, both ways
        int max_per_address = 8;      // players holding ports, by the address they asked from
        int allocations_per_minute = 30; // asks per address, with a burst as large
    };

    struct Allocation {
        quint32 player = 0; // the book's handle
        QByteArray serial;
        QByteArray secret;
        quint16 ws_port = 0, game_port = 0;
        QString address; // where it asked from
        bool proven = false; // the directory knows it: ports kept through the grace
    };
    // Who asks: from where, and what the relay made of its proof.
    struct Claim {
        QString address;
        bool proven = false;
        bool allowed = false;   // may have fresh ports (proven, or proof not required)
        RelayRefusal why_not = RelayRefusal::Unproven; // when not allowed
    };
    struct Allocated {
        std::optional<RelayRefusal> refusal; // or:
        Allocation allocation;
        bool taken_back = false; // the player's earlier allocation, ports and all
        // An unproven holder of the serial a proven player asked for, whose
        // ports went: its control connection, connections and listeners are to go.
        quint32 displaced = 0;
        QList<quint32> closed;
    };
    struct Inbound {
        quint32 id = 0;  // 0: refused, close the connection
        quint32 player = 0;
        RelayPort port = RelayPort::Ws;
        QByteArray token; // for the player's "apri" line
    };
    struct Joined {
        quint32 player = 0;
        RelayPort port = RelayPort::Ws;
    };
    // What to close: players whose grace ran out (their ports are back in
    // the pool) and connections past one of their bounds.
    struct Expired {
        QList<quint32> players;
        QList<quint32> connections;
    };

    RelayBook(Limits limits, Clock clock);

    // One "alloca" from `address`: false when that address asked too often
    // lately (it is not charged then).
    bool charge(const QString &address);
    // A player asks for ports; `previous_secret` (may be empty) takes back
    // an allocation it held under the same serial, e.g. after its control
    // connection dropped (a connection still holding it is then to be
    // closed), whatever the claim. A secret that matches nothing needs a
    // claim that allows fresh ports; one serial holds one allocation, one
    // address at most max_per_address.
    Allocated allocate(const QByteArray &serial, const QByteArray &previous_secret, const Claim &claim);
    // The player's control connection dropped: its ports are kept for the
    // grace period, connections arriving meanwhile are refused.
    void control_lost(quint32 player);
    // The player gave its ports back; returns its connections, to close.
    QList<quint32> release(quint32 player);

    std::optional<Joined> find_port(quint16 port) const;
    std::optional<Allocation> allocation(quint32 player) const;
    int players() const { return int(players_.size()); }
    int free_ports() const { return int(free_.size()); }
    int players_from(const QString &address) const { return per_address_.value(address); }

    // A connection arrived on a public port: its id and a one-time token for
    // the player, or a refusal (unknown port, player away, player full).
    Inbound inbound(quint16 port);
    // A data connection named (id, token): the waiting connection it joins.
    // Anything else (a guessed token, a used one, an unknown id) finds
    // nothing and changes nothing.
    std::optional<Joined> match_data(quint32 id, const QByteArray &token);
    // Bytes moved on a connection; `from_outside` for the peer's side.
    void traffic(quint32 id, bool from_outside);
    // How many of `wanted` bytes the connection's player may move now; those
    // granted are spent.
    qint64 take_bytes(quint32 id, qint64 wanted);
    // Either side closed.
    void closed(quint32 id);
    int connections(quint32 player) const;

    Expired expire();

private:
    struct Player {
        Allocation allocation;
        std::optional<qint64> lost_at;
        int connections = 0;
        double budget = 0;   // bytes that may move now
        qint64 budget_at = 0;
    };
    struct Connection {
        quint32 player = 0;
        RelayPort port = RelayPort::Ws;
        QByteArray token; // empty once joined
        qint64 since = 0;
        qint64 last = 0;
        bool heard = false; // a byte came from outside
    };

    void drop_player(std::map<quint32, Player>::iterator it, QList<quint32> *closed);
    struct Bucket {
        double tokens = 0;
        qint64 at = 0;
    };

    const Limits limits_;
    const Clock clock_;
    std::map<quint32, Player> players_;
    std::map<quint16, quint32> owners_;
    std::deque<quint16> free_; // a port given back goes last, so it is lent again late
    std::map<quint32, Connection> connections_;
    QHash<QString, int> per_address_;
    std::map<QString, Bucket> buckets_; // addresses that asked lately; full ones go
    quint32 next_player_ = 1;
    quint32 next_id_ = 1;
};

// Equal, in time that depends only on the sizes.
bool same_secret(QByteArrayView a, QByteArrayView b);

} // namespace qz::directory
