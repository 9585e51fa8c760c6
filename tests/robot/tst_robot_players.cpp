#include "games/rules/briscola_rules.h"
#include "games/rules/deal.h"
#include "games/rules/scopa_rules.h"
#include "robot/strategy.h"

#include <QtTest>

using namespace qz;
using namespace qz::robot;
namespace br = rules::briscola;
namespace sc = rules::scopa;

namespace {

// A Briscola deal with the leader's and the other seat's three cards and the
// trump chosen; when `led` is given the leader has played it.
br::State hand_of(std::array<int, 3> leader, std::array<int, 3> other, int trump, int led = -1)
{
    rules::DeckOrder deck{};
    rules::Mask used = rules::bit(trump);
    for (int i = 0; i < 3; ++i) {
        deck[size_t(2 * i + 1)] = rules::CardCode(leader[size_t(i)]);
        deck[size_t(2 * i + 2)] = rules::CardCode(other[size_t(i)]);
        used |= rules::bit(leader[size_t(i)]) | rules::bit(other[size_t(i)]);
    }
    int next = 7;
    rules::for_each_card(rules::kAllCards & ~used, [&](int c) { deck[size_t(next++)] = rules::CardCode(c); });
    deck[40] = rules::CardCode(trump);
    br::State s = br::deal(deck, 0, 0);
    if (led >= 0)
        br::play(s, {rules::CardCode(led), 0});
    return s;
}

constexpr int code(int rank, int suit) { return rules::card_code(rank, suit); }
// Suits 0 bastoni, 1 coppe, 2 denari, 3 spade; ranks from 0 (asso).
constexpr int kSpade = 3;

// A Scopa position, seat 0 to play: its hand and the table cards from slot
// 3 on (at most seven), early in the hand.
sc::State scopa_position(std::initializer_list<int> hand, std::initializer_list<int> table)
{
    rules::Random rng(3);
    sc::State s = sc::deal(rules::shuffled_deck(rng), 0, 2);
    s.hand[0] = 0;
    for (int c : hand)
        s.hand[0] |= rules::bit(c);
    s.table = sc::Table{};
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

class TestRobotPlayers : public QObject {
    Q_OBJECT
private slots:
    void greedyRule_data()
    {
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("played");
        const int trump = code(4, kSpade);
        // Leading: the card worth least, a trump only when nothing else is left.
        QTest::newRow("leading, no points first")
            << code(1, 1) << greedy_card(hand_of({code(0, 0), code(1, 1), code(9, 2)}, {code(3, 0), code(4, 0), code(5, 0)}, trump));
        QTest::newRow("leading, keeps its trump")
            << code(7, 1) << greedy_card(hand_of({code(1, kSpade), code(7, 1), code(2, 0)}, {code(3, 0), code(4, 0), code(5, 0)}, trump));
        // Following: the cheapest card that takes, else the card worth least.
        QTest::newRow("following, cheapest taker")
            << code(0, 0)
            << greedy_card(hand_of({code(9, 0), code(5, 2), code(6, 2)}, {code(0, 0), code(1, kSpade), code(5, 1)},
                                   trump, code(9, 0)));
        QTest::newRow("following, trump when only it takes")
            << code(1, kSpade)
            << greedy_card(hand_of({code(2, 1), code(5, 2), code(6, 2)}, {code(0, 0), code(1, kSpade), code(5, 0)},
                                   trump, code(2, 1)));
        QTest::newRow("following, nothing takes")
            << code(5, 1)
            << greedy_card(hand_of({code(0, 0), code(5, 2), code(6, 2)}, {code(2, 1), code(5, 1), code(9, 2)},
                                   trump, code(0, 0)));
    }
    void greedyRule()
    {
        QFETCH(int, expected);
        QFETCH(int, played);
        QCOMPARE(played, expected);
    }

    void scopaGreedyRule_data()
    {
        QTest::addColumn<int>("card");
        QTest::addColumn<qulonglong>("capture");
        QTest::addColumn<int>("played");
        QTest::addColumn<qulonglong>("taken");
        const auto row = [](const char *name, int card, std::initializer_list<int> taken, const sc::State &s) {
            rules::Mask m = 0;
            for (int c : taken)
                m |= rules::bit(c);
            const rules::Move g = ScopaPlayer::greedy(s);
            QTest::newRow(name) << card << qulonglong(m) << int(g.card) << qulonglong(g.capture);
        };
        // Suits 0 bastoni, 1 coppe, 2 denari, 3 spade; ranks from 0 (asso).
        row("a sweep before the settebello", code(8, 0), {code(1, 1), code(6, 3)},
            scopa_position({code(8, 0), code(6, 2)}, {code(1, 1), code(6, 3)}));
        row("the settebello played before more cards", code(6, 2), {code(6, 1)},
            scopa_position({code(6, 2), code(5, 0)}, {code(6, 1), code(0, 0), code(1, 0), code(2, 1), code(3, 3)}));
        row("the settebello taken before more cards", code(6, 0), {code(6, 2)},
            scopa_position({code(6, 0), code(8, 3)}, {code(6, 2), code(2, 1), code(3, 1), code(4, 0)}));
        row("the most cards", code(5, 1), {code(0, 0), code(1, 1), code(2, 3)},
            scopa_position({code(5, 1), code(3, 2)}, {code(0, 0), code(1, 1), code(2, 3), code(3, 0), code(9, 1)}));
        row("a capture before any lay", code(9, 3), {code(9, 0)},
            scopa_position({code(0, 1), code(9, 3)}, {code(9, 0), code(7, 1)}));
        row("nothing to take: the lowest card laid", code(2, 1), {},
            scopa_position({code(4, 0), code(2, 1), code(7, 2)}, {code(9, 0)}));
    }
    void scopaGreedyRule()
    {
        QFETCH(int, card);
        QFETCH(qulonglong, capture);
        QFETCH(int, played);
        QFETCH(qulonglong, taken);
        QCOMPARE(played, card);
        QCOMPARE(taken, capture);
    }

    // Every level plays whole hands of Scopa, Scopa scoperta and Scopone
    // with legal plays only, from either seat.
    void everyLevelPlaysLegalScopa()
    {
        rules::Random decks(11);
        for (const char *name : {"casuale", "facile", "medio", "difficile"}) {
            Level level;
            QVERIFY(level_from_name(name, 0, level));
            ScopaPlayer a(level, 1), b(level, 2);
            for (int game = 2; game <= 4; ++game) {
                sc::State s = sc::deal(rules::shuffled_deck(decks), game % 2, game);
                while (!sc::hand_over(s)) {
                    const int seat = sc::to_move(s);
                    const rules::Move m = (seat == 0 ? a : b).choose(s, seat);
                    QVERIFY2(sc::is_legal(s, m), name);
                    sc::play(s, m);
                }
                QCOMPARE(rules::count(s.taken[0] | s.taken[1]), rules::kCardCount);
            }
        }
    }

    // The search sees only what its seat has seen: two deals that differ
    // only in the opponent's hidden cards and the undealt ones get the
    // same play.
    void scopaSearchIgnoresHiddenCards()
    {
        Level level;
        QVERIFY(level_from_name("difficile", 0, level));
        rules::Random decks(5);
        for (int game = 2; game <= 4; ++game) {
            for (int d = 0; d < 10; ++d) {
                const rules::DeckOrder deck = rules::shuffled_deck(decks);
                rules::DeckOrder other = deck;
                // Scopa: one of the opponent's cards for an undealt one;
                // Scopa scoperta shows that hand, so two undealt cards;
                // Scopone: within the opponent's half, which is sorted.
                if (game == 2)
                    std::swap(other[2], other[30]);
                else if (game == 3)
                    std::swap(other[20], other[30]);
                else
                    std::swap(other[12], other[25]);
                const sc::State s = sc::deal(deck, 0, game);
                const sc::State t = sc::deal(other, 0, game);
                QVERIFY(!(s == t));
                QVERIFY(sc::view_of(s, 0) == sc::view_of(t, 0));
                ScopaPlayer a(level, 9), b(level, 9);
                QCOMPARE(a.choose(s, 0), b.choose(t, 0));
            }
        }
    }

    // Every level plays whole hands with legal cards only, in both games.
    void everyLevelPlaysLegalCards()
    {
        rules::Random decks(7);
        for (const char *name : {"casuale", "facile", "medio", "difficile"}) {
            Level level;
            QVERIFY(level_from_name(name, 0, level));
            BriscolaPlayer a(level, 1), b(level, 2);
            for (int game = 0; game < 2; ++game) {
                br::State s = br::deal(rules::shuffled_deck(decks), game, game);
                while (!br::hand_over(s)) {
                    const int seat = br::to_move(s);
                    const rules::Move m = (seat == 0 ? a : b).choose(s, seat);
                    QVERIFY2(br::is_legal(s, m), name);
                    br::play(s, m);
                }
                QCOMPARE(s.points[0] + s.points[1], br::kHandPoints);
            }
        }
    }

private:
    static int greedy_card(const br::State &s) { return BriscolaPlayer::greedy(s).card; }
};

QTEST_MAIN(TestRobotPlayers)
#include "tst_robot_players.moc"
