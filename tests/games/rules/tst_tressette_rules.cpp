/*
 * Tests the two-seat trick-taking rules in tr: which card takes a trick, the duty to follow suit,
 * which received plays are refused, a seed's deck order, the deal and the draws from the stock,
 * and scoring from thirds. deck_with builds a deck that puts chosen cards in the leader's or the
 * other seat's hand. pick plays a random legal move. misplaced checks after any step that no card
 * is lost or doubled and that each pile's thirds match its counter. The random whole-hand tests
 * chain these to the end of the hand, and now and then check that a deal imagined from a seat's
 * view gives back that same view.
 */
#include "games/rules/deal.h"
#include "games/rules/tressette_rules.h"

#include <QtTest>

using namespace qz::rules;
namespace tr = qz::rules::tressette;

namespace {

// Codes: suit * 10 + rank; rank 0 asso, 1 due, 2 tre, 3 quattro, 6 sette,
// 7 fante, 8 cavallo, 9 re.
enum : int { Bastoni = 0, Coppe = 10, Denari = 20, Spade = 30 };

// A deck whose leader's hand (positions 1..10) holds `leader`, the other's
// (11..20) `other`, each filled up with the lowest codes left (none of
// `not_other` for the other), and the stock the rest in code order.
DeckOrder deck_with(std::initializer_list<int> leader, std::initializer_list<int> other, Mask not_other = 0)
{
    // Index 0 is not a deck position; deals and draws read positions 1 to 40, so it holds kNoCard.
    DeckOrder d{};
    d[0] = kNoCard;
    // Both requested lists are marked before any filling, so neither hand's filler takes a card
    // promised to the other.
    Mask used = 0;
    for (int c : leader)
        used |= bit(c);
    for (int c : other)
        used |= bit(c);
    // Writes the given cards from position `from`, then tops up to ten with the lowest codes that
    // are neither used nor in `avoid`, marking each one used; each list must hold at most ten
    // cards.
    auto fill = [&](std::initializer_list<int> first, int from, Mask avoid) {
        int i = from;
        for (int c : first)
            d[size_t(i++)] = CardCode(c);
        // Example: deck_with({Coppe + 5}, {Spade + 2, Denari + 0}, suit_mask(1)) gives the leader
        // Coppe + 5 and codes 0 to 8, and the other Spade + 2, Denari + 0, then 9 and 21 to 27;
        // code 20 is already used and every coppe is avoided.
        for (int c = 0; c < 40 && i < from + 10; ++c)
            if (!has(used | avoid, c)) {
                used |= bit(c);
                d[size_t(i++)] = CardCode(c);
            }
    };
    // The leader is filled first, so the leader's filler gets the lowest free codes and the
    // other's filler gets the next ones.
    fill(leader, 1, 0);
    fill(other, 11, not_other);
    // The stock takes the 20 codes still free in ascending order, which fills positions 21 to 40
    // exactly.
    int i = 21;
    for (int c = 0; c < 40; ++c)
        if (!has(used, c))
            d[size_t(i++)] = CardCode(c);
    return d;
}

// Needs at least one legal move. With the same Random sequence, the same move is picked.
Move pick(const tr::State &s, Random &rng)
{
    Move moves[kMaxMoves];
    const int n = tr::legal_moves(s, moves);
    return moves[rng.below(std::uint32_t(n))];
}

// Every card in exactly one place (a hand, a pile, the trick, the stock)
// and the thirds of each pile kept; empty when so.
QString misplaced(const tr::State &s)
{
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
    // The card of a trick in progress is in neither hand nor pile, so it counts only while a card
    // is led.
    if (s.led != kNoCard)
        add(bit(s.led));
    // Positions from s.next on are still in the stock; once every card is drawn, next is 41 and
    // the loop adds nothing.
    for (int i = s.next; i <= 40; ++i)
        add(bit(s.deck[size_t(i)]));
    // The union equal to the whole deck rules out a lost card, and a total of 40 rules out a
    // doubled one; both checks are needed.
    if (all != kAllCards || total != 40)
        return QStringLiteral("%1 cards in place, %2 distinct").arg(total).arg(count(all));
    // Recomputes each pile's thirds from its cards and compares them with the running counters
    // that play keeps.
    int pile[2] = {0, 0};
    for (int seat = 0; seat < 2; ++seat)
        for_each_card(s.taken[seat], [&](int c) { pile[seat] += tr::thirds_of(c); });
    if (pile[0] != s.thirds[0] || pile[1] != s.thirds[1])
        return QStringLiteral("thirds %1/%2 but piles %3/%4").arg(s.thirds[0]).arg(s.thirds[1]).arg(pile[0]).arg(pile[1]);
    return {};
}

} // namespace

class TestTressetteRules : public QObject {
    Q_OBJECT
private slots:
    // Each row names a led card, an answer, and whether the answer takes the trick; off-suit
    // answers never take.
    void trick_data()
    {
        QTest::addColumn<int>("led");
        QTest::addColumn<int>("second");
        QTest::addColumn<bool>("second_takes");
        QTest::newRow("tre takes due") << Coppe + 1 << Coppe + 2 << true;
        QTest::newRow("due takes asso") << Coppe + 0 << Coppe + 1 << true;
        QTest::newRow("asso takes re") << Denari + 9 << Denari + 0 << true;
        QTest::newRow("re takes cavallo") << Denari + 8 << Denari + 9 << true;
        QTest::newRow("cavallo takes fante") << Spade + 7 << Spade + 8 << true;
        QTest::newRow("fante takes sette") << Spade + 6 << Spade + 7 << true;
        QTest::newRow("cinque takes quattro") << Bastoni + 3 << Bastoni + 4 << true;
        QTest::newRow("quattro under sette") << Bastoni + 6 << Bastoni + 3 << false;
        QTest::newRow("re under asso") << Bastoni + 0 << Bastoni + 9 << false;
        QTest::newRow("asso under tre") << Bastoni + 2 << Bastoni + 0 << false;
        // Another suit never takes, however strong.
        QTest::newRow("tre of another suit on a quattro") << Coppe + 3 << Spade + 2 << false;
        QTest::newRow("asso of another suit on a cinque") << Denari + 4 << Bastoni + 0 << false;
    }

    void trick()
    {
        QFETCH(int, led);
        QFETCH(int, second);
        QFETCH(bool, second_takes);
        QCOMPARE(tr::second_takes(led, second), second_takes);

        // Through play, with the second seat unable to follow when the suits differ.
        for (int leader : {0, 1}) {
            const bool same = suit_of(led) == suit_of(second);
            // deck_with's first list lands in positions 1 to 10, the leader's hand. For different
            // suits, the led suit is kept out of the answerer's hand so the off-suit answer is
            // legal.
            tr::State s = tr::deal(deck_with({led}, {second}, same ? 0 : suit_mask(suit_of(led))), leader, 5);
            if (!same)
                QCOMPARE(s.hand[1 - leader] & suit_mask(suit_of(led)), Mask{0});
            tr::play(s, {CardCode(led), 0});
            QCOMPARE(tr::to_move(s), 1 - leader);
            QVERIFY(tr::is_legal(s, {CardCode(second), 0}));
            tr::play(s, {CardCode(second), 0});
            // The trick goes to the answerer only when it takes; the taker then leads the next
            // trick.
            const int taker = second_takes ? 1 - leader : leader;
            QCOMPARE(int(s.last_taker), taker);
            QCOMPARE(tr::to_move(s), taker);
            // On the first trick, the taker's pile holds exactly the two played cards, and its
            // thirds are their sum.
            QCOMPARE(s.taken[taker], bit(led) | bit(second));
            QCOMPARE(int(s.thirds[taker]), tr::thirds_of(led) + tr::thirds_of(second));
            // An answer that does not follow records the led suit's bit in the answerer's
            // void_suits; a followed trick records none.
            QCOMPARE(int(s.void_suits[1 - leader]), same ? 0 : 1 << suit_of(led));
        }
    }

    // The duty to follow suit binds the answer only: with a card of the led
    // suit only that suit may go, without one any card; the lead is free.
    void follow_suit_duty()
    {
        const int coppe_due = Coppe + 1, coppe_re = Coppe + 9, spade_tre = Spade + 2, denari_asso = Denari + 0;
        // Seat 0 leads and holds Coppe + 5. Seat 1 holds two coppe (suit 1) plus a spade and a
        // denaro, so the duty binds it.
        tr::State s = tr::deal(deck_with({Coppe + 5}, {coppe_due, coppe_re, spade_tre, denari_asso}), 0, 5);
        QCOMPARE(tr::legal_cards(s), s.hand[0]); // the lead: any card
        tr::play(s, {Coppe + 5, 0});
        // After the lead, seat 1 is to move, and only its coppe are playable.
        QCOMPARE(tr::legal_cards(s), s.hand[1] & suit_mask(1));
        QVERIFY(has(tr::legal_cards(s), coppe_due) && has(tr::legal_cards(s), coppe_re));
        Move moves[kMaxMoves];
        // legal_moves lists one move per playable card.
        QCOMPARE(tr::legal_moves(s, moves), count(s.hand[1] & suit_mask(1)));
        QVERIFY(tr::is_legal(s, {CardCode(coppe_re), 0}));
        QVERIFY(!tr::is_legal(s, {CardCode(spade_tre), 0}));
        QVERIFY(!tr::is_legal(s, {CardCode(denari_asso), 0}));

        // Without the led suit, anything goes.
        tr::State t = tr::deal(deck_with({Coppe + 5}, {Spade + 2, Denari + 0}, suit_mask(1)), 0, 6);
        QCOMPARE(t.hand[1] & suit_mask(1), Mask{0});
        tr::play(t, {Coppe + 5, 0});
        QCOMPARE(tr::legal_cards(t), t.hand[1]);
        QVERIFY(tr::is_legal(t, {Spade + 2, 0}));
        QVERIFY(tr::is_legal(t, {Denari + 0, 0}));
    }

    // What another table may send: only the card of the seat to move, in
    // its hand, following suit when it can, and nothing captured.
    void received_plays_checked()
    {
        // Seat 0 leads with Coppe + 1 and Coppe + 2 in hand. Seat 1 holds Coppe + 3 and Spade + 0.
        tr::State s = tr::deal(deck_with({Coppe + 1, Coppe + 2}, {Coppe + 3, Spade + 0}), 0, 5);
        QVERIFY(tr::is_legal(s, {Coppe + 1, 0}));
        QVERIFY(!tr::is_legal(s, {Coppe + 3, 0}));                 // the other seat's card
        // Position 21 is the stock's first card, since the deal used positions 1 to 20.
        QVERIFY(!tr::is_legal(s, {s.deck[21], 0}));                // still in the stock
        QVERIFY(!tr::is_legal(s, {kNoCard, 0}));
        // Codes outside 0 to 39 are refused, as well as kNoCard.
        QVERIFY(!tr::is_legal(s, {40, 0}));
        QVERIFY(!tr::is_legal(s, {127, 0}));
        QVERIFY(!tr::is_legal(s, {-128, 0}));
        // No trick-taking move carries a capture; a nonzero capture mask makes an otherwise legal
        // card illegal.
        QVERIFY(!tr::is_legal(s, {Coppe + 1, bit(Coppe + 2)}));    // nothing is captured here
        tr::play(s, {Coppe + 1, 0});
        QVERIFY(!tr::is_legal(s, {Coppe + 1, 0}));                 // played already
        QVERIFY(!tr::is_legal(s, {Coppe + 2, 0}));                 // out of turn
        // Seat 1 still holds Coppe + 3, so the spade breaks the duty to follow.
        QVERIFY(!tr::is_legal(s, {Spade + 0, 0}));                 // holds coppe
        QVERIFY(tr::is_legal(s, {Coppe + 3, 0}));
    }

    // The deck of a seed: the shuffle, then both hands sorted by suit and
    // strength (the golden deck of seed 45296).
    void deck_of_a_seed()
    {
        const QList<int> golden{2,  5,  10, 16, 21, 25, 30, 37, 36, 35, 9,  6,  4, 11, 15, 14, 27, 26, 31, 34,
                                32, 39, 1,  19, 28, 20, 22, 18, 29, 12, 38, 33, 17, 24, 0,  13, 23, 3,  8,  7};
        const DeckOrder d = tr::deck_for(45296);
        QList<int> got;
        for (int i = 1; i <= 40; ++i)
            got << d[size_t(i)];
        QCOMPARE(got, golden);
        // Checks nine neighbouring pairs in each hand, positions 1 to 10 and 11 to 20; the stock
        // order is not checked.
        for (int first : {1, 11})
            for (int i = first; i < first + 9; ++i)
                QVERIFY(tr::hand_before(d[size_t(i)], d[size_t(i + 1)]));
    }

    // Ten each from the deal; after tricks 1 to 10 the taker draws position
    // 2n - 1 and the other 2n (n = 10 + trick), each drawn card shown to
    // the other seat until the next card is played; then no more draws.
    void deal_and_draws()
    {
        Random rng(11);
        for (int leader : {0, 1}) {
            const DeckOrder d = tr::deck_for(1234 + leader);
            tr::State s = tr::deal(d, leader, 5);
            Mask first = 0, second = 0;
            for (int i = 1; i <= 10; ++i) {
                first |= bit(d[size_t(i)]);
                second |= bit(d[size_t(10 + i)]);
            }
            QCOMPARE(s.hand[leader], first);
            QCOMPARE(s.hand[1 - leader], second);
            QCOMPARE(tr::to_move(s), leader);
            // Forty cards at two per trick make 20 tricks: ten with draws, ten without.
            for (int trick = 1; trick <= 20; ++trick) {
                const Mask before[2] = {s.hand[0], s.hand[1]};
                const Move a = pick(s, rng);
                tr::play(s, a);
                // After the lead, neither seat's last drawn card is shown any more.
                QCOMPARE(int(s.shown[0]), int(kNoCard));
                QCOMPARE(int(s.shown[1]), int(kNoCard));
                const Move b = pick(s, rng);
                tr::play(s, b);
                const int taker = s.last_taker;
                QCOMPARE(tr::to_move(s), taker);
                const Mask played = bit(a.card) | bit(b.card);
                if (trick <= 10) {
                    // Example: after trick 1, n = 11, so the taker draws position 21 and the other
                    // 22. After trick 10, n = 20, so they draw 39 and 40, the last of the stock.
                    const int n = 10 + trick;
                    QCOMPARE(s.hand[taker], (before[taker] & ~played) | bit(d[size_t(2 * n - 1)]));
                    QCOMPARE(s.hand[1 - taker], (before[1 - taker] & ~played) | bit(d[size_t(2 * n)]));
                    QCOMPARE(int(s.shown[taker]), int(d[size_t(2 * n - 1)]));
                    QCOMPARE(int(s.shown[1 - taker]), int(d[size_t(2 * n)]));
                    // While drawing, each trick costs a card and brings one back, so hands stay at
                    // ten.
                    QCOMPARE(count(s.hand[0]), 10);
                } else {
                    QCOMPARE(s.hand[0] | s.hand[1], (before[0] | before[1]) & ~played);
                    QCOMPARE(int(s.shown[taker]), int(kNoCard));
                    // Once the stock is empty, hands shrink by one each trick; after trick 11 each
                    // seat holds 9.
                    QCOMPARE(count(s.hand[0]), 20 - trick);
                }
                QCOMPARE(s.hand[0] & s.hand[1], Mask{0});
            }
            QVERIFY(tr::hand_over(s));
            QCOMPARE(int(s.next), 41);
            // The 20 stock cards end up split between the two seats' drawn sets.
            QCOMPARE(count(s.drawn[0]) + count(s.drawn[1]), 20);
        }
    }

    void scoring_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("thirds0");
        QTest::addColumn<int>("thirds1");
        QTest::addColumn<int>("last_taker");
        QTest::addColumn<int>("points0");
        QTest::addColumn<int>("points1");
        // Each row's thirds add up to 32. The seat that did not take the last trick scores its
        // whole points, thirds / 3; for instance 14 / 3 gives 4, and the other seat gets the rest
        // of 11, here 7.
        QTest::newRow("tressette: last trick, other 14 thirds") << 5 << 18 << 14 << 0 << 7 << 4;
        QTest::newRow("tressette: other took the last, I took none") << 5 << 0 << 32 << 1 << 0 << 11;
        QTest::newRow("tressette: 15 thirds make 5") << 5 << 17 << 15 << 1 << 5 << 6;
        QTest::newRow("tressette: 2 thirds without the last") << 5 << 30 << 2 << 0 << 11 << 0;
        // In the code 6 rows, the seat without the last trick that has under three thirds scores
        // all 11. In the row "30 thirds, other took the last", seat 0 makes 30 / 3 = 10 and seat 1
        // makes 1.
        QTest::newRow("traversone: 2 thirds without the last: all 11") << 6 << 30 << 2 << 0 << 0 << 11;
        QTest::newRow("traversone: 30 thirds, other took the last") << 6 << 30 << 2 << 1 << 10 << 1;
        QTest::newRow("traversone: 0 thirds without the last") << 6 << 32 << 0 << 0 << 0 << 11;
        QTest::newRow("traversone: 3 thirds make one") << 6 << 3 << 29 << 1 << 1 << 10;
    }

    void scoring()
    {
        QFETCH(int, code);
        QFETCH(int, thirds0);
        QFETCH(int, thirds1);
        QFETCH(int, last_taker);
        QFETCH(int, points0);
        QFETCH(int, points1);
        // The flag passed is whether the game code is 6. hand_score must then reach the same
        // points from a state with only game_code, thirds and last_taker set.
        const HandPoints p = tr::points_from_thirds(thirds0, thirds1, last_taker, code == 6);
        QCOMPARE(p.seat[0], points0);
        QCOMPARE(p.seat[1], points1);
        tr::State s;
        s.game_code = std::int8_t(code);
        s.thirds[0] = std::int16_t(thirds0);
        s.thirds[1] = std::int16_t(thirds1);
        s.last_taker = std::int8_t(last_taker);
        QCOMPARE(tr::hand_score(s).seat[0], points0);
        QCOMPARE(tr::hand_score(s).seat[1], points1);
    }

    // Random whole hands: every card accounted for after every play, the
    // legal cards exactly the duty to follow suit, 32 thirds and 11 points
    // a hand, 40 plays, and now and then a seat's view filled in at random
    // that the seat cannot tell from the real hand.
    void random_whole_hands_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("hands");
        QTest::newRow("tressette") << 5 << 30000;
        QTest::newRow("traversone") << 6 << 30000;
    }

    void random_whole_hands()
    {
        QFETCH(int, code);
        QFETCH(int, hands);
        Random rng(20260105 + code);
        Move moves[kMaxMoves];
        long views = 0;
        for (int h = 0; h < hands; ++h) {
            // One hand in four uses the seed deck, whose hands are sorted; the rest use a random
            // shuffle.
            const DeckOrder deck = (h & 3) == 0 ? tr::deck_for(h) : shuffled_deck(rng);
            tr::State s = tr::deal(deck, int(rng.below(2)), code);
            int plays = 0;
            while (!tr::hand_over(s)) {
                const int seat = tr::to_move(s);
                const int n = tr::legal_moves(s, moves);
                const Mask hand = s.hand[seat];
                // When leading, any card is legal. When answering, only the led suit's cards are
                // legal if the seat holds any; otherwise the whole hand is.
                const Mask follow = s.led == kNoCard ? 0 : hand & suit_mask(suit_of(s.led));
                const Mask expected = follow ? follow : hand;
                Mask listed = 0;
                for (int i = 0; i < n; ++i)
                    listed |= bit(moves[i].card);
                // n equal to the count of expected cards also rules out a card listed twice.
                if (n == 0 || listed != expected || n != count(expected))
                    QFAIL(qPrintable(QStringLiteral("hand %1, play %2: wrong legal cards").arg(h).arg(plays)));
                // Roughly one play in 101 checks a view. The guess is then played to the end to
                // show it is a playable state.
                if ((h + plays) % 101 == 0) {
                    const int viewer = plays & 1;
                    const tr::View v = tr::view_of(s, viewer);
                    tr::State guess;
                    tr::determinize(v, rng, guess);
                    if (!(tr::view_of(guess, viewer) == v) || !misplaced(guess).isEmpty()
                        || guess.hand[viewer] != s.hand[viewer]
                        || count(guess.hand[1 - viewer]) != count(s.hand[1 - viewer]))
                        QFAIL(qPrintable(QStringLiteral("hand %1, play %2: imagined deal does not fit").arg(h).arg(plays)));
                    while (!tr::hand_over(guess))
                        tr::play(guess, pick(guess, rng));
                    QCOMPARE(guess.thirds[0] + guess.thirds[1], tr::kDeckThirds);
                    ++views;
                }
                const Move m = moves[rng.below(std::uint32_t(n))];
                // The led suit is read before play, because the answer completes the trick and
                // clears s.led.
                const int led_suit = s.led == kNoCard ? -1 : suit_of(s.led);
                tr::play(s, m);
                ++plays;
                if (led_suit >= 0 && suit_of(m.card) != led_suit && !((s.void_suits[seat] >> led_suit) & 1u))
                    QFAIL("a seat that did not follow is not known to lack the suit");
                const QString wrong = misplaced(s);
                if (!wrong.isEmpty())
                    QFAIL(qPrintable(QStringLiteral("hand %1, play %2: ").arg(h).arg(plays) + wrong));
                // A suit a seat showed it lacks stays out of its first cards.
                for (int k = 0; k < 2; ++k)
                    for (int suit = 0; suit < 4; ++suit)
                        if ((s.void_suits[k] >> suit) & 1u)
                            if (s.hand[k] & ~s.drawn[k] & suit_mask(suit))
                                QFAIL("a seat holds an undrawn card of a suit it lacked");
            }
            QCOMPARE(plays, 40);
            QCOMPARE(count(s.taken[0]) + count(s.taken[1]), 40);
            QCOMPARE(s.thirds[0] + s.thirds[1], tr::kDeckThirds);
            const HandPoints p = tr::hand_score(s);
            QCOMPARE(p.seat[0] + p.seat[1], tr::kHandPoints);
            QVERIFY(p.seat[0] >= 0 && p.seat[1] >= 0);
            // The seat that did not take the last trick scores whole thirds. With code 6 and none
            // whole, it scores 11 instead.
            const int loser = 1 - s.last_taker;
            const int whole = s.thirds[loser] / 3;
            QCOMPARE(p.seat[loser], code == 6 && whole == 0 ? 11 : whole);
        }
        // Confirms that the sampled view checks actually ran, not just passed.
        QVERIFY(views > 100);
    }

    // What a seat sees after a random part of a hand, and imagined deals
    // that fit it.
    void views_and_imagined_deals()
    {
        Random rng(4242);
        for (int h = 0; h < 3000; ++h) {
            // The game code is 5 or 6 at random. stop is at most 39, so the hand is never over
            // before the view is taken.
            tr::State s = tr::deal(shuffled_deck(rng), int(rng.below(2)), 5 + int(rng.below(2)));
            const int stop = int(rng.below(40));
            for (int i = 0; i < stop; ++i)
                tr::play(s, pick(s, rng));
            const int seat = int(rng.below(2));
            const int opp = 1 - seat;
            const tr::View v = tr::view_of(s, seat);

            QCOMPARE(v.known.hand[seat], s.hand[seat]);
            // Of the opponent's hand, only the cards drawn in sight of this seat are known.
            QCOMPARE(v.known.hand[opp], s.hand[opp] & s.drawn[opp]); // drawn in sight
            QCOMPARE(v.known.taken[0], s.taken[0]);
            QCOMPARE(v.known.taken[1], s.taken[1]);
            QCOMPARE(v.known.led, s.led);
            QCOMPARE(int(v.hidden_in_hand), count(s.hand[opp] & ~s.drawn[opp]));
            // A card the seat holds, has seen taken, or has seen drawn is never counted among the
            // unseen.
            QVERIFY((v.unseen & (s.hand[seat] | s.taken[0] | s.taken[1] | s.drawn[0] | s.drawn[1])) == 0);
            Mask stock = 0;
            for (int i = s.next; i <= 40; ++i) {
                stock |= bit(s.deck[size_t(i)]);
                QCOMPARE(int(v.known.deck[size_t(i)]), int(kNoCard));
            }
            QCOMPARE(v.unseen, stock | (s.hand[opp] & ~s.drawn[opp]));
            // Of the first 20 positions, the seat knows only its own ten: 1 to 10 if it led,
            // otherwise 11 to 20.
            const int mine_from = seat == s.leader ? 1 : 11;
            for (int i = 1; i <= 20; ++i) {
                const bool own = i >= mine_from && i < mine_from + 10;
                QCOMPARE(int(v.known.deck[size_t(i)]), own ? int(s.deck[size_t(i)]) : int(kNoCard));
            }

            // Three separate guesses per view, each checked against the view, the card count, the
            // thirds, and the opponent's known voids.
            for (int k = 0; k < 3; ++k) {
                tr::State guess;
                tr::determinize(v, rng, guess);
                QVERIFY(tr::view_of(guess, seat) == v);
                QCOMPARE(misplaced(guess), QString());
                // A suit the opponent showed it lacks can only come back through a drawn card,
                // never among its undrawn ones.
                for (int suit = 0; suit < 4; ++suit)
                    if ((s.void_suits[opp] >> suit) & 1u)
                        QCOMPARE(guess.hand[opp] & ~guess.drawn[opp] & suit_mask(suit), Mask{0});
                while (!tr::hand_over(guess))
                    tr::play(guess, pick(guess, rng));
                QCOMPARE(guess.thirds[0] + guess.thirds[1], 32);
            }
        }
    }
};

QTEST_APPLESS_MAIN(TestTressetteRules)
#include "tst_tressette_rules.moc"
