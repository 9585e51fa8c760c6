/*
 * Checks that two program instances playing Scopa, Scopa scoperta or Scopone against each other
 * finish whole matches, with both sides agreeing on every hand. Each ScopaSide watches one
 * program's engine and table, and ScopaPlayers presses cards for both sides from a seed.
 * test::play_matches runs the event loop until both sides reach the wanted number of matches, and
 * fails if play stalls. The checks run only after players.stop(): no dialogs, no player problems,
 * mirrored hand tallies and matching deals.
 */
#include "match/match_control.h"
#include "platform/settings_store.h"
#include "support/program_pair.h"
#include "support/scopa_players.h"

#include <QtTest>

using namespace qz;
using test::ScopaSide;

namespace {

// Builds a one-line snapshot of a side for the "stuck" failure text: its status panel, what the
// engine waits for, hand and trick progress, whether the table takes presses, whether the score
// sheet is up, and whether a capture choice is open.
QString describe(const ScopaSide &s)
{
    const ScopaState &st = s.engine->state();
    return QStringLiteral(" [%1, waiting %2, batch %3 play %4, table %5, sheet %6, choice %7]")
        .arg(s.p->panel_text())
        .arg(int(s.engine->waiting()))
        .arg(st.hand_progress)
        .arg(st.trick_cards)
        .arg(QLatin1String(s.p->table.enabled() ? "open" : "locked"))
        .arg(QLatin1String(s.p->match_control->score_sheet_open() ? "up" : "down"))
        .arg(QLatin1String(s.engine->choice().open() ? "open" : "none"));
}

} // namespace

class TestScopaMatch : public QObject {
    Q_OBJECT

private slots:
    // One side plays a whole match by keys typed on its main window alone,
    // capture choices included; both sides still agree on every hand.
    void a_match_played_by_keys_data()
    {
        // The code is the game number passed to both sides and to start_game: 2 is scopa and 4 is
        // scopone.
        QTest::addColumn<int>("code");
        QTest::newRow("scopa") << 2;
        QTest::newRow("scopone, ten cards a hand") << 4;
    }

    void a_match_played_by_keys()
    {
        QFETCH(int, code);
        test::ProgramPair pair(test::ProgramPair::Options{true, 0});
        ScopaSide a(*pair.A, code);
        ScopaSide b(*pair.B, code);
        // The seed differs per row, 9102 for scopa and 9104 for scopone, so each row plays its own
        // card sequence.
        test::ScopaPlayers players(a, b, code, 9100u + unsigned(code));
        // Side A is driven by key presses alone, while B is still played by presses on cards.
        players.keys_side = &a;
        players.start();
        QVERIFY(pair.start_game(code));
        // A match may pass without a choice for the keys side: play on
        // until one came up, within a few matches.
        for (int matches = 1; matches <= 4; ++matches) {
            // The match target grows from 1 to 4 on each pass, so a pass only continues play
            // already under way rather than starting again.
            QVERIFY2(test::play_matches(a, b, matches, players.presses),
                     qPrintable(QStringLiteral("stuck: A%1 B%2").arg(describe(a), describe(b))));
            // Stops as soon as one capture choice has been made by keys; if none comes within four
            // matches, the check below fails.
            if (players.key_choices > 0)
                break;
        }
        players.stop();

        // Any dialog that was shown on either side fails the test, and its messages are printed.
        QVERIFY2(pair.A->dialogs.shown.isEmpty(), qPrintable(test::messages_of(a)));
        QVERIFY2(pair.B->dialogs.shown.isEmpty(), qPrintable(test::messages_of(b)));
        QVERIFY2(players.problems.isEmpty(), qPrintable(players.problems.join(QLatin1Char('\n'))));
        qInfo("key presses %d, by keys on the table %d, choices by keys %d", players.key_presses,
              players.key_table_presses, players.key_choices);
        // Choices opened by keys and settled by table cards chosen by keys.
        QVERIFY(players.key_choices > 0);
        // Each choice opened by keys is settled by at least one table card chosen by keys, so
        // there are never fewer table key presses than choices.
        QVERIFY(players.key_table_presses >= players.key_choices);
        const QString seen = test::compare_hands(a, b);
        QVERIFY2(seen.isEmpty(), qPrintable(seen));
        QVERIFY(a.matches >= 1 && b.matches >= 1);
    }
    void whole_matches_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("matches");
        QTest::newRow("scopa") << 2 << 3;
        QTest::newRow("scopa scoperta") << 3 << 2;
        QTest::newRow("scopone") << 4 << 2;
    }

    void whole_matches()
    {
        QFETCH(int, code);
        QFETCH(int, matches);
        test::ProgramPair pair;
        ScopaSide a(*pair.A, code);
        ScopaSide b(*pair.B, code);
        // Uses a separate seed range from the keys test, for example 7003 for scopa scoperta.
        test::ScopaPlayers players(a, b, code, 7000u + unsigned(code));
        players.start();
        QVERIFY(pair.start_game(code));

        // Waits as long as play goes on; a table where nobody can move fails.
        QVERIFY2(test::play_matches(a, b, matches, players.presses),
                 qPrintable(QStringLiteral("stuck: A%1 B%2").arg(describe(a), describe(b))));
        players.stop();

        QVERIFY2(pair.A->dialogs.shown.isEmpty(), qPrintable(test::messages_of(a)));
        QVERIFY2(pair.B->dialogs.shown.isEmpty(), qPrintable(test::messages_of(b)));
        QVERIFY2(players.problems.isEmpty(), qPrintable(players.problems.join(QLatin1Char('\n'))));
        qInfo("choices %d, table presses %d, refused %d, hints %d, hands %d", players.choices, players.table_presses,
              players.refused, a.hints + b.hints, int(a.hands.size()));
        // Choices were made by pressing table cards, refused presses included.
        QVERIFY(players.choices > 0);
        // Strictly greater, because refused presses on table cards count as presses but settle no
        // choice.
        QVERIFY(players.table_presses > players.choices);
        QVERIFY(players.refused > 0);
        // The game's own hint, silenced for good by its ticked box.
        QVERIFY(a.hints + b.hints > 0);
        // Scopone has its own hint number, 2; the other two variants share hint 1.
        const int hint = code == 4 ? 2 : 1;
        for (ScopaSide *s : {&a, &b}) {
            // After the first hint its box is ticked and TipN is stored as "yes", so a side never
            // sees that hint again.
            QVERIFY(s->hints <= 1);
            for (int n : s->hint_numbers)
                QCOMPARE(n, hint);
            if (s->hints)
                QCOMPARE(s->p->settings.get(QStringLiteral("Tip%1").arg(hint)), QStringLiteral("yes"));
        }

        // Every hand seen from both sides.
        const QString seen = test::compare_hands(a, b);
        QVERIFY2(seen.isEmpty(), qPrintable(seen));
        // Only hands recorded on both sides are compared, and there must be at least one per
        // match.
        const size_t hands = std::min(a.hands.size(), b.hands.size());
        QVERIFY(hands >= size_t(matches));
        for (size_t h = 0; h < hands; ++h) {
            const Tallies &x = a.hands[h].tallies;
            const Tallies &y = b.hands[h].tallies;
            const QByteArray where = "hand " + QByteArray::number(int(h));
            // One side's "my" counts must equal the other side's "their" counts. The ten denari
            // are always split between the two sides, and exactly one side holds the settebello.
            QVERIFY2(x.my_denari == y.their_denari && x.their_denari == y.my_denari, where);
            QVERIFY2(x.my_denari + x.their_denari == 10, where);
            QVERIFY2(x.settebello_mine != y.settebello_mine, where);
            // Scope and the four primiera suit values must also mirror each other.
            QVERIFY2(x.my_scope == y.their_scope && x.their_scope == y.my_scope, where);
            QVERIFY2(x.my_primiera_bastoni == y.their_primiera_bastoni
                         && x.my_primiera_coppe == y.their_primiera_coppe
                         && x.my_primiera_denari == y.their_primiera_denari
                         && x.my_primiera_spade == y.their_primiera_spade
                         && x.their_primiera_bastoni == y.my_primiera_bastoni
                         && x.their_primiera_coppe == y.my_primiera_coppe
                         && x.their_primiera_denari == y.my_primiera_denari
                         && x.their_primiera_spade == y.my_primiera_spade,
                     where);
        }
        QVERIFY(a.matches >= matches && b.matches >= matches);

        // The same deck on both tables, and the lead alternating.
        QVERIFY(std::min(a.decks.size(), b.decks.size()) >= hands);
        const QString deals = test::compare_deals(a, b);
        QVERIFY2(deals.isEmpty(), qPrintable(deals));
        // Scopone plays to 21 points; scopa and scopa scoperta play to 11.
        QCOMPARE(pair.A->match.match_target, qint16(code == 4 ? 21 : 11));
    }
};

QTEST_MAIN(TestScopaMatch)
#include "tst_scopa_match.moc"
