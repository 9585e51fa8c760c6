/*
 * Tests the banner body codec. A body holds the link and tooltip, each ending in CR, then a
 * three-digit palette count and palette entries, then one key character per pixel. Pixel index i
 * maps to column i % 100 and row i / 100. Round-trip tests encode QImages and parse them back. The
 * encoder must remove line breaks, replace characters outside Latin-1, scale and compose the
 * image, and quantise many colours into at most 256 unique keys. A table of hand-made bodies pins
 * down the parser: which malformations fail, what a partial parse keeps, and that unknown keys
 * read as black.
 */
#include "lobby/banner_codec.h"
#include "net/framing.h"

#include <QSet>
#include <QtTest>

using namespace qz;

namespace {

// Fixed link and tooltip, followed by raw palette and pixel text, so that rows can craft malformed
// palettes directly.
QString body_with(const QString &palette_part, const QString &pixels)
{
    return QStringLiteral("www.esempio.it\rSuggerimento\r") + palette_part + pixels;
}

// Four solid quadrants in four distinct colours, so the encoder needs exactly four palette entries
// and can round-trip without loss.
QImage quadrants()
{
    QImage img(100, 100, QImage::Format_RGB32);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            img.setPixel(x, y, x < 50 ? (y < 50 ? qRgb(255, 0, 0) : qRgb(0, 128, 0))
                                      : (y < 50 ? qRgb(0, 0, 255) : qRgb(250, 240, 10)));
    return img;
}

} // namespace

class TestBannerCodec : public QObject {
    Q_OBJECT
private slots:
    void exact_round_trip()
    {
        const QImage img = quadrants();
        const QString body = encode_banner_body(QStringLiteral("www.quarzetto.it"), QStringLiteral("Gioca con noi"), img);
        BannerBody b;
        QVERIFY(parse_banner_body(body, b));
        QCOMPARE(b.link, QStringLiteral("www.quarzetto.it"));
        QCOMPARE(b.tooltip, QStringLiteral("Gioca con noi"));
        QCOMPARE(b.pixels.size(), kBannerPixels);
        for (int i = 0; i < kBannerPixels; ++i)
            QCOMPARE(banner_pixel(b, i), img.pixel(i % 100, i / 100));
        // Four colours: P is "003" and the colour digits are 0xBBGGRR.
        QCOMPARE(body.mid(body.indexOf(QLatin1String("noi\r")) + 4, 3), QStringLiteral("003"));
        QVERIFY(body.contains(QLatin1String("0000FF")));  // red
        // Survives the one-byte-per-character wire.
        QCOMPARE(from_wire(to_wire(body)), body);
    }

    void reply_header()
    {
        const QString body = encode_banner_body(QString(), QString(), quadrants());
        const QString reply = banner_reply(body);
        QCOMPARE(reply.left(6), QStringLiteral("banner"));
        // The reply is "banner", then a six-character length field, then the body; lenient_number
        // parses the padded field.
        QCOMPARE(lenient_number(reply.mid(6, 6)), qint64(body.size()));
        QCOMPARE(reply.mid(12), body);
        // A body one character over kBannerMaxBody produces no reply at all.
        QVERIFY(banner_reply(QString(kBannerMaxBody + 1, QLatin1Char('a'))).isEmpty());
    }

    void scales_composes_and_cleans_lines()
    {
        QImage small(20, 10, QImage::Format_ARGB32);
        small.fill(qRgba(0, 0, 0, 0));  // fully transparent: shows as white
        BannerBody b;
        QVERIFY(parse_banner_body(encode_banner_body(QStringLiteral("a\rb\nc"), QString(300, QChar(0x20AC)), small), b));
        // The CR and LF inside the link are dropped, not replaced.
        QCOMPARE(b.link, QStringLiteral("abc"));
        // The 300 euro signs lie outside Latin-1: each becomes '?', and the tooltip is cut to 255
        // characters.
        QCOMPARE(b.tooltip, QString(255, QLatin1Char('?')));
        // The 20x10 image was scaled to full banner size; sampling every 97th pixel covers it
        // without checking all of them.
        for (int i = 0; i < kBannerPixels; i += 97)
            QCOMPARE(banner_pixel(b, i), qRgb(255, 255, 255));

        // A null image still encodes, and every pixel reads back as black.
        QVERIFY(parse_banner_body(encode_banner_body(QString(), QString(), QImage()), b));
        QCOMPARE(banner_pixel(b, 5000), qRgb(0, 0, 0));
    }

    void many_colours_are_quantised()
    {
        QImage img(100, 100, QImage::Format_RGB32);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                img.setPixel(x, y, qRgb(x * 255 / 99, y * 255 / 99, (x * 7 + y * 13) % 256));
        const QString body = encode_banner_body(QString(), QString(), img);
        BannerBody b;
        QVERIFY(parse_banner_body(body, b));
        // With an empty link and tooltip, the body starts with two CRs. The count digits therefore
        // sit at offsets 2 to 4, and they store the number of entries minus one.
        const int entries = int(lenient_number(body.mid(2, 3))) + 1;
        // The gradient has far more colours than the palette holds, so the palette must be large
        // but never exceed 256 entries.
        QVERIFY(entries > 200 && entries <= 256);
        QSet<QChar> keys;
        for (int i = 0; i < entries; ++i) {
            // Palette entries start at offset 5 and are 7 characters each: one key plus six hex
            // digits.
            const QChar key = body.at(5 + i * 7);
            QVERIFY(key.unicode() > 0 && key.unicode() < 256);
            // The encoder avoids CR and LF as keys, even though the parser accepts CR as a key
            // (see the "CR as a palette key" row).
            QVERIFY(key != QLatin1Char('\r') && key != QLatin1Char('\n'));
            keys.insert(key);
        }
        QCOMPARE(keys.size(), entries);
        double error = 0;
        for (int i = 0; i < kBannerPixels; ++i) {
            const QRgb got = banner_pixel(b, i), want = img.pixel(i % 100, i / 100);
            error += std::abs(qRed(got) - qRed(want)) + std::abs(qGreen(got) - qGreen(want))
                     + std::abs(qBlue(got) - qBlue(want));
        }
        // The mean absolute error per channel must stay below 12; the message shows the actual
        // mean.
        QVERIFY2(error / (3.0 * kBannerPixels) < 12, qPrintable(QString::number(error / (3.0 * kBannerPixels))));
    }

    void decodes_like_the_client_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<int>("probe");      // pixel index to look at
        QTest::addColumn<uint>("colour");

        const QString all_a(kBannerPixels, QLatin1Char('A'));
        // One entry, key 'A' mapped to red; the probe is the last pixel.
        QTest::newRow("one entry, red") << body_with(QStringLiteral("000A0000FF"), all_a) << true << kBannerPixels << 9999
                                        << uint(qRgb(255, 0, 0));
        QTest::newRow("lower-case hex, blue") << body_with(QStringLiteral("000Aff0000"), all_a) << true << kBannerPixels
                                              << 0 << uint(qRgb(0, 0, 255));
        // Key 'B' has no palette entry, so its pixels read as black, and parsing still succeeds.
        QTest::newRow("key without entry is black") << body_with(QStringLiteral("000A00FF00"), QString(kBannerPixels, QLatin1Char('B')))
                                                    << true << kBannerPixels << 42 << uint(qRgb(0, 0, 0));
        // The palette is read by position, not by lines, so CR works both as a key and as pixel
        // data.
        QTest::newRow("CR as a palette key") << body_with(QStringLiteral("000\r00FF00"), QString(kBannerPixels, QLatin1Char('\r')))
                                             << true << kBannerPixels << 7 << uint(qRgb(0, 255, 0));
        // Too few pixels makes parsing fail, but the 150 pixels read are kept and decoded.
        QTest::newRow("missing pixels") << body_with(QStringLiteral("000A0000FF"), QString(150, QLatin1Char('A'))) << false
                                        << 150 << 149 << uint(qRgb(255, 0, 0));
        QTest::newRow("extra bytes ignored") << body_with(QStringLiteral("000A0000FF"), all_a + QStringLiteral("zzz")) << true
                                             << kBannerPixels << 0 << uint(qRgb(255, 0, 0));
        // A count of -1 means zero entries, so no entry is read and every 'A' pixel is black.
        QTest::newRow("negative count reads no entry") << body_with(QStringLiteral("-01"), all_a) << true << kBannerPixels << 0
                                                       << uint(qRgb(0, 0, 0));
        QTest::newRow("empty") << QString() << false << 0 << 0 << uint(qRgb(0, 0, 0));
        QTest::newRow("no line ends, too short") << QStringLiteral("00") << false << 0 << 0 << uint(qRgb(0, 0, 0));
        // A single bad hex digit fails the whole parse and leaves no pixels.
        QTest::newRow("non-hex digit") << body_with(QStringLiteral("000A00G0FF"), all_a) << false << 0 << 0
                                       << uint(qRgb(0, 0, 0));
        // Count 001 means two entries; the second entry is truncated.
        QTest::newRow("palette cut short") << body_with(QStringLiteral("001A0000FFB00"), QString()) << false << 0 << 0
                                           << uint(qRgb(0, 0, 0));
        // 999 means 1000 entries, so the parser reads the pixel string as palette text and fails
        // on the non-hex 'Z'.
        QTest::newRow("999 entries, pixels are no hex") << body_with(QStringLiteral("999A0000FF"), QString(kBannerPixels, QLatin1Char('Z')))
                                                        << false << 0 << 0 << uint(qRgb(0, 0, 0));
        // Only 500 of the 1000 entries are present before the body ends.
        QTest::newRow("999 entries, body ends") << body_with(QStringLiteral("999") + QStringLiteral("A0000FF").repeated(500), QString())
                                                << false << 0 << 0 << uint(qRgb(0, 0, 0));
        // A key outside Latin-1 is stored nowhere, so its pixels read as black, yet parsing
        // succeeds.
        QTest::newRow("key beyond Latin-1") << body_with(QStringLiteral("000") + QChar(0x20AC) + QStringLiteral("0000FF"),
                                                         QString(kBannerPixels, QChar(0x20AC)))
                                            << true << kBannerPixels << 3 << uint(qRgb(0, 0, 0));
    }
    void decodes_like_the_client()
    {
        QFETCH(QString, body);
        QFETCH(bool, ok);
        QFETCH(int, pixels);
        QFETCH(int, probe);
        QFETCH(uint, colour);
        BannerBody b;
        QCOMPARE(parse_banner_body(body, b), ok);
        // The complete flag must agree with the return value in every row, including partial
        // parses.
        QCOMPARE(b.complete, ok);
        QCOMPARE(b.pixels.size(), pixels);
        // An out-of-range or unknown pixel must read as black.
        QCOMPARE(banner_pixel(b, probe), QRgb(colour));
    }

    // A second parse into the same BannerBody must clear everything from the first one, not merge
    // with it.
    void parse_resets_previous_result()
    {
        BannerBody b;
        QVERIFY(parse_banner_body(body_with(QStringLiteral("000A0000FF"), QString(kBannerPixels, QLatin1Char('A'))), b));
        QVERIFY(!parse_banner_body(QStringLiteral("x\ry\r"), b));
        QCOMPARE(b.link, QStringLiteral("x"));
        QVERIFY(b.pixels.isEmpty());
        // The 'A' entry from the first parse is gone; a missing entry reads as black.
        QCOMPARE(b.palette[u'A'], qRgb(0, 0, 0));
    }
};

QTEST_GUILESS_MAIN(TestBannerCodec)
#include "tst_banner_codec.moc"
