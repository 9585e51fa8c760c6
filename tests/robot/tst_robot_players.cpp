#include "games/rules/briscola_rules.h"
#include "games/rules/deal.h"
#include "robot/strategy.h"

#include <QtTest>

using namespace qz;
using namespace qz::robot;
namespace br = rules::briscola;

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
