/*
 * Checks how the game connection handles messages. One part is the inbox, which cuts an arbitrary
 * stream into whole 50-character messages plus a leftover piece. The other part reads a message
 * and then chooses to hand it on, start a game or drop it. That choice takes a callback that
 * answers whether a sender may start a game; the test records whether it was asked and about whom.
 */
#include "net/framing.h"
#include "net/game_envelope.h"

#include <QtTest>

using namespace qz;

// Lets GameAction be a column type in the data table.
Q_DECLARE_METATYPE(qz::GameAction)

class TestGameEnvelope : public QObject {
    Q_OBJECT
private slots:
    // Whole 50-character messages out of any cutting of the stream.
    void frames_the_stream_data()
    {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QList<int>>("cuts");
        QTest::addColumn<int>("whole");
        QTest::addColumn<int>("partial");
        const QString a = game_message({QStringLiteral("cala"), QStringLiteral("5")});
        const QString b = start_message(QStringLiteral("12345"), QStringLiteral("Bruno"));
        QTest::newRow("one whole") << a << QList<int>{} << 1 << 0;
        QTest::newRow("one in pieces") << a << QList<int>{1, 20, 49} << 1 << 0;
        QTest::newRow("short of one") << a.left(49) << QList<int>{} << 0 << 49;
        // Two whole messages, with 7 characters kept for the next read.
        QTest::newRow("two joined and a piece") << a + b + a.left(7) << QList<int>{} << 2 << 7;
        QTest::newRow("cut across two") << a + b << QList<int>{30, 70} << 2 << 0;
        QTest::newRow("nothing") << QString() << QList<int>{} << 0 << 0;
    }
    void frames_the_stream()
    {
        QFETCH(QString, stream);
        QFETCH(QList<int>, cuts);
        QFETCH(int, whole);
        QFETCH(int, partial);
        GameInbox inbox;
        qsizetype at = 0;
        // The stream's end is added as the last cut, so the tail after the final cut is appended
        // too.
        cuts << int(stream.size());
        for (int cut : cuts) {
            const QString piece = stream.mid(at, cut - at);
            // completes must say, before the append, whether the piece brings the buffered text to
            // at least one whole message.
            QCOMPARE(inbox.completes(piece.size()), inbox.partial.size() + piece.size() >= kGameMessageSize);
            inbox.append(piece);
            at = cut;
        }
        QCOMPARE(int(inbox.whole.size()), whole);
        QCOMPARE(int(inbox.partial.size()), partial);
        QString joined;
        for (const QString &m : inbox.whole) {
            QCOMPARE(m.size(), kGameMessageSize);
            joined += m;
        }
        // The whole messages and the leftover together give back the stream unchanged and in
        // order.
        QCOMPARE(joined + inbox.partial, stream);
    }

    void reads_and_decides_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("own"); // on the game's own connection
        QTest::addColumn<bool>("expected"); // the sender is one we called
        QTest::addColumn<GameAction>("action");
        QTest::addColumn<QString>("value"); // fields of a play, seed/name of a start
        const QString play = game_message({QStringLiteral("prende"), QStringLiteral("12"), QStringLiteral("36")});
        const QString start = start_message(QStringLiteral("4711"), QStringLiteral("Bruno"));
        // The play's fields start after its 6 characters of kind and CR.
        const QString play_fields = play.mid(6);
        QTest::newRow("play on the game") << play << true << false << GameAction::HandOn << play_fields;
        // A play from another connection is dropped without asking about its sender.
        QTest::newRow("play from a stranger") << play << false << true << GameAction::Drop << QString();
        QTest::newRow("start from the called player") << start << false << true << GameAction::Start
                                                      << QStringLiteral("4711/Bruno");
        QTest::newRow("start from anyone else") << start << false << false << GameAction::Drop << QString();
        // A start on the game connection is dropped; the callback is asked as for any start and
        // answers no here.
        QTest::newRow("start on the game itself") << start << true << false << GameAction::Drop << QString();
        // A kind with blanks is still read, and the fields keep the message's padding: 32 blanks
        // after feedback's CR fill the 50.
        QTest::newRow("kind with blanks") << pad_field(50, QStringLiteral("  gioco \rfeedback\r")) << true << false
                                          << GameAction::HandOn << QStringLiteral("feedback\r") + QString(32, QLatin1Char(' '));
        QTest::newRow("unknown kind") << pad_field(50, QStringLiteral("proposta\r0\rBruno\r")) << true << true
                                      << GameAction::Drop << QString();
        // A message with no CR has no kind and is dropped.
        QTest::newRow("no CR") << QString(50, QLatin1Char('g')) << true << true << GameAction::Drop << QString();
    }
    void reads_and_decides()
    {
        QFETCH(QString, message);
        QFETCH(bool, own);
        QFETCH(bool, expected);
        QFETCH(GameAction, action);
        QFETCH(QString, value);
        const GameMessage m = read_game_message(message);
        QString asked_about;
        const GameAction got = decide_game_action(m, own, [&](const QString &sender) {
            asked_about = sender;
            // Answers yes only for a sender off the game connection that the row marks as called.
            return expected && !own;
        });
        QCOMPARE(got, action);
        // Only a start message asks whether its sender may start a game.
        QCOMPARE(!asked_about.isNull(), m.kind == GameMessage::Kind::Start);
        if (action == GameAction::HandOn)
            QCOMPARE(m.fields, value);
        if (action == GameAction::Start)
            QCOMPARE(m.seed + QLatin1Char('/') + m.name, value);
    }
};

QTEST_GUILESS_MAIN(TestGameEnvelope)
#include "tst_game_envelope.moc"
