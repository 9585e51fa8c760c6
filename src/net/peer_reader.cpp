#include "net/peer_reader.h"
#include "net/framing.h"

namespace qz {

PeerReader::Status PeerReader::feed(const QString &piece)
{
    if (m_status != Status::NeedMore)
        return m_status;
    // Never more than one message is held, however much a stranger sends.
    m_text += piece.left(kPeerMessageSize - m_text.size());
    if (m_text.size() >= kPeerMessageSize)
        read_whole();
    return m_status;
}

void PeerReader::read_whole()
{
    // No field may run on past the message into bytes that followed it.
    QString buffer = m_text;
    m_text.clear();
    const QString kind = take_field(kCR, buffer).trimmed();
    m_status = Status::Message;
    if (kind == QLatin1String("stato")) {
        m_message.kind = PeerMessage::Kind::Probe;
    } else if (kind == QLatin1String("risposta")) {
        m_message.kind = PeerMessage::Kind::Answer;
        m_message.answer = take_field(kCR, buffer);
    } else if (kind == QLatin1String("proposta")) {
        m_message.kind = PeerMessage::Kind::Proposal;
        m_message.proposal = take_proposal(buffer);
    } else if (kind == QLatin1String("messaggio")) {
        m_message.kind = PeerMessage::Kind::Chat;
        PeerMessage::Chat &c = m_message.chat;
        c.name = take_field(kCR, buffer);
        c.address = take_field(kCR, buffer);
        c.port = take_field(kCR, buffer);
        c.text = take_field(kChatEnd, buffer);
    } else {
        m_status = Status::Refused;
    }
}

} // namespace qz
