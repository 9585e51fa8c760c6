// The peer service's message reader, in process: the bytes of one
// connection fed in pieces as they might arrive, and also the way the
// listeners of the program and the robot feed it (everything at once, once
// the socket holds a whole message).
//
// Input: byte 0 is not read (the layout keeps it), byte 1 how many pieces
// the rest is sent in and bytes 2.. their cut points; the rest is the
// connection's bytes (Windows-1252), of which no more than two messages'
// worth are sent: the reader stops at the first 150.
//
// Checked: the reader wants more exactly while fewer than 150 characters
// came; however the bytes were cut the result is the same; every field is
// what a plain split of the first 150 characters gives, and nothing past
// them is read; a message is refused only for a kind no copy sends; a
// message read, written again by the senders' own builders, reads back the
// same.
#include "fuzz_support.h"

#include "net/framing.h"
#include "net/peer_messages.h"
#include "net/peer_reader.h"

using namespace qz;

namespace {

// The field after `n` CRs of `text` up to the next CR, or "" when that CR
// is missing: how every field of the peer messages reads.
QString nth_field(const QStringList &parts, int n)
{
    return n + 1 < parts.size() ? parts[n] : QString();
}

// What is left of `text` after its first `n` CRs (as many as there are).
QString after_fields(const QString &text, int n)
{
    qsizetype at = 0;
    for (int i = 0; i < n; ++i) {
        const qsizetype cr = text.indexOf(QLatin1Char('\r'), at);
        if (cr < 0)
            break;
        at = cr + 1;
    }
    return text.mid(at);
}

void check_same(const PeerReader &a, const PeerReader &b)
{
    QZ_CHECK(a.status() == b.status());
    if (a.status() != PeerReader::Status::Message)
        return;
    const PeerMessage &x = a.message();
    const PeerMessage &y = b.message();
    QZ_CHECK(x.kind == y.kind && x.answer == y.answer);
    const Proposal &p = x.proposal;
    const Proposal &q = y.proposal;
    QZ_CHECK(p.game_code == q.game_code && p.name == q.name && p.address == q.address && p.port == q.port
             && p.game_port == q.game_port && p.intro == q.intro && p.profile == q.profile);
    QZ_CHECK(x.chat.name == y.chat.name && x.chat.address == y.chat.address && x.chat.port == y.chat.port
             && x.chat.text == y.chat.text);
}

// The message as a split of its 150 characters reads it.
void check_fields(const PeerReader &reader, const QString &message)
{
    const QStringList parts = message.split(QLatin1Char('\r'));
    const QString kind = nth_field(parts, 0).trimmed();
    const bool known = kind == QLatin1String("stato") || kind == QLatin1String("risposta")
                       || kind == QLatin1String("proposta") || kind == QLatin1String("messaggio");
    QZ_CHECK((reader.status() == PeerReader::Status::Message) == known);
    if (!known)
        return;
    const PeerMessage &m = reader.message();
    if (kind == QLatin1String("risposta")) {
        QZ_CHECK(m.kind == PeerMessage::Kind::Answer && m.answer == nth_field(parts, 1));
    } else if (kind == QLatin1String("proposta")) {
        QZ_CHECK(m.kind == PeerMessage::Kind::Proposal);
        const Proposal &p = m.proposal;
        const QString fields[] = {p.game_code, p.name, p.address, p.port, p.game_port, p.intro, p.profile};
        for (int i = 0; i < 7; ++i)
            QZ_CHECK(fields[i] == nth_field(parts, i + 1));
        // Written again by the proposing side's builder, it reads the same
        // when it still fits in a message.
        qsizetype length = 9;
        for (const QString &f : fields)
            length += f.size() + 1;
        if (length <= kPeerMessageSize) {
            PeerReader again;
            QZ_CHECK(again.feed(proposal_message(p)) == PeerReader::Status::Message);
            check_same(reader, again);
        }
    } else if (kind == QLatin1String("messaggio")) {
        QZ_CHECK(m.kind == PeerMessage::Kind::Chat);
        QZ_CHECK(m.chat.name == nth_field(parts, 1) && m.chat.address == nth_field(parts, 2)
                 && m.chat.port == nth_field(parts, 3));
        const QString rest = after_fields(message, 4);
        const qsizetype end = rest.indexOf(kChatEnd);
        QZ_CHECK(m.chat.text == (end < 0 ? QString() : rest.left(end)));
        if (!m.chat.name.contains(QLatin1Char('\r')) && !m.chat.address.contains(QLatin1Char('\r'))
            && !m.chat.port.contains(QLatin1Char('\r')) && !m.chat.text.contains(kChatEnd)
            && 10 + m.chat.name.size() + m.chat.address.size() + m.chat.port.size() + 3 + m.chat.text.size() + 3
                   <= kPeerMessageSize) {
            PeerReader again;
            QZ_CHECK(again.feed(chat_message(m.chat.name, m.chat.address, m.chat.port, m.chat.text))
                     == PeerReader::Status::Message);
            check_same(reader, again);
        }
    } else {
        QZ_CHECK(m.kind == PeerMessage::Kind::Probe);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int pieces = 1 + data[1] % 4;
    if (size < size_t(1 + pieces))
        return 0;
    const QString text = from_wire(QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1 + pieces),
                                                           std::min<qsizetype>(2 * kPeerMessageSize, size - 1 - pieces)));

    // Piece by piece, as the bytes come.
    PeerReader cut;
    qsizetype at = 0;
    for (int i = 0; i < pieces; ++i) {
        const qsizetype end = i + 1 == pieces ? text.size() : std::min(text.size(), at + qsizetype(data[2 + i]));
        const bool was_waiting = cut.status() == PeerReader::Status::NeedMore;
        const bool whole = cut.completes(end - at);
        const PeerReader::Status status = cut.feed(text.mid(at, end - at));
        if (was_waiting)
            QZ_CHECK(whole == (status != PeerReader::Status::NeedMore));
        QZ_CHECK((status == PeerReader::Status::NeedMore) == (end < kPeerMessageSize));
        at = end;
    }

    // As the listeners do: nothing until the socket holds a whole message.
    PeerReader listener;
    if (listener.completes(text.size()))
        listener.feed(text);
    else
        QZ_CHECK(text.size() < kPeerMessageSize);
    check_same(cut, listener);

    if (text.size() >= kPeerMessageSize) {
        check_fields(cut, text.left(kPeerMessageSize));
        // Bytes after the message change nothing.
        PeerReader alone;
        alone.feed(text.left(kPeerMessageSize));
        check_same(cut, alone);
    }
    return 0;
}
