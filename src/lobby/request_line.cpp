#include "lobby/request_line.h"
#include "lobby/player_identity.h"
#include "net/framing.h"
#include "platform/socket_array.h"

namespace qz {

QString effective_server_host(const PlayerIdentity &me)
{
    const QString host = me.server_host.trimmed();
    return host.isEmpty() ? QStringLiteral(QZ_DEFAULT_DIRECTORY_HOST) : host;
}

QString effective_server_path(const PlayerIdentity &me)
{
    // Written unchanged when given: it may be an absolute address.
    return me.server_path.trimmed().isEmpty() ? QStringLiteral(QZ_DEFAULT_DIRECTORY_PATH)
                                                   : me.server_path;
}

int effective_server_port(const PlayerIdentity &me)
{
    const QString text = me.server_port.trimmed();
    if (text.isEmpty())
        return 80;
    const qint64 port = lenient_number(text);
    return port > 0 && port <= 65535 ? int(port) : 0;
}

QString presence_request_line(const PlayerIdentity &me, const SocketArray &ws, const QString &verb)
{
    DirectoryRequest r;
    r.path = effective_server_path(me);
    r.verb = verb;
    r.name = me.player_name;
    r.address = ws.local_ip(0);
    r.port = QString::number(ws.local_port(0));
    r.serial = me.serial;
    r.profile = me.profile_code;
    return directory_request_line(r);
}

} // namespace qz
