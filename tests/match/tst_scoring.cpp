/*
 * Checks the hand scoring function against hand-built match states for each game code. It covers
 * the points awarded, the new totals, and the sheet title, which tells whether the match is over.
 * It also covers the per-row breakdown shown on the sheet and the write-back into a match state.
 * Small builders turn a few numbers into a full MatchState: a target and totals, then briscola
 * card points, scopa counts, or tressette thirds with the last-trick flag.
 */
#include "match/scoring.h"

#include <QTest>

using namespace qz;

// Lets MatchState be a column type in the data tables.
Q_DECLARE_METATYPE(qz::MatchState)

namespace {

MatchState state(int target, int my_total, int their_total)
{
    MatchState s;
    s.match_target = qint16(target);
    s.my_total = qint16(my_total);
    s.their_total = qint16(their_total);
    return s;
}

MatchState briscola(int mine, int theirs, int my_total, int their_total)
{
    MatchState s = state(3, my_total, their_total);
    s.tallies.my_hand_points = qint16(mine);
    s.tallies.their_hand_points = qint16(theirs);
    return s;
}

// The defaults give an even hand: 20 cards and 5 denari each, settebello mine and no sweeps.
struct ScopaHand {
    int my_cards = 20, their_cards = 20;
    int my_denari = 5, their_denari = 5;
    bool settebello_mine = true;
    int my_primiera = 0, their_primiera = 0; // put into one suit each
    int my_scope = 0, their_scope = 0;
};

MatchState scopa(const ScopaHand &h, int target, int my_total, int their_total)
{
    MatchState s = state(target, my_total, their_total);
    Tallies &t = s.tallies;
    t.my_card_count = qint16(h.my_cards);
    t.their_card_count = qint16(h.their_cards);
    t.my_denari = qint16(h.my_denari);
    t.their_denari = qint16(h.their_denari);
    t.settebello_mine = h.settebello_mine;
    // Primiera goes into coppe for me and spade for them, with the other suits left at zero.
    t.my_primiera_coppe = qint16(h.my_primiera);
    t.their_primiera_spade = qint16(h.their_primiera);
    t.my_scope = qint16(h.my_scope);
    t.their_scope = qint16(h.their_scope);
    return s;
}

// Target 41, with card points counted in thirds as tressette and traversone use them.
MatchState thirds(int mine, int theirs, bool last_trick_mine, int my_total, int their_total)
{
    MatchState s = state(41, my_total, their_total);
    s.tallies.my_hand_points = qint16(mine);
    s.tallies.their_hand_points = qint16(theirs);
    s.tallies.last_trick_mine = last_trick_mine;
    return s;
}

} // namespace

class TestScoring : public QObject {
    Q_OBJECT
private slots:
    void hand_and_match_data();
    void hand_and_match();
    void rows_data();
    void rows();
    void apply_writes_back();
};

void TestScoring::hand_and_match_data()
{
    QTest::addColumn<MatchState>("before");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("my_points");
    QTest::addColumn<int>("their_points");
    QTest::addColumn<int>("my_total");
    QTest::addColumn<int>("their_total");
    QTest::addColumn<QString>("title");

    const QString to3 = QStringLiteral(" Punteggio - partita a 3");
    const QString to11 = QStringLiteral(" Punteggio - partita a 11");
    const QString to41 = QStringLiteral(" Punteggio - partita a 41");
    const QString won = QStringLiteral(" Hai vinto !");
    const QString lost = QStringLiteral(" Hai perso !");

    // Briscola counts hands; the sheet shows card points.
    QTest::newRow("briscola 60-60 counts nothing") << briscola(60, 60, 1, 2) << 0 << 60 << 60 << 1 << 2 << to3;
    QTest::newRow("briscola hand won") << briscola(61, 59, 0, 2) << 0 << 61 << 59 << 1 << 2 << to3;
    // Going from 2 to 3 reaches the target of 3, so the title turns to the win line.
    QTest::newRow("briscola third hand won") << briscola(70, 50, 2, 1) << 1 << 70 << 50 << 3 << 1 << won;
    QTest::newRow("briscola third hand lost") << briscola(50, 70, 2, 2) << 0 << 50 << 70 << 2 << 3 << lost;

    ScopaHand even;
    even.my_scope = 2;
    even.their_scope = 1;
    even.my_primiera = even.their_primiera = 78;
    // Equal cards, denari and primiera give nothing; settebello 1 plus sweeps 2 : 1 give 3 : 1.
    QTest::newRow("scopa 20/20 cards, 5/5 denari: settebello and sweeps only")
        << scopa(even, 11, 0, 0) << 2 << 3 << 1 << 3 << 1 << to11;
    ScopaHand split;
    split.my_cards = 21;
    split.their_cards = 19;
    split.my_denari = 6;
    split.their_denari = 4;
    split.settebello_mine = false;
    split.my_primiera = 70;
    split.their_primiera = 71;
    // Cards 1 and denari 1 go to me; settebello 1 and primiera, 71 over 70, go to them. That is 2
    // : 2, so 4 : 4 becomes 6 : 6.
    QTest::newRow("scopa cards and denari mine, settebello and primiera theirs")
        << scopa(split, 11, 4, 4) << 3 << 2 << 2 << 6 << 6 << to11;
    ScopaHand theirs_more;
    theirs_more.my_cards = 19;
    theirs_more.their_cards = 21;
    theirs_more.my_denari = 4;
    theirs_more.their_denari = 6;
    theirs_more.their_scope = 3;
    QTest::newRow("scopa opponent counted on cards and denari")
        << scopa(theirs_more, 11, 0, 0) << 2 << 1 << 5 << 1 << 5 << to11;
    ScopaHand two_one = even;
    two_one.my_scope = 1;
    two_one.their_scope = 1; // 2 : 1 with settebello mine
    // 9 + 2 and 10 + 1 meet at 11, equal at the target, so play goes on.
    QTest::newRow("scopa totals 11-11 go on") << scopa(two_one, 11, 9, 10) << 2 << 2 << 1 << 11 << 11 << to11;
    ScopaHand one_two = even;
    one_two.my_scope = 0;
    one_two.their_scope = 2; // 1 : 2
    QTest::newRow("scopa 11-11 then unequal decides above target")
        << scopa(one_two, 11, 11, 11) << 3 << 1 << 2 << 12 << 13 << lost;
    QTest::newRow("scopone reaches 21 first")
        << scopa(two_one, 21, 19, 18) << 4 << 2 << 1 << 21 << 19 << won;

    // The side without the last trick gets its thirds divided by 3 and rounded down; the side with
    // it gets 11 minus that. Here 14 thirds give 4, so the hand is 7 : 4.
    QTest::newRow("tressette 14 thirds, my last trick") << thirds(18, 14, true, 0, 0) << 5 << 7 << 4 << 7 << 4 << to41;
    // 0 thirds give 0, so the side with the last trick gets all 11.
    QTest::newRow("tressette 0 thirds, their last trick") << thirds(0, 32, false, 5, 5) << 5 << 0 << 11 << 5 << 16
                                                           << to41;
    QTest::newRow("tressette 41 reached by me") << thirds(20, 12, true, 36, 30) << 5 << 7 << 4 << 43 << 34 << won;
    // Traversone counts the same way, except that a side which would take all 11 gives them to the
    // other: 11 - 0 for me turns into 0 : 11.
    QTest::newRow("traversone 2 thirds, my last trick") << thirds(30, 2, true, 0, 0) << 6 << 0 << 11 << 0 << 11
                                                         << to41;
    // With the last trick theirs, 30 thirds give me 10 and them 11 - 10 = 1, kept as is.
    QTest::newRow("traversone 30 thirds, their last trick") << thirds(30, 2, false, 0, 0) << 6 << 10 << 1 << 10 << 1
                                                             << to41;
    // Past the target, traversone gives the higher side the loss, here 43 against 38.
    QTest::newRow("traversone 43-38: the higher loses") << thirds(20, 12, true, 36, 34) << 6 << 7 << 4 << 43 << 38
                                                         << lost;
    QTest::newRow("traversone 38-43: the lower wins") << thirds(12, 20, false, 34, 36) << 6 << 4 << 7 << 38 << 43
                                                       << won;
    // 42 : 42 at the target decides nothing, so the running title stays.
    QTest::newRow("traversone equal at target goes on") << thirds(20, 12, true, 35, 38) << 6 << 7 << 4 << 42 << 42
                                                          << to41;
    // Code 7 matches no game: card points are shown as given and the totals are unchanged.
    QTest::newRow("no such game scores nothing") << briscola(70, 50, 1, 1) << 7 << 70 << 50 << 1 << 1 << to3;
}

void TestScoring::hand_and_match()
{
    QFETCH(MatchState, before);
    QFETCH(int, code);
    QFETCH(int, my_points);
    QFETCH(int, their_points);
    QFETCH(int, my_total);
    QFETCH(int, their_total);
    QFETCH(QString, title);

    const HandScore s = score_hand(before, code, QStringLiteral("denari"));
    QCOMPARE(int(s.my_hand_points), my_points);
    QCOMPARE(int(s.their_hand_points), their_points);
    QCOMPARE(int(s.my_total), my_total);
    QCOMPARE(int(s.their_total), their_total);
    QCOMPARE(s.title, title);
    // match_over must agree with the title; only the running-score title means the match goes on.
    QCOMPARE(s.match_over, !title.startsWith(QStringLiteral(" Punteggio")));
}

void TestScoring::rows_data()
{
    QTest::addColumn<MatchState>("before");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("mine");
    QTest::addColumn<QStringList>("theirs");

    // Briscola rows show my count of each rank and theirs as 4 minus mine: 3 aces leave 1, and 0
    // horses leave 4.
    MatchState b = briscola(80, 40, 0, 0);
    b.tallies.my_aces = 3;
    b.tallies.my_threes = 1;
    b.tallies.my_kings = 4;
    b.tallies.my_horses = 0;
    b.tallies.my_jacks = 2;
    QTest::newRow("briscola") << b << 0 << QStringList{"Assi", "Tre", "Re", "Cavalli", "Fanti"}
                              << QStringList{"3", "1", "4", "0", "2"} << QStringList{"1", "3", "0", "4", "2"};

    ScopaHand h;
    h.my_cards = 23;
    h.their_cards = 17;
    h.my_denari = 7;
    h.their_denari = 3;
    h.settebello_mine = false;
    h.my_primiera = 21;
    h.their_primiera = 16;
    h.my_scope = 1;
    MatchState s = scopa(h, 11, 0, 0);
    // Primiera sums every suit: mine is 21 + 21 + 18 = 60 across bastoni, coppe and denari, and
    // theirs is 16 spade + 18 coppe = 34.
    s.tallies.my_primiera_bastoni = 21;
    s.tallies.my_primiera_denari = 18;
    s.tallies.their_primiera_coppe = 18;
    QTest::newRow("scopa") << s << 2 << QStringList{"Carte", "Settebello", "Denari", "Primiera", "Scope"}
                           << QStringList{"23", "0", "7", "60", "1"} << QStringList{"17", "1", "3", "34", "0"};

    // In traversone rows, aces, twos and threes show 4 minus mine for them. The other figures show
    // 12 minus mine: 3 + 2 + 1 = 6 leaves 6. The last trick shows as 0 or 1.
    MatchState t = thirds(20, 12, false, 0, 0);
    t.tallies.my_aces = 2;
    t.tallies.my_twos = 4;
    t.tallies.my_threes = 0;
    t.tallies.my_kings = 3;
    t.tallies.my_horses = 2;
    t.tallies.my_jacks = 1;
    QTest::newRow("traversone") << t << 6 << QStringList{"Assi", "Due", "Tre", "Altre fig", "Ultima"}
                                << QStringList{"2", "4", "0", "6", "0"} << QStringList{"2", "0", "4", "6", "1"};
}

void TestScoring::rows()
{
    QFETCH(MatchState, before);
    QFETCH(int, code);
    QFETCH(QStringList, names);
    QFETCH(QStringList, mine);
    QFETCH(QStringList, theirs);

    const HandScore s = score_hand(before, code, QStringLiteral("denari"));
    // The result's containers are copied into QStringList so each whole row compares at once.
    QCOMPARE(QStringList(s.row_names.begin(), s.row_names.end()), names);
    QCOMPARE(QStringList(s.mine.begin(), s.mine.end()), mine);
    QCOMPARE(QStringList(s.theirs.begin(), s.theirs.end()), theirs);
}

void TestScoring::apply_writes_back()
{
    // Tressette from 10 : 20 with the last trick theirs: 14 thirds give me 4 and them 11 - 4 = 7,
    // so the totals become 14 : 27.
    MatchState m = thirds(14, 18, false, 10, 20);
    m.tallies.my_card_count = 17;
    const HandScore s = score_hand(m, 5, QStringLiteral("denari"));
    apply_score(m, s);
    // After scoring, the hand points hold whole points, not thirds.
    QCOMPARE(int(m.tallies.my_hand_points), 4);
    QCOMPARE(int(m.tallies.their_hand_points), 7);
    QCOMPARE(int(m.my_total), 14);
    QCOMPARE(int(m.their_total), 27);
    QCOMPARE(int(m.tallies.my_card_count), 17); // the rest waits for the sheet to close
    // score_text formats totals with a spaced colon, as the status line shows them.
    QCOMPARE(score_text(m.my_total, m.their_total), QStringLiteral("14 : 27"));
}

QTEST_MAIN(TestScoring)
#include "tst_scoring.moc"
