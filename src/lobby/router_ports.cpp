#include "lobby/router_ports.h"

#include "lobby/player_identity.h"
#include "lobby/request_line.h"
#include "net/reach_wire.h"
#include "net/self_address.h"
#include "platform/settings_store.h"

namespace qz {

bool router_mapping_wanted(const SettingsStore &settings)
{
    return settings.get(QStringLiteral("Router")).trimmed() != QLatin1String("no");
}

void start_router_ports(SelfAddress &self, const SettingsStore &settings)
{
    if (router_mapping_wanted(settings))
        self.map_on_router();
}

QString reach_line(const PlayerIdentity &me, const SelfAddress &self)
{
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

QString reach_status_text(bool known, bool peer, bool game, const PortMapper *mapper)
{
    if (!known)
        return QString();
    const bool mapped = mapper && mapper->mapping().holds();
    if (peer && game)
        return mapped ? QStringLiteral("Raggiungibile da Internet (porte aperte sul router).")
                      : QStringLiteral("Raggiungibile da Internet.");
    if (!mapped)
        return QStringLiteral("Non raggiungibile da Internet: nessun router ha aperto le porte.");
    return QStringLiteral("Non raggiungibile da Internet: il router ha aperto le porte, ma non rispondono.");
}

} // namespace qz
