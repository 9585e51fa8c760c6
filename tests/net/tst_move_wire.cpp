/*
 * Checks the move wire format: write_move turns a LinkMove into a game message, and read_move and
 * move_kind parse the fields that read_game_message leaves after the leading "gioco" word. One
 * table pins the exact text of each kind of move and checks that it reads back equal. The other
 * feeds hand-made fields that a peer might send, to see which are accepted and which refused. Lay
 * moves carry a position, captures carry a position plus a string of slot digits, and seeds are
 * only decimal digits.
 */
#include "net/framing.h"
#include "net/game_envelope.h"
#include "net/move_wire.h"

#include <QtTest>

using namespace qz;

// Registered so that LinkMove and MoveKind can be data-table columns and be read with QFETCH.
Q_DECLARE_METATYPE(qz::LinkMove)
Q_DECLARE_METATYPE(qz::MoveKind)

namespace {

// Sets bit s for each slot number s; for example, slot_bits({3, 6}) is 8 | 64 = 0x48.
std::uint16_t slot_bits(std::initializer_list<int> list)
{
    std::uint16_t set = 0;
    for (int s : list)
        set = std::uint16_t(set | (1u << s));
    return set;
}

} // namespace

class TestMoveWire : public QObject {
    Q_OBJECT
private slots:
    // Each kind's exact bytes, and the same move read back from them.
    void writes_and_reads_back_data()
    {
        QTest::addColumn<LinkMove>("move");
        QTest::addColumn<QString>("fields"); // after "gioco" CR, before the blanks
        // Each field ends with a CR, and blanks fill the rest of the fixed-size message.
        QTest::newRow("lay") << LinkMove::lay(5) << QStringLiteral("cala\r5\r");
        QTest::newRow("lay, last position") << LinkMove::lay(40) << QStringLiteral("cala\r40\r");
        // Slots are written one character each, in ascending order, so slots 3 and 6 give "36".
        QTest::newRow("capture") << LinkMove::capture(12, slot_bits({3, 6})) << QStringLiteral("prende\r12\r36\r");
        // Slots 10 and 13 are written as the hex letters a and d.
        QTest::newRow("capture, overflow places")
            << LinkMove::capture(1, slot_bits({0, 10, 13})) << QStringLiteral("prende\r1\r0ad\r");
        QTest::newRow("feedback") << LinkMove::feedback() << QStringLiteral("feedback\r");
        // A seed move is the bare digits, with no leading word.
        QTest::newRow("seed") << LinkMove::next_seed(QStringLiteral("45296")) << QStringLiteral("45296\r");
        QTest::newRow("seed, nine digits")
            << LinkMove::next_seed(QStringLiteral("000000007")) << QStringLiteral("000000007\r");
    }
    void writes_and_reads_back()
    {
        QFETCH(LinkMove, move);
        QFETCH(QString, fields);
        const QString wire = write_move(move);
        // The message is "gioco" plus CR (six characters), then the fields, padded with blanks to
        // exactly kGameMessageSize; to_wire keeps one byte per character.
        QCOMPARE(wire, QStringLiteral("gioco\r") + fields + QString(kGameMessageSize - 6 - fields.size(), u' '));
        QCOMPARE(to_wire(wire).size(), kGameMessageSize);
        const GameMessage m = read_game_message(wire);
        QCOMPARE(m.kind, GameMessage::Kind::Play);
        // move_kind must report the kind the move was built with, independently of read_move's
        // checks.
        QCOMPARE(move_kind(m.fields), move.kind);
        const std::optional<LinkMove> back = read_move(m.fields);
        QVERIFY(back);
        QCOMPARE(*back, move);
        // Writing the read move gives back the same text, so each move has exactly one spelling.
        QCOMPARE(write_move(*back), wire);
    }

    // What a peer may send: blanks and later fields are tolerated, anything
    // out of range is no move at all; the kind is the first field's alone.
    void reads_data()
    {
        QTest::addColumn<QString>("fields");
        QTest::addColumn<MoveKind>("kind");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<LinkMove>("move");
        const LinkMove none;
        // Each row gives the fields, the kind move_kind should report even for an invalid move,
        // whether read_move accepts it, and the expected move.
        const auto row = [](const char *name, const char *fields, MoveKind kind, bool valid, const LinkMove &move) {
            QTest::newRow(name) << QString::fromLatin1(fields) << kind << valid << move;
        };
        row("blanks around fields", " cala \r 7 \r   ", MoveKind::Lay, true, LinkMove::lay(7));
        row("later fields ignored", "cala\r7\rdopo\r", MoveKind::Lay, true, LinkMove::lay(7));
        // Positions run from 1 to 40; 0, 41 and negatives are refused but still classed as Lay.
        row("position 0", "cala\r0\r", MoveKind::Lay, false, none);
        row("position 41", "cala\r41\r", MoveKind::Lay, false, none);
        row("position negative", "cala\r-3\r", MoveKind::Lay, false, none);
        row("position not a number", "cala\rx\r", MoveKind::Lay, false, none);
        // Each field must end with a CR; trailing blanks without one do not close the position.
        row("position without its CR", "cala\r7      ", MoveKind::Lay, false, none);
        row("no position", "cala\r", MoveKind::Lay, false, none);
        row("capture, blanks around slots", "prende\r9\r 25 \r", MoveKind::Capture, true,
            LinkMove::capture(9, slot_bits({2, 5})));
        // Slots must be strictly ascending, which also rules out repeats, and 'e' is past the last
        // slot digit that is accepted.
        row("capture, slots descending", "prende\r9\r52\r", MoveKind::Capture, false, none);
        row("capture, slot twice", "prende\r9\r33\r", MoveKind::Capture, false, none);
        row("capture, no such slot", "prende\r9\r3e\r", MoveKind::Capture, false, none);
        row("capture, empty slots", "prende\r9\r\r", MoveKind::Capture, false, none);
        row("capture, slots missing", "prende\r9\r", MoveKind::Capture, false, none);
        row("capture, slots too long", "prende\r9\r0123456789abcde\r", MoveKind::Capture, false, none);
        row("capture, bad position", "prende\r41\r3\r", MoveKind::Capture, false, none);
        row("feedback, blanks after", "feedback\r      ", MoveKind::Feedback, true, LinkMove::feedback());
        row("seed with blanks", " 123 \r", MoveKind::Seed, true, LinkMove::next_seed(QStringLiteral("123")));
        // A seed has at most nine digits and no sign.
        row("seed of ten digits", "1234567890\r", MoveKind::Seed, false, none);
        row("seed with a sign", "+5\r", MoveKind::Seed, false, none);
        // Any first field that is not exactly a known word, including one in another case, is
        // classed as Seed and then fails the digit check.
        row("unknown word", "gioca\r5\r", MoveKind::Seed, false, none);
        row("word in capitals", "CALA\r5\r", MoveKind::Seed, false, none);
        row("first field not closed", "cala", MoveKind::Seed, false, none);
        row("nothing", "", MoveKind::Seed, false, none);
    }
    void reads()
    {
        QFETCH(QString, fields);
        QFETCH(MoveKind, kind);
        QFETCH(bool, valid);
        QFETCH(LinkMove, move);
        QCOMPARE(move_kind(fields), kind);
        const std::optional<LinkMove> read = read_move(fields);
        QCOMPARE(read.has_value(), valid);
        if (read) {
            QCOMPARE(read->kind, kind);
            QCOMPARE(*read, move);
        }
    }
};

QTEST_GUILESS_MAIN(TestMoveWire)
#include "tst_move_wire.moc"
