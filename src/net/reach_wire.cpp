/*
 * Builds and parses the directory's request lines and replies for the reach question and the relay
 * offer. Requests take the output of directory_request_line and add fields before its CR LF.
 * Replies share a 22-byte header, which the parsers check before reading the body.
 */
#include "net/reach_wire.h"
#include "net/relay_wire.h"

#include <QHostAddress>

namespace qz {

namespace {
// 9 + 7 + 6: "quarzetto", a 7-character kind such as "reached" or "inoltro", then the body length
// right-justified in six characters, which is why the length is read from offset 16.
constexpr int kHeader = 22;
} // namespace

QString reach_request_line(DirectoryRequest request, int game_port)
{
    request.verb = kReachVerb;
    QString line = directory_request_line(request);
    line.chop(2); // CR LF
    // The game port becomes one more '+' field; for port 5000 the line ends "+5000" and CR LF.
    return line + QLatin1Char('+') + QString::number(game_port) + QStringLiteral("\r\n");
}

QByteArray reach_reply(bool peer, bool game)
{
    // The length field is fixed at 2 because the body is exactly the two flag characters, 24 bytes
    // in all.
    return QByteArrayLiteral("quarzetto") + kReachKind + QByteArrayLiteral("     2") + (peer ? "1" : "0")
           + (game ? "1" : "0");
}

std::optional<ReachAnswer> parse_reach_reply(const QByteArray &bytes)
{
    // Fewer than 24 bytes means the reply is not yet whole; bytes past the 24th are ignored.
    if (bytes.size() < kHeader + 2 || !bytes.startsWith(QByteArrayLiteral("quarzetto") + kReachKind)
        || lenient_number(QString::fromLatin1(bytes.mid(16, 6))) != 2)
        return std::nullopt;
    const char p = bytes.at(kHeader), g = bytes.at(kHeader + 1);
    if ((p != '0' && p != '1') || (g != '0' && g != '1'))
        return std::nullopt;
    return ReachAnswer{true, p == '1', g == '1'};
}

QString relay_request_line(DirectoryRequest request, bool ticket)
{
    request.verb = kRelayVerb;
    const QString line = directory_request_line(request);
    return ticket ? with_ticket_ask(line) : line;
}

QString with_ticket_ask(QString line)
{
    if (line.endsWith(QStringLiteral("\r\n")))
        line.chop(2);
    line += QLatin1Char('+');
    line += kRelayTicketAsk;
    line += QStringLiteral("\r\n");
    return line;
}

QByteArray relay_offer_reply(const QString &address, int port, const QByteArray &ticket)
{
    QByteArray body = port > 0 ? address.toLatin1() + ':' + QByteArray::number(port) : QByteArrayLiteral("-");
    if (port > 0 && !ticket.isEmpty())
        body += ' ' + ticket;
    // With no offer the body is "-", so the length field reads 1 and the reply is 23 bytes in all.
    return QByteArrayLiteral("quarzetto") + kRelayKind + QByteArray::number(body.size()).rightJustified(6, ' ') + body;
}

std::optional<RelayOffer> parse_relay_offer(const QByteArray &bytes)
{
    if (bytes.size() < kHeader || bytes.size() > kRelayOfferMax
        || !bytes.startsWith(QByteArrayLiteral("quarzetto") + kRelayKind))
        return std::nullopt;
    const qint64 length = lenient_number(QString::fromLatin1(bytes.mid(16, 6)));
    // The size must match exactly, so a partial reply reads as nothing yet, and extra bytes make
    // it no offer.
    if (length < 1 || bytes.size() != kHeader + length)
        return std::nullopt;
    QByteArray body = bytes.mid(kHeader);
    if (body == "-")
        return RelayOffer{};
    QByteArray ticket;
    if (const qsizetype blank = body.indexOf(' '); blank >= 0) {
        ticket = body.mid(blank + 1);
        body.truncate(blank);
        if (!is_relay_ticket(ticket))
            return std::nullopt;
    }
    const qsizetype colon = body.indexOf(':');
    const QHostAddress address(QString::fromLatin1(body.left(colon)));
    bool ok = false;
    const uint port = body.mid(colon + 1).toUInt(&ok);
    // A colon index of -1 (no colon) or 0 (no address) is refused here, after the parse attempt.
    if (colon <= 0 || address.protocol() != QAbstractSocket::IPv4Protocol || !ok || port < 1 || port > 65535)
        return std::nullopt;
    return RelayOffer{address.toString(), int(port), ticket};
}

} // namespace qz
