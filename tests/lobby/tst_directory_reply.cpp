/*
 * Tests DirectoryReplyReader on its own, with no network. Replies are fed as strings in pieces,
 * and the reader's status, header fields, progress counters and body are checked. The parsers for
 * a players body and a newaddr body are checked as well. A list reply starts with quarzetto, the
 * kind and a six-character length; a banner reply starts with banner and the same length field.
 */
#include "lobby/directory_reply.h"

#include <QtTest>

using namespace qz;

namespace {

QString list_reply(const QString &kind, const QString &body)
{
    // For players the header is 9 + 7 + 6 = 22 characters before the body.
    return QStringLiteral("quarzetto") + kind + QString::number(body.size()).rightJustified(6, QLatin1Char('0'))
           + body;
}

// Two player lines; the second name is longer than ten characters and is cut when read.
const QString kPlayers = QStringLiteral("posta@esempio.it\rwww.esempio.it\rCarla;10.0.0.1;4000;21508;\r"
                                        "Giovannino12;10.0.0.2;4001;00000;\r");

} // namespace

class TestDirectoryReply : public QObject {
    Q_OBJECT
private slots:
    void reads_a_reply_data()
    {
        QTest::addColumn<bool>("banner");
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        using S = DirectoryReplyReader::Status;
        const QString list = list_reply(QStringLiteral("players"), kPlayers);
        QTest::newRow("list whole") << false << QStringList{list} << int(S::Complete) << kPlayers;
        // The first piece ends exactly at the 22-character header, and the second carries five
        // body characters.
        QTest::newRow("list in pieces") << false << QStringList{list.left(22), list.mid(22, 5), list.mid(27)}
                                        << int(S::Complete) << kPlayers;
        QTest::newRow("header split") << false << QStringList{list.left(10), list.mid(10)} << int(S::Complete)
                                      << kPlayers;
        // One character missing from the body keeps the reader waiting.
        QTest::newRow("body short by one") << false << QStringList{list.chopped(1)} << int(S::NeedMore) << QString();
        // One character short of the header, so nothing can be read yet.
        QTest::newRow("header short") << false << QStringList{list.left(21)} << int(S::NeedMore) << QString();
        // Characters past the announced body, in the same piece or a later one, are left out of
        // the body.
        QTest::newRow("bytes after the body are dropped")
            << false << QStringList{list + QStringLiteral("coda"), QStringLiteral("altro")} << int(S::Complete)
            << kPlayers;
        QTest::newRow("empty body") << false << QStringList{list_reply(QStringLiteral("players"), QString())}
                                    << int(S::Complete) << QString();
        // The ninth character is changed, so the key word does not match.
        QTest::newRow("wrong key word") << false << QStringList{QStringLiteral("quarzettX") + list.mid(9)}
                                        << int(S::Refused) << QString();
        QTest::newRow("negative length") << false << QStringList{QStringLiteral("quarzettoplayers-00005abcde")}
                                         << int(S::Refused) << QString();
        // The length field "  3xyz" is read as 3, so the body is abc.
        QTest::newRow("length read leniently") << false << QStringList{QStringLiteral("quarzettonewaddr  3xyzabc")}
                                               << int(S::Complete) << QStringLiteral("abc");
        // The banner header is 12 characters, and here the body comes in a piece of its own.
        QTest::newRow("banner") << true << QStringList{QStringLiteral("banner000004"), QStringLiteral("abcd")}
                                << int(S::Complete) << QStringLiteral("abcd");
        QTest::newRow("banner short") << true << QStringList{QStringLiteral("banner000004abc")} << int(S::NeedMore)
                                      << QString();
        // A banner reader refuses a reply that begins with the list key word.
        QTest::newRow("a list is no banner") << true << QStringList{list} << int(S::Refused) << QString();
    }
    void reads_a_reply()
    {
        QFETCH(bool, banner);
        QFETCH(QStringList, pieces);
        QFETCH(int, status);
        QFETCH(QString, body);
        DirectoryReplyReader reader = banner ? DirectoryReplyReader::banner() : DirectoryReplyReader::list();
        DirectoryReplyReader::Status last = DirectoryReplyReader::Status::NeedMore;
        // Only the status after the last piece is compared; earlier pieces may well return
        // NeedMore.
        for (const QString &p : pieces)
            last = reader.feed(p);
        QCOMPARE(int(last), status);
        QCOMPARE(reader.status(), last);
        if (last == DirectoryReplyReader::Status::Complete) {
            QCOMPARE(reader.body(), body);
            // On completion no characters are left to read, and done equals total.
            QVERIFY(reader.left() <= 0);
            QCOMPARE(reader.done(), reader.total());
        }
    }

    void waits_for_a_whole_header_and_counts_progress()
    {
        DirectoryReplyReader reader = DirectoryReplyReader::list();
        // Before a header is read, the reader is ready only with 22 characters, the length of a
        // list header; after the header, any single character will do.
        QVERIFY(!reader.ready_for(21));
        QVERIFY(reader.ready_for(22));
        // 22 header characters plus 78 body characters make 100 in total; feeding the first 50
        // reads the header and leaves 50 to go.
        const QString reply = list_reply(QStringLiteral("players"), QString(78, QLatin1Char('x')));
        QCOMPARE(reader.feed(reply.left(50)), DirectoryReplyReader::Status::NeedMore);
        QVERIFY(reader.header_read());
        QVERIFY(reader.ready_for(1));
        QCOMPARE(reader.kind(), QStringLiteral("players"));
        QCOMPARE(reader.total(), qint64(100));
        QCOMPARE(reader.done(), qint64(50));
        QCOMPARE(reader.left(), qint64(50));
    }

    void reads_the_bodies()
    {
        // kPlayers ends in CR, so the extra CR makes an empty line that ends the list, and the
        // line after it is ignored.
        const PlayerList list = read_player_list(kPlayers + QStringLiteral("\rignorato;1;2;3;\r"));
        QCOMPARE(list.contact, QStringLiteral("posta@esempio.it"));
        QCOMPARE(list.web_site, QStringLiteral("www.esempio.it"));
        QCOMPARE(int(list.players.size()), 2); // up to the empty line
        QCOMPARE(list.players[0].name, QStringLiteral("Carla"));
        QCOMPARE(list.players[0].profile, QStringLiteral("21508"));
        QCOMPARE(list.players[1].name, QStringLiteral("Giovannino")); // ten characters at most
        QCOMPARE(list.players[1].port, QStringLiteral("4001"));
        // A body with no CR holds no player lines.
        QVERIFY(read_player_list(QStringLiteral("solo contatto")).players.empty());

        // The lines are port, path and host, in that order.
        const NewAddress a = read_new_address(QStringLiteral("8081\r/nuovo/\r192.0.2.1\r"));
        QCOMPARE(a.port, QStringLiteral("8081"));
        QCOMPARE(a.path, QStringLiteral("/nuovo/"));
        QCOMPARE(a.host, QStringLiteral("192.0.2.1"));
        // Lines missing at the end leave their fields empty.
        QCOMPARE(read_new_address(QStringLiteral("8081")).host, QString());
    }
};

QTEST_GUILESS_MAIN(TestDirectoryReply)
#include "tst_directory_reply.moc"
