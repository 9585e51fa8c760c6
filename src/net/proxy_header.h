#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QString>

namespace qz {

// The binary PROXY header (version 2) that opens a relayed data connection:
// it tells the player who really connected to its public port.
//
//   12 bytes  signature \r\n\r\n\0\r\nQUIT\n
//   1 byte    version (high nibble, 2) and command (low: 0 LOCAL, 1 PROXY)
//   1 byte    family (high: 1 IPv4, 2 IPv6) and protocol (low: 1 TCP)
//   2 bytes   length of the block that follows, big-endian
//   block     TCP4: source, destination address (4 bytes each), source,
//             destination port (2 each); TCP6 the same with 16-byte
//             addresses; then TLVs (type, 16-bit length, value), skipped.
inline constexpr qsizetype kProxyFixedSize = 16;
// Room for the largest address block of the format and a few TLVs; the
// relay itself sends none.
inline constexpr qsizetype kProxyMaxBlock = 216 + 128;

struct ProxyHeader {
    // Local: the sender speaks for itself (a health check); no addresses.
    enum class Command { Local, Proxy };
    enum class Family { Unspecified, Tcp4, Tcp6 };
    Command command = Command::Local;
    Family family = Family::Unspecified; // Proxy: Tcp4 or Tcp6
    QHostAddress source, destination;
    quint16 source_port = 0, destination_port = 0;

    bool operator==(const ProxyHeader &) const = default;
};

// A PROXY header for a connection from `source` to `destination`: TCP over
// IPv4 when both addresses are IPv4 (plain or mapped into IPv6), else IPv6.
ProxyHeader proxy_header_for(const QHostAddress &source, quint16 source_port, const QHostAddress &destination,
                             quint16 destination_port);
// The header's bytes; a Local header carries no block.
QByteArray proxy_header_bytes(const ProxyHeader &header);

enum class ProxyRefusal { None, Signature, Version, Command, Family, TooLong, ShortBlock, BadTlv };
// A short Italian reason, for the log.
QString proxy_refusal_text(ProxyRefusal why);

// Reads the header at the start of a connection, fed in any pieces. Each
// byte is judged as it arrives: a stranger's bytes are refused at the first
// that cannot be part of a header, and no more than the header is held.
class ProxyReader {
public:
    enum class Status { NeedMore, Header, Refused };

    // Takes from `piece` only bytes of the header; `used` (when given) is set
    // to how many, so the rest of the piece is the connection's payload.
    // Once the header is read or refused later pieces are not touched.
    Status feed(QByteArrayView piece, qsizetype *used = nullptr);
    Status status() const { return m_status; }
    // Valid once `feed` returned Header.
    const ProxyHeader &header() const { return m_header; }
    // Bytes the whole header took on the connection, once read.
    qsizetype size() const { return m_status == Status::Header ? m_bytes.size() : 0; }
    ProxyRefusal refusal() const { return m_refusal; }

private:
    bool check_fixed_byte(qsizetype at);
    void read_block();
    void refuse(ProxyRefusal why);

    QByteArray m_bytes;
    qsizetype m_block = -1; // the block's length, once known
    Status m_status = Status::NeedMore;
    ProxyRefusal m_refusal = ProxyRefusal::None;
    ProxyHeader m_header;
};

} // namespace qz
