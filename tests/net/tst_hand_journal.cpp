/*
 * Checks HandJournal, which keeps, for each hand, a decimal seed and the moves sent and received,
 * and from them a hash for each way and each count of moves. Tests begin a hand with a seed,
 * record game messages under Way::Sent or Way::Received, and then compare hash(), count() and
 * sent_after(). Two journals stand in for the two sides: one records moves as they were sent, the
 * other as they come back through to_wire and from_wire, and their hashes must match. record()
 * only works after a successful begin(), and each begin() starts the moves afresh except for what
 * From::LastHand still reaches.
 */
#include "net/framing.h"
#include "net/game_envelope.h"
#include "net/hand_journal.h"
#include "net/resume_wire.h"

#include <QtTest>

using namespace qz;

namespace {

using Way = HandJournal::Way;

// Builds a game message whose fields are the word and, only when n is zero or more, its decimal
// number; move("pronto") has no number field.
QString move(const QString &what, int n = -1)
{
    QStringList fields{what};
    if (n >= 0)
        fields << QString::number(n);
    return game_message(fields);
}

// What the other side reads of a message this side sent.
QString over_the_wire(const QString &message)
{
    // Encodes to wire bytes and decodes them again, so a character the wire cannot carry comes
    // back changed, just as the receiving journal sees it.
    return from_wire(to_wire(message));
}

} // namespace

class TestHandJournal : public QObject {
    Q_OBJECT
private slots:
    // The format is shared by every copy: these values were worked out apart
    // from the program (SHA-256 of the wire bytes).
    void hash_is_fixed_data()
    {
        // Each row is hashed once per way in hash_is_fixed, so both ways must give the same value
        // for the same seed and moves.
        QTest::addColumn<QString>("seed");
        QTest::addColumn<QStringList>("moves");
        QTest::addColumn<QString>("hash");
        const QString cala = game_message({QStringLiteral("cala"), QStringLiteral("5")});
        const QString prende = game_message({QStringLiteral("prende"), QStringLiteral("12"), QStringLiteral("36")});
        QTest::addRow("seed alone") << QStringLiteral("4711") << QStringList{} << QStringLiteral("c3961c86");
        QTest::addRow("one move") << QStringLiteral("4711") << QStringList{cala} << QStringLiteral("cefc21e6");
        QTest::addRow("two moves") << QStringLiteral("4711") << QStringList{cala, prende} << QStringLiteral("03097192");
        // The euro sign is one character here; the pinned hash holds only if the journal hashes it
        // in its wire encoding.
        QTest::addRow("euro sign as its wire byte")
            << QStringLiteral("999999999")
            << QStringList{game_message({QStringLiteral("cala"), QString(QChar(0x20AC))})} << QStringLiteral("67726be8");
    }
    void hash_is_fixed()
    {
        QFETCH(QString, seed);
        QFETCH(QStringList, moves);
        QFETCH(QString, hash);
        // The two ways are journalled apart but must hash alike, so one side's Sent hash can be
        // checked against the other side's Received hash.
        for (Way way : {Way::Sent, Way::Received}) {
            HandJournal j;
            QVERIFY(j.begin(seed));
            for (const QString &m : moves)
                QVERIFY(j.record(way, m));
            // hash returns an optional, so this also fails if hash refuses the count of moves.
            QCOMPARE(j.hash(way, int(moves.size())), std::optional<QString>(hash));
        }
    }

    // One side's journal of what it sent and the other's of what it got
    // agree at every count, however the two sides' moves crossed.
    void sides_agree_on_each_way()
    {
        const QString seed = QStringLiteral("123456");
        // A character the wire cannot carry arrives as '?'.
        const QStringList mine{move(QStringLiteral("cala"), 3), move(QStringLiteral("pronto")),
                               move(QString(QChar(0x0142))), move(QStringLiteral("cala"), 7)};
        const QStringList theirs{move(QStringLiteral("prende"), 1), move(QStringLiteral("pronto"))};
        HandJournal a, b;
        QVERIFY(a.begin(seed));
        QVERIFY(b.begin(seed));
        // a: its moves first, then theirs; b: theirs in between.
        for (const QString &m : mine)
            QVERIFY(a.record(Way::Sent, m));
        // a records what b sent only as it arrives off the wire, while b keeps its own moves as
        // written.
        for (const QString &m : theirs)
            QVERIFY(a.record(Way::Received, over_the_wire(m)));
        // b interleaves its own sends between received moves; the hashes are per way, so the
        // interleaving must not change them.
        QVERIFY(b.record(Way::Received, over_the_wire(mine[0])));
        QVERIFY(b.record(Way::Sent, theirs[0]));
        QVERIFY(b.record(Way::Received, over_the_wire(mine[1])));
        QVERIFY(b.record(Way::Sent, theirs[1]));
        QVERIFY(b.record(Way::Received, over_the_wire(mine[2])));
        QVERIFY(b.record(Way::Received, over_the_wire(mine[3])));

        // n runs from 0 (seed alone) to all four moves; a hashes the third move as written and b
        // the '?' that arrived, so agreement needs the journal to hash moves in their wire form.
        for (int n = 0; n <= int(mine.size()); ++n)
            QCOMPARE(a.hash(Way::Sent, n), b.hash(Way::Received, n));
        for (int n = 0; n <= int(theirs.size()); ++n)
            QCOMPARE(b.hash(Way::Sent, n), a.hash(Way::Received, n));
        // Shows that the hash depends on moves after the first one.
        QVERIFY(a.hash(Way::Sent, 1) != a.hash(Way::Sent, 2));
        // count() without a way totals both ways: 4 sent plus 2 received.
        QCOMPARE(a.count(), 6);
        QCOMPARE(a.count(Way::Sent), 4);
        QCOMPARE(a.count(Way::Received), 2);
    }

    void hands_that_differ_hash_apart_data()
    {
        QTest::addColumn<QString>("seed");
        QTest::addColumn<QStringList>("moves");
        const QStringList usual{move(QStringLiteral("cala"), 3), move(QStringLiteral("cala"), 9)};
        // Each row differs in one respect from the journal built in the test body, which has seed
        // 4711 and then cala 3 and cala 9.
        QTest::addRow("other seed") << QStringLiteral("4712") << usual;
        QTest::addRow("other move") << QStringLiteral("4711")
                                    << QStringList{move(QStringLiteral("cala"), 3), move(QStringLiteral("cala"), 8)};
        QTest::addRow("moves swapped") << QStringLiteral("4711") << QStringList{usual[1], usual[0]};
        // Seed and moves are kept apart: a digit cannot move from one to the other.
        QTest::addRow("seed runs into the moves") << QStringLiteral("47") << usual;
    }
    void hands_that_differ_hash_apart()
    {
        QFETCH(QString, seed);
        QFETCH(QStringList, moves);
        HandJournal usual, other;
        QVERIFY(usual.begin(QStringLiteral("4711")));
        QVERIFY(usual.record(Way::Sent, move(QStringLiteral("cala"), 3)));
        QVERIFY(usual.record(Way::Sent, move(QStringLiteral("cala"), 9)));
        QVERIFY(other.begin(seed));
        for (const QString &m : moves)
            QVERIFY(other.record(Way::Sent, m));
        // Only the two-move Sent hash is compared; every row has exactly two moves.
        QVERIFY(usual.hash(Way::Sent, 2) != other.hash(Way::Sent, 2));
    }

    void sent_after_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<QList<int>>("again"); // numbers of the moves sent again
        // first is how many of the three sent moves the other side already has; sent_after returns
        // the rest, in order.
        QTest::addRow("the other saw none") << 0 << QList<int>{1, 2, 3};
        QTest::addRow("the last one lost") << 2 << QList<int>{3};
        QTest::addRow("the other saw all") << 3 << QList<int>{};
        // A count at or past the number sent, or below zero, gives an empty list rather than an
        // error.
        QTest::addRow("more than were sent") << 4 << QList<int>{};
        QTest::addRow("negative") << -1 << QList<int>{};
    }
    void sent_after()
    {
        QFETCH(int, first);
        QFETCH(QList<int>, again);
        HandJournal j;
        QVERIFY(j.begin(QStringLiteral("4711")));
        // Received moves in between are never sent again.
        QVERIFY(j.record(Way::Sent, move(QStringLiteral("cala"), 1)));
        // Received moves carry numbers that no sent move has, so any of them in the result would
        // show.
        QVERIFY(j.record(Way::Received, move(QStringLiteral("cala"), 99)));
        QVERIFY(j.record(Way::Sent, move(QStringLiteral("cala"), 2)));
        QVERIFY(j.record(Way::Received, move(QStringLiteral("cala"), 98)));
        QVERIFY(j.record(Way::Sent, move(QStringLiteral("cala"), 3)));
        QStringList expected;
        for (int n : again)
            expected << move(QStringLiteral("cala"), n);
        QCOMPARE(j.sent_after(first), expected);
    }

    void refuses_what_is_no_move_data()
    {
        QTest::addColumn<QString>("message");
        // Both a truncated move and one with an extra blank are refused, so a move must have
        // exactly its full length.
        QTest::addRow("short") << move(QStringLiteral("cala")).left(49);
        QTest::addRow("long") << move(QStringLiteral("cala")) + QLatin1Char(' ');
        // Well-formed messages of other kinds are refused too, because only game moves are
        // journalled.
        QTest::addRow("a start message") << start_message(QStringLiteral("1"), QStringLiteral("n"));
        QTest::addRow("a resume") << resume_message(QString(24, QLatin1Char('a')), {0, 0, 0, QStringLiteral("00000000")});
        QTest::addRow("empty") << QString();
    }
    void refuses_what_is_no_move()
    {
        QFETCH(QString, message);
        HandJournal j;
        QVERIFY(j.begin(QStringLiteral("4711")));
        // A refused message leaves the journal unchanged, so the count stays at zero.
        QVERIFY(!j.record(Way::Received, message));
        QCOMPARE(j.count(), 0);
    }

    void bounded_per_side()
    {
        HandJournal j;
        QVERIFY(j.begin(QStringLiteral("4711")));
        // Fills the Sent way to its limit with moves numbered 0 up to kMaxMovesPerSide - 1.
        for (int n = 0; n < kMaxMovesPerSide; ++n)
            QVERIFY(j.record(Way::Sent, move(QStringLiteral("cala"), n)));
        // One more is refused and not stored; the count stays at the limit, and sent_after still
        // reaches the last move that was kept.
        QVERIFY(!j.record(Way::Sent, move(QStringLiteral("cala"), 64)));
        QCOMPARE(j.count(Way::Sent), kMaxMovesPerSide);
        QCOMPARE(j.sent_after(kMaxMovesPerSide - 1), QStringList{move(QStringLiteral("cala"), 63)});
        // hash accepts counts from 0 up to the number recorded in that way; one past that, or a
        // negative count, gives no value.
        QVERIFY(j.hash(Way::Sent, kMaxMovesPerSide));
        QVERIFY(!j.hash(Way::Sent, kMaxMovesPerSide + 1));
        // The other side's moves have their own room.
        QVERIFY(j.record(Way::Received, move(QStringLiteral("cala"), 1)));
        // Only one move has been received, so asking for two fails even though the Sent way is
        // full.
        QVERIFY(!j.hash(Way::Received, 2));
        QVERIFY(!j.hash(Way::Received, -1));
    }

    void each_hand_starts_afresh()
    {
        HandJournal j;
        QVERIFY(!j.record(Way::Sent, move(QStringLiteral("cala"), 1))); // before any hand
        QVERIFY(j.begin(QStringLiteral("4711")));
        QVERIFY(j.record(Way::Sent, move(QStringLiteral("cala"), 1)));
        // A second begin drops the first hand's moves and takes the new seed.
        QVERIFY(j.begin(QStringLiteral("815")));
        QCOMPARE(j.count(), 0);
        QCOMPARE(j.sent_after(0), QStringList{});
        QCOMPARE(j.seed(), QStringLiteral("815"));
        // No seed, no hand: nothing journalled and nothing to compare.
        QVERIFY(!j.begin(QStringLiteral("12a")));
        // The refused seed also ends the previous hand: record and hash fail as they did before
        // any begin.
        QVERIFY(!j.record(Way::Sent, move(QStringLiteral("cala"), 1)));
        QVERIFY(!j.hash(Way::Sent, 0));
    }

    // The last hand runs on into this one, way by way, under its own seed;
    // moves received behind the seed move over to the new hand.
    void last_hand_runs_on()
    {
        const QString a1 = move(QStringLiteral("cala"), 1), b1 = move(QStringLiteral("prende"), 1);
        // seed is a move message whose only field is the next hand's seed, the form in which a
        // seed travels among the moves.
        const QString seed = game_message({QStringLiteral("815")}), b2 = move(QStringLiteral("cala"), 2);
        HandJournal j;
        // With no hand begun, there is no last hand to run on from.
        QVERIFY(!j.hash(Way::Sent, 0, HandJournal::From::LastHand));
        QVERIFY(j.begin(QStringLiteral("4711")));
        QCOMPARE(j.hand_digit(), 1);
        QVERIFY(j.record(Way::Sent, a1));
        QVERIFY(j.record(Way::Received, b1));
        QVERIFY(j.record(Way::Received, seed));
        QVERIFY(j.record(Way::Received, b2)); // waited while the seed was dealt
        // The second argument carries that many of the latest received moves into the new hand:
        // here b2, which came after the seed, while b1 and the seed stay behind.
        QVERIFY(j.begin(QStringLiteral("815"), 1));
        QCOMPARE(j.hand_digit(), 2);
        QCOMPARE(j.count(Way::Received), 1);
        // From::LastHand counts across both hands: b1 and the seed from the last hand, plus b2
        // carried over.
        QCOMPARE(j.count(Way::Received, HandJournal::From::LastHand), 3);
        HandJournal plain;
        plain.begin(QStringLiteral("4711"));
        for (const QString &m : {b1, seed, b2})
            plain.record(Way::Received, m);
        // The run-on hash equals that of a plain journal under the last seed 4711 that received
        // the same three moves, so carrying b2 over does not change the sequence it is hashed in.
        QCOMPARE(j.hash(Way::Received, 3, HandJournal::From::LastHand), plain.hash(Way::Received, 3));
        QVERIFY(j.record(Way::Sent, move(QStringLiteral("cala"), 3)));
        // With LastHand, sent_after spans both hands: a1 from the last hand, then the new hand's
        // cala 3.
        QCOMPARE(j.sent_after(0, HandJournal::From::LastHand),
                 (QStringList{a1, move(QStringLiteral("cala"), 3)}));
        // Without LastHand only the new hand counts, and its one sent move is already covered by
        // first = 1.
        QCOMPARE(j.sent_after(1), QStringList{});
        // After nine more hands following the second, the digit is back to 1, so it wraps instead
        // of growing with each hand.
        for (int n = 0; n < 9; ++n)
            j.begin(QStringLiteral("1"));
        QCOMPARE(j.hand_digit(), 1);
    }
};

// Runs without a GUI application; the moc include supplies the Q_OBJECT code for the class defined
// in this .cpp.
QTEST_GUILESS_MAIN(TestHandJournal)
#include "tst_hand_journal.moc"
