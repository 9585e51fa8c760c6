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
        QTest::newRow("missing separator keeps buffer") << ";" << "abc" << "" << "abc";
        QTest::newRow("leading CR") << "\r" << "\rabc\r" << "" << "abc\r";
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
        QCOMPARE(m.size(), 50);
        QCOMPARE(m, QString("risposta\r45296\rGiocatore1\r") + QString(24, ' '));
        QString buf = m;
        QCOMPARE(take_field(kCR, buf).trimmed(), QString("risposta"));
        QCOMPARE(take_field(kCR, buf), QString("45296"));
        QCOMPARE(take_field(kCR, buf), QString("Giocatore1"));
        QCOMPARE(take_field(kCR, buf), QString()); // the blank fill has no field end
    }

    void kindWordIsStripped()
    {
        QString buf = pad_field(150, "  stato \r");
        QCOMPARE(take_field(kCR, buf).trimmed(), QString("stato"));
    }

    void requestLine()
    {
        DirectoryRequest r{"http://example.invalid/cgi/", "connect", "Anna", "127.0.0.1", "4242", "1234567891",
                           "21508"};
        QCOMPARE(directory_request_line(r),
                 QString("GET http://example.invalid/cgi/accedi.cgi?connect+Anna+127.0.0.1+4242+1234567891+21508\r\n"));
        r.path = "/";
        r.verb = "still";
        QVERIFY(directory_request_line(r).startsWith("GET /accedi.cgi?still+Anna+"));
    }

    void lenientNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");
        QTest::newRow("plain") << "000123" << qint64(123);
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
        QVERIFY(lenient_number(QString(40, '9')) > 1'000'000'000LL);
    }

    void wireIsOneBytePerCharacter()
    {
        const QString text = QStringLiteral("È€a");
        const QByteArray bytes = to_wire(text);
        QCOMPARE(bytes.size(), 3);
        QCOMPARE(bytes.at(1), '?');
        QCOMPARE(from_wire(bytes), QStringLiteral("È?a"));
    }
};

QTEST_GUILESS_MAIN(TestFraming)
#include "tst_framing.moc"
