/*
 * Builds the peer service's fixed-size messages and reads a proposal's fields back. Each message
 * is a kind word followed by CR-ended fields, padded to kPeerMessageSize by build_message. The
 * chat message instead ends its text with kChatEnd before padding. take_proposal reads the fields
 * in the same order proposal_message writes them.
 */
#include "net/peer_messages.h"
#include "net/framing.h"

#include <QStringList>

namespace qz {

bool is_game_code(const QString &field)
{
    // For example, "3" passes, but "7", "03" or "" fail.
    return field.size() == 1 && field.at(0) >= QLatin1Char('0') && field.at(0) <= QLatin1Char('6');
}

QString proposal_message(const Proposal &p)
{
    return build_message(kPeerMessageSize, QStringLiteral("proposta"),
                         {p.game_code, p.name, p.address, p.port, p.game_port, p.intro, p.profile});
}

Proposal take_proposal(QString &buffer)
{
    Proposal p;
    p.game_code = take_field(kCR, buffer);
    p.name = take_field(kCR, buffer);
    p.address = take_field(kCR, buffer);
    p.port = take_field(kCR, buffer);
    p.game_port = take_field(kCR, buffer);
    p.intro = take_field(kCR, buffer);
    p.profile = take_field(kCR, buffer);
    return p;
}

QString answer_message(const QString &word)
{
    return build_message(kPeerMessageSize, QStringLiteral("risposta"), {word});
}

QString probe_message()
{
    return build_message(kPeerMessageSize, QStringLiteral("stato"), {});
}

QString chat_message(const QString &name, const QString &address, const QString &port, const QString &text)
{
    return pad_field(kPeerMessageSize,
                     QStringLiteral("messaggio") + kCR + name + kCR + address + kCR + port + kCR + text + kChatEnd);
}

} // namespace qz
