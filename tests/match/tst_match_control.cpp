/*
 * Drives a match controller through one in-process program whose five engine slots hold recording
 * engines, and through a connected pair of programs. The tests check which engine a game code
 * reaches, how a match start resets state, and how a seed is drawn from the clock. They also check
 * how the score sheet scores a hand, brings the table back and starts the next match. Each test
 * builds its own fixture, so no state crosses tests. The dialogs hook lets a test read the sheet
 * and close it from a zero-delay timer. The recorded engine logs are the main evidence of what
 * reached each engine.
 */
#include "match/engine.h"
#include "match/match_control.h"
#include "match/score_sheet.h"
#include "net/framing.h"
#include "platform/clock.h"
#include "support/program_pair.h"
#include "support/recording_engine.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace qz;
using qz::test::RecordingEngine;

namespace {

// One program without sockets, with recording engines in every slot.
struct Single {
    // Holds the settings file, so each fixture writes its settings into a fresh directory that is
    // removed with it.
    QTemporaryDir dir;
    // Handed to the program as its clock, so a test can set the time that seeds are drawn from.
    ManualClock clock;
    // Fields are destroyed in reverse order, so program goes before the clock and directory it was
    // given.
    std::unique_ptr<Program> program;
    // These do not own the engines; the program owns them, so they stay valid only while program
    // lives.
    std::array<RecordingEngine *, 5> engines{};

    Single()
    {
        Program::Options o;
        o.settings_file = dir.filePath(QStringLiteral("x.conf"));
        o.clock = &clock;
        // No window is made, so the tests run without showing the main form.
        o.create_window = false;
        program = std::make_unique<Program>(o);
        for (size_t i = 0; i < engines.size(); ++i) {
            auto e = std::make_unique<RecordingEngine>();
            engines[i] = e.get();
            program->engines[i] = std::move(e);
        }
        program->player_name = QStringLiteral("Alice");
        program->opponent_name = QStringLiteral("Bruno");
    }

    // Joins every engine's log and prefixes each entry with its slot, e.g. "1/msg:cala\r7\r", so
    // one comparison shows both what was called and on which engine.
    QStringList everything() const
    {
        QStringList all;
        for (size_t i = 0; i < engines.size(); ++i)
            for (const QString &entry : engines[i]->log)
                all << QString::number(i) + QLatin1Char('/') + entry;
        return all;
    }
};

// Sets every tally to a nonzero or true value, so a reset that skips any field is caught.
void fill_every_tally(Tallies &t)
{
    t.my_hand_points = 7; t.their_hand_points = 4; t.my_card_count = 21; t.their_card_count = 19;
    t.my_aces = 1; t.my_twos = 2; t.my_threes = 3; t.my_jacks = 1; t.my_horses = 2; t.my_kings = 3;
    t.my_denari = 6; t.their_denari = 4; t.settebello_mine = true;
    t.my_primiera_bastoni = 21; t.my_primiera_coppe = 18; t.my_primiera_denari = 16; t.my_primiera_spade = 15;
    t.their_primiera_bastoni = 14; t.their_primiera_coppe = 13; t.their_primiera_denari = 12;
    t.their_primiera_spade = 11; t.my_scope = 2; t.their_scope = 1; t.last_trick_mine = true;
}

// True when every tally is cleared; settebello_mine is left out because a match start keeps it.
bool all_clear_but_settebello(const Tallies &t)
{
    return t.my_hand_points == 0 && t.their_hand_points == 0
           && t.my_card_count == 0 && t.their_card_count == 0 && t.my_aces == 0 && t.my_twos == 0
           && t.my_threes == 0 && t.my_jacks == 0 && t.my_horses == 0 && t.my_kings == 0 && t.my_denari == 0
           && t.their_denari == 0 && t.my_primiera_bastoni == 0 && t.my_primiera_coppe == 0
           && t.my_primiera_denari == 0 && t.my_primiera_spade == 0 && t.their_primiera_bastoni == 0
           && t.their_primiera_coppe == 0 && t.their_primiera_denari == 0 && t.their_primiera_spade == 0
           && t.my_scope == 0 && t.their_scope == 0 && !t.last_trick_mine;
}

QString label_text(QDialog *dialog, const QString &name)
{
    auto *label = dialog->findChild<QLabel *>(name);
    // A missing label gives a marker text that names it, so a failed comparison shows which label
    // was absent rather than an empty string.
    return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

} // namespace

class TestMatchControl : public QObject {
    Q_OBJECT
private slots:
    void dispatch_by_code_data();
    void dispatch_by_code();
    void begin_match_resets_all_but_settebello();
    void seed_and_send_without_connection();
    void score_sheet_decided_match();
    void score_sheet_without_connection_changes_nothing();
    void score_sheet_closed_once_by_engine_then_box();
    void lead_alternates_across_matches();
    void moves_wait_while_an_engine_is_busy();
};

// Codes 0 and 1 go to slot 0, codes 2 and 3 to slot 1, then codes 4, 5 and 6 to slots 2, 3 and 4;
// any other code, negative or large, selects no engine.
void TestMatchControl::dispatch_by_code_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("slot"); // -1: nothing called
    QTest::newRow("briscola") << 0 << 0;
    QTest::newRow("briscola scoperta") << 1 << 0;
    QTest::newRow("scopa") << 2 << 1;
    QTest::newRow("scopa scoperta") << 3 << 1;
    QTest::newRow("scopone") << 4 << 2;
    QTest::newRow("tressette") << 5 << 3;
    QTest::newRow("traversone") << 6 << 4;
    QTest::newRow("seven") << 7 << -1;
    QTest::newRow("negative") << -1 << -1;
    QTest::newRow("far out") << 32767 << -1;
}

void TestMatchControl::dispatch_by_code()
{
    QFETCH(int, code);
    QFETCH(int, slot);
    Single s;
    Program &p = *s.program;
    p.match.game_code = qint16(code);
    MatchControl &mc = *p.match_control;
    // engine_for is checked directly, and the three entry points below must then reach that same
    // engine, in call order.
    QCOMPARE(mc.engine_for(code), slot < 0 ? nullptr : p.engines[size_t(slot)].get());

    // Deal, message and click are each forwarded to the engine for game_code; for an unknown code
    // all three are ignored without a trace.
    mc.deal_hand(QStringLiteral("123"));
    mc.on_game_message(QStringLiteral("cala\r7\r"));
    mc.on_card_click(7, 2);
    if (slot < 0) {
        QVERIFY(s.everything().isEmpty());
        return;
    }
    const QString n = QString::number(slot) + QLatin1Char('/');
    QCOMPARE(s.everything(), (QStringList{n + "deal:123", n + "msg:cala\r7\r", n + "click:7:2"}));
}

void TestMatchControl::begin_match_resets_all_but_settebello()
{
    Single s;
    Program &p = *s.program;
    fill_every_tally(p.match.tallies);
    p.match.my_total = 2;
    p.match.their_total = 1;
    p.match.match_over = true;
    p.set_status_labels(QString(), QStringLiteral("2 : 1"));

    // Both turn values are tried on the same program, so the second pass also checks a start that
    // follows another start.
    for (int turn : {1, 0}) {
        p.match_control->begin_match(turn);
        QCOMPARE(int(p.match.my_turn), turn);
        QCOMPARE(int(p.match.my_total), 0);
        QCOMPARE(int(p.match.their_total), 0);
        QVERIFY(!p.match.match_over);
        QVERIFY(all_clear_but_settebello(p.match.tallies));
        QVERIFY(p.match.tallies.settebello_mine);
        QCOMPARE(p.punteggio_text(), QStringLiteral("0 : 0"));
        QCOMPARE(p.sfidanti_text(), QStringLiteral("Alice  vs  Bruno"));
        QVERIFY(p.table_in_front());
        QVERIFY(p.termina_enabled());
    }
    // A match start deals nothing by itself.
    QVERIFY(s.everything().isEmpty());
}

void TestMatchControl::seed_and_send_without_connection()
{
    Single s;
    Program &p = *s.program;
    // The seed is the whole seconds since midnight: 12:34:56.900 gives 12*3600 + 34*60 + 56 =
    // 45296, with the milliseconds dropped.
    s.clock.set_now(QDateTime(QDate(2026, 3, 1), QTime(12, 34, 56, 900)));
    QCOMPARE(p.match_control->new_seed(), QStringLiteral("45296"));
    // Less than a second after midnight rounds down to 0.
    s.clock.set_now(QDateTime(QDate(2026, 3, 1), QTime(0, 0, 0, 400)));
    QCOMPARE(p.match_control->new_seed(), QStringLiteral("0"));

    // An engine that wants to send with no game connection clears the table.
    p.match_control->begin_match(1);
    p.table.create_card(5);
    // send_game returns false and tears the game down: it is no longer in progress, the end button
    // is disabled, the names are cleared and the cards leave the table.
    QVERIFY(!p.match_control->send_game({QStringLiteral("cala"), QStringLiteral("5")}));
    QVERIFY(!p.game_in_progress());
    QVERIFY(!p.termina_enabled());
    QVERIFY(p.sfidanti_text().isEmpty());
    QVERIFY(!p.table.has_card(5));

    // A game socket index whose member is gone counts as no connection.
    p.game_socket = 3;
    QVERIFY(!p.match_control->send_game({QStringLiteral("feedback")}));
    QVERIFY(!p.game_in_progress());
}

void TestMatchControl::score_sheet_decided_match()
{
    Single s;
    Program &p = *s.program;
    // Briscola to 3 with two hands already won and 70 against 50 card points, so this hand ends
    // the match at 3 : 0.
    p.match.game_code = 0;
    p.match.match_target = 3;
    p.game_socket = 1; // a game is in progress as far as the sheet can tell
    p.match_control->begin_match(0);
    // The table is put behind so the test can see the sheet bring it back.
    p.show_table_in_front(false);
    fill_every_tally(p.match.tallies);
    p.match.tallies.my_hand_points = 70;
    p.match.tallies.their_hand_points = 50;
    p.match.my_total = 2;

    QString title, parziale, totale, names, punteggio_while_open;
    bool registered = false;
    // Called with the sheet before it runs; everything is read here because the sheet resets the
    // match once it closes.
    p.dialogs.on_modal = [&](QDialog *d) {
        title = d->windowTitle();
        names = label_text(d, "Label1") + "|" + label_text(d, "Label2");
        parziale = label_text(d, "parziale_1") + "|" + label_text(d, "parziale_2");
        totale = label_text(d, "totale_1") + "|" + label_text(d, "totale_2");
        registered = p.match_control->score_window() == d && p.match_control->score_sheet_open();
        punteggio_while_open = p.punteggio_text();
        // The zero-delay timer presses the continue button once the sheet is running, which starts
        // the next match.
        QTimer::singleShot(0, d, [d] { d->findChild<QAbstractButton *>("continua")->click(); });
    };
    p.match_control->open_score_sheet();

    // A decided match changes the title from the running score to the win line.
    QCOMPARE(title, QStringLiteral(" Hai vinto !"));
    QCOMPARE(names, QStringLiteral("Alice|Bruno"));
    QCOMPARE(parziale, QStringLiteral("70|50"));
    QCOMPARE(totale, QStringLiteral("3|0"));
    QVERIFY(registered);
    // The status line already shows the new total while the sheet is up.
    QCOMPARE(punteggio_while_open, QStringLiteral("3 : 0"));

    // After continuing, the sheet is gone and the table is in front. A fresh match has begun:
    // totals are zero, the tallies are cleared except settebello, and my_turn is 0.
    QVERIFY(!p.match_control->score_sheet_open());
    QVERIFY(p.table_in_front());
    QCOMPARE(p.punteggio_text(), QStringLiteral("0 : 0"));
    QCOMPARE(int(p.match.my_total), 0);
    QCOMPARE(int(p.match.their_total), 0);
    QVERIFY(!p.match.match_over);
    QVERIFY(all_clear_but_settebello(p.match.tallies));
    QVERIFY(p.match.tallies.settebello_mine);
    QCOMPARE(int(p.match.my_turn), 0);
}

void TestMatchControl::score_sheet_without_connection_changes_nothing()
{
    Single s;
    Program &p = *s.program;
    // Tressette to 41, starting from 40 : 0. The side without the last trick gets whole points
    // from its thirds, 5 / 3 = 1. The side with it gets 11 - 1 = 10, so the totals become 50 : 1
    // and the match is over.
    p.match.game_code = 5;
    p.match.match_target = 41;
    p.match.my_total = 40;
    fill_every_tally(p.match.tallies);
    p.match.tallies.their_hand_points = 5; // my last trick: they get 1, I get 10
    p.show_table_in_front(false);
    // Closes the sheet with its own close rather than the continue button.
    p.dialogs.on_modal = [](QDialog *d) { QTimer::singleShot(0, d, [d] { d->close(); }); };
    p.match_control->open_score_sheet(); // the game link is already gone

    // The table comes back even with no connection.
    QVERIFY(p.table_in_front());
    // Scored on opening, then left exactly as scored.
    QCOMPARE(int(p.match.my_total), 50);
    QCOMPARE(int(p.match.their_total), 1);
    QVERIFY(p.match.match_over);
    // my_hand_points now holds whole points, while card counts and the other tallies are kept
    // because no new match was started.
    QCOMPARE(int(p.match.tallies.my_hand_points), 10);
    QCOMPARE(int(p.match.tallies.my_card_count), 21);
    QCOMPARE(p.punteggio_text(), QStringLiteral("50 : 1"));
}

void TestMatchControl::score_sheet_closed_once_by_engine_then_box()
{
    Single s;
    Program &p = *s.program;
    p.match.game_code = 2;
    p.match.match_target = 11;
    p.game_socket = 1;
    p.match_control->close_score_sheet(); // nothing open: harmless
    bool closed_by_engine = false;
    p.dialogs.on_modal = [&](QDialog *d) {
        // The pointer goes null if the sheet is deleted, so the late close below is skipped in
        // that case instead of touching a freed dialog.
        QPointer<QDialog> guard(d);
        QTimer::singleShot(0, d, [&, guard] {
            // The opponent's first card of the next hand closes the sheet...
            p.match_control->close_score_sheet();
            closed_by_engine = !p.match_control->score_sheet_open();
            // ...and the engine counts the card it takes right away.
            p.match.tallies.my_card_count = 2;
            if (guard)
                guard->close(); // a late close must not clear it again
        });
    };
    // The checks below rely on this call returning only after the timer has run.
    p.match_control->open_score_sheet();
    QVERIFY(closed_by_engine);
    // The card counted after the engine's close is kept, so the box's later close did not reset
    // the tallies a second time.
    QCOMPARE(int(p.match.tallies.my_card_count), 2);
    // No window stays registered after either close.
    QVERIFY(p.match_control->score_window() == nullptr);
}

void TestMatchControl::lead_alternates_across_matches()
{
    // Engines that follow the next-hand rule and nothing else: the side
    // told to end the hand sends a fresh seed, flips and deals; the other
    // flips and deals when the seed arrives. Every hand is won by A.
    qz::test::ProgramPair pair;
    // These do not own the engines; each side's engines array owns its own.
    RecordingEngine *engine[2];
    Program *side[2] = {pair.A.get(), pair.B.get()};
    for (int i = 0; i < 2; ++i) {
        auto e = std::make_unique<RecordingEngine>();
        engine[i] = e.get();
        Program *p = side[i];
        // This is each engine's only reaction: read the seed field, flip the turn and deal. That
        // is the receiving side's half of the next-hand rule.
        e->on_message = [p](const QString &text) {
            QString rest = text;
            const QString seed = take_field(kCR, rest);
            p->match.my_turn = qint16(1 - p->match.my_turn);
            p->match_control->deal_hand(seed);
        };
        side[i]->engines[0] = std::move(e);
    }
    // Both sides deal the starting seed; the first entries of the turn lists show that A starts
    // with my_turn 1 and B with 0.
    QVERIFY(pair.start_game(0, QStringLiteral("100")));
    QCOMPARE(engine[0]->log, QStringList{"deal:100"});
    QCOMPARE(engine[1]->log, QStringList{"deal:100"});

    QList<int> a_turns{pair.A->match.my_turn}, b_turns{pair.B->match.my_turn};
    for (int hand = 1; hand <= 4; ++hand) {
        // Odd hands are ended by A and even hands by B, so the seed travels in both directions.
        Program &ender = hand % 2 ? *pair.A : *pair.B;
        Program &other = hand % 2 ? *pair.B : *pair.A;
        const QString seed = QString::number(100 + hand);
        for (Program *p : side) {
            // Set before each hand so that A wins it 70 to 50 on both sides' sheets and reaches 3
            // on the third hand.
            p->match.match_target = 3;
            p->match.tallies.my_hand_points = p == pair.A.get() ? 70 : 50;
            p->match.tallies.their_hand_points = p == pair.A.get() ? 50 : 70;
        }
        // The ending side does its half by hand: send the seed, flip and deal, then score.
        QVERIFY(ender.match_control->send_game({seed}));
        ender.match.my_turn = qint16(1 - ender.match.my_turn);
        ender.match_control->deal_hand(seed);
        ender.match_control->open_score_sheet();
        RecordingEngine *other_engine = &other == pair.A.get() ? engine[0] : engine[1];
        // Waits up to 10 seconds for the seed to cross the connection and for the other engine to
        // deal it.
        QTRY_COMPARE_WITH_TIMEOUT(other_engine->log.last(), "deal:" + seed, 10000);
        other.match_control->open_score_sheet();
        a_turns << pair.A->match.my_turn;
        b_turns << pair.B->match.my_turn;
    }
    // The turns alternate strictly on both sides, each the complement of the other, with no break
    // where the first match ended.
    QCOMPARE(a_turns, (QList<int>{1, 0, 1, 0, 1}));
    QCOMPARE(b_turns, (QList<int>{0, 1, 0, 1, 0}));
    // The third hand decided the first match; the fourth opened the next one.
    QCOMPARE(pair.A->punteggio_text(), QStringLiteral("1 : 0"));
    QCOMPARE(pair.B->punteggio_text(), QStringLiteral("0 : 1"));
    // Both sides still hold a live game after the match boundary.
    QVERIFY(pair.A->game_in_progress() && pair.B->game_in_progress());
}

void TestMatchControl::moves_wait_while_an_engine_is_busy()
{
    Single s;
    Program &p = *s.program;
    p.match.game_code = 0;
    p.game_socket = 5; // "in progress"; nothing is sent
    MatchControl &mc = *p.match_control;
    RecordingEngine &e = *s.engines[0];
    // The handler feeds the controller more input while it is still handling a message, so these
    // calls arrive while the controller is busy.
    e.on_message = [&](const QString &text) {
        if (text.startsWith(QStringLiteral("uno"))) {
            // Mid-play: two moves and a press come in.
            mc.on_game_message(QStringLiteral("due\r"));
            mc.on_game_message(QStringLiteral("tre\r"));
            mc.on_card_click(4, 1);
            // Moves that arrive now are held rather than run nested inside the current one.
            QVERIFY(mc.busy());
            // Even pumping events from inside the handler does not deliver the held moves.
            QCoreApplication::processEvents();
        } else if (text.startsWith(QStringLiteral("tre"))) {
            // The game ends with a move still waiting: it is dropped.
            mc.on_game_message(QStringLiteral("quattro\r"));
            p.reset_table();
        }
    };
    mc.on_game_message(QStringLiteral("uno\r"));
    // Only the first message has been handled when on_game_message returns; the rest follow from
    // the event loop.
    QCOMPARE(e.log, QStringList{"msg:uno\r"});
    // Held moves run in arrival order once the first handler has returned.
    QTRY_COMPARE(e.log, (QStringList{"msg:uno\r", "msg:due\r", "msg:tre\r"}));
    // A depth of 1 shows that no message was ever handled inside another.
    QCOMPARE(e.deepest, 1);
    QVERIFY(!mc.busy());
    // Waits so that any late delivery of the dropped click or of quattro would show up.
    QTest::qWait(20);
    QCOMPARE(e.log.size(), 3);

    // The score sheet ends the scope: moves get through beneath it.
    p.game_socket = 5;
    e.log.clear();
    // This time the handler opens the score sheet while a move is held.
    e.on_message = [&](const QString &text) {
        if (text.startsWith(QStringLiteral("ultima"))) {
            mc.on_game_message(QStringLiteral("seme\r"));
            mc.open_score_sheet();
        }
    };
    p.dialogs.on_modal = [&](QDialog *sheet) {
        // A fallback close after 5 seconds keeps the test from hanging if the held move never
        // arrives.
        QTimer::singleShot(5000, sheet, [sheet] { sheet->close(); });
        QTimer::singleShot(0, sheet, [&, sheet] {
            // Waits inside the sheet's run for the held move to be delivered beneath it, then
            // closes the sheet.
            QTRY_VERIFY(e.log.size() == 2);
            sheet->close();
        });
    };
    mc.on_game_message(QStringLiteral("ultima\r"));
    QCOMPARE(e.log, (QStringList{"msg:ultima\r", "msg:seme\r"}));
    // A depth of 2 shows the held move was handled while the first handler was still running,
    // beneath the open sheet.
    QCOMPARE(e.deepest, 2);
}

QTEST_MAIN(TestMatchControl)
#include "tst_match_control.moc"
