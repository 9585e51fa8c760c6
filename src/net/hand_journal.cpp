/*
 * Keeps the current and previous hand's moves per direction, and turns one direction's moves into
 * a hash or a resend list. begin rolls the journal over, record appends, and count, hash and
 * sent_after read either this hand alone or the last hand followed by this one.
 */
#include "net/hand_journal.h"
#include "net/framing.h"
#include "net/game_envelope.h"
#include "net/resume_wire.h"

#include <QCryptographicHash>

namespace qz {

bool HandJournal::begin(const QString &seed, int carried)
{
    // The old hand becomes the last hand even when the new seed is rejected.
    m_last = std::move(m_hand);
    m_hand = Hand{};
    ++m_hands;
    m_hand.open = is_seed_text(seed);
    if (!m_hand.open)
        return false;
    m_hand.seed = seed;
    // Moves received after the seed, still waiting while it was dealt.
    std::vector<Move> carried_moves;
    // Walks backwards, taking the last `carried` received moves and skipping sent ones. With last
    // moves S1 R1 R2 S2 R3 and carried 2, it takes R3, skips S2, then takes R2, giving R2 R3.
    for (auto it = m_last.moves.end(); carried > 0 && it != m_last.moves.begin();) {
        --it;
        if (it->way != Way::Received)
            continue;
        // Inserting at the front restores arrival order.
        carried_moves.insert(carried_moves.begin(), *it);
        it = m_last.moves.erase(it);
        --m_last.received;
        --carried;
    }
    for (Move &m : carried_moves) {
        ++m_hand.received;
        m_hand.moves.push_back(std::move(m));
    }
    return true;
}

bool HandJournal::record(Way way, const QString &message)
{
    // Only whole Play messages count; cap hits leave the count unchanged.
    if (!m_hand.open || message.size() != kGameMessageSize
        || read_game_message(message).kind != GameMessage::Kind::Play)
        return false;
    int &n = way == Way::Sent ? m_hand.sent : m_hand.received;
    if (n >= kMaxMovesPerSide)
        return false;
    ++n;
    m_hand.moves.push_back({way, message});
    return true;
}

int HandJournal::count(Way way, From from) const
{
    if (from == From::ThisHand)
        return m_hand.count(way);
    // Without an open last hand, LastHand counts nothing.
    return m_last.open ? m_last.count(way) + m_hand.count(way) : 0;
}

std::optional<QStringList> HandJournal::moves_of(Way way, From from) const
{
    const bool last = from == From::LastHand;
    if (!m_hand.open || (last && !m_last.open))
        return std::nullopt;
    QStringList out;
    if (last)
        for (const Move &m : m_last.moves)
            if (m.way == way)
                out << m.message;
    for (const Move &m : m_hand.moves)
        if (m.way == way)
            out << m.message;
    return out;
}

std::optional<QString> HandJournal::hash(Way way, int first, From from) const
{
    const std::optional<QStringList> moves = moves_of(way, from);
    if (!moves || first < 0 || first > moves->size())
        return std::nullopt;
    QCryptographicHash sha(QCryptographicHash::Sha256);
    // The LastHand hash is keyed by the last hand's seed even though the moves run into this hand.
    sha.addData(to_wire((from == From::LastHand ? m_last.seed : m_hand.seed) + kCR));
    for (int i = 0; i < first; ++i)
        sha.addData(to_wire(moves->at(i)));
    // The first half of kHandHashDigits bytes becomes kHandHashDigits hex digits.
    return QString::fromLatin1(sha.result().left(kHandHashDigits / 2).toHex());
}

QStringList HandJournal::sent_after(int first, From from) const
{
    const std::optional<QStringList> moves = moves_of(Way::Sent, from);
    if (!moves || first < 0 || first > moves->size())
        return {};
    return moves->mid(first);
}

} // namespace qz
