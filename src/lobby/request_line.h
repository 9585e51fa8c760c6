#pragma once
#include "lobby/result_report.h"

#include <QString>

namespace qz {

class SelfAddress;
struct PlayerIdentity;

// The directory address actually used: "Server" and "Path" fall back to the
// build's defaults while they are empty, "Port" to 80. Every directory
// connection and request line goes through these.
QString effective_server_host(const PlayerIdentity &me);
QString effective_server_path(const PlayerIdentity &me);
// 0 when the port text is not a usable port, so that connecting fails at once.
int effective_server_port(const PlayerIdentity &me);

// The request line for `verb` ("connect", "still", "cancel", "banner"): the
// player's name, the announced address and peer port, the serial and the
// profile code, ended by CR LF.
QString presence_request_line(const PlayerIdentity &me, const SelfAddress &self, const QString &verb);

// The same fields for a match report.
ReportSender report_sender(const PlayerIdentity &me, const SelfAddress &self);

} // namespace qz
