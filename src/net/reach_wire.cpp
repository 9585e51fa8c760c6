#include "net/reach_wire.h"

namespace qz {

namespace {
constexpr int kHeader = 22;
} // namespace

QString reach_request_line(DirectoryRequest request, int game_port)
{
    request.verb = kReachVerb;
    QString line = directory_request_line(request);
    line.chop(2); // CR LF
    return line + QLatin1Char('+') + QString::number(game_port) + QStringLiteral("\r\n");
}

QByteArray reach_reply(bool peer, bool game)
{
    return QByteArrayLiteral("quarzetto") + kReachKind + QByteArrayLiteral("     2") + (peer ? "1" : "0")
           + (game ? "1" : "0");
}

std::optional<ReachAnswer> parse_reach_reply(const QByteArray &bytes)
{
    if (bytes.size() < kHeader + 2 || !bytes.startsWith(QByteArrayLiteral("quarzetto") + kReachKind)
        || lenient_number(QString::fromLatin1(bytes.mid(16, 6))) != 2)
        return std::nullopt;
    const char p = bytes.at(kHeader), g = bytes.at(kHeader + 1);
    if ((p != '0' && p != '1') || (g != '0' && g != '1'))
        return std::nullopt;
    return ReachAnswer{true, p == '1', g == '1'};
}

} // namespace qz
