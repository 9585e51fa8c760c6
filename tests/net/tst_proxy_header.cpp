/*
 * Tests ProxyReader and the header writers for PROXY protocol version 2, which a relay puts in
 * front of a connection to name its two real ends. Inputs are built by hand from the 12-byte
 * signature, the version/command byte, the family byte, a big-endian 16-bit length and the address
 * block with optional TLVs. Each input is fed whole, split at every byte and fed byte by byte. The
 * status, refusal reason, bytes taken and header read are checked each time. Further tests check
 * that a decided reader takes nothing more, and that proxy_header_bytes output reads back to the
 * same header.
 */
#include "net/proxy_header.h"

#include <QtTest>

using namespace qz;
using Status = ProxyReader::Status;

// Registered so these types can fill QTest data columns and be fetched with QFETCH.
Q_DECLARE_METATYPE(qz::ProxyHeader)
Q_DECLARE_METATYPE(qz::ProxyRefusal)
Q_DECLARE_METATYPE(qz::ProxyReader::Status)
Q_DECLARE_METATYPE(qz::ProxyHeader::Family)

namespace {

// The size 12 is given explicitly because the signature contains a zero byte, which would
// otherwise end the string.
const QByteArray kSignature("\r\n\r\n\0\r\nQUIT\n", 12);

QByteArray be16(int v)
{
    // High byte first: be16(12) gives 0x00 0x0C, and be16(65535) gives 0xFF 0xFF.
    return QByteArray(1, char(v >> 8)) + char(v & 0xFF);
}

// A header made by hand: version/command, family, the block; the length
// field says `length` (the block's own when -1).
QByteArray raw(uchar version_command, uchar family, const QByteArray &block, int length = -1)
{
    // The fixed part is 12 + 1 + 1 + 2 = 16 bytes. A 12-byte IPv4 block makes 28 bytes and a
    // 36-byte IPv6 block makes 52. Passing length lets a row state a length the block does not
    // match.
    return kSignature + char(version_command) + char(family) + be16(length < 0 ? int(block.size()) : length) + block;
}

QByteArray tlv(uchar type, const QByteArray &value, int length = -1)
{
    // A TLV is one type byte, a two-byte length and the value, so tlv(0x04, "abc") is 6 bytes.
    return char(type) + be16(length < 0 ? int(value.size()) : length) + value;
}

// 1.2.3.4:5000 -> 10.0.0.1:4000
const QByteArray kBlock4 = QByteArray::fromHex("01020304" "0a000001" "1388" "0fa0");
// 2001:db8::1:7000 -> 2001:db8::2:4001
const QByteArray kBlock6 = QByteArray::fromHex("20010db8000000000000000000000001"
                                               "20010db8000000000000000000000002"
                                               "1b58" "0fa1");

// Builds the header the reader should produce for a PROXY command; every field not set keeps its
// default.
ProxyHeader proxy(ProxyHeader::Family f, const char *src, quint16 sp, const char *dst, quint16 dp)
{
    ProxyHeader h;
    h.command = ProxyHeader::Command::Proxy;
    h.family = f;
    h.source = QHostAddress(QString::fromLatin1(src));
    h.destination = QHostAddress(QString::fromLatin1(dst));
    h.source_port = sp;
    h.destination_port = dp;
    return h;
}

const ProxyHeader kHeader4 = proxy(ProxyHeader::Family::Tcp4, "1.2.3.4", 5000, "10.0.0.1", 4000);
const ProxyHeader kHeader6 = proxy(ProxyHeader::Family::Tcp6, "2001:db8::1", 7000, "2001:db8::2", 4001);

} // namespace

class TestProxyHeader : public QObject {
    Q_OBJECT
private slots:
    // Each input fed whole: what it reads as, and how many of its bytes the
    // header took (the rest is the connection's payload, left unread).
    void reads_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Status>("status");
        QTest::addColumn<ProxyRefusal>("why");
        QTest::addColumn<int>("used");
        QTest::addColumn<ProxyHeader>("header");
        // A default header is expected wherever nothing was read, and for LOCAL headers, which
        // keep no addresses.
        const ProxyHeader none;
        const auto R = ProxyRefusal::None;

        // 0x21 is version 2 with command PROXY. Family 0x11 is IPv4 over stream, and 0x21 is IPv6
        // over stream.
        QTest::newRow("tcp4") << raw(0x21, 0x11, kBlock4) << Status::Header << R << 28 << kHeader4;
        QTest::newRow("tcp6") << raw(0x21, 0x21, kBlock6) << Status::Header << R << 52 << kHeader6;
        QTest::newRow("tcp4, payload behind") << raw(0x21, 0x11, kBlock4) + "ciao\r\n" << Status::Header << R << 28
                                              << kHeader4;
        // Only the first header is taken; the second stays behind as payload.
        QTest::newRow("payload that looks like a header")
            << raw(0x21, 0x11, kBlock4) + raw(0x21, 0x21, kBlock6) << Status::Header << R << 28 << kHeader4;
        QTest::newRow("local, empty") << raw(0x20, 0x00, {}) + "x" << Status::Header << R << 16 << none;
        // A LOCAL header takes its whole 216-byte block after the 16 fixed bytes, without reading
        // the family or the contents.
        QTest::newRow("local, block skipped unread")
            << raw(0x20, 0x31, QByteArray(216, '\xff')) << Status::Header << R << 232 << none;
        // TLVs after the addresses are passed over: 28 + 6 + 3 = 37 bytes are taken.
        QTest::newRow("tlvs skipped") << raw(0x21, 0x11, kBlock4 + tlv(0x04, "abc") + tlv(0x05, {})) + "z"
                                      << Status::Header << R << 28 + 6 + 3 << kHeader4;
        // kBlock4 (12) + a TLV header (3) + kProxyMaxBlock - 15 makes a block of exactly
        // kProxyMaxBlock, the largest one accepted.
        QTest::newRow("longest block") << raw(0x21, 0x11, kBlock4 + tlv(0x04, QByteArray(kProxyMaxBlock - 15, '\0')))
                                       << Status::Header << R << int(kProxyFixedSize + kProxyMaxBlock) << kHeader4;
        // Bytes are counted as taken as they arrive: 27 are counted though the header is still
        // incomplete.
        QTest::newRow("one byte short") << raw(0x21, 0x11, kBlock4).chopped(1) << Status::NeedMore << R << 27 << none;
        QTest::newRow("nothing yet") << QByteArray() << Status::NeedMore << R << 0 << none;

        // Refused at the first byte that cannot belong to a header.
        QTest::newRow("text header of version 1") << QByteArray("PROXY TCP4 1.2.3.4 10.0.0.1 5000 4000\r\n")
                                                  << Status::Refused << ProxyRefusal::Signature << 1 << none;
        // The taken count includes the byte that is refused. Index 8 is the 9th byte, so 9 are
        // taken.
        QTest::newRow("signature wrong at its 9th byte") << raw(0x21, 0x11, kBlock4).replace(8, 1, "q")
                                                         << Status::Refused << ProxyRefusal::Signature << 9 << none;
        // The signature's last byte must be '\n'; a '\r' there is refused after 12 bytes.
        QTest::newRow("signature wrong at its last byte") << raw(0x21, 0x11, kBlock4).replace(11, 1, "\r")
                                                          << Status::Refused << ProxyRefusal::Signature << 12 << none;
        QTest::newRow("a game message") << QByteArray("gioco\rcala\r5\r") << Status::Refused
                                        << ProxyRefusal::Signature << 1 << none;
        // The version is the high nibble of byte 13. 0x11 carries version 1 and 0x31 version 3.
        QTest::newRow("version 1 binary") << raw(0x11, 0x11, kBlock4) << Status::Refused << ProxyRefusal::Version
                                          << 13 << none;
        QTest::newRow("version 3") << raw(0x31, 0x11, kBlock4) << Status::Refused << ProxyRefusal::Version << 13
                                   << none;
        // Command 2 in the low nibble is neither LOCAL nor PROXY.
        QTest::newRow("command 2") << raw(0x22, 0x11, kBlock4) << Status::Refused << ProxyRefusal::Command << 13
                                   << none;
        // Families are judged at byte 14. UDP, Unix, unspecified and unknown-protocol families are
        // all refused under PROXY.
        QTest::newRow("udp4") << raw(0x21, 0x12, kBlock4) << Status::Refused << ProxyRefusal::Family << 14 << none;
        QTest::newRow("udp6") << raw(0x21, 0x22, kBlock6) << Status::Refused << ProxyRefusal::Family << 14 << none;
        QTest::newRow("unix stream") << raw(0x21, 0x31, QByteArray(216, 'a')) << Status::Refused
                                     << ProxyRefusal::Family << 14 << none;
        QTest::newRow("unspecified for proxy") << raw(0x21, 0x00, {}) << Status::Refused << ProxyRefusal::Family << 14
                                               << none;
        QTest::newRow("ipv4 over an unknown protocol") << raw(0x21, 0x13, kBlock4) << Status::Refused
                                                       << ProxyRefusal::Family << 14 << none;
        // The length is judged once both its bytes are in, at 16, before any block byte. The bound
        // holds even for LOCAL.
        QTest::newRow("length past the bound") << raw(0x21, 0x11, kBlock4, int(kProxyMaxBlock) + 1) << Status::Refused
                                               << ProxyRefusal::TooLong << 16 << none;
        QTest::newRow("length 65535, local") << raw(0x20, 0x00, {}, 65535) << Status::Refused
                                             << ProxyRefusal::TooLong << 16 << none;
        // A length of 11 cannot hold the 12 bytes of IPv4 addresses, so the header is refused at
        // 16 from the length alone. A length of 12 fails the same way against IPv6's 36 bytes.
        QTest::newRow("tcp4 block short") << raw(0x21, 0x11, kBlock4.left(11)) << Status::Refused
                                          << ProxyRefusal::ShortBlock << 16 << none;
        QTest::newRow("tcp6 with a tcp4 block") << raw(0x21, 0x21, kBlock4) << Status::Refused
                                                << ProxyRefusal::ShortBlock << 16 << none;
        // TLV errors are found only after the whole block is taken. A TLV claiming 4 bytes where 3
        // remain makes 16 + 18 = 34 bytes taken.
        QTest::newRow("tlv longer than the block") << raw(0x21, 0x11, kBlock4 + tlv(0x04, "abc", 4)) << Status::Refused
                                                   << ProxyRefusal::BadTlv << 34 << none;
        // Two leftover bytes cannot hold a three-byte TLV header: 16 + 14 = 30 bytes are taken.
        QTest::newRow("tlv header cut") << raw(0x21, 0x11, kBlock4 + QByteArray("\x04\x00", 2)) << Status::Refused
                                        << ProxyRefusal::BadTlv << 30 << none;
        // A sound 4-byte TLV followed by a lone type byte gives 16 + 12 + 4 + 1 = 33 bytes taken.
        QTest::newRow("good tlv then a cut one") << raw(0x21, 0x11, kBlock4 + tlv(0x05, "x") + "\x04")
                                                 << Status::Refused << ProxyRefusal::BadTlv << 33 << none;
    }
    void reads()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Status, status);
        QFETCH(ProxyRefusal, why);
        QFETCH(int, used);
        QFETCH(ProxyHeader, header);
        ProxyReader reader;
        // Starting at -1 means a match with used shows that feed wrote the count.
        qsizetype taken = -1;
        QCOMPARE(reader.feed(bytes, &taken), status);
        QCOMPARE(int(taken), used);
        QCOMPARE(reader.refusal(), why);
        // Only ProxyRefusal::None has an empty text.
        QCOMPARE(proxy_refusal_text(why).isEmpty(), why == ProxyRefusal::None);
        if (status == Status::Header) {
            QCOMPARE(reader.header(), header);
            // For a header, size() reports the same count of bytes taken.
            QCOMPARE(int(reader.size()), used);
        }
    }

    // The same inputs cut at every byte, and fed one byte at a time: the
    // same outcome, and the pieces' bytes taken add up to the same count.
    void reads_in_pieces_data() { reads_data(); }
    void reads_in_pieces()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Status, status);
        QFETCH(ProxyRefusal, why);
        QFETCH(int, used);
        QFETCH(ProxyHeader, header);
        // cut runs from 0 to bytes.size() inclusive, so both an empty first piece and an empty
        // second piece are tried.
        for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
            ProxyReader reader;
            qsizetype first = 0, second = 0;
            // The first feed's status is not checked. When the outcome is decided within it, the
            // second feed must still report that outcome while taking 0 bytes.
            reader.feed(QByteArrayView(bytes).first(cut), &first);
            QCOMPARE(reader.feed(QByteArrayView(bytes).sliced(cut), &second), status);
            QCOMPARE(int(first + second), used);
            QCOMPARE(reader.refusal(), why);
            if (status == Status::Header)
                QCOMPARE(reader.header(), header);
        }
        ProxyReader bytewise;
        int total = 0;
        for (char c : bytes) {
            qsizetype one = 0;
            // Each byte is fed as a one-byte view. Once the reader has decided, each further feed
            // adds 0 to total.
            bytewise.feed(QByteArrayView(&c, 1), &one);
            total += int(one);
        }
        QCOMPARE(bytewise.status(), status);
        QCOMPARE(total, used);
    }

    void takes_nothing_once_decided()
    {
        ProxyReader reader;
        QCOMPARE(reader.feed(raw(0x21, 0x11, kBlock4)), Status::Header);
        qsizetype used = -1;
        // After a header is read, a second header is left untouched: 0 bytes are taken and the
        // first header stays.
        QCOMPARE(reader.feed(raw(0x21, 0x21, kBlock6), &used), Status::Header);
        QCOMPARE(used, 0);
        QCOMPARE(reader.header(), kHeader4);

        ProxyReader refused;
        // "P" alone is refused at its first byte, and nothing fed afterwards is taken.
        QCOMPARE(refused.feed("P"), Status::Refused);
        QCOMPARE(refused.feed(raw(0x21, 0x11, kBlock4), &used), Status::Refused);
        QCOMPARE(used, 0);
    }

    // What the relay writes for a connection's two ends reads back the same.
    void writes_what_it_reads_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<ProxyHeader::Family>("family");
        QTest::addColumn<int>("size");
        using F = ProxyHeader::Family;
        QTest::newRow("ipv4") << "1.2.3.4" << "10.0.0.1" << F::Tcp4 << 28;
        // An IPv4-mapped IPv6 source with an IPv4 destination still gives Tcp4 and 28 bytes.
        QTest::newRow("ipv4 mapped, from a dual-stack socket") << "::ffff:1.2.3.4" << "10.0.0.1" << F::Tcp4 << 28;
        QTest::newRow("ipv6") << "2001:db8::1" << "2001:db8::2" << F::Tcp6 << 52;
        // An IPv4 end paired with an IPv6 end gives Tcp6 and 52 bytes.
        QTest::newRow("ipv4 to ipv6") << "1.2.3.4" << "2001:db8::2" << F::Tcp6 << 52;
        QTest::newRow("top addresses") << "255.255.255.255" << "0.0.0.0" << F::Tcp4 << 28;
    }
    void writes_what_it_reads()
    {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(ProxyHeader::Family, family);
        QFETCH(int, size);
        const QHostAddress s(source), d(destination);
        // Ports 65535 and 1 test both ends of the 16-bit port field.
        const ProxyHeader h = proxy_header_for(s, 65535, d, 1);
        QCOMPARE(h.family, family);
        const QByteArray bytes = proxy_header_bytes(h);
        QCOMPARE(bytes.size(), size);
        ProxyReader reader;
        QCOMPARE(reader.feed(bytes), Status::Header);
        QCOMPARE(reader.header(), h);
        // TolerantConversion lets an IPv4 address equal its IPv4-mapped IPv6 form, because the
        // family written can differ from the input's.
        QVERIFY(reader.header().source.isEqual(s, QHostAddress::TolerantConversion));
        QVERIFY(reader.header().destination.isEqual(d, QHostAddress::TolerantConversion));
        QCOMPARE(reader.header().source_port, quint16(65535));
        QCOMPARE(reader.header().destination_port, quint16(1));
    }

    void writes_the_known_bytes()
    {
        QCOMPARE(proxy_header_bytes(kHeader4), raw(0x21, 0x11, kBlock4));
        QCOMPARE(proxy_header_bytes(kHeader6), raw(0x21, 0x21, kBlock6));
        // A default ProxyHeader is written as LOCAL with the unspecified family and an empty
        // block: 16 bytes.
        QCOMPARE(proxy_header_bytes(ProxyHeader{}), raw(0x20, 0x00, {}));
    }
};

QTEST_GUILESS_MAIN(TestProxyHeader)
#include "tst_proxy_header.moc"
