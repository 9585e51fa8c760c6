#include "games/briscola/briscola_engine.h"
#include "match/match_control.h"
#include "support/briscola_players.h"
#include "support/program_pair.h"

#include <QTimer>
#include <QtTest>

using namespace qz;
using test::BriscolaSide;

namespace {

constexpr int kMatches = 3;

QString describe(const BriscolaSide &s)
{
    const BriscolaState &st = s.engine->state();
    return QStringLiteral(" [%1, waiting %2, trick %3 card %4, table %5, sheet %6]")
        .arg(s.p->panel_text())
        .arg(int(s.engine->waiting()))
        .arg(st.hand_progress)
        .arg(st.trick_cards)
        .arg(QLatin1String(s.p->table.enabled() ? "open" : "locked"))
        .arg(QLatin1String(s.p->match_control->score_sheet_open() ? "up" : "down"));
}

} // namespace

class TestBriscolaMatch : public QObject {
    Q_OBJECT

private slots:
    void whole_matches_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("briscola") << 0;
        QTest::newRow("briscola scoperta") << 1;
    }

    void whole_matches()
    {
        QFETCH(int, code);
        test::ProgramPair pair;
        BriscolaSide a(*pair.A);
        BriscolaSide b(*pair.B);
        test::BriscolaPlayers players(a, b, code);
        players.start();
        QVERIFY(pair.start_game(code));

        // Waits as long as play goes on; a table where nobody can move fails.
        QVERIFY2(test::play_matches(a, b, kMatches, players.presses),
                 qPrintable(QStringLiteral("stuck: A%1 B%2").arg(describe(a), describe(b))));
        players.stop();

        QVERIFY2(pair.A->dialogs.shown.isEmpty(), qPrintable(test::messages_of(a)));
        QVERIFY2(pair.B->dialogs.shown.isEmpty(), qPrintable(test::messages_of(b)));
        QVERIFY2(players.problems.isEmpty(), qPrintable(players.problems.join(QLatin1Char('\n'))));

        // Every hand seen from both sides.
        const QString seen = test::compare_hands(a, b);
        QVERIFY2(seen.isEmpty(), qPrintable(seen));
        const size_t hands = std::min(a.hands.size(), b.hands.size());
        QVERIFY(hands >= size_t(3 * kMatches));
        for (size_t h = 0; h < hands; ++h) {
            const Tallies &x = a.hands[h].tallies;
            const Tallies &y = b.hands[h].tallies;
            const QByteArray where = "hand " + QByteArray::number(int(h));
            QVERIFY2(x.my_hand_points == y.their_hand_points && x.their_hand_points == y.my_hand_points, where);
            QVERIFY2(x.my_hand_points + x.their_hand_points == 120, where);
            QVERIFY2(x.my_aces + y.my_aces == 4 && x.my_threes + y.my_threes == 4, where);
            QVERIFY2(x.my_kings + y.my_kings == 4 && x.my_horses + y.my_horses == 4, where);
            QVERIFY2(x.my_jacks + y.my_jacks == 4, where);
        }
        QVERIFY(a.matches >= kMatches && b.matches >= kMatches);

        // The same deck on both tables, and the lead alternating.
        QVERIFY(std::min(a.decks.size(), b.decks.size()) >= hands);
        const QString deals = test::compare_deals(a, b);
        QVERIFY2(deals.isEmpty(), qPrintable(deals));
    }

    // One side plays a whole match by keys typed on its main window alone;
    // both sides still agree on every hand.
    void a_match_played_by_keys()
    {
        test::ProgramPair pair(test::ProgramPair::Options{true, 0});
        BriscolaSide a(*pair.A);
        BriscolaSide b(*pair.B);
        test::BriscolaPlayers players(a, b, 0, 20261213);
        players.keys_side = &a;
        players.start();
        QVERIFY(pair.start_game(0));
        QVERIFY2(test::play_matches(a, b, 1, players.presses),
                 qPrintable(QStringLiteral("stuck: A%1 B%2").arg(describe(a), describe(b))));
        players.stop();

        QVERIFY2(pair.A->dialogs.shown.isEmpty(), qPrintable(test::messages_of(a)));
        QVERIFY2(pair.B->dialogs.shown.isEmpty(), qPrintable(test::messages_of(b)));
        QVERIFY2(players.problems.isEmpty(), qPrintable(players.problems.join(QLatin1Char('\n'))));
        const QString seen = test::compare_hands(a, b);
        QVERIFY2(seen.isEmpty(), qPrintable(seen));
        QVERIFY(a.matches >= 1 && b.matches >= 1);
        // Every card A played came from the keys: 20 a hand.
        QVERIFY2(players.key_plays >= 20 * int(a.hands.size()), qPrintable(QString::number(players.key_plays)));
        for (const auto &h : a.hands)
            QCOMPARE(h.tallies.my_card_count + h.tallies.their_card_count, 40);
    }

    // A message that comes in while a play is only half done (its sender
    // was quicker than our own settling) is handled once the play is whole.
    void a_card_arriving_mid_play_waits_for_the_play()
    {
        test::ProgramPair pair;
        QVERIFY(pair.start_game(0));
        Program &a = *pair.A;
        const BriscolaSide side(a);
        QTRY_VERIFY(side.my_move());
        const int theirs = side.cards_with(QStringLiteral("sua"), 0).first();
        const int mine = side.cards_with(QStringLiteral("mia"), 0).first();

        // Delivered at the point where the play lets pending events run.
        QTimer::singleShot(0, &a, [&a, theirs] {
            a.match_control->on_game_message(QStringLiteral("cala\r%1\r").arg(theirs));
        });
        emit a.table.card_pressed(mine, 1);
        QTRY_COMPARE(side.engine->state().hand_progress, 4);
        QCOMPARE(a.match.tallies.my_card_count + a.match.tallies.their_card_count, 2);
    }
};

QTEST_MAIN(TestBriscolaMatch)
#include "tst_briscola_match.moc"
