/*
 * Resolves the directory host, path and port from the player's settings, falling back to build
 * defaults. It also fills the request line and the report sender from the identity and the address
 * announced at call time. A line built before a relay or mapping arrives therefore carries the
 * older address.
 */
#include "lobby/request_line.h"
#include "lobby/player_identity.h"
#include "net/framing.h"
#include "net/self_address.h"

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
    // Example: "8080" gives 8080, while "70000" and "-1" give 0.
    return port > 0 && port <= 65535 ? int(port) : 0;
}

QString presence_request_line(const PlayerIdentity &me, const SelfAddress &self, const QString &verb)
{
    DirectoryRequest r;
    r.path = effective_server_path(me);
    r.verb = verb;
    r.name = me.player_name;
    const Announced at = self.announced();
    r.address = at.ip;
    r.port = QString::number(at.peer_port);
    r.serial = me.serial;
    r.profile = me.profile_code;
    return directory_request_line(r);
}

ReportSender report_sender(const PlayerIdentity &me, const SelfAddress &self)
{
    ReportSender s;
    s.host = effective_server_host(me);
    // A 0 from an unusable port setting passes through the cast as 0.
    s.port = quint16(effective_server_port(me));
    s.path = effective_server_path(me);
    s.name = me.player_name;
    // As registered: the router's address and port while it holds our ports.
    const Announced at = self.announced();
    s.address = at.ip;
    s.peer_port = QString::number(at.peer_port);
    s.serial = me.serial;
    s.profile = me.profile_code;
    return s;
}

} // namespace qz
