#include "games/scopa/capture_choice.h"

#include <QtTest>

using namespace qz;
using namespace qz::rules;
using namespace qz::rules::scopa;

namespace {

enum : int { Bastoni = 0, Coppe = 10, Denari = 20, Spade = 30 };

// Table cards by value (suits vary), laid in slots 3, 4, 5, 6, 2, 7 ... in
// the order given, as the row fills.
Table table_of(std::initializer_list<int> values)
{
    static constexpr int kOrder[] = {3, 4, 5, 6, 2, 7, 1, 8, 0, 9};
    Table t;
    int i = 0;
    Mask used_cards = 0;
    for (int v : values) {
        int code = v - 1;
        while (has(used_cards, code))
            code += 10;
        used_cards |= bit(code);
        const int slot = kOrder[i];
        t.card[size_t(slot)] = CardCode(code);
        t.age[size_t(slot)] = std::uint8_t(i);
        t.used = std::uint16_t(t.used | (1u << slot));
        t.cards |= bit(code);
        ++i;
    }
    return t;
}

std::uint16_t slot_set(std::initializer_list<int> slot_list)
{
    std::uint16_t s = 0;
    for (int x : slot_list)
        s = std::uint16_t(s | (1u << x));
    return s;
}

using Press = CaptureChoice::Press;
using Decision = CaptureChoice::Decision;

} // namespace

Q_DECLARE_METATYPE(Table)

class TestCaptureChoice : public QObject {
    Q_OBJECT

private slots:
    void decisions_data()
    {
        QTest::addColumn<Table>("table");
        QTest::addColumn<int>("played");
        QTest::addColumn<bool>("last");
        QTest::addColumn<int>("decision");
        QTest::addColumn<int>("want"); // of a decided capture
        QTest::newRow("empty table: laid") << Table{} << Spade + 4 << false << int(Decision::Lay) << 0;
        QTest::newRow("no sum: laid") << table_of({6, 5}) << Spade + 3 << false << int(Decision::Lay) << 0;
        QTest::newRow("one sum") << table_of({2, 5, 9}) << Spade + 6 << false << int(Decision::Capture)
                                 << int(slot_set({3, 4}));
        // 3, 4 and 7 on the table and a 7: the 7 alone, at once.
        QTest::newRow("single before sum") << table_of({3, 4, 7}) << Spade + 6 << false << int(Decision::Capture)
                                           << int(slot_set({5}));
        QTest::newRow("several: choice") << table_of({1, 2, 3, 4}) << Spade + 4 << false
                                         << int(Decision::ChoiceOpened) << 0;
        QTest::newRow("two singles: choice") << table_of({3, 3, 1, 2}) << Spade + 2 << false
                                             << int(Decision::ChoiceOpened) << 0;
        // The last play never asks: the capture with the newest card (1 + 4).
        QTest::newRow("last play") << table_of({1, 2, 3, 4}) << Spade + 4 << true << int(Decision::Capture)
                                   << int(slot_set({3, 6}));
        // Two single 3s and 1 + 2: the last of them in the table's order,
        // here the newer 3...
        QTest::newRow("last play, two singles") << table_of({3, 1, 2, 3}) << Spade + 2 << true
                                                << int(Decision::Capture) << int(slot_set({6}));
        // ...here 1 + 2, laid after both 3s.
        QTest::newRow("last play, later set") << table_of({3, 3, 1, 2}) << Spade + 2 << true
                                              << int(Decision::Capture) << int(slot_set({5, 6}));
        QTest::newRow("last play, nothing fits") << table_of({6, 5}) << Spade + 3 << true << int(Decision::Lay) << 0;
        // 5 + 6 is 11: no card takes it.
        QTest::newRow("eleven") << table_of({5, 6}) << Spade + 9 << false << int(Decision::Lay) << 0;
    }

    void decisions()
    {
        QFETCH(Table, table);
        QFETCH(int, played);
        QFETCH(bool, last);
        QFETCH(int, decision);
        QFETCH(int, want);
        CaptureChoice c;
        QCOMPARE(int(c.decide(table, played, last)), decision);
        QCOMPARE(c.open(), decision == int(Decision::ChoiceOpened));
        QCOMPARE(int(c.chosen_slots()), want);
    }

    // Presses in a choice, and what each does: N nothing, R refused,
    // C the choice continues, T taken (with the capture's slots).
    void presses_data()
    {
        QTest::addColumn<Table>("table");
        QTest::addColumn<int>("played");
        QTest::addColumn<QList<int>>("pressed");
        QTest::addColumn<QString>("outcomes");
        QTest::addColumn<int>("taken");
        // 1, 2, 3, 4 (slots 3..6) and a 5: pressing the 1 takes 1 + 4 at once.
        QTest::newRow("1 then done") << table_of({1, 2, 3, 4}) << Spade + 4 << QList<int>{3} << "T"
                                     << int(slot_set({3, 6}));
        QTest::newRow("4 then done") << table_of({1, 2, 3, 4}) << Spade + 4 << QList<int>{6} << "T"
                                     << int(slot_set({3, 6}));
        // 1, 2, 4, 6 and a 7: the 1 leaves 1 + 6 and 1 + 2 + 4; the 2 decides.
        QTest::newRow("1, 2") << table_of({1, 2, 4, 6}) << Spade + 6 << QList<int>{3, 4} << "CT"
                              << int(slot_set({3, 4, 5}));
        QTest::newRow("1, 6") << table_of({1, 2, 4, 6}) << Spade + 6 << QList<int>{3, 6} << "CT"
                              << int(slot_set({3, 6}));
        // Pressing the chosen card again changes nothing; a card of no
        // remaining capture is refused.
        QTest::newRow("again, stray") << table_of({1, 2, 4, 6, 9}) << Spade + 6 << QList<int>{3, 3, 2, 5} << "CNRT"
                                      << int(slot_set({3, 4, 5}));
        // Two 3s (an opening table) and a 3 played: only one of them.
        QTest::newRow("two singles") << table_of({3, 3, 1, 2}) << Spade + 2 << QList<int>{5, 6, 4} << "RRT"
                                     << int(slot_set({4}));
        // A press on an empty slot or none at all does nothing.
        QTest::newRow("empty slot") << table_of({1, 2, 3, 4}) << Spade + 4 << QList<int>{9, -1, 4} << "NNT"
                                    << int(slot_set({4, 5}));
    }

    void presses()
    {
        QFETCH(Table, table);
        QFETCH(int, played);
        QFETCH(QList<int>, pressed);
        QFETCH(QString, outcomes);
        QFETCH(int, taken);
        CaptureChoice c;
        QCOMPARE(c.decide(table, played, false), Decision::ChoiceOpened);
        QString seen;
        for (int slot : pressed) {
            const std::uint16_t before = c.chosen_slots();
            const Press r = c.press(slot);
            seen += QLatin1Char("NRCT"[int(r)]);
            if (r == Press::Rejected || r == Press::Nothing)
                QCOMPARE(c.chosen_slots(), before);
        }
        QCOMPARE(seen, outcomes);
        QVERIFY(!c.open());
        QCOMPARE(int(c.chosen_slots()), taken);
        Mask sum_cards = c.capture();
        int sum = 0;
        for_each_card(sum_cards, [&](int code) { sum += value_of(code); });
        QCOMPARE(sum, value_of(played));
    }

    void slots_on_the_wire_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("want");
        QTest::newRow("36") << "36" << true << int(slot_set({3, 6}));
        QTest::newRow("047") << "047" << true << int(slot_set({0, 4, 7}));
        QTest::newRow("overflow") << "4a" << true << int(slot_set({4, 10}));
        QTest::newRow("descending") << "63" << false << 0;
        QTest::newRow("twice") << "33" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("letter") << "3x" << false << 0;
        QTest::newRow("blank") << "3 " << false << 0;
    }

    void slots_on_the_wire()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, want);
        std::uint16_t parsed = 0;
        QCOMPARE(parse_slots(text.toStdString(), parsed), ok);
        if (ok) {
            QCOMPARE(int(parsed), want);
            QCOMPARE(QString::fromStdString(slots_text(parsed)), text);
        }
    }
};

QTEST_APPLESS_MAIN(TestCaptureChoice)
#include "tst_capture_choice.moc"
