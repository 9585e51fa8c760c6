/*
 * Tests the qz::rules::briscola library without a table: second_takes alone and through play, the
 * order of deals and draws over whole hands, the legality check on incoming moves, card and point
 * bookkeeping over random hands, and the views a seat gets with deals imagined from them. States
 * come from br::deal on a DeckOrder, whose positions 1 to 40 hold the cards with the turned trump
 * at 40, and advance by br::play. Helpers build decks with chosen cards on top, pick random legal
 * moves and report any card or point out of place.
 */
#include "games/rules/briscola_rules.h"
#include "games/rules/deal.h"

#include <QtTest>

using namespace qz::rules;
namespace br = qz::rules::briscola;

namespace {

// Codes: suit * 10 + rank; rank 0 ace, 2 three, 5 six, 6 seven, 9 king.
enum : int { Bastoni = 0, Coppe = 10, Denari = 20, Spade = 30 };

// A deck that starts with the given cards and goes on with the rest in code order.
DeckOrder deck_starting(std::initializer_list<int> first, int last)
{
    DeckOrder d{};
    d[0] = kNoCard;
    // last is marked used so the fill skips it; the given cards come next, then the other codes
    // ascending, bringing i to exactly 40. E.g. deck_starting({12, 19}, 4) gives 12, 19, 0, 1, 2,
    // 3, 5 and so on, with 4 at position 40. The given cards must be distinct, differ from last
    // and lie in 0 to 39, or positions shift.
    Mask used = bit(last);
    int i = 1;
    for (int c : first) {
        d[size_t(i++)] = CardCode(c);
        used |= bit(c);
    }
    for (int c = 0; c < 40; ++c)
        if (!has(used, c))
            d[size_t(i++)] = CardCode(c);
    d[40] = CardCode(last);
    return d;
}

// Returns a legal move chosen with rng.below(n); callers use it only while the hand is not over.
Move pick(const br::State &s, Random &rng)
{
    Move moves[kMaxMoves];
    const int n = br::legal_moves(s, moves);
    return moves[rng.below(std::uint32_t(n))];
}

// Every card is in exactly one place: a hand, a pile, on the table or in the stock.
QString misplaced(const br::State &s)
{
    // Empty when all is in place, else a description. The union of every place must be all 40
    // cards and the counts must add to 40: the union catches a missing card, the total a
    // duplicate.
    Mask all = 0;
    int total = 0;
    auto add = [&](Mask m) {
        all |= m;
        total += count(m);
    };
    add(s.hand[0]);
    add(s.hand[1]);
    add(s.taken[0]);
    add(s.taken[1]);
    if (s.led != kNoCard)
        add(bit(s.led));
    // The stock runs from s.next to 40 and holds the turned trump until it is drawn.
    for (int i = s.next; i <= 40; ++i)
        add(bit(s.deck[size_t(i)]));
    if (all != kAllCards || total != 40)
        return QStringLiteral("%1 cards in place, %2 distinct").arg(total).arg(count(all));
    int pile_points[2] = {0, 0};
    for (int seat = 0; seat < 2; ++seat)
        for_each_card(s.taken[seat], [&](int c) { pile_points[seat] += br::points_of(c); });
    if (pile_points[0] != s.points[0] || pile_points[1] != s.points[1])
        return QStringLiteral("points %1/%2 but piles %3/%4")
            .arg(s.points[0]).arg(s.points[1]).arg(pile_points[0]).arg(pile_points[1]);
    return {};
}

} // namespace

class TestBriscolaRulesLibrary : public QObject {
    Q_OBJECT
private slots:
    void trick_data()
    {
        QTest::addColumn<int>("led");
        QTest::addColumn<int>("second");
        QTest::addColumn<int>("trump_suit");
        QTest::addColumn<bool>("second_takes");
        // Same suit: points first, then rank, whoever led.
        QTest::newRow("three takes king") << Coppe + 9 << Coppe + 2 << 0 << true;
        // With Coppe as trump both cards are trumps, and the three still takes.
        QTest::newRow("king led, three follows: three") << Coppe + 9 << Coppe + 2 << 1 << true;
        QTest::newRow("three led keeps off king") << Coppe + 2 << Coppe + 9 << 0 << false;
        QTest::newRow("seven takes six") << Denari + 5 << Denari + 6 << 3 << true;
        QTest::newRow("six does not take seven") << Denari + 6 << Denari + 5 << 3 << false;
        QTest::newRow("ace takes three") << Spade + 2 << Spade + 0 << 0 << true;
        QTest::newRow("jack takes seven") << Spade + 6 << Spade + 7 << 0 << true;
        QTest::newRow("two does not take four") << Spade + 3 << Spade + 1 << 0 << false;
        // Trumps.
        QTest::newRow("trump two takes an ace") << Coppe + 0 << Bastoni + 1 << 0 << true;
        QTest::newRow("an ace does not take a trump two") << Bastoni + 1 << Coppe + 0 << 0 << false;
        QTest::newRow("trump ace takes trump three") << Bastoni + 2 << Bastoni + 0 << 0 << true;
        QTest::newRow("trump four does not take trump seven") << Bastoni + 6 << Bastoni + 3 << 0 << false;
        // Different suits, no trump: the card led.
        QTest::newRow("ace led, two of another suit") << Coppe + 0 << Denari + 1 << 3 << false;
        QTest::newRow("two led, ace of another suit") << Denari + 1 << Coppe + 0 << 3 << false;
    }

    void trick()
    {
        QFETCH(int, led);
        QFETCH(int, second);
        QFETCH(int, trump_suit);
        QFETCH(bool, second_takes);
        QCOMPARE(br::second_takes(led, second, trump_suit), second_takes);

        // The same through play: seat 1 leads, seat 0 follows.
        const int trump = trump_suit * 10 + 4; // a five: in neither test card
        // Seat 1 leads, so led at position 1 falls in its hand and second at position 2 in seat
        // 0's.
        br::State s = br::deal(deck_starting({led, second}, trump), 1, 0);
        QCOMPARE(br::to_move(s), 1);
        br::play(s, {CardCode(led), 0});
        QCOMPARE(br::to_move(s), 0);
        br::play(s, {CardCode(second), 0});
        // The taker gets both cards and their points, the other seat none, and leads next.
        const int taker = second_takes ? 0 : 1;
        QCOMPARE(int(s.last_taker), taker);
        QCOMPARE(br::to_move(s), taker);
        QCOMPARE(s.taken[taker], bit(led) | bit(second));
        QCOMPARE(int(s.points[taker]), br::points_of(led) + br::points_of(second));
        QCOMPARE(int(s.points[1 - taker]), 0);
    }

    void deal_and_draws()
    {
        Random rng(7);
        const DeckOrder d = shuffled_deck(rng);
        for (int leader : {0, 1}) {
            br::State s = br::deal(d, leader, 0);
            // The leader holds positions 1, 3, 5, the other 2, 4, 6, and position 40 is the trump.
            QCOMPARE(s.hand[leader], bit(d[1]) | bit(d[3]) | bit(d[5]));
            QCOMPARE(s.hand[1 - leader], bit(d[2]) | bit(d[4]) | bit(d[6]));
            QCOMPARE(int(s.trump), int(d[40]));
            for (int trick = 1; trick <= 20; ++trick) {
                const Mask before[2] = {s.hand[0], s.hand[1]};
                const Move first = pick(s, rng);
                const int first_seat = br::to_move(s);
                br::play(s, first);
                QCOMPARE(br::to_move(s), 1 - first_seat);
                const Move second = pick(s, rng);
                br::play(s, second);
                const int taker = s.last_taker;
                QCOMPARE(br::to_move(s), taker);
                const Mask played = bit(first.card) | bit(second.card);
                // Trick 1 draws positions 7 and 8; trick 17 has n = 20, so the second drawer takes
                // position 40, the trump, and the stock is empty.
                if (trick <= 17) {
                    // The taker draws position 2n - 1, the other 2n (n = 3 + trick).
                    const int n = 3 + trick;
                    QCOMPARE(s.hand[taker], (before[taker] & ~played) | bit(d[size_t(2 * n - 1)]));
                    QCOMPARE(s.hand[1 - taker], (before[1 - taker] & ~played) | bit(d[size_t(2 * n)]));
                    if (trick == 17)
                        QVERIFY(has(s.hand[1 - taker], s.trump)); // the second drawer gets the trump
                } else {
                    // From trick 18 nothing is drawn: the hands only lose the two cards played.
                    QCOMPARE(s.hand[0] | s.hand[1], (before[0] | before[1]) & ~played);
                }
                // Three cards through trick 17, then 2, 1 and 0 after tricks 18 to 20; the hand is
                // over only after trick 20.
                QCOMPARE(count(s.hand[0]), trick <= 17 ? 3 : 20 - trick);
                QCOMPARE(br::hand_over(s), trick == 20);
            }
            Move moves[kMaxMoves];
            QCOMPARE(br::legal_moves(s, moves), 0);
            const auto points = br::hand_points(s);
            QCOMPARE(points.seat[0] + points.seat[1], 120);
        }
    }

    void received_plays_checked()
    {
        // Seat 0 leads with positions 1, 3, 5, so Coppe + 1 is its own card and Coppe + 2 is seat
        // 1's; Denari, code 20, is the turned trump at position 40, and Coppe + 9 lies in the
        // stock.
        br::State s = br::deal(deck_starting({Coppe + 1, Coppe + 2, Coppe + 3}, Denari), 0, 0);
        QVERIFY(br::is_legal(s, {Coppe + 1, 0}));
        QVERIFY(!br::is_legal(s, {Coppe + 2, 0}));  // the other seat's card
        QVERIFY(!br::is_legal(s, {Coppe + 9, 0}));  // still in the stock
        QVERIFY(!br::is_legal(s, {Denari, 0}));     // the turned trump
        QVERIFY(!br::is_legal(s, {kNoCard, 0}));
        QVERIFY(!br::is_legal(s, {40, 0}));
        QVERIFY(!br::is_legal(s, {127, 0}));
        QVERIFY(!br::is_legal(s, {-128, 0}));
        // The move's second field is a mask of captured cards; a capture is refused in Briscola.
        QVERIFY(!br::is_legal(s, {Coppe + 1, bit(Coppe + 2)})); // nothing is captured here
        br::play(s, {Coppe + 1, 0});
        QVERIFY(!br::is_legal(s, {Coppe + 1, 0})); // played already
        QVERIFY(br::is_legal(s, {Coppe + 2, 0}));
    }

    // Random whole hands: every card accounted for after every play, the
    // points of each pile kept, 120 in all and 40 plays to the end.
    void random_whole_hands()
    {
        // Each hand uses a random deck, leader and game code, and plays random listed moves to the
        // end.
        Random rng(20260101);
        int checked = 0;
        for (int h = 0; h < 30000; ++h) {
            br::State s = br::deal(shuffled_deck(rng), int(rng.below(2)), int(rng.below(2)));
            int plays = 0;
            while (!br::hand_over(s)) {
                Move moves[kMaxMoves];
                const int n = br::legal_moves(s, moves);
                const int in_hand = count(s.hand[br::to_move(s)]);
                // The move count must equal the cards in hand: any card held may be played.
                if (n != in_hand || n == 0)
                    QFAIL(qPrintable(QStringLiteral("hand %1: %2 moves for %3 cards").arg(h).arg(n).arg(in_hand)));
                const Move m = moves[rng.below(std::uint32_t(n))];
                if (!br::is_legal(s, m))
                    QFAIL("a listed move is not legal");
                br::play(s, m);
                ++plays;
                // Checked after every play, naming the hand and play index so a failure can be
                // traced.
                const QString wrong = misplaced(s);
                if (!wrong.isEmpty())
                    QFAIL(qPrintable(QStringLiteral("hand %1, play %2: ").arg(h).arg(plays) + wrong));
                ++checked;
            }
            QCOMPARE(plays, 40);
            QCOMPARE(count(s.taken[0]) + count(s.taken[1]), 40);
            const auto points = br::hand_points(s);
            QCOMPARE(points.seat[0] + points.seat[1], br::kHandPoints);
            QVERIFY(points.seat[0] >= 0 && points.seat[1] >= 0);
        }
        QCOMPARE(checked, 30000 * 40);
    }

    // What a seat sees, and imagined deals that fit it: the seat cannot tell
    // them from the real hand, and they play on to a proper end.
    void views_and_imagined_deals_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("briscola") << 0;
        QTest::newRow("briscola scoperta") << 1;
    }

    void views_and_imagined_deals()
    {
        QFETCH(int, code);
        // The seed differs per code; each hand stops after 0 to 39 random plays and takes the view
        // of a random seat.
        Random rng(99 + code);
        for (int h = 0; h < 2000; ++h) {
            br::State s = br::deal(shuffled_deck(rng), int(rng.below(2)), code);
            const int stop = int(rng.below(40));
            for (int i = 0; i < stop; ++i)
                br::play(s, pick(s, rng));
            const int seat = int(rng.below(2));
            const int opp = 1 - seat;
            const br::View v = br::view_of(s, seat);

            // Only what the seat could not have seen is missing.
            QCOMPARE(v.known.hand[seat], s.hand[seat]);
            QCOMPARE(v.known.taken[0], s.taken[0]);
            QCOMPARE(v.known.taken[1], s.taken[1]);
            QCOMPARE(v.known.led, s.led);
            // Nothing the seat holds or saw taken counts as unseen, nor the card led, nor the
            // trump while stock is left.
            QVERIFY((v.unseen & (s.hand[seat] | s.taken[0] | s.taken[1])) == 0);
            if (s.led != kNoCard)
                QVERIFY(!has(v.unseen, s.led));
            if (s.next <= 40)
                QVERIFY(!has(v.unseen, s.trump));
            if (has(s.hand[opp], s.trump))
                QVERIFY(has(v.known.hand[opp], s.trump)); // drawn in sight of both
            if (code == 1) {
                QCOMPARE(v.known.hand[opp], s.hand[opp]);
                QCOMPARE(int(v.hidden_in_hand), 0);
            }
            int hidden_stock = 0;
            // Drawn positions, below next, are blanked; the rest of the stock is either hidden or
            // matches the real deck.
            for (int i = 1; i <= 40; ++i) {
                if (i < s.next)
                    QCOMPARE(int(v.known.deck[size_t(i)]), int(kNoCard)); // who drew what is not told
                else if (v.known.deck[size_t(i)] == kNoCard)
                    ++hidden_stock;
                else
                    QCOMPARE(v.known.deck[size_t(i)], s.deck[size_t(i)]);
            }
            // Unseen cards are exactly the hidden ones in the opponent's hand plus the hidden
            // stock positions.
            QCOMPARE(count(v.unseen), v.hidden_in_hand + hidden_stock);

            // Three imagined deals per view: each must give the same view back, place every card
            // with consistent points, keep the opponent's hand size, and play on to a 120-point
            // end.
            for (int k = 0; k < 3; ++k) {
                br::State guess;
                br::determinize(v, rng, guess);
                QVERIFY(br::view_of(guess, seat) == v);
                QCOMPARE(misplaced(guess), QString());
                QCOMPARE(count(guess.hand[opp]), count(s.hand[opp]));
                while (!br::hand_over(guess))
                    br::play(guess, pick(guess, rng));
                QCOMPARE(br::hand_points(guess).seat[0] + br::hand_points(guess).seat[1], 120);
            }
        }
    }
};

QTEST_MAIN(TestBriscolaRulesLibrary)
#include "tst_briscola.moc"
