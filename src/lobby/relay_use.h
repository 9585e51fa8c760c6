#pragma once
#include "net/reach_wire.h"
#include "net/relay_client.h"

#include <QObject>
#include <QString>
#include <memory>

namespace qz {

class SelfAddress;
class SettingsStore;
class SocketArray;
struct PlayerIdentity;

// The setting that names the player's relay, "host:port" of its control
// port; empty: the relay of the directory in use, if it offers one.
inline const QString kRelaySetting = QStringLiteral("Relay");

// The relay as the last resort: once the directory finds the player
// unreachable and no router holds a mapping, a relay lends an address and
// two ports, which `self` then announces everywhere.
class RelayUse : public QObject {
    Q_OBJECT
public:
    RelayUse(SelfAddress &self, SocketArray &ws, SocketArray &game, const PlayerIdentity &me,
             const SettingsStore &settings, QObject *parent = nullptr);
    ~RelayUse() override; // the ports go back to the relay

    // The player named a relay: reachability is asked also where the
    // router is left alone.
    bool named() const;
    // The reachability question after each list; its answer decides.
    ReachCheck &reach() { return m_reach; }
    const RelayClient *client() const { return m_client.get(); }

signals:
    // The relay lent no ports; `text` tells the player why.
    void refused(const QString &text);

private:
    void on_reach(const ReachAnswer &answer);
    void start(const QString &host, int port);
    void find();

    SelfAddress &m_self;
    SocketArray &m_ws;
    SocketArray &m_game;
    const PlayerIdentity &m_me;
    const SettingsStore &m_settings;
    ReachCheck m_reach;
    RelayFinder m_finder;
    std::unique_ptr<RelayClient> m_client;
};

} // namespace qz
