#include "games/rules/deal.h"
#include "games/rules/scopa_rules.h"
#include "games/scopa/capture_choice.h"
#include "robot/scopa_driver.h"

#include <QtTest>

using namespace qz;
using namespace qz::robot;
namespace sc = rules::scopa;

namespace {

// The robot's Scopa driver on its own, with a stand-in for the other side
// that plays random legal moves from the driver's own position.
struct Table {
    QList<QStringList> sent;
    int seeds = 0;
    std::unique_ptr<ScopaDriver> driver;

    Table(int code, const char *level_name)
    {
        Level level;
        level_from_name(level_name, 0, level);
        GameDriver::Wiring wiring;
        wiring.send = [this](const QStringList &fields) {
            sent << fields;
            return true;
        };
        wiring.new_seed = [this] { return QString::number(50000 + 37 * seeds++); };
        driver = std::make_unique<ScopaDriver>(code, level, 77, wiring, Pace{});
    }
};

QString their_message(const sc::State &s, const rules::Move &m)
{
    int position = 0;
    for (int i = 1; i <= rules::kCardCount; ++i)
        if (s.deck[size_t(i)] == m.card)
            position = i;
    if (!m.capture)
        return QStringLiteral("cala\r%1\r").arg(position);
    return QStringLiteral("prende\r%1\r%2\r")
        .arg(position)
        .arg(QString::fromLatin1(slots_text(s.table.slots_of(m.capture)).c_str()));
}

} // namespace

class TestScopaDriver : public QObject {
    Q_OBJECT
private slots:
    void playsAsTheEngineSends_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("Scopa") << 2;
        QTest::newRow("Scopa scoperta") << 3;
        QTest::newRow("Scopone") << 4;
    }
    // Hand after hand: every play the robot sends fits the position (a lay
    // only when nothing can be taken, the slots of its capture in order),
    // at the hand's last play it takes the capture the engine takes without
    // asking, and the seed comes from whoever led the hand, the lead
    // passing at every hand.
    void playsAsTheEngineSends()
    {
        QFETCH(int, code);
        Table t(code, "casuale");
        ScopaDriver &d = *t.driver;
        QSignalSpy failures(&d, &GameDriver::failed);
        rules::Random opponent(5);
        int last_choices = 0;
        bool robot_leads = false;
        d.deal_hand(QStringLiteral("12345"), robot_leads);
        for (int hand = 0; hand < 400; ++hand) {
            QCOMPARE(d.match().my_turn, qint16(robot_leads ? 1 : 0));
            QCOMPARE(d.state().leader, robot_leads ? 0 : 1);
            while (d.hands_played() == hand) {
                const sc::State before = d.state();
                if (d.waiting() == ScopaDriver::Waiting::TheirCard) {
                    rules::Move moves[rules::kMaxMoves];
                    const int n = sc::legal_moves(before, moves);
                    QVERIFY(n > 0);
                    d.on_game_message(their_message(before, moves[opponent.below(std::uint32_t(n))]));
                    continue;
                }
                QCOMPARE(d.waiting(), ScopaDriver::Waiting::MyCard);
                const qsizetype count = t.sent.size();
                QTRY_COMPARE(t.sent.size(), count + 1);
                const QStringList f = t.sent.last();
                bool ok = false;
                const int position = f.value(1).toInt(&ok);
                QVERIFY(ok && position >= 1 && position <= 40);
                rules::Move m{before.deck[size_t(position)], 0};
                if (f.value(0) == QStringLiteral("prende")) {
                    QCOMPARE(f.size(), 3);
                    std::uint16_t slot_set = 0;
                    QVERIFY(parse_slots(f.at(2).toStdString(), slot_set));
                    m.capture = before.table.cards_in(slot_set);
                    QCOMPARE(before.table.slots_of(m.capture), slot_set);
                    rules::Mask caps[sc::kMaxCaptures];
                    if (sc::last_play(before) && sc::captures(before.table, sc::value_of(m.card), caps) > 1)
                        ++last_choices;
                } else {
                    QCOMPARE(f, (QStringList{QStringLiteral("cala"), f.value(1)}));
                }
                if (sc::last_play(before)) {
                    CaptureChoice engine;
                    engine.decide(before.table, m.card, true);
                    QCOMPARE(engine.capture(), m.capture);
                }
                QVERIFY(m.capture != 0 || f.value(0) == QStringLiteral("cala"));
                QVERIFY(sc::is_legal(before, m));
            }
            QCOMPARE(d.hands_played(), hand + 1);
            const qsizetype count = t.sent.size();
            if (robot_leads) {
                // It received the last play: its seed is out and the next hand dealt.
                QCOMPARE(t.sent.last(), QStringList{QString::number(50000 + 37 * (t.seeds - 1))});
                QCOMPARE(d.waiting(), ScopaDriver::Waiting::TheirCard);
            } else {
                QCOMPARE(d.waiting(), ScopaDriver::Waiting::Seed);
                d.on_game_message(QStringLiteral("%1\r").arg(20000 + hand));
                QCOMPARE(t.sent.size(), count);
            }
            robot_leads = !robot_leads;
        }
        QCOMPARE(failures.count(), 0);
        // Some hand ended with the robot choosing among several captures.
        QVERIFY(last_choices > 0);
        QVERIFY(d.matches_won() + d.matches_lost() > 0);
    }
};

QTEST_GUILESS_MAIN(TestScopaDriver)
#include "tst_scopa_driver.moc"
