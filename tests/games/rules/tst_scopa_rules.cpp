#include "games/rules/deal.h"
#include "games/rules/scopa_rules.h"
#include "games/scopa/capture_choice.h"

#include <QtTest>
#include <algorithm>
#include <bit>
#include <vector>

using namespace qz::rules;
using namespace qz::rules::scopa;

Q_DECLARE_METATYPE(qz::rules::scopa::State)

namespace {

// Codes: suit * 10 + rank; the value is rank + 1.
enum : int { Bastoni = 0, Coppe = 10, Denari = 20, Spade = 30 };

// Seat 0 to move in the middle of a Scopa hand, with these table cards in
// these slots (in the order given, oldest first) and this hand.
State position(std::initializer_list<std::pair<int, int>> slot_card, std::initializer_list<int> hand, int plays = 13)
{
    State s;
    s.game_code = 2;
    s.plays = std::int8_t(plays);
    for (auto [slot, code] : slot_card) {
        s.table.card[size_t(slot)] = CardCode(code);
        s.table.age[size_t(slot)] = s.next_age++;
        s.table.used = std::uint16_t(s.table.used | (1u << slot));
        s.table.cards |= bit(code);
    }
    for (int c : hand)
        s.hand[0] |= bit(c);
    // The rest of the deck is somewhere: the opponent's piles.
    s.taken[1] = kAllCards & ~s.hand[0] & ~s.table.cards;
    return s;
}

std::vector<Mask> caps_of(const State &s, int code)
{
    Mask out[kMaxCaptures];
    const int n = captures(s.table, value_of(code), out);
    std::vector<Mask> v(out, out + n);
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<Mask> sorted(std::vector<Mask> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

int sum_of(Mask m)
{
    int s = 0;
    for_each_card(m, [&](int c) { s += value_of(c); });
    return s;
}

std::uint64_t g_random = 0x5C09A;
int random_below(int n)
{
    g_random = g_random * 6364136223846793005ull + 1442695040888963407ull;
    return int((g_random >> 33) % std::uint64_t(n));
}

} // namespace

class TestScopaRules : public QObject {
    Q_OBJECT

private slots:
    void golden_decks()
    {
        const DeckOrder scopa = deck_for(45296, 2);
        const int scopa_head[10] = {37, 10, 2, 30, 36, 21, 25, 35, 5, 16};
        for (int i = 0; i < 10; ++i)
            QCOMPARE(int(scopa[size_t(i + 1)]), scopa_head[i]);
        // Scopone: the same shuffle, each player's ten sorted by rank then suit.
        const int scopone[40] = {10, 30, 21, 2,  5,  25, 35, 16, 36, 37, 11, 31, 4,  14, 34, 15, 6,  26, 27, 9,
                                 20, 1,  12, 22, 32, 18, 28, 19, 29, 39, 0,  3,  13, 23, 33, 24, 7,  17, 8,  38};
        const DeckOrder d = deck_for(45296, 4);
        for (int i = 0; i < 40; ++i)
            QCOMPARE(int(d[size_t(i + 1)]), scopone[i]);
    }

    void deals()
    {
        const DeckOrder deck = deck_for(45296, 2);
        const State s = deal(deck, 1, 2);
        QCOMPARE(s.hand[1], bit(deck[1]) | bit(deck[3]) | bit(deck[5]));
        QCOMPARE(s.hand[0], bit(deck[2]) | bit(deck[4]) | bit(deck[6]));
        for (int k = 7; k <= 10; ++k)
            QCOMPARE(int(s.table.card[size_t(k - 4)]), int(deck[size_t(k)]));
        QCOMPARE(to_move(s), 1);

        const State o = deal(deck_for(45296, 4), 0, 4);
        QCOMPARE(count(o.hand[0]), 10);
        QCOMPARE(count(o.hand[1]), 10);
        QCOMPARE(o.table.cards, Mask{0});
        // With an empty table the leader's first card is laid in slot 4.
        Move moves[kMaxMoves];
        const int n = legal_moves(o, moves);
        QCOMPARE(n, 10);
        State after = o;
        play(after, moves[0]);
        QCOMPARE(int(after.table.card[4]), int(moves[0].card));
    }

    void table_slots_fill_from_the_middle()
    {
        std::uint16_t used = 0;
        QList<int> order;
        for (int i = 0; i < 10; ++i) {
            const int s = choose_table_slot(used);
            order << s;
            used = std::uint16_t(used | (1u << s));
        }
        QCOMPARE(order, (QList<int>{4, 5, 3, 6, 2, 7, 1, 8, 0, 9}));

        used = 0b0001111000; // the opening table, slots 3..6
        order.clear();
        for (int i = 0; i < 6; ++i) {
            const int s = choose_table_slot(used);
            order << s;
            used = std::uint16_t(used | (1u << s));
        }
        QCOMPARE(order, (QList<int>{2, 7, 1, 8, 0, 9}));
        // Two free slots as near the middle: the emptier half wins.
        QCOMPARE(choose_table_slot(0b0000000111), 5);
        QCOMPARE(choose_table_slot(0b1110000000), 4);
        QCOMPARE(choose_table_slot(0b1000110000), 3);
        QCOMPARE(choose_table_slot(0b0000110001), 6);
        // The row full: the overflow places, then nothing.
        QCOMPARE(choose_table_slot(0x3FF), 10);
        QCOMPARE(choose_table_slot(0x3FF | (1u << 10)), 11);
        QCOMPARE(choose_table_slot(0x3FFF), kNoSlot);
    }

    void capture_lists_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<int>("played");
        QTest::addColumn<QList<quint64>>("expected");
        // 3, 4, 7 on the table and a 7: the single 7, not 3 + 4.
        QTest::newRow("single before sum")
            << position({{3, Bastoni + 2}, {4, Coppe + 3}, {5, Spade + 6}}, {Denari + 6}) << Denari + 6
            << QList<quint64>{bit(Spade + 6)};
        // 1, 2, 3, 4 and a 5: 1 + 4 and 2 + 3.
        QTest::newRow("two sums") << position({{3, Bastoni}, {4, Coppe + 1}, {5, Spade + 2}, {6, Denari + 3}},
                                              {Coppe + 4})
                                  << Coppe + 4
                                  << QList<quint64>{bit(Bastoni) | bit(Denari + 3), bit(Coppe + 1) | bit(Spade + 2)};
        // 1, 2, 4, 6 and a 7: 1 + 6 and 1 + 2 + 4.
        QTest::newRow("pair and triple")
            << position({{3, Bastoni}, {4, Coppe + 1}, {5, Spade + 3}, {6, Denari + 5}}, {Coppe + 6}) << Coppe + 6
            << QList<quint64>{bit(Bastoni) | bit(Denari + 5), bit(Bastoni) | bit(Coppe + 1) | bit(Spade + 3)};
        // Two cards of one value (an opening table) and a third: either single, no sum.
        QTest::newRow("two singles")
            << position({{3, Bastoni + 4}, {4, Coppe + 4}, {5, Spade + 1}, {6, Denari + 2}}, {Spade + 4})
            << Spade + 4 << QList<quint64>{bit(Bastoni + 4), bit(Coppe + 4)};
        QTest::newRow("nothing: laid") << position({{3, Bastoni + 5}, {4, Coppe + 4}}, {Spade + 3}) << Spade + 3
                                       << QList<quint64>{};
        // 5 + 6 makes 11, which no card can take.
        QTest::newRow("eleven") << position({{3, Bastoni + 4}, {4, Coppe + 5}}, {Spade + 9}) << Spade + 9
                                << QList<quint64>{};
    }

    void capture_lists()
    {
        QFETCH(State, state);
        QFETCH(int, played);
        QFETCH(QList<quint64>, expected);
        std::vector<Mask> want(expected.begin(), expected.end());
        QCOMPARE(caps_of(state, played), sorted(want));
        // What the rules call legal is what they list.
        Move moves[kMaxMoves];
        const int n = legal_moves(state, moves);
        QCOMPARE(n, std::max<int>(1, int(want.size())));
        for (int i = 0; i < n; ++i)
            QVERIFY(is_legal(state, moves[i]));
        QCOMPARE(is_legal(state, Move{CardCode(played), 0}), want.empty());
        QVERIFY(!is_legal(state, Move{CardCode(played), state.table.cards}) || want.size() == 1);
        QVERIFY(!is_legal(state, Move{CardCode(Spade + 8), 0})); // not in the hand
    }

    void sweeps_and_the_last_play()
    {
        // A capture that clears the table is a sweep...
        State s = position({{4, Bastoni + 2}, {5, Coppe + 3}}, {Spade + 5, Spade + 1}, 13);
        play(s, Move{CardCode(Spade + 5), bit(Bastoni + 2) | bit(Coppe + 3)});
        QCOMPARE(int(s.scope[0]), 1);
        QCOMPARE(s.table.used, std::uint16_t(0));
        QCOMPARE(int(s.last_capturer), 0);
        // ...also on a table of one card...
        State one = position({{4, Bastoni + 2}}, {Spade + 2}, 13);
        play(one, Move{CardCode(Spade + 2), bit(Bastoni + 2)});
        QCOMPARE(int(one.scope[0]), 1);
        // ...but not with the hand's last card, which takes the rest anyway.
        State last = position({{4, Bastoni + 2}, {5, Coppe + 3}}, {Spade + 5}, 35);
        QVERIFY(last_play(last));
        QVERIFY(!is_sweep(last, Move{CardCode(Spade + 5), last.table.cards}));
        play(last, Move{CardCode(Spade + 5), bit(Bastoni + 2) | bit(Coppe + 3)});
        QCOMPARE(int(last.scope[0]), 0);
        QVERIFY(hand_over(last));
        // Scopone: the 20th card sweeps, the 40th does not.
        State half = position({{4, Bastoni + 2}}, {Spade + 2}, 19);
        half.game_code = 4;
        half.taken[1] &= ~(bit(Coppe + 1) | bit(Denari + 1));
        QVERIFY(!last_play(half));
        QVERIFY(is_sweep(half, Move{CardCode(Spade + 2), half.table.cards}));
        half.plays = 39;
        QVERIFY(last_play(half));
        QVERIFY(!is_sweep(half, Move{CardCode(Spade + 2), half.table.cards}));
    }

    void the_rest_goes_to_the_last_capturer()
    {
        // The last play is a lay; seat 1 captured last.
        State s = position({{4, Bastoni + 2}, {5, Coppe + 6}}, {Spade + 0}, 35);
        s.last_capturer = 1;
        const Mask before = s.table.cards;
        play(s, Move{CardCode(Spade + 0), 0});
        QVERIFY(hand_over(s));
        QVERIFY((s.taken[1] & (before | bit(Spade + 0))) == (before | bit(Spade + 0)));
        QCOMPARE(s.table.cards, Mask{0});
        QCOMPARE(count(s.taken[0] | s.taken[1]), 40);
    }

    // The hand's last play never asks: the card takes the last of its
    // captures in the order the table lists them (the order the sets came
    // about), a set as well as a single card, unless exactly one set or
    // exactly one single card fits. What the program sends there (the
    // engine's decision, the rules' only move) and what it accepts, slots
    // as on the wire; "" is a lay.
    void one_capture_at_the_last_play_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<int>("played");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QStringList>("accepted"); // besides what is sent
        QTest::addColumn<QStringList>("refused");
        // Three sixes dealt, then a 5 and an ace laid: 4, 5, 6, 09 in list order.
        QTest::newRow("singles, later set")
            << position({{4, Bastoni + 5}, {5, Denari + 5}, {6, Spade + 5}, {0, Bastoni + 4}, {9, Spade + 0}},
                        {Coppe + 5}, 35)
            << Coppe + 5 << "09" << QStringList{"4", "5", "6"} << QStringList{"", "049", "0", "456"};
        // 2 + 4 came about before the second six: 34, 5, 6.
        QTest::newRow("singles, older set")
            << position({{3, Coppe + 1}, {4, Spade + 3}, {5, Bastoni + 5}, {6, Denari + 5}}, {Spade + 5}, 35)
            << Spade + 5 << "6" << QStringList{"5"} << QStringList{"34", "", "56"};
        QTest::newRow("two singles, no set")
            << position({{3, Bastoni + 5}, {4, Denari + 5}, {5, Coppe + 8}}, {Spade + 5}, 35) << Spade + 5 << "4"
            << QStringList{"3"} << QStringList{"", "34", "5"};
        // One single: taken before any set, newer sets or not.
        QTest::newRow("one single, sets")
            << position({{3, Bastoni + 5}, {4, Coppe + 1}, {5, Spade + 3}, {2, Denari + 0}, {7, Denari + 4}},
                        {Spade + 5}, 35)
            << Spade + 5 << "3" << QStringList{} << QStringList{"45", "27", ""};
        // 1, 2, 3, 4 and a 5: 1 + 4 ends with the newest card.
        QTest::newRow("sets only")
            << position({{3, Bastoni}, {4, Coppe + 1}, {5, Spade + 2}, {6, Denari + 3}}, {Coppe + 4}, 35)
            << Coppe + 4 << "36" << QStringList{"45"} << QStringList{"", "3456", "3"};
        QTest::newRow("nothing fits") << position({{3, Bastoni + 5}, {4, Coppe + 4}}, {Spade + 2}, 35) << Spade + 2
                                      << "" << QStringList{} << QStringList{"3", "34"};
        // Three threes and a 6 dealt, then 8, 5, 10, 7, 2, 4 fill the row and
        // the ace goes to the first overflow place: 2 + 1 is the newest set.
        QTest::newRow("overflow place")
            << position({{3, Bastoni + 2}, {4, Coppe + 2}, {5, Denari + 2}, {6, Bastoni + 5}, {2, Bastoni + 7},
                         {7, Bastoni + 4}, {1, Bastoni + 9}, {8, Bastoni + 6}, {0, Bastoni + 1}, {9, Bastoni + 3},
                         {10, Bastoni + 0}},
                        {Spade + 2}, 35)
            << Spade + 2 << "0a" << QStringList{"3", "4", "5"} << QStringList{"", "0", "a", "9a", "345"};
    }

    void one_capture_at_the_last_play()
    {
        QFETCH(State, state);
        QFETCH(int, played);
        QFETCH(QString, sent);
        QFETCH(QStringList, accepted);
        QFETCH(QStringList, refused);
        QVERIFY(last_play(state));
        auto move = [&](const QString &text) {
            Move m{CardCode(played), 0};
            for (QChar c : text) {
                const int slot = slot_of_char(char(c.toLatin1()));
                m.capture |= bit(state.table.card[size_t(slot)]);
            }
            return m;
        };
        const Move want = move(sent);
        QCOMPARE(last_play_capture(state.table, value_of(played)), want.capture);
        // The engine's decision, without asking.
        qz::CaptureChoice engine;
        const auto decision = engine.decide(state.table, played, true);
        QCOMPARE(decision, sent.isEmpty() ? qz::CaptureChoice::Decision::Lay : qz::CaptureChoice::Decision::Capture);
        QCOMPARE(QString::fromStdString(qz::slots_text(engine.chosen_slots())), sent);
        // The robot's and the fuzzers' only move.
        Move moves[kMaxMoves];
        QCOMPARE(legal_moves(state, moves), 1);
        QCOMPARE(moves[0].card, CardCode(played));
        QCOMPARE(moves[0].capture, want.capture);
        // Received: what is sent, and what earlier copies of ours sent.
        QVERIFY(is_legal(state, want));
        for (const QString &text : accepted)
            QVERIFY2(is_legal(state, move(text)), qPrintable(text));
        for (const QString &text : refused)
            QVERIFY2(!is_legal(state, move(text)), qPrintable(text));
        // The hand ends the same whatever capture is accepted.
        for (const QString &text : accepted) {
            State a = state, b = state;
            play(a, want);
            play(b, move(text));
            QVERIFY(a.taken == b.taken);
            QCOMPARE(hand_points(a).seat[0], hand_points(b).seat[0]);
            QCOMPARE(hand_points(a).seat[1], hand_points(b).seat[1]);
        }
    }

    // The table's list of card sets kept as the players' programs keep it:
    // a card coming to rest appends itself to every set so far (the empty
    // one too) whose sum stays at most 11, a capture removes every set that
    // holds one of its cards. At any moment of random hands, the last play's
    // capture for each value is the decision made from that list.
    void last_play_capture_follows_the_table_list_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("scopa") << 2;
        QTest::newRow("scopone") << 4;
    }

    void last_play_capture_follows_the_table_list()
    {
        QFETCH(int, code);
        struct Entry {
            int sum;
            std::uint16_t in;
        };
        Move moves[kMaxMoves];
        for (int h = 0; h < 3000; ++h) {
            State s = deal(deck_for(100000 + h, code), h & 1, code);
            std::vector<Entry> list;
            auto arrive = [&](int slot) {
                const int v = value_of(s.table.card[size_t(slot)]);
                const size_t n = list.size();
                list.push_back({v, std::uint16_t(1u << slot)});
                for (size_t i = 0; i < n; ++i)
                    if (list[i].sum + v <= 11)
                        list.push_back({list[i].sum + v, std::uint16_t(list[i].in | (1u << slot))});
            };
            for (int slot = 3; slot <= 6 && code != 4; ++slot)
                arrive(slot);
            while (!hand_over(s)) {
                for (int v = 1; v <= 10; ++v) {
                    int matches = 0, singles = 0;
                    std::uint16_t last = 0, single = 0;
                    for (const Entry &e : list) {
                        if (e.sum != v)
                            continue;
                        ++matches;
                        last = e.in;
                        if (std::popcount(e.in) == 1) {
                            ++singles;
                            single = e.in;
                        }
                    }
                    const std::uint16_t want = matches <= 1 ? last : singles == 1 ? single : last;
                    QCOMPARE(last_play_capture(s.table, v), s.table.cards_in(want));
                }
                const Move m = moves[random_below(legal_moves(s, moves))];
                const std::uint16_t taken = s.table.slots_of(m.capture);
                play(s, m);
                if (m.capture)
                    std::erase_if(list, [&](const Entry &e) { return (e.in & taken) != 0; });
                else if (!hand_over(s))
                    arrive(s.table.slot_of(m.card));
            }
        }
    }

    void more_than_ten_table_cards()
    {
        // Four sixes dealt to the table, then 7, 8, 9, 10, 1, 2 laid: ten
        // cards, none of them summing to 4.
        State s = position({{3, Bastoni + 5}, {4, Coppe + 5}, {5, Denari + 5}, {6, Spade + 5},
                            {2, Bastoni + 6}, {7, Bastoni + 7}, {1, Bastoni + 8}, {8, Bastoni + 9},
                            {0, Coppe + 0}, {9, Coppe + 1}},
                           {Coppe + 3, Spade + 4});
        QCOMPARE(s.table.count(), 10);
        play(s, Move{CardCode(Coppe + 3), 0});
        QCOMPARE(s.table.count(), 11);
        QCOMPARE(s.table.slot_of(Coppe + 3), 10);
        QCOMPARE(slot_char(10), 'a');
        QCOMPARE(slot_of_char('a'), 10);
        QCOMPARE(slot_of_char('e'), kNoSlot);
        QCOMPARE(slot_of_char(':'), kNoSlot);
        // The laid 4 and the 1 make 5: the overflow place frees again.
        s.turn = 0;
        QCOMPARE(caps_of(s, Spade + 4), (std::vector<Mask>{bit(Coppe + 0) | bit(Coppe + 3)}));
        play(s, Move{CardCode(Spade + 4), bit(Coppe + 0) | bit(Coppe + 3)});
        QCOMPARE(s.table.count(), 9);
        QCOMPARE(choose_table_slot(s.table.used), 0);
        QCOMPARE(count(s.table.cards | s.taken[0] | s.taken[1] | s.hand[0] | s.hand[1]), 40);
    }

    void tallies_and_points()
    {
        State s;
        s.game_code = 2;
        // Seat 0: 22 cards, the settebello, 6 denari, the best primiera, one sweep.
        Mask mine = 0;
        for (int r = 0; r < 10; ++r)
            mine |= bit(Bastoni + r);
        for (int r = 0; r < 6; ++r)
            mine |= bit(Denari + r + 1); // due .. sette di denari
        mine |= bit(Coppe + 6) | bit(Spade + 6) | bit(Coppe + 0) | bit(Coppe + 1) | bit(Spade + 0) | bit(Spade + 1);
        s.taken[0] = mine;
        s.taken[1] = kAllCards & ~mine;
        s.scope = {1, 2};
        s.plays = 36;
        const Tally t = tally(s, 0);
        QCOMPARE(t.cards, 22);
        QCOMPARE(t.denari, 6);
        QVERIFY(t.settebello);
        QCOMPARE(t.primiera_sum(), 84);
        const Tally u = tally(s, 1);
        QCOMPARE(u.cards, 18);
        QCOMPARE(u.primiera[2], 16); // asso di denari
        const HandPoints p = hand_points(s);
        QCOMPARE(p.seat[0], 5);
        QCOMPARE(p.seat[1], 2);
    }

    // Random whole hands: 40 distinct cards at every step, every capture
    // right, the hand ending on its last play, scores in range, and a
    // seat's view filled in consistently.
    void random_whole_hands_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("hands");
        QTest::newRow("scopa") << 2 << 20000;
        QTest::newRow("scopa scoperta") << 3 << 4000;
        QTest::newRow("scopone") << 4 << 20000;
    }

    void random_whole_hands()
    {
        QFETCH(int, code);
        QFETCH(int, hands);
        Random fill(77);
        Move moves[kMaxMoves];
        for (int h = 0; h < hands; ++h) {
            const DeckOrder deck = deck_for(h, code);
            State s = deal(deck, h & 1, code);
            int plays = 0;
            while (!hand_over(s)) {
                const Mask hands_ = s.hand[0] | s.hand[1];
                Mask undealt = 0;
                for (int p = dealt_positions(s) + 1; p <= 40; ++p)
                    undealt |= bit(s.deck[size_t(p)]);
                const Mask parts[5] = {hands_, s.table.cards, s.taken[0], s.taken[1], undealt};
                int total = 0;
                Mask all = 0;
                for (Mask m : parts) {
                    total += count(m);
                    all |= m;
                }
                QVERIFY2(total == 40 && all == kAllCards, "cards lost or doubled");
                QVERIFY((s.hand[0] & s.hand[1]) == 0);
                QVERIFY(s.table.count() == count(s.table.cards) && s.table.count() <= kSlots);

                const int n = legal_moves(s, moves);
                QVERIFY2(n > 0, "no legal play before the end of the hand");
                for (int i = 0; i < n; ++i) {
                    const Move &m = moves[i];
                    if (!m.capture)
                        continue;
                    QVERIFY((m.capture & ~s.table.cards) == 0);
                    const bool single_there = (s.table.cards & rank_mask(rank_of(m.card))) != 0;
                    if (last_play(s))
                        QCOMPARE(m.capture, last_play_capture(s.table, value_of(m.card)));
                    else if (single_there)
                        QVERIFY(count(m.capture) == 1 && rank_of(lowest(m.capture)) == rank_of(m.card));
                    else
                        QCOMPARE(sum_of(m.capture), value_of(m.card));
                }
                // Now and then, a seat's view filled in at random keeps what it saw.
                if ((h + plays) % 97 == 0) {
                    const int seat = plays & 1;
                    const View v = view_of(s, seat);
                    State d;
                    determinize(v, fill, d);
                    QVERIFY(view_of(d, seat) == v);
                    QCOMPARE(d.hand[size_t(seat)], s.hand[size_t(seat)]);
                    QCOMPARE(count(d.hand[size_t(1 - seat)]), count(s.hand[size_t(1 - seat)]));
                    QCOMPARE(d.table.cards, s.table.cards);
                    Mask deck_cards = 0;
                    for (int p = 1; p <= 40; ++p)
                        deck_cards |= bit(d.deck[size_t(p)]);
                    QCOMPARE(deck_cards, kAllCards);
                    if (code == 3)
                        QCOMPARE(d.hand[size_t(1 - seat)], s.hand[size_t(1 - seat)]);
                    State rest = d;
                    Move more[kMaxMoves];
                    while (!hand_over(rest)) {
                        const int k = legal_moves(rest, more);
                        QVERIFY(k > 0);
                        play(rest, more[random_below(k)]);
                    }
                }
                const Move m = moves[random_below(n)];
                const bool was_last = last_play(s);
                const int scope_before = s.scope[0] + s.scope[1];
                const bool sweep = m.capture && m.capture == s.table.cards;
                QVERIFY(is_legal(s, m));
                play(s, m);
                ++plays;
                QCOMPARE(s.scope[0] + s.scope[1], scope_before + (sweep && !was_last ? 1 : 0));
                QCOMPARE(hand_over(s), was_last);
            }
            QCOMPARE(plays, plays_per_hand(code));
            QCOMPARE(count(s.taken[0] | s.taken[1]), 40);
            QCOMPARE(s.taken[0] & s.taken[1], Mask{0});
            const Tally a = tally(s, 0), b = tally(s, 1);
            QCOMPARE(a.cards + b.cards, 40);
            QCOMPARE(a.denari + b.denari, 10);
            QVERIFY(a.settebello != b.settebello);
            const HandPoints p = hand_points(s);
            QVERIFY(p.seat[0] - a.scope >= 0 && p.seat[0] - a.scope <= 4);
            QVERIFY(p.seat[1] - b.scope >= 0 && p.seat[1] - b.scope <= 4);
            QVERIFY(p.seat[0] + p.seat[1] - a.scope - b.scope >= 1);
        }
    }
};

QTEST_APPLESS_MAIN(TestScopaRules)
#include "tst_scopa_rules.moc"
