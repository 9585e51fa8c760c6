#pragma once
#include "net/framing.h"
#include "net/peer_messages.h"

#include <QString>

namespace qz {

// One message of the peer service as the listener reads it: the first 150
// characters of a connection, whatever came with them.
struct PeerMessage {
    enum class Kind { Probe, Answer, Proposal, Chat };
    Kind kind = Kind::Probe;
    QString answer;    // Answer: "rifiuto", "occupato" or whatever was sent
    Proposal proposal; // Proposal: absent fields read as empty
    struct Chat {
        QString name;
        QString address; // as the sender claims it
        QString port;
        QString text;    // up to the chat end; empty when it is missing
    } chat;
};

// Reads the one message of a peer connection, fed in any pieces. No socket:
// what it is given is text as it came off the wire (one character a byte).
class PeerReader {
public:
    enum class Status { NeedMore, Message, Refused };

    // True when `more` characters after those fed would make the message whole.
    bool completes(qint64 more) const { return m_text.size() + more >= kPeerMessageSize; }

    // Takes the next piece. Once the message is read (or refused: a kind no
    // copy sends) later pieces change nothing; they are not part of it.
    Status feed(const QString &piece);
    Status status() const { return m_status; }
    // Valid once `feed` returned Message.
    const PeerMessage &message() const { return m_message; }

private:
    void read_whole();

    QString m_text;
    Status m_status = Status::NeedMore;
    PeerMessage m_message;
};

} // namespace qz
