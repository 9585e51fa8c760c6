#include "reply_pieces.h"

#include <QtTest>

using namespace qz::directory;

namespace {

// Sends `pieces` through a socket that takes at most `take` bytes and `max`
// pieces per write, as sendmsg may, and returns what went out.
QByteArray drain(ReplyPieces pieces, int max, qsizetype take)
{
    QByteArray out;
    iovec iov[8];
    for (int writes = 0; writes < 10'000; ++writes) {
        const int count = pieces.fill(iov, max);
        if (count == 0)
            return out;
        qsizetype n = 0;
        for (int i = 0; i < count && n < take; ++i) {
            const qsizetype part = std::min(qsizetype(iov[i].iov_len), take - n);
            out.append(static_cast<const char *>(iov[i].iov_base), part);
            n += part;
        }
        pieces.advance(n);
    }
    return QByteArrayLiteral("<never done>");
}

} // namespace

class TestReplyPieces : public QObject {
    Q_OBJECT
private slots:
    // Whatever the socket takes at a time, the bytes go out once each and in
    // order: a reply in one buffer or the list in its parts, with or without
    // a head standing in for the list's own header and a tail after it.
    void goes_out_whole_in_any_writes_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QList<QByteArray>>("parts");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<QByteArray>("expected");
        const QList<QByteArray> list{"HHHHpre", "aaa", "bbbbb", "c"};
        QTest::newRow("one buffer") << QByteArray("0123456789") << QList<QByteArray>() << QByteArray() << QByteArray()
                                    << QByteArray("0123456789");
        QTest::newRow("one buffer, head and tail") << QByteArray("HHHHbody") << QList<QByteArray>() << QByteArray("hhhh")
                                                   << QByteArray("tail") << QByteArray("hhhhbodytail");
        QTest::newRow("list") << QByteArray() << list << QByteArray() << QByteArray()
                              << QByteArray("HHHHpreaaabbbbbc");
        QTest::newRow("list, head and tail") << QByteArray() << list << QByteArray("hhhh") << QByteArray("tail")
                                             << QByteArray("hhhhpreaaabbbbbctail");
        QTest::newRow("head as long as the first part") << QByteArray() << list << QByteArray("hhhhhhh")
                                                        << QByteArray("t") << QByteArray("hhhhhhhaaabbbbbct");
    }

    void goes_out_whole_in_any_writes()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QList<QByteArray>, parts);
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, tail);
        QFETCH(QByteArray, expected);
        Outcome out;
        out.reply = reply;
        out.head = head;
        out.tail = tail;
        if (!parts.isEmpty()) {
            auto list = std::make_shared<ListReply>();
            for (const QByteArray &p : parts) {
                list->parts.push_back(p);
                list->size += p.size();
            }
            out.list = list;
        }
        QCOMPARE(out.bytes(), expected);
        for (int max : {1, 2, 8})
            for (qsizetype take : {1, 2, 3, 5, 1000})
                QVERIFY2(drain(ReplyPieces(out), max, take) == expected,
                         qPrintable(QStringLiteral("%1 pieces, %2 bytes per write").arg(max).arg(take)));
    }
};

QTEST_GUILESS_MAIN(TestReplyPieces)
#include "tst_reply_pieces.moc"
