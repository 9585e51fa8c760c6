// The relay's readers of outside input, in process: the PROXY header at the
// start of a data connection, and the control lines of both directions.
// Input: byte 0 the size of the pieces the bytes are cut into (1..256),
// the rest the bytes of a connection, given to each reader in turn.
//
// Checked, for the PROXY header: the outcome and the bytes taken do not
// depend on the cut; a refusal comes at the first byte that cannot belong
// to a header (one byte less still waits); no more than the bound is held;
// a header read, written again, reads the same, and when it carried no
// TLVs it is written byte for byte as it came.
// For the control lines: the messages do not depend on the cut; each came
// from one line within the bound; each, written again, reads the same; the
// line cutter's lines hold no line end. A ticket read is of the ticket's
// form and came in its line; the relay finds it forged unless it is the
// one made with the key for that serial and address.
// For the directory's relay offer (the whole input): one read, written
// again, reads the same, and carries a ticket only of the ticket's form.
#include "fuzz_support.h"

#include "net/proxy_header.h"
#include "net/reach_wire.h"
#include "net/relay_wire.h"
#include "relay_ticket.h"

#include <QList>

using namespace qz;

namespace {

struct ProxyOutcome {
    ProxyReader::Status status;
    qsizetype used;
    ProxyHeader header;
    ProxyRefusal why;
};

ProxyOutcome read_proxy(QByteArrayView bytes, qsizetype piece)
{
    ProxyReader reader;
    qsizetype used = 0;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        qsizetype taken = -1;
        const QByteArrayView p = bytes.sliced(at, std::min(piece, bytes.size() - at));
        const bool decided = reader.status() != ProxyReader::Status::NeedMore;
        reader.feed(p, &taken);
        QZ_CHECK(taken >= 0 && taken <= p.size());
        // Once decided, nothing more is taken; while undecided, everything.
        QZ_CHECK(!decided || taken == 0);
        QZ_CHECK(reader.status() != ProxyReader::Status::NeedMore || taken == p.size());
        used += taken;
    }
    QZ_CHECK(used <= kProxyFixedSize + kProxyMaxBlock);
    return {reader.status(), used, reader.header(), reader.refusal()};
}

void check_proxy(QByteArrayView bytes, qsizetype piece)
{
    const ProxyOutcome whole = read_proxy(bytes, std::max<qsizetype>(bytes.size(), 1));
    const ProxyOutcome cut = read_proxy(bytes, piece);
    QZ_CHECK(whole.status == cut.status && whole.used == cut.used && whole.why == cut.why);
    switch (whole.status) {
    case ProxyReader::Status::NeedMore:
        QZ_CHECK(whole.used == bytes.size());
        break;
    case ProxyReader::Status::Refused: {
        QZ_CHECK(whole.used >= 1 && whole.why != ProxyRefusal::None);
        QZ_CHECK(read_proxy(bytes.first(whole.used - 1), piece).status == ProxyReader::Status::NeedMore);
        break;
    }
    case ProxyReader::Status::Header: {
        QZ_CHECK(whole.header == cut.header);
        const QByteArray again = proxy_header_bytes(whole.header);
        ProxyReader reread;
        qsizetype used = 0;
        QZ_CHECK(reread.feed(again, &used) == ProxyReader::Status::Header);
        QZ_CHECK(used == again.size() && reread.header() == whole.header);
        const bool local = whole.header.command == ProxyHeader::Command::Local;
        QZ_CHECK(local == (whole.header.family == ProxyHeader::Family::Unspecified));
        // A Local header is written without its block; an address block
        // without TLVs comes back as it was.
        if (local)
            QZ_CHECK(again.size() == kProxyFixedSize);
        else if (whole.used == again.size())
            QZ_CHECK(bytes.first(whole.used) == again);
        QZ_CHECK(read_proxy(bytes.first(whole.used - 1), piece).status == ProxyReader::Status::NeedMore);
        break;
    }
    }
}

void check_ticket(const PlayerLine &m, QByteArrayView bytes)
{
    if (m.ticket.isEmpty())
        return;
    QZ_CHECK(m.kind == PlayerLine::Kind::Allocate && is_relay_ticket(m.ticket) && bytes.contains(m.ticket));
    const QByteArray key = "chiave del fuzz, abbastanza lunga";
    const QHostAddress from(QStringLiteral("198.51.100.20"));
    const qint64 expiry = QByteArrayView(m.ticket).first(10).toLongLong();
    const QByteArray made = directory::relay_ticket(key, m.serial, from, expiry);
    const auto check = directory::check_relay_ticket(key, m.ticket, m.serial, from, expiry);
    QZ_CHECK((check == directory::TicketCheck::Good) == (made == m.ticket));
    QZ_CHECK(check != directory::TicketCheck::Expired);
    QZ_CHECK(directory::check_relay_ticket(key, made, m.serial, from, expiry) == directory::TicketCheck::Good);
    QZ_CHECK(directory::check_relay_ticket(key, made, m.serial, from, expiry + 1) == directory::TicketCheck::Expired);
}

// The messages of one direction, and whether the reader refused.
template <typename Reader, typename Message>
QList<Message> read_lines(QByteArrayView bytes, qsizetype piece, bool *refused)
{
    Reader reader;
    QList<Message> out;
    *refused = false;
    for (qsizetype at = 0; at < bytes.size() && !*refused; at += piece) {
        QByteArrayView p = bytes.sliced(at, std::min(piece, bytes.size() - at));
        while (!p.isEmpty()) {
            const qsizetype before = p.size();
            const auto status = reader.feed(p);
            QZ_CHECK(p.size() <= before);
            if (status == Reader::Status::Refused) {
                *refused = true;
                QZ_CHECK(reader.feed(p) == Reader::Status::Refused);
                break;
            }
            if (status == Reader::Status::Message)
                out.append(reader.message());
            else
                QZ_CHECK(p.isEmpty());
        }
    }
    return out;
}

template <typename Reader, typename Message, typename Write, typename Parse>
void check_lines(QByteArrayView bytes, qsizetype piece, Write write, Parse parse)
{
    bool refused_whole = false, refused_cut = false;
    const QList<Message> whole = read_lines<Reader, Message>(bytes, std::max<qsizetype>(bytes.size(), 1), &refused_whole);
    const QList<Message> cut = read_lines<Reader, Message>(bytes, piece, &refused_cut);
    QZ_CHECK(whole == cut && refused_whole == refused_cut);
    for (const Message &m : whole) {
        if constexpr (std::is_same_v<Message, PlayerLine>)
            check_ticket(m, bytes);
        const QByteArray line = write(m);
        QZ_CHECK(line.endsWith('\n') && line.size() <= kRelayMaxLine);
        const std::optional<Message> again = parse(QByteArrayView(line).chopped(1));
        QZ_CHECK(again.has_value() && *again == m);
    }
}

void check_offer(QByteArrayView bytes)
{
    const std::optional<RelayOffer> offer = parse_relay_offer(bytes.toByteArray());
    if (!offer)
        return;
    QZ_CHECK(offer->ticket.isEmpty() || (offer->offered() && is_relay_ticket(offer->ticket)));
    const std::optional<RelayOffer> again = parse_relay_offer(relay_offer_reply(offer->address, offer->port, offer->ticket));
    QZ_CHECK(again && again->address == offer->address && again->port == offer->port && again->ticket == offer->ticket);
}

// Every line the cutter gives is a stretch of the input before a line end.
void check_cutter(QByteArrayView bytes)
{
    RelayLineCutter cutter;
    QByteArrayView rest = bytes;
    while (!rest.isEmpty()) {
        const qsizetype before = rest.size();
        const auto status = cutter.take(rest);
        if (status != RelayLineCutter::Status::Line)
            break;
        const qsizetype took = before - rest.size();
        const QByteArrayView taken = bytes.sliced(bytes.size() - before, took);
        QZ_CHECK(taken.endsWith('\n') && took <= kRelayMaxLine);
        QZ_CHECK(!cutter.line().contains('\n'));
        QZ_CHECK(taken.startsWith(cutter.line()));
        QZ_CHECK(took - cutter.line().size() == (taken.endsWith("\r\n") ? 2 : 1));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype piece = qsizetype(data[0]) + 1;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    check_proxy(bytes, piece);
    check_lines<PlayerLineReader, PlayerLine>(bytes, piece, player_line_bytes, parse_player_line);
    check_lines<RelayLineReader, RelayLine>(bytes, piece, relay_line_bytes, parse_relay_line);
    check_cutter(bytes);
    check_offer(bytes);
    return 0;
}
