#include "net/hand_journal.h"
#include "net/framing.h"
#include "net/game_envelope.h"
#include "net/resume_wire.h"

#include <QCryptographicHash>

namespace qz {

bool HandJournal::begin(const QString &seed)
{
    m_moves.clear();
    m_sent = 0;
    m_received = 0;
    m_open = is_seed_text(seed);
    m_seed = m_open ? seed : QString();
    return m_open;
}

bool HandJournal::record(Way way, const QString &message)
{
    if (!m_open || message.size() != kGameMessageSize || read_game_message(message).kind != GameMessage::Kind::Play)
        return false;
    int &n = way == Way::Sent ? m_sent : m_received;
    if (n >= kMaxMovesPerSide)
        return false;
    ++n;
    m_moves.push_back({way, message});
    return true;
}

std::optional<QString> HandJournal::hash(Way way, int first) const
{
    if (!m_open || first < 0 || first > count(way))
        return std::nullopt;
    QCryptographicHash sha(QCryptographicHash::Sha256);
    sha.addData(to_wire(m_seed + kCR));
    int taken = 0;
    for (const Move &m : m_moves) {
        if (taken == first)
            break;
        if (m.way != way)
            continue;
        sha.addData(to_wire(m.message));
        ++taken;
    }
    return QString::fromLatin1(sha.result().left(kHandHashDigits / 2).toHex());
}

QStringList HandJournal::sent_after(int first) const
{
    QStringList out;
    if (first < 0 || first > m_sent)
        return out;
    int seen = 0;
    for (const Move &m : m_moves) {
        if (m.way != Way::Sent)
            continue;
        if (seen++ >= first)
            out << m.message;
    }
    return out;
}

} // namespace qz
