/*
 * Reads the router setting and starts the router mapping when it allows. Also builds the
 * reachability request line from the player's identity and announced address, and words the status
 * line for each way of being reached.
 */
#include "lobby/router_ports.h"

#include "lobby/player_identity.h"
#include "lobby/request_line.h"
#include "net/reach_wire.h"
#include "net/self_address.h"
#include "platform/settings_store.h"

namespace qz {

bool router_mapping_wanted(const SettingsStore &settings)
{
    QString value = settings.get(QStringLiteral("Router")).trimmed();
    // One pair of surrounding quotes is stripped and the rest is trimmed and lowercased. So `
    // "Off" ` becomes "off" and turns mapping off, while an empty value still turns it on.
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        value = value.mid(1, value.size() - 2).trimmed();
    value = value.toLower();
    return value != QLatin1String("no") && value != QLatin1String("off") && value != QLatin1String("false")
           && value != QLatin1String("0");
}

void start_router_ports(SelfAddress &self, const SettingsStore &settings)
{
    if (router_mapping_wanted(settings))
        self.map_on_router();
}

QString reach_line(const PlayerIdentity &me, const SelfAddress &self)
{
    // The line is filled from the address and ports announced at the time of the call.
    const Announced at = self.announced();
    DirectoryRequest r;
    r.path = effective_server_path(me);
    r.name = me.player_name;
    r.address = at.ip;
    r.port = QString::number(at.peer_port);
    r.serial = me.serial;
    r.profile = me.profile_code;
    return reach_request_line(r, at.game_port);
}

QString reach_status_text(ReachWay way, const ReachAnswer &answer)
{
    // The relay is reached from the Internet by its nature; the directory
    // cannot check it for us.
    if (way == ReachWay::Relay)
        return QStringLiteral("Raggiungibile da Internet (porte prestate dal relay).");
    const bool mapped = way == ReachWay::Router;
    // Without an answer, only the way is reported. With one, the wording separates a router that
    // mapped ports which do not answer from a direct connection whose ports no router opened.
    if (!answer.known)
        return mapped ? QStringLiteral("Porte aperte sul router; raggiungibilità da Internet non verificata.")
                      : QStringLiteral("Collegamento diretto; raggiungibilità da Internet non verificata.");
    if (answer.reachable())
        return mapped ? QStringLiteral("Raggiungibile da Internet (porte aperte sul router).")
                      : QStringLiteral("Raggiungibile da Internet.");
    if (!mapped)
        return QStringLiteral("Non raggiungibile da Internet: nessun router ha aperto le porte.");
    return QStringLiteral("Non raggiungibile da Internet: il router ha aperto le porte, ma non rispondono.");
}

} // namespace qz
