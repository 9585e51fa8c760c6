#include "lobby/request_line.h"
#include "app/program.h"
#include "lobby/router_ports.h"
#include "net/framing.h"

namespace qz {

QString effective_server_host(const Program &program)
{
    const QString host = program.server_host.trimmed();
    return host.isEmpty() ? QStringLiteral(QZ_DEFAULT_DIRECTORY_HOST) : host;
}

QString effective_server_path(const Program &program)
{
    // Written unchanged when given: it may be an absolute address.
    return program.server_path.trimmed().isEmpty() ? QStringLiteral(QZ_DEFAULT_DIRECTORY_PATH)
                                                   : program.server_path;
}

int effective_server_port(const Program &program)
{
    const QString text = program.server_port.trimmed();
    if (text.isEmpty())
        return 80;
    const qint64 port = lenient_number(text);
    return port > 0 && port <= 65535 ? int(port) : 0;
}

QString presence_request_line(const Program &program, const QString &verb)
{
    DirectoryRequest r;
    r.path = effective_server_path(program);
    r.verb = verb;
    r.name = program.player_name;
    const Announced self = announced_self(program);
    r.address = self.ip;
    r.port = QString::number(self.peer_port);
    r.serial = program.serial;
    r.profile = program.profile_code;
    return directory_request_line(r);
}

ReportSender report_sender(const Program &program)
{
    ReportSender s;
    s.host = effective_server_host(program);
    s.port = quint16(effective_server_port(program));
    s.path = effective_server_path(program);
    s.name = program.player_name;
    // As registered: the router's address and port while it holds our ports.
    const Announced self = announced_self(program);
    s.address = self.ip;
    s.peer_port = QString::number(self.peer_port);
    s.serial = program.serial;
    s.profile = program.profile_code;
    return s;
}

} // namespace qz
