#include "lobby/router_ports.h"

#include "app/program.h"
#include "lobby/request_line.h"
#include "net/reach_wire.h"

namespace qz {

bool router_mapping_wanted(const SettingsStore &settings)
{
    return settings.get(QStringLiteral("Router")).trimmed() != QLatin1String("no");
}

void start_router_ports(Program &program)
{
    if (program.port_mapper || !router_mapping_wanted(program.settings))
        return;
    const int peer = program.WS.local_port(0);
    const int game = program.TCPgame.local_port(0);
    if (peer <= 0 || game <= 0)
        return;
    program.port_mapper = std::make_unique<PortMapper>(PortMapper::Options{});
    program.port_mapper->start(quint16(peer), quint16(game));
}

Announced announced_self(const Program &program)
{
    return announced(program.port_mapper.get(), program.WS.local_ip(0), program.WS.local_port(0),
                     program.TCPgame.local_port(0));
}

QString reach_line(const Program &program)
{
    const Announced self = announced_self(program);
    DirectoryRequest r;
    r.path = effective_server_path(program);
    r.name = program.player_name;
    r.address = self.ip;
    r.port = QString::number(self.peer_port);
    r.serial = program.serial;
    r.profile = program.profile_code;
    return reach_request_line(r, self.game_port);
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
