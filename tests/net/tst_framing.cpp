/*
 * Checks the text framing helpers used on the wire: fixed-width padding, and cutting fields off a
 * buffer at a separator. It also checks the layout of a 50-character game message, the directory
 * request line, lenient number parsing, and the one-byte-per-character encoding in both
 * directions. Most checks pair a data table with a slot run once per row.
 */
#include "net/framing.h"
#include <QtTest>

using namespace qz;

class TestFraming : public QObject {
    Q_OBJECT
private slots:
    void padField_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // pad_field fills with blanks on the right and cuts anything past the width; width 0 gives
        // an empty string.
        QTest::newRow("empty to 150 blanks") << 150 << "" << QString(150, ' ');
        QTest::newRow("cut to width") << 5 << "briscol" << "brisc";
        QTest::newRow("filled on the right") << 4 << "ab" << "ab  ";
        QTest::newRow("exact width") << 3 << "abc" << "abc";
        QTest::newRow("zero width") << 0 << "abc" << "";
    }
    void padField()
    {
        QFETCH(int, width);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(pad_field(width, text), expected);
    }

    void takeField_data()
    {
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("buffer");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("rest");
        QTest::newRow("semicolon") << ";" << "a;b;" << "a" << "b;";
        // With no separator, take_field returns an empty field and leaves the buffer as it was, so
        // an incomplete field waits for more input.
        QTest::newRow("missing separator keeps buffer") << ";" << "abc" << "" << "abc";
        QTest::newRow("leading CR") << "\r" << "\rabc\r" << "" << "abc\r";
        // A multi-character separator is removed whole, and the field ends just before it.
        QTest::newRow("chat end removes three chars") << "\r.\r" << "ciao\r\nsei li?\r.\rrest"
                                                       << "ciao\r\nsei li?" << "rest";
        QTest::newRow("case sensitive") << "X" << "axbXc" << "axb" << "c";
        QTest::newRow("empty buffer") << "\r" << "" << "" << "";
    }
    void takeField()
    {
        QFETCH(QString, separator);
        QFETCH(QString, buffer);
        QFETCH(QString, field);
        QFETCH(QString, rest);
        QCOMPARE(take_field(separator, buffer), field);
        QCOMPARE(buffer, rest);
    }

    void startMessageLayout()
    {
        const QString m = build_message(kGameMessageSize, "risposta", {"45296", "Giocatore1"});
        // The fields and their CRs fill 26 characters, so 24 blanks pad the message to the fixed
        // size of 50.
        QCOMPARE(m.size(), 50);
        QCOMPARE(m, QString("risposta\r45296\rGiocatore1\r") + QString(24, ' '));
        QString buf = m;
        // The first field is trimmed since a kind word may carry blanks.
        QCOMPARE(take_field(kCR, buf).trimmed(), QString("risposta"));
        QCOMPARE(take_field(kCR, buf), QString("45296"));
        QCOMPARE(take_field(kCR, buf), QString("Giocatore1"));
        QCOMPARE(take_field(kCR, buf), QString()); // the blank fill has no field end
    }

    void kindWordIsStripped()
    {
        // Blanks around the kind word survive padding and are removed by trimming.
        QString buf = pad_field(150, "  stato \r");
        QCOMPARE(take_field(kCR, buf).trimmed(), QString("stato"));
    }

    void requestLine()
    {
        DirectoryRequest r{"http://example.invalid/cgi/", "connect", "Anna", "127.0.0.1", "4242", "1234567891",
                           "21508"};
        // The request joins the path and the script name, then the verb and fields with '+', and
        // ends with CRLF.
        QCOMPARE(directory_request_line(r),
                 QString("GET http://example.invalid/cgi/accedi.cgi?connect+Anna+127.0.0.1+4242+1234567891+21508\r\n"));
        // A relative path is joined the same way.
        r.path = "/";
        r.verb = "still";
        QVERIFY(directory_request_line(r).startsWith("GET /accedi.cgi?still+Anna+"));
    }

    void lenientNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");
        QTest::newRow("plain") << "000123" << qint64(123);
        // Leading blanks are skipped and reading stops at the first non-digit; text with no digits
        // gives 0.
        QTest::newRow("leading blanks") << "   42x" << qint64(42);
        QTest::newRow("garbage") << "abc" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("negative") << "-5" << qint64(-5);
    }
    void lenientNumber()
    {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        QCOMPARE(lenient_number(text), value);
    }

    void hugeNumberStaysLargeAndPositive()
    {
        // Forty nines must not wrap to a negative or small value.
        QVERIFY(lenient_number(QString(40, '9')) > 1'000'000'000LL);
    }

    // Text on the wire is the Western European Windows code page, one byte
    // per character both ways.
    void wireIsWindows1252_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("back");
        QTest::newRow("plain") << QStringLiteral("ciao\r") << QByteArray("ciao\r") << QStringLiteral("ciao\r");
        QTest::newRow("accents") << QStringLiteral("È là") << QByteArray("\xC8 l\xE0") << QStringLiteral("È là");
        QTest::newRow("typographic") << QStringLiteral("l’€…“ok”–")
                                     << QByteArray("l\x92\x80\x85\x93ok\x94\x96") << QStringLiteral("l’€…“ok”–");
        QTest::newRow("outside the code page") << QStringLiteral("a漢€→b") << QByteArray("a?\x80?b")
                                               << QStringLiteral("a?€?b");
        QTest::newRow("outside the plane") << QStringLiteral("x\U0001F600y") << QByteArray("x??y")
                                           << QStringLiteral("x??y");
    }

    void wireIsWindows1252()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, back);
        QCOMPARE(to_wire(text), bytes);
        // Each UTF-16 unit becomes one byte, so a character outside the code page, even one taking
        // two units, turns into one '?' per unit.
        QCOMPARE(to_wire(text).size(), text.size());
        QCOMPARE(from_wire(bytes), back);
    }

    // Whatever a peer sends survives a read and a send unchanged.
    void everyByteRoundTrips()
    {
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all.append(char(b));
        // Every byte value maps to a distinct character and back, including the values the code
        // page leaves undefined, so from_wire followed by to_wire returns the input.
        const QString text = from_wire(all);
        QCOMPARE(text.size(), 256);
        QCOMPARE(to_wire(text), all);
    }
};

QTEST_GUILESS_MAIN(TestFraming)
#include "tst_framing.moc"
