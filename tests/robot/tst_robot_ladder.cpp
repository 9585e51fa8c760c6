/*
 * Tests the robot's rule-based players for Briscola, Scopa and Tressette on small hand-built
 * positions, then checks the PIMC player against an exhaustive search of open endgames. Helpers in
 * the anonymous namespace build a rules State for seat 0 from lists of card codes, setting only a
 * few fields. The data-driven slots compare the chosen card, and for Scopa the captured set, with
 * the expected one. The PIMC test plays random moves from a fresh deal until a few plays remain.
 * It then scores every legal move with open_value and requires PIMC's move to have the best value.
 */
#include "games/rules/briscola_rules.h"
#include "games/rules/deal.h"
#include "games/rules/scopa_rules.h"
#include "games/rules/tressette_rules.h"
#include "robot/expert.h"
#include "robot/pimc.h"

#include <QtTest>

#include <climits>

using namespace qz;
using namespace qz::robot;
namespace br = rules::briscola;
namespace sc = rules::scopa;
namespace tr = rules::tressette;

namespace {

// Wraps rules::card_code so each row reads as rank and suit.
constexpr int code(int rank, int suit) { return rules::card_code(rank, suit); }
// Suits 0 bastoni, 1 coppe, 2 denari, 3 spade; ranks from 0 (asso) to 9 (re).
constexpr int kBastoni = 0, kCoppe = 1, kDenari = 2, kSpade = 3;
// Passed as the led card when seat 0 is the one to lead.
constexpr int kNone = -1;

// ORs each card's bit into the mask, so an empty list gives 0 and a repeated card sets its bit
// only once.
rules::Mask mask_of(const QList<int> &cards)
{
    rules::Mask m = 0;
    for (int c : cards)
        m |= rules::bit(c);
    return m;
}

// Seat 0 to play with `hand`, the opponent having led `led` (or not).
br::State briscola_position(int trump, const QList<int> &hand, int led)
{
    br::State s;
    s.trump = rules::CardCode(trump);
    s.hand[0] = mask_of(hand);
    s.led = rules::CardCode(led);
    // Marks five tricks as already played, so the position is not the start of a hand.
    s.tricks = 5;
    return s;
}

// opponent_void is a bit set indexed by suit, stored for seat 1; game_code 5 is tressette and 6 is
// traversone, as in the PIMC rows.
tr::State tressette_position(int game_code, const QList<int> &hand, int led, unsigned opponent_void = 0)
{
    tr::State s;
    s.game_code = std::int8_t(game_code);
    s.hand[0] = mask_of(hand);
    s.led = rules::CardCode(led);
    s.void_suits[1] = std::uint8_t(opponent_void);
    s.tricks = 12;
    s.next = 41;
    return s;
}

// Seat 0 to play in Scopa with `hand` and the table cards from slot 3 on,
// a few plays into the hand.
sc::State scopa_position(const QList<int> &hand, const QList<int> &table)
{
    // The fixed seed gives the same deck, and so the same unseen cards, on every run.
    rules::Random rng(5);
    sc::State s;
    s.deck = rules::shuffled_deck(rng);
    s.game_code = 2;
    s.plays = 6;
    s.hand[0] = mask_of(hand);
    // Table cards fill slots from 3 upward. Each card gets an age equal to its slot, and the used
    // bits and the cards mask are updated together so every view of the table agrees.
    int slot = 3;
    for (int c : table) {
        s.table.card[size_t(slot)] = rules::CardCode(c);
        s.table.age[size_t(slot)] = std::uint8_t(slot);
        s.table.used = std::uint16_t(s.table.used | (1u << slot));
        s.table.cards |= rules::bit(c);
        ++slot;
    }
    return s;
}

} // namespace

class TestRobotLadder : public QObject {
    Q_OBJECT
private slots:
    void briscolaExpert_data()
    {
        QTest::addColumn<int>("trump");
        QTest::addColumn<QList<int>>("hand");
        QTest::addColumn<int>("led");
        QTest::addColumn<int>("expected");
        // Denari is the trump suit, so any denari card in a hand below is a trump.
        const int trump = code(4, kDenari);
        QTest::newRow("leads a plain card without points")
            << trump << QList<int>{code(0, kCoppe), code(3, kBastoni), code(6, kDenari)} << kNone << code(3, kBastoni);
        QTest::newRow("leads a figure before an ace or three")
            << trump << QList<int>{code(0, kCoppe), code(9, kBastoni), code(2, kSpade)} << kNone << code(9, kBastoni);
        // The three of coppe is led, and the ace of the same suit takes it.
        QTest::newRow("takes a led three with the ace")
            << trump << QList<int>{code(0, kCoppe), code(1, kDenari), code(3, kBastoni)} << code(2, kCoppe) << code(0, kCoppe);
        QTest::newRow("trumps a led ace with its lowest trump")
            << trump << QList<int>{code(9, kCoppe), code(1, kDenari), code(8, kDenari)} << code(0, kSpade) << code(1, kDenari);
        QTest::newRow("takes a plain card with the three of its suit")
            << trump << QList<int>{code(2, kBastoni), code(3, kSpade), code(1, kDenari)} << code(4, kBastoni) << code(2, kBastoni);
        QTest::newRow("no trump spent on a plain card")
            << trump << QList<int>{code(3, kSpade), code(1, kDenari), code(9, kCoppe)} << code(4, kBastoni) << code(3, kSpade);
        // A low trump is led while the hand holds the trump ace, yet a plain coppe card is
        // expected.
        QTest::newRow("a low trump led gets a plain card")
            << trump << QList<int>{code(0, kDenari), code(4, kCoppe), code(9, kSpade)} << code(3, kDenari) << code(4, kCoppe);
    }
    void briscolaExpert()
    {
        QFETCH(int, trump);
        QFETCH(QList<int>, hand);
        QFETCH(int, led);
        QFETCH(int, expected);
        const br::State s = briscola_position(trump, hand, led);
        QCOMPARE(int(expert_briscola(s, 0).card), expected);
    }

    void scopaExpert_data()
    {
        QTest::addColumn<QList<int>>("hand");
        QTest::addColumn<QList<int>>("table");
        QTest::addColumn<int>("card");
        QTest::addColumn<QList<int>>("taken");
        // The seven (value 7) can take the two and the five together, which clears the table; the
        // two could take only the single two.
        QTest::newRow("a sweep before a single")
            << QList<int>{code(6, kCoppe), code(1, kCoppe)} << QList<int>{code(1, kBastoni), code(4, kSpade)} << code(6, kCoppe)
            << QList<int>{code(1, kBastoni), code(4, kSpade)};
        // Either seven on the table could be taken, and the denari one is expected.
        QTest::newRow("the settebello of two sevens")
            << QList<int>{code(6, kCoppe)} << QList<int>{code(6, kBastoni), code(6, kDenari), code(9, kSpade)} << code(6, kCoppe)
            << QList<int>{code(6, kDenari)};
        QTest::newRow("a denaro of two fives")
            << QList<int>{code(4, kCoppe)} << QList<int>{code(4, kBastoni), code(4, kDenari), code(8, kCoppe)} << code(4, kCoppe)
            << QList<int>{code(4, kDenari)};
        // Laying the six would leave ten on the table for a re still unseen.
        QTest::newRow("no easy sweep left") << QList<int>{code(5, kCoppe), code(9, kSpade)} << QList<int>{code(3, kBastoni)}
                                            << code(9, kSpade) << QList<int>{};
        // Neither card in hand captures the table's eight, so the re is laid and the seven is
        // held.
        QTest::newRow("keeps its seven back") << QList<int>{code(6, kBastoni), code(9, kCoppe)} << QList<int>{code(7, kCoppe)}
                                              << code(9, kCoppe) << QList<int>{};
    }
    void scopaExpert()
    {
        QFETCH(QList<int>, hand);
        QFETCH(QList<int>, table);
        QFETCH(int, card);
        QFETCH(QList<int>, taken);
        const sc::State s = scopa_position(hand, table);
        const rules::Move m = expert_scopa(s, 0);
        // The move is checked for legality before its card and capture are compared.
        QVERIFY(sc::is_legal(s, m));
        QCOMPARE(int(m.card), card);
        // An empty taken list gives mask 0, meaning the card is laid without capturing.
        QCOMPARE(m.capture, mask_of(taken));
    }

    void tressetteExpert_data()
    {
        QTest::addColumn<int>("game");
        QTest::addColumn<QList<int>>("hand");
        QTest::addColumn<int>("led");
        QTest::addColumn<int>("expected");
        // Game 5 is plain tressette; all these rows except the traversone ones use it.
        QTest::newRow("leads the three that takes for sure")
            << 5 << QList<int>{code(2, kBastoni), code(3, kBastoni), code(4, kCoppe), code(5, kCoppe), code(6, kCoppe)} << kNone
            << code(2, kBastoni);
        QTest::newRow("leads low from the longest suit, not the ace")
            << 5 << QList<int>{code(0, kBastoni), code(3, kCoppe), code(4, kCoppe), code(5, kSpade)} << kNone << code(3, kCoppe);
        QTest::newRow("takes a led ace with the two")
            << 5 << QList<int>{code(1, kCoppe), code(2, kCoppe), code(3, kSpade)} << code(0, kCoppe) << code(1, kCoppe);
        QTest::newRow("a trick without points gets the lowest card")
            << 5 << QList<int>{code(9, kCoppe), code(3, kCoppe), code(0, kCoppe)} << code(4, kCoppe) << code(3, kCoppe);
        QTest::newRow("void: the lowest card of the longest suit")
            << 5 << QList<int>{code(0, kBastoni), code(3, kBastoni), code(5, kBastoni), code(9, kSpade)} << code(4, kCoppe)
            << code(3, kBastoni);
        // In traversone the robot plays the highest card that still stays under the led card.
        QTest::newRow("traversone: the strongest card that does not take")
            << 6 << QList<int>{code(2, kCoppe), code(7, kCoppe), code(4, kCoppe)} << code(9, kCoppe) << code(7, kCoppe);
        QTest::newRow("traversone: void, the ace goes")
            << 6 << QList<int>{code(0, kBastoni), code(3, kBastoni)} << code(4, kCoppe) << code(0, kBastoni);
    }
    void tressetteExpert()
    {
        QFETCH(int, game);
        QFETCH(QList<int>, hand);
        QFETCH(int, led);
        QFETCH(int, expected);
        const tr::State s = tressette_position(game, hand, led);
        QCOMPARE(int(expert_tressette(s, 0).card), expected);
    }

    // Leading sees the suits the opponent showed it lacks: a sure taker of
    // such a suit wins nothing from it.
    void tressetteExpertSkipsAVoidSuit()
    {
        // The bastoni void makes the three of bastoni worthless as a lead, so the four of coppe
        // goes instead.
        const tr::State s = tressette_position(5, {code(2, kBastoni), code(3, kCoppe), code(4, kCoppe)}, kNone, 1u << kBastoni);
        QCOMPARE(int(expert_tressette(s, 0).card), code(3, kCoppe));
    }

    // Once the stock is gone nothing is hidden from either seat, so every
    // imagined deal is the real one and PIMC plays an exact best move when
    // its depth reaches the end of the hand: its move's value equals the
    // best value of the open game, over many random endgames.
    void pimcSolvesOpenEndgames_data()
    {
        QTest::addColumn<int>("game");
        QTest::newRow("briscola") << 0;
        QTest::newRow("tressette") << 5;
        QTest::newRow("traversone") << 6;
    }
    void pimcSolvesOpenEndgames()
    {
        QFETCH(int, game);
        // The fixed seed makes all 300 deals and random plays repeat from run to run.
        rules::Random rng(41);
        PimcPlayer pimc(0, 7);
        int checked = 0, differs_from_first = 0;
        for (int deal = 0; deal < 300; ++deal) {
            const rules::DeckOrder deck = rules::shuffled_deck(rng);
            // The generic lambda serves both state types. plays_left is 6 for briscola and 4 for
            // tressette, and eval_for scores a finished hand for a seat.
            auto check = [&](auto s, int plays_left, auto eval_for) {
                rules::Move moves[rules::kMaxMoves];
                // Plays made so far are twice the completed tricks, plus one if a card is on the
                // table. With plays_left 6, random play continues until 34 of the 40 plays are
                // made, or until the hand ends first.
                while (!hand_over(s) && (s.tricks * 2 + (s.led != rules::kNoCard ? 1 : 0)) < 40 - plays_left)
                    play(s, moves[rng.below(std::uint32_t(legal_moves(s, moves)))]);
                const int seat = to_move(s);
                const int n = legal_moves(s, moves);
                const auto eval = [&](const auto &e) { return eval_for(e, seat); };
                int best = INT_MIN, first = 0, chosen = INT_MIN;
                // PIMC picks its move before the exact search, on the same untouched state.
                const rules::Move m = pimc.choose(s, seat);
                for (int i = 0; i < n; ++i) {
                    auto next = s;
                    play(next, moves[i]);
                    // A depth of 40 and the full window give each move's exact value for the seat
                    // to move.
                    const int v = open_value<rules::kMaxMoves>(next, 40, INT_MIN, INT_MAX, seat, eval);
                    best = std::max(best, v);
                    if (i == 0)
                        first = v;
                    // If PIMC's move matched none of the legal moves, chosen would stay INT_MIN
                    // and the comparison below would fail.
                    if (moves[i] == m)
                        chosen = v;
                }
                QCOMPARE(chosen, best);
                // Counts positions where the first legal move was not optimal, so that a player
                // always taking the first move would not pass.
                differs_from_first += first != best;
                ++checked;
            };
            if (game == 0)
                check(br::deal(deck, deal & 1, 0), 6, PimcEval::briscola);
            else
                check(tr::deal(deck, deal & 1, game), 4, PimcEval::tressette);
            // A failed QCOMPARE inside the lambda returns only from the lambda, so the loop stops
            // here instead of failing 300 times.
            if (QTest::currentTestFailed())
                return;
        }
        // Every deal must reach the check, so none was skipped by an early return.
        QCOMPARE(checked, 300);
        // Some positions must have had a wrong first choice to get past.
        QVERIFY(differs_from_first > 10);
    }
};

// Needs no widgets, so QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestRobotLadder)
#include "tst_robot_ladder.moc"
