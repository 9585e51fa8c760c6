/*
 * Builds and reads the version 2 binary PROXY header. proxy_header_for picks one family for the
 * pair of addresses, and proxy_header_bytes lays the header out big-endian. ProxyReader::feed
 * takes bytes one at a time until check_fixed_byte has judged the sixteen fixed bytes and learned
 * the block length. It then copies the block in bulk and hands it to read_block. Any refusal goes
 * through refuse and ends the reading for good, since feed and its loop only run while the status
 * is NeedMore.
 */
#include "net/proxy_header.h"

namespace qz {

namespace {

// The twelve bytes every header must open with; check_fixed_byte compares arriving bytes 0 to 11
// against this array one at a time.
constexpr char kSignature[12] = {'\r', '\n', '\r', '\n', '\0', '\r', '\n', 'Q', 'U', 'I', 'T', '\n'};
constexpr uchar kVersion = 0x20;
constexpr uchar kCommandLocal = 0x0, kCommandProxy = 0x1;
constexpr uchar kTcp4 = 0x11, kTcp6 = 0x21;
// Block sizes without TLVs: 4+4 address bytes plus 2+2 port bytes gives 12, and 16+16+2+2 gives
// 36.
constexpr qsizetype kTcp4Block = 12, kTcp6Block = 36;

// Appends v big-endian: 0x1F90 becomes the byte 0x1F, then the byte 0x90.
void put16(QByteArray &out, quint16 v)
{
    out.append(char(v >> 8));
    out.append(char(v & 0xFF));
}

quint16 get16(const QByteArray &in, qsizetype at)
{
    return quint16(uchar(in.at(at)) << 8 | uchar(in.at(at + 1)));
}

quint32 get32(const QByteArray &in, qsizetype at)
{
    // Joins two big-endian halves, so the bytes 0A 00 00 01 read as 0x0A000001; the caller must
    // hold four bytes from at.
    return quint32(get16(in, at)) << 16 | get16(in, at + 2);
}

} // namespace

ProxyHeader proxy_header_for(const QHostAddress &source, quint16 source_port, const QHostAddress &destination,
                             quint16 destination_port)
{
    ProxyHeader h;
    h.command = ProxyHeader::Command::Proxy;
    h.source_port = source_port;
    h.destination_port = destination_port;
    bool source_v4 = false, destination_v4 = false;
    const quint32 s4 = source.toIPv4Address(&source_v4);
    const quint32 d4 = destination.toIPv4Address(&destination_v4);
    // Both addresses must convert, because a header has one family for the pair. A single
    // IPv6-only address puts both in Tcp6, where toIPv6Address gives an IPv4 address its mapped
    // form.
    if (source_v4 && destination_v4) {
        h.family = ProxyHeader::Family::Tcp4;
        h.source = QHostAddress(s4);
        h.destination = QHostAddress(d4);
    } else {
        h.family = ProxyHeader::Family::Tcp6;
        h.source = QHostAddress(source.toIPv6Address());
        h.destination = QHostAddress(destination.toIPv6Address());
    }
    return h;
}

QByteArray proxy_header_bytes(const ProxyHeader &h)
{
    QByteArray out(kSignature, sizeof kSignature);
    // Unspecified is treated like Local, so no block is written for a family with no layout; the
    // result is the 16 fixed bytes with length 0.
    if (h.command == ProxyHeader::Command::Local || h.family == ProxyHeader::Family::Unspecified) {
        out.append(char(kVersion | kCommandLocal));
        out.append('\0');
        put16(out, 0);
        return out;
    }
    out.append(char(kVersion | kCommandProxy));
    if (h.family == ProxyHeader::Family::Tcp4) {
        out.append(char(kTcp4));
        put16(out, quint16(kTcp4Block));
        // Each IPv4 address goes out as two 16-bit halves, high first, then come the ports: 28
        // bytes in all with the fixed part.
        for (const QHostAddress *a : {&h.source, &h.destination}) {
            const quint32 v = a->toIPv4Address();
            put16(out, quint16(v >> 16));
            put16(out, quint16(v & 0xFFFF));
        }
    } else {
        out.append(char(kTcp6));
        put16(out, quint16(kTcp6Block));
        for (const QHostAddress *a : {&h.source, &h.destination}) {
            const Q_IPV6ADDR v = a->toIPv6Address();
            // The bytes of a Q_IPV6ADDR are already in network order, so they are copied as they
            // stand; the header is 52 bytes in all.
            out.append(reinterpret_cast<const char *>(v.c), 16);
        }
    }
    put16(out, h.source_port);
    put16(out, h.destination_port);
    return out;
}

QString proxy_refusal_text(ProxyRefusal why)
{
    switch (why) {
    case ProxyRefusal::None: return QString();
    case ProxyRefusal::Signature: return QStringLiteral("intestazione PROXY assente");
    case ProxyRefusal::Version: return QStringLiteral("versione PROXY non gestita");
    case ProxyRefusal::Command: return QStringLiteral("comando PROXY sconosciuto");
    case ProxyRefusal::Family: return QStringLiteral("famiglia di indirizzi non ammessa");
    case ProxyRefusal::TooLong: return QStringLiteral("intestazione PROXY troppo lunga");
    case ProxyRefusal::ShortBlock: return QStringLiteral("indirizzi incompleti");
    case ProxyRefusal::BadTlv: return QStringLiteral("campo aggiuntivo fuori misura");
    }
    // Reached only for a value outside the enum's cases.
    return QString();
}

void ProxyReader::refuse(ProxyRefusal why)
{
    m_status = Status::Refused;
    m_refusal = why;
}

// Judges the fixed byte just taken; false when it refused.
bool ProxyReader::check_fixed_byte(qsizetype at)
{
    // feed calls this once per byte, with at the index just appended, so bytes 12 to 15 can look
    // back at the bytes before them.
    const uchar b = uchar(m_bytes.at(at));
    if (at < qsizetype(sizeof kSignature)) {
        if (b != uchar(kSignature[at]))
            refuse(ProxyRefusal::Signature);
    } else if (at == 12) {
        if ((b & 0xF0) != kVersion)
            refuse(ProxyRefusal::Version);
        else if ((b & 0x0F) != kCommandLocal && (b & 0x0F) != kCommandProxy)
            refuse(ProxyRefusal::Command);
    } else if (at == 13) {
        // A Local header's family is the sender's business: not read.
        const bool proxy = (uchar(m_bytes.at(12)) & 0x0F) == kCommandProxy;
        if (proxy && b != kTcp4 && b != kTcp6)
            refuse(ProxyRefusal::Family);
    } else if (at == 15) {
        // At byte 15 both length bytes are in. For example, a Proxy TCP4 header claiming 8 is
        // refused as ShortBlock, and one claiming 400 as TooLong, since kProxyMaxBlock is 344.
        const qsizetype length = get16(m_bytes, 14);
        const bool proxy = (uchar(m_bytes.at(12)) & 0x0F) == kCommandProxy;
        // A Local header needs no block, so any length up to the limit is accepted.
        const qsizetype needed = !proxy ? 0 : uchar(m_bytes.at(13)) == kTcp4 ? kTcp4Block : kTcp6Block;
        if (length > kProxyMaxBlock)
            refuse(ProxyRefusal::TooLong);
        else if (length < needed)
            refuse(ProxyRefusal::ShortBlock);
        else
            m_block = length;
    }
    // Before byte 15 m_block stays -1, so feed keeps going one byte at a time.
    return m_status == Status::NeedMore;
}

ProxyReader::Status ProxyReader::feed(QByteArrayView piece, qsizetype *used)
{
    qsizetype taken = 0;
    while (m_status == Status::NeedMore && taken < piece.size()) {
        // Until the length is known, bytes go one at a time, so a stranger's data is refused at
        // its first wrong byte and nothing past it is taken.
        if (m_block < 0) {
            m_bytes.append(piece.at(taken++));
            check_fixed_byte(m_bytes.size() - 1);
            continue;
        }
        // Copies at most what the block still lacks: with m_block 12 and 16 bytes held, 12 more
        // are wanted even if the piece holds 100.
        const qsizetype want = std::min(kProxyFixedSize + m_block - m_bytes.size(), piece.size() - taken);
        m_bytes.append(piece.sliced(taken, want));
        taken += want;
        if (m_bytes.size() == kProxyFixedSize + m_block)
            read_block();
    }
    // A header with an empty block is whole once its length is read.
    if (m_status == Status::NeedMore && m_block == 0)
        read_block();
    if (used)
        *used = taken;
    return m_status;
}

void ProxyReader::read_block()
{
    ProxyHeader h;
    if ((uchar(m_bytes.at(12)) & 0x0F) == kCommandLocal) {
        m_header = h;
        m_status = Status::Header;
        return;
    }
    h.command = ProxyHeader::Command::Proxy;
    qsizetype at = kProxyFixedSize;
    if (uchar(m_bytes.at(13)) == kTcp4) {
        h.family = ProxyHeader::Family::Tcp4;
        h.source = QHostAddress(get32(m_bytes, at));
        h.destination = QHostAddress(get32(m_bytes, at + 4));
        at += 8;
    } else {
        h.family = ProxyHeader::Family::Tcp6;
        // QHostAddress reads 16 bytes from the pointer; check_fixed_byte already required the
        // block to hold at least 36 bytes.
        h.source = QHostAddress(reinterpret_cast<const quint8 *>(m_bytes.constData() + at));
        h.destination = QHostAddress(reinterpret_cast<const quint8 *>(m_bytes.constData() + at + 16));
        at += 32;
    }
    h.source_port = get16(m_bytes, at);
    h.destination_port = get16(m_bytes, at + 2);
    at += 4;
    // TLVs are skipped, but none may reach past the block.
    while (at < m_bytes.size()) {
        // Each TLV needs its 3-byte type and length, plus its value, within the bytes held. So 2
        // bytes left is refused, as is a length of 10 with only 5 value bytes after the 3.
        if (m_bytes.size() - at < 3 || m_bytes.size() - at - 3 < get16(m_bytes, at + 1)) {
            refuse(ProxyRefusal::BadTlv);
            return;
        }
        at += 3 + get16(m_bytes, at + 1);
    }
    m_header = h;
    m_status = Status::Header;
}

} // namespace qz
