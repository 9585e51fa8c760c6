/*
 * Runs two connected programs through a Scopa game and checks what each shows and does. The first
 * deal is checked on both tables, a capture choice is made by pressing table cards with the hint
 * window shown or silenced by the Tip1 and Tip2 settings, and plays written as game messages are
 * checked by the receiver, which ends the game on any play the rules forbid. find_choice_deal
 * searches seeds for a deal that opens a choice. image_of turns a card code into the image number
 * that presses use, and interrupted tells whether a rejected play ended the game. The screenshots
 * test saves pictures only when QZ_TEST_OUTPUT names a directory.
 */
#include "app/hint_dialog.h"
#include "app/sheet.h"
#include "app/table_view.h"
#include "games/rules/scopa_rules.h"
#include "match/match_control.h"
#include "match/status_texts.h"
#include "support/program_pair.h"
#include "support/scopa_players.h"

#include <QDir>
#include <QPointer>
#include <QtTest>

using namespace qz;
namespace sr = qz::rules::scopa;

namespace {

// A first Scopa hand in which the leader holds a card that opens a choice,
// with a table card that belongs to none of its captures and one that
// belongs to two of them.
struct ChoiceDeal {
    // The value -1 means no deal was found; callers must check seed >= 0 before using the other
    // fields.
    int seed = -1;
    int card = 0;   // code of the hand card
    int stray = 0;  // code of a table card outside every capture
    int shared = 0; // code of a table card in two captures or more
};

// Deals each seed from 1 upward and looks only at seat 0's hand, returning the first seed whose
// hand card has two or more captures and both a stray and a shared table card.
ChoiceDeal find_choice_deal()
{
    for (int seed = 1; seed < 86400; ++seed) {
        const sr::State s = sr::deal(sr::deck_for(seed, 2), 0, 2);
        ChoiceDeal found;
        rules::for_each_card(s.hand[0], [&](int c) {
            rules::Mask caps[sr::kMaxCaptures];
            const int n = sr::captures(s.table, sr::value_of(c), caps);
            // for_each_card cannot be stopped, so once a card has qualified the remaining hand
            // cards are skipped here; cards with a single capture or none are skipped too.
            if (found.seed >= 0 || n < 2)
                return;
            rules::Mask all = 0;
            for (int i = 0; i < n; ++i)
                all |= caps[i];
            // These are the table cards that no capture of this value uses; the lowest of them
            // becomes the stray.
            const rules::Mask outside = s.table.cards & ~all;
            int shared = -1;
            // shared keeps the first card, in for_each_card's order, that appears in at least two
            // captures.
            rules::for_each_card(all, [&](int t) {
                int in = 0;
                for (int i = 0; i < n; ++i)
                    in += rules::has(caps[i], t) ? 1 : 0;
                if (in >= 2 && shared < 0)
                    shared = t;
            });
            if (outside && shared >= 0)
                found = ChoiceDeal{seed, c, rules::lowest(outside), shared};
        });
        if (found.seed >= 0)
            return found;
    }
    // When no seed in the range fits, this returns seed -1, and the tests fail on their QVERIFY.
    return {};
}

// Scans deck positions 1 to 40 for the card with this code; 0 is returned when there is no match,
// and 0 is not an image number.
int image_of(const Program &p, int code)
{
    for (int k = 1; k <= 40; ++k)
        if (p.deck[size_t(k)].code() == code)
            return k;
    return 0;
}

bool interrupted(const Program &p)
{
    // Holds only when no game is running and the newest dialog has exactly this title, leading
    // space included.
    return !p.game_in_progress() && !p.dialogs.shown.isEmpty()
           && p.dialogs.shown.last().title == QStringLiteral(" Partita interrotta");
}

} // namespace

class TestScopaEngine : public QObject {
    Q_OBJECT

private slots:
    void first_deal_on_both_tables()
    {
        test::ProgramPair pair;
        QVERIFY(pair.start_game(2));
        Program &a = *pair.A;
        Program &b = *pair.B;
        // The leader holds 1, 3, 5 left to right; the other sees them
        // right to left in its top row.
        for (int i = 1; i <= 3; ++i) {
            // Odd images 1, 3 and 5 are the leader's; for example i = 2 puts image 3 at (228, 290)
            // on A, while B shows it face down at (228, 0).
            const CardImage *mine = a.table.card(2 * i - 1);
            QCOMPARE(mine->owner, QStringLiteral("mia"));
            QCOMPARE(mine->pos(), QPoint(156 + 72 * (i - 1), 290));
            const CardImage *theirs = b.table.card(2 * i - 1);
            QCOMPARE(theirs->owner, QStringLiteral("sua"));
            QCOMPARE(theirs->pos(), QPoint(156 + 72 * (3 - i), 0));
            QCOMPARE(theirs->picture, b.table.d02);
            // The even images are B's own hand, laid in reverse order on B's bottom row: image 2
            // sits at x 300.
            QCOMPARE(b.table.card(2 * i)->pos(), QPoint(156 + 72 * (3 - i), 290));
        }
        // Deck positions 7..10 in slots 3..6, the same on both screens.
        for (int k = 7; k <= 10; ++k) {
            const CardImage *x = a.table.card(k);
            const CardImage *y = b.table.card(k);
            QCOMPARE(x->owner, QStringLiteral("tav"));
            // The tag holds the slot number, so deck positions 7 to 10 land in slots 3 to 6; the
            // position may drift up to 2 px from slot_left and lies between 140 and 149 px down.
            QCOMPARE(x->tag, QString::number(k - 4));
            QCOMPARE(x->pos(), y->pos());
            const int jitter = x->left - ScopaFamilyEngine::slot_left(k - 4);
            QVERIFY(jitter >= -2 && jitter <= 2);
            QVERIFY(x->top >= 140 && x->top < 150);
        }
        QCOMPARE(a.match.match_target, qint16(11));
        QCOMPARE(a.panel_text(), kStatusPlay);
        QCOMPARE(b.panel_text(), kStatusWait);
        QVERIFY(a.table.enabled());
        QVERIFY(!b.table.enabled());
    }

    void choice_by_table_presses_data()
    {
        QTest::addColumn<QString>("tip1");
        QTest::addColumn<QString>("tip2");
        QTest::addColumn<int>("hints");
        QTest::newRow("hint") << QString() << QString() << 1;
        QTest::newRow("Tip1 silences it") << "yes" << QString() << 0;
        QTest::newRow("Tip2 does not") << "no" << "yes" << 1;
    }

    void choice_by_table_presses()
    {
        QFETCH(QString, tip1);
        QFETCH(QString, tip2);
        QFETCH(int, hints);
        const ChoiceDeal deal = find_choice_deal();
        QVERIFY(deal.seed >= 0);
        test::ProgramPair pair;
        Program &a = *pair.A;
        if (!tip1.isEmpty())
            a.settings.put(QStringLiteral("Tip1"), tip1);
        if (!tip2.isEmpty())
            a.settings.put(QStringLiteral("Tip2"), tip2);
        int hint_windows = 0;
        // Counts hint windows and closes each one through a zero timer, so that its modal loop can
        // return and the test can go on.
        a.dialogs.on_modal = [&](QDialog *d) {
            if (auto *h = qobject_cast<HintDialog *>(d)) {
                ++hint_windows;
                QCOMPARE(h->number(), 1);
                QTimer::singleShot(0, h, [h] { h->close(); });
            }
        };
        QVERIFY(pair.start_game(2, QString::number(deal.seed)));
        auto *engine = test::scopa_engine(a, 2);
        const int hand = image_of(a, deal.card);
        const int stray = image_of(a, deal.stray);
        const int shared = image_of(a, deal.shared);

        // The hand card has two or more captures, so the press opens a choice rather than
        // capturing; the played card is raised from 290 to 280.
        emit a.table.card_pressed(hand, 1);
        QVERIFY(engine->choice().open());
        QCOMPARE(engine->state().my_played_card, hand);
        QCOMPARE(a.table.card(hand)->top, 280);
        QCOMPARE(a.panel_text(), kStatusCapture);
        QCOMPARE(hint_windows, hints);
        QVERIFY(a.table.enabled());
        // Another hand card does nothing while the choice is open.
        for (int k : {1, 3, 5})
            if (k != hand)
                emit a.table.card_pressed(k, 1);
        QCOMPARE(engine->state().my_played_card, hand);

        // A card no capture can use: the red card over it, nothing chosen.
        emit a.table.card_pressed(stray, 1);
        QVERIFY(a.table.redcard.visible);
        QCOMPARE(a.table.redcard.pos(), a.table.card(stray)->pos());
        QCOMPARE(int(engine->choice().chosen_slots()), 0);
        QTRY_VERIFY(!a.table.redcard.visible);

        // A card of two captures: its marker, and the choice goes on.
        emit a.table.card_pressed(shared, 1);
        QVERIFY(engine->choice().open());
        // The tag gives the card's slot, which indexes palla; the marker sits 15 px above the
        // card.
        const int slot = a.table.card(shared)->tag.toInt();
        QVERIFY(a.table.palla[size_t(slot)].visible);
        QCOMPARE(a.table.palla[size_t(slot)].left, a.table.card(shared)->left);
        QCOMPARE(a.table.palla[size_t(slot)].top, a.table.card(shared)->top - 15);
        // Pressed again: nothing changes.
        const auto chosen = engine->choice().chosen_slots();
        emit a.table.card_pressed(shared, 1);
        QCOMPARE(engine->choice().chosen_slots(), chosen);

        // The rest of one capture: made, sent, and seen on the other table.
        rules::Mask left[sr::kMaxCaptures];
        // eligible fills left with the captures still possible after the shared card was chosen,
        // and returns how many there are.
        QVERIFY(engine->choice().eligible(left) >= 2);
        const rules::Mask target = left[0];
        // Starts at 1 for the played hand card, then adds one for each table card in the capture.
        // Presses skip the shared card, which is already chosen, and stop once the choice closes.
        int taken = 1;
        rules::for_each_card(target, [&](int code) {
            ++taken;
            if (code != deal.shared && engine->choice().open())
                emit a.table.card_pressed(image_of(a, code), 1);
        });
        QVERIFY(!engine->choice().open());
        // Once the capture is made, the played card is cleared and every marker is hidden on both
        // tables.
        QCOMPARE(engine->state().my_played_card, 0);
        for (const TableShape &ball : a.table.palla)
            QVERIFY(!ball.visible);
        QCOMPARE(int(a.match.tallies.my_card_count), taken);
        QVERIFY(a.match.tallies.last_trick_mine);
        QCOMPARE(a.panel_text(), kStatusWait);
        QTRY_COMPARE(int(pair.B->match.tallies.their_card_count), taken);
        QCOMPARE(pair.B->panel_text(), kStatusPlay);
        for (const TableShape &ball : pair.B->table.palla)
            QVERIFY(!ball.visible);
    }

    // The receiver checks every play against the rules; one that cannot be
    // ends the game. Seed 45296: the leader holds an otto (image 1), a tre
    // (3) and a sette (5); the table 6, 6, 6, 7 in slots 3 to 6.
    void received_plays_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("accepted");
        // Fields are separated by \r: "cala" names the image to lay, and "prende" names the image
        // and then the taken slots as digits.
        QTest::newRow("lay") << "cala\r1\r" << true;
        QTest::newRow("capture") << "prende\r5\r6\r" << true;
        // Image 5, a sette, could take the 7 in slot 6, so laying it breaks the rules.
        QTest::newRow("lay a card that takes") << "cala\r5\r" << false;
        QTest::newRow("wrong sum") << "prende\r5\r3\r" << false;
        QTest::newRow("sum instead of single") << "prende\r1\r3\r" << false;
        QTest::newRow("own card") << "cala\r2\r" << false;
        QTest::newRow("table card") << "cala\r7\r" << false;
        // 41 lies past the 40 card images.
        QTest::newRow("no card") << "cala\r41\r" << false;
        QTest::newRow("not a number") << "cala\rx\r" << false;
        QTest::newRow("no slots") << "prende\r5\r\r" << false;
        QTest::newRow("empty slot") << "prende\r5\r9\r" << false;
        QTest::newRow("slots out of order") << "prende\r5\r63\r" << false;
        QTest::newRow("bad slot") << "prende\r5\rz\r" << false;
        QTest::newRow("seed mid-hand") << "12345\r" << false;
    }

    void received_plays()
    {
        QFETCH(QString, message);
        QFETCH(bool, accepted);
        test::ProgramPair pair;
        QVERIFY(pair.start_game(2));
        Program &b = *pair.B;
        auto *engine = test::scopa_engine(b, 2);
        // A leads, so B starts by waiting for the other side's card.
        QCOMPARE(engine->waiting(), ScopaFamilyEngine::Waiting::TheirCard);
        b.match_control->on_game_message(message);
        // The check may finish after this call returns; waiting until the control is no longer
        // busy makes the result final.
        QTRY_VERIFY(!b.match_control->busy());
        if (accepted) {
            QVERIFY(b.game_in_progress());
            QVERIFY(b.dialogs.shown.isEmpty());
            QCOMPARE(engine->waiting(), ScopaFamilyEngine::Waiting::MyCard);
            // An accepted play counts as the first play of the hand, and the turn passes to B.
            QCOMPARE(engine->position().plays, std::int8_t(1));
        } else {
            QVERIFY(interrupted(b));
        }
    }

    // Pictures for a person to look at: a Scopa table with a choice open
    // (the marker over the chosen card) and a Scopone table with ten cards.
    void screenshots()
    {
        const QString out_dir = qEnvironmentVariable("QZ_TEST_OUTPUT");
        if (out_dir.isEmpty())
            QSKIP("QZ_TEST_OUTPUT not set");
        QDir().mkpath(out_dir);
        const ChoiceDeal deal = find_choice_deal();
        QVERIFY(deal.seed >= 0);

        test::ProgramPair::Options o;
        o.create_window = true;
        {
            test::ProgramPair pair(o);
            Program &a = *pair.A;
            // Tip1 keeps the hint window from appearing and blocking the picture.
            a.settings.put(QStringLiteral("Tip1"), QStringLiteral("yes"));
            QVERIFY(pair.start_game(2, QString::number(deal.seed)));
            a.sheet->show_centred();
            QVERIFY(QTest::qWaitForWindowExposed(a.sheet.get()));
            emit a.table.card_pressed(image_of(a, deal.card), 1);
            const int shared = image_of(a, deal.shared);
            emit a.table.card_pressed(shared, 1);
            QVERIFY(test::scopa_engine(a, 2)->choice().open());
            QCoreApplication::processEvents();
            QVERIFY(a.sheet->grab().save(QDir(out_dir).filePath(QStringLiteral("scopa_choice.png"))));
            // The pink marker stands above the chosen card.
            auto *view = a.sheet->findChild<TableView *>();
            QVERIFY(view);
            const QImage table = view->grab().toImage();
            const TableShape &ball = a.table.palla[size_t(a.table.card(shared)->tag.toInt())];
            // The point 36 px right of the marker's left edge and 7 px below its top must be the
            // marker's pink.
            QCOMPARE(QColor(table.pixel(ball.left + 36, ball.top + 7)), QColor(255, 128, 192));
        }
        {
            test::ProgramPair pair(o);
            Program &a = *pair.A;
            // Four players deal Scopone: each hand holds ten cards at x = 21 + 46p on row 290, and
            // the match target is 21.
            QVERIFY(pair.start_game(4));
            a.sheet->show_centred();
            QVERIFY(QTest::qWaitForWindowExposed(a.sheet.get()));
            QCoreApplication::processEvents();
            QVERIFY(a.sheet->grab().save(QDir(out_dir).filePath(QStringLiteral("scopone_table.png"))));
            test::ScopaSide side(a, 4);
            const QList<int> hand = side.cards_with(QStringLiteral("mia"));
            QCOMPARE(hand.size(), 10);
            for (int p = 0; p < 10; ++p)
                QCOMPARE(a.table.card(p + 1)->pos(), QPoint(21 + 46 * p, 290));
            QCOMPARE(side.cards_with(QStringLiteral("sua")).size(), 10);
            QCOMPARE(a.match.match_target, qint16(21));
        }
    }
};

QTEST_MAIN(TestScopaEngine)
#include "tst_scopa_engine.moc"
