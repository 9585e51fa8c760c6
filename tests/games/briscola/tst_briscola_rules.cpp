/*
 * Runs the Briscola table headless and checks what a player sees: the trick winner for pairs of
 * cards, where the deal puts each card image and which face it shows, the turned trump picture,
 * which incoming messages are accepted, and which clicks do anything. Each table test builds a
 * Table, deals with a fixed seed through match_control, then feeds messages or clicks and reads
 * p.table, p.deck, the panel text and the recorded dialogs.
 */
#include "app/program.h"
#include "cards/deck.h"
#include "games/briscola/briscola_engine.h"
#include "match/match_control.h"

#include <QTemporaryDir>
#include <QTransform>
#include <QtTest>

using namespace qz;

namespace {

// Decodes a two-digit code into a Card: tens digit as suit, units digit as rank, points looked up
// in kBriscolaPoints by rank; e.g. 32 gives suit 3, rank 2.
Card card_of(int code)
{
    Card c;
    c.suit = qint16(code / 10);
    c.rank = qint16(code % 10);
    c.points = kBriscolaPoints[size_t(c.rank)];
    return c;
}

// Codes: suit * 10 + rank; rank 0 ace, 2 three, 5 six, 6 seven, 9 king.
enum : int { Bastoni = 0, Coppe = 10, Denari = 20, Spade = 30 };

// One program with a game "in progress" on a link that does not exist:
// enough for the deal and for messages, and any send ends the game.
struct Table {
    // Declared before program, so the settings file's folder exists when Program is built and
    // outlives it on destruction.
    QTemporaryDir dir;
    std::unique_ptr<Program> program;

    explicit Table(int game_code, int my_turn)
    {
        Program::Options o;
        o.settings_file = dir.filePath(QStringLiteral("p.conf"));
        o.create_window = false;
        program = std::make_unique<Program>(o);
        // Motion timing at zero: the checks read final card positions as soon as deal_hand or a
        // handler returns.
        program->motion.step_ms = 0;
        program->motion.pause_scale = 0;
        program->choose_speed(6);
        // Every message box is answered Ok at once, so none blocks; the boxes are still recorded
        // in dialogs.shown, which the interrupted cases count.
        program->dialogs.answer_message = [](const Dialogs::Message &) { return int(Dialogs::AnswerOk); };
        program->match.game_code = qint16(game_code);
        program->match.my_turn = qint16(my_turn);
        program->game_socket = 7;
    }
    Program &p() { return *program; }
    BriscolaEngine &engine() { return static_cast<BriscolaEngine &>(*program->engines[0]); }
};

} // namespace

class TestBriscolaRules : public QObject {
    Q_OBJECT

private slots:
    // Columns: my card and theirs as codes, the trump suit 0 to 3, whether the opponent played
    // second, and the expected winner, 0 for me and 1 for them.
    void trick_winner_data()
    {
        QTest::addColumn<int>("mine");
        QTest::addColumn<int>("theirs");
        QTest::addColumn<int>("trump");
        QTest::addColumn<bool>("opponent_moved_last");
        QTest::addColumn<int>("winner");

        // Same suit: points first, then rank; who played first does not matter.
        QTest::newRow("three beats king") << Coppe + 2 << Coppe + 9 << 0 << true << 0;
        QTest::newRow("king loses to three") << Coppe + 9 << Coppe + 2 << 0 << false << 1;
        QTest::newRow("seven beats six") << Denari + 6 << Denari + 5 << 3 << false << 0;
        QTest::newRow("six loses to seven, played first") << Denari + 5 << Denari + 6 << 3 << true << 1;
        QTest::newRow("ace beats three") << Spade + 2 << Spade + 0 << 0 << true << 1;
        QTest::newRow("king beats horse") << Spade + 9 << Spade + 8 << 0 << false << 0;
        // Trumps.
        QTest::newRow("my trump two beats their ace") << Bastoni + 1 << Coppe + 0 << 0 << true << 0;
        QTest::newRow("their trump two beats my ace") << Coppe + 0 << Bastoni + 1 << 0 << false << 1;
        QTest::newRow("two trumps: ace beats three") << Bastoni + 2 << Bastoni + 0 << 0 << true << 1;
        QTest::newRow("two trumps: seven beats four") << Bastoni + 6 << Bastoni + 3 << 0 << false << 0;
        // Different suits, no trump: the card played first.
        QTest::newRow("my ace led, their two follows") << Coppe + 0 << Denari + 1 << 3 << true << 0;
        QTest::newRow("their two led, my ace follows") << Coppe + 0 << Denari + 1 << 3 << false << 1;
        QTest::newRow("their ace led, my king follows") << Spade + 9 << Coppe + 0 << 0 << false << 1;
    }

    void trick_winner()
    {
        QFETCH(int, mine);
        QFETCH(int, theirs);
        QFETCH(int, trump);
        QFETCH(bool, opponent_moved_last);
        QFETCH(int, winner);
        QCOMPARE(briscola_trick_winner(card_of(mine), card_of(theirs), trump, opponent_moved_last), winner);
    }

    void deal_layout_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("my_turn");
        QTest::newRow("briscola, I lead") << 0 << 1;
        QTest::newRow("briscola, they lead") << 0 << 0;
        QTest::newRow("scoperta, I lead") << 1 << 1;
        QTest::newRow("scoperta, they lead") << 1 << 0;
    }

    void deal_layout()
    {
        QFETCH(int, code);
        QFETCH(int, my_turn);
        Table t(code, my_turn);
        Program &p = t.p();
        const QString seed = QStringLiteral("45296");
        p.match_control->deal_hand(seed);

        QCOMPARE(p.match.match_target, qint16(3));
        QCOMPARE(p.hand_seed, seed);
        QCOMPARE(p.table.enabled(), my_turn == 1);
        QCOMPARE(p.panel_text(), my_turn == 1 ? QStringLiteral(" Fare click su una carta per giocarla.")
                                              : QStringLiteral(" Attendere che l'avversario giochi..."));

        // The same generator, replayed by hand: a shuffle draw, then j1 and
        // j2 for every card, so the stock lies where those draws put it.
        SeededRandom replay;
        replay.draw(-1);
        replay.seed(seed.toLongLong());
        std::array<int, 40> left{};
        std::array<int, 40> codes{};
        for (int i = 0; i < 40; ++i)
            codes[size_t(i)] = i;
        for (int i = 1; i <= 40; ++i) {
            // Picks an index among the 41 - i codes still left, clamped to the last one, 40 - i,
            // in case the scaled draw reaches the count; for i = 1 that is 0 to 39.
            const int k = qMin(int((41 - i) * double(replay.draw())), 40 - i);
            const int drawn = codes[size_t(k)];
            // Removes the drawn code by shifting the rest left, so the next pick sees only the 40
            // - i codes remaining.
            std::copy(codes.begin() + k + 1, codes.begin() + 41 - i, codes.begin() + k);
            QCOMPARE(p.deck[size_t(i)].code(), drawn);
            // Two more draws follow every card, the six hand cards included, so the sequence stays
            // aligned; j1 shifts the left edge, j2 the top.
            const int j1 = replay.whole(2);
            const int j2 = replay.whole(3);
            // Kept for every card before hand cards are skipped; left[38] is card 39, used later
            // to place the trump.
            left[size_t(i - 1)] = 5 + 2 * (i / 2) + j1;
            if (i <= 6)
                continue;
            const CardImage *c = p.table.card(i);
            QVERIFY(c);
            // Stock cards step 2 right and 1 down per pair: an even card and the odd one after it
            // share a base, e.g. cards 8 and 9 both at left 13, top 137 before j1 and j2.
            QCOMPARE(c->left, 5 + 2 * (i / 2) + j1);
            QCOMPARE(c->top, 133 + (i / 2) + j2);
            QCOMPARE(c->owner, QString());
            // In scoperta card 7 shows its face and name; otherwise odd stock cards show d02 and
            // even ones are hidden.
            if (code == 1 && i == 7) {
                QVERIFY(c->visible);
                QCOMPARE(c->picture, face_of(p.art.sprite_sheet, p.deck[7]));
                QCOMPARE(c->tooltip, p.deck[7].name);
            } else if (i % 2 == 1) {
                QVERIFY(c->visible);
                QCOMPARE(c->picture, p.table.d02);
            } else {
                QVERIFY(!c->visible);
            }
        }

        // Hands: the leader gets 1, 3, 5 and the other 2, 4, 6, into slots 2, 1, 0.
        for (int i = 1; i <= 6; ++i) {
            const CardImage *c = p.table.card(i);
            const bool leader_card = i % 2 == 1;
            const bool mine = leader_card == (my_turn == 1);
            // Cards 1 and 2 go to slot 2, 3 and 4 to slot 1, 5 and 6 to slot 0; slot 2 sits at
            // left 156 + 144 = 300.
            const int slot = 3 - (i + 1) / 2;
            QCOMPARE(c->owner, mine ? QStringLiteral("mia") : QStringLiteral("sua"));
            QCOMPARE(c->tag, QString::number(slot));
            QCOMPARE(c->left, 156 + 72 * slot);
            QCOMPARE(c->top, mine ? 290 : 0);
            QVERIFY(c->visible);
            // Faces show for my cards, and for theirs only in scoperta; otherwise d02 with no
            // tooltip.
            if (mine || code == 1) {
                QCOMPARE(c->picture, face_of(p.art.sprite_sheet, p.deck[size_t(i)]));
                QCOMPARE(c->tooltip, p.deck[size_t(i)].name);
            } else {
                QCOMPARE(c->picture, p.table.d02);
                QCOMPARE(c->tooltip, QString());
            }
        }

        // The turned-up trump: the top square of card 40, turned clockwise.
        const CardImage &bri = p.table.bri;
        QVERIFY(bri.visible);
        // The trump lies 73 pixels right of card 39's jittered left edge, at a fixed top of 173.
        QCOMPARE(bri.left, left[38] + 73);
        QCOMPARE(bri.top, 173);
        QCOMPARE(bri.tooltip, p.deck[40].name);
        const QImage square = face_of(p.art.sprite_sheet, p.deck[40]).copy(0, 0, 73, 73);
        QCOMPARE(bri.picture.convertToFormat(QImage::Format_RGB32),
                 square.transformed(QTransform().rotate(90)).convertToFormat(QImage::Format_RGB32));
        QCOMPARE(t.engine().state().trump_card.suit, p.deck[40].suit);
    }

    void turned_square_keeps_the_top_edge_on_the_right()
    {
        // Marks the square's top edge red, its bottom-left corner blue and a green pixel below the
        // square; a clockwise quarter turn sends (x, 0) to (72, x) and (0, 72) to (0, 0), and the
        // 73 by 73 size shows the green row is cropped.
        QImage face(73, 130, QImage::Format_RGB32);
        face.fill(Qt::white);
        for (int x = 0; x < 73; ++x)
            face.setPixel(x, 0, qRgb(255, 0, 0)); // top edge
        face.setPixel(0, 72, qRgb(0, 0, 255));     // bottom-left of the square
        face.setPixel(0, 100, qRgb(0, 255, 0));    // below the square: left out
        const QImage turned = turned_trump(face);
        QCOMPARE(turned.size(), QSize(73, 73));
        for (int y = 0; y < 73; ++y)
            QCOMPARE(turned.pixel(72, y), qRgb(255, 0, 0));
        QCOMPARE(turned.pixel(0, 0), qRgb(0, 0, 255));
        QCOMPARE(turned.pixel(36, 36), qRgb(255, 255, 255));
    }

    // Each message is lines ended by a carriage return; only a card of theirs played while they
    // lead goes on, every other row ends the game.
    void received_play_data()
    {
        QTest::addColumn<int>("my_turn");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("interrupted");

        const QString cr = QStringLiteral("\r");
        auto msg = [&](const QString &a, const QString &b = QString()) {
            return b.isNull() ? a + cr : a + cr + b + cr;
        };
        // With the lead to the opponent, their cards are 1, 3 and 5.
        QTest::newRow("their card is played") << 0 << QStringList{msg("cala", "3")} << false;
        QTest::newRow("position 0") << 0 << QStringList{msg("cala", "0")} << true;
        QTest::newRow("position 41") << 0 << QStringList{msg("cala", "41")} << true;
        QTest::newRow("not a number") << 0 << QStringList{msg("cala", "x")} << true;
        QTest::newRow("no position") << 0 << QStringList{msg("cala")} << true;
        QTest::newRow("a card of mine") << 0 << QStringList{msg("cala", "2")} << true;
        QTest::newRow("a stock card") << 0 << QStringList{msg("cala", "12")} << true;
        QTest::newRow("when I lead") << 1 << QStringList{msg("cala", "2")} << true;
        QTest::newRow("twice in a row") << 0 << QStringList{msg("cala", "1"), msg("cala", "3")} << true;
        QTest::newRow("feedback nobody waits for") << 0 << QStringList{msg("feedback")} << true;
        QTest::newRow("a seed in mid-hand") << 0 << QStringList{msg("12345")} << true;
    }

    void received_play()
    {
        QFETCH(int, my_turn);
        QFETCH(QStringList, messages);
        QFETCH(bool, interrupted);
        Table t(0, my_turn);
        Program &p = t.p();
        // Seed 1234 with them leading; each message is handed to on_game_message in order.
        p.match_control->deal_hand(QStringLiteral("1234"));
        for (const QString &m : messages)
            p.match_control->on_game_message(m);

        if (!interrupted) {
            QVERIFY(p.game_in_progress());
            QVERIFY(p.dialogs.shown.isEmpty());
            const CardImage *c = p.table.card(3);
            // Their card 3 moves to the play area, within left 199 to 258 and top 130 to 159, face
            // up with its name, and the table waits for my click.
            QVERIFY(c->left >= 199 && c->left <= 258);
            QVERIFY(c->top >= 130 && c->top <= 159);
            QCOMPARE(c->picture, face_of(p.art.sprite_sheet, p.deck[3]));
            QCOMPARE(c->tooltip, p.deck[3].name);
            QVERIFY(p.table.enabled());
            QCOMPARE(p.panel_text(), QStringLiteral(" Fare click su una carta per giocarla."));
            return;
        }
        // On rejection the game ends, the table holds no cards, and exactly one error box reports
        // the interruption.
        QVERIFY(!p.game_in_progress());
        QCOMPARE(p.table.highest_card(), 0);
        QCOMPARE(p.dialogs.shown.size(), 1);
        const Dialogs::Message &m = p.dialogs.shown.first();
        QCOMPARE(m.icon, Dialogs::Error);
        QCOMPARE(m.title, QStringLiteral(" Partita interrotta"));
        QCOMPARE(m.text, QStringLiteral("Impossibile proseguire la partita.\rProvare a ricontattare il giocatore."));
    }

    void presses_that_do_nothing()
    {
        Table t(0, 1);
        Program &p = t.p();
        p.match_control->deal_hand(QStringLiteral("777"));
        // Right button on my card, left button on theirs and on the stock.
        p.match_control->on_card_click(1, 2);
        p.match_control->on_card_click(2, 1);
        p.match_control->on_card_click(20, 1);
        // Nothing moved: the game goes on, clicks are still taken, and cards 1 and 2 stay in their
        // rows.
        QVERIFY(p.game_in_progress());
        QVERIFY(p.table.enabled());
        QCOMPARE(p.table.card(1)->top, 290);
        QCOMPARE(p.table.card(2)->top, 0);
    }

    void a_play_without_a_link_ends_the_game()
    {
        Table t(0, 1);
        Program &p = t.p();
        p.match_control->deal_hand(QStringLiteral("777"));
        // A left click on my card 1 plays it; sending that play over the absent link ends the game
        // and clears the table.
        p.match_control->on_card_click(1, 1);
        QVERIFY(!p.game_in_progress());
        QCOMPARE(p.table.highest_card(), 0);
    }
};

QTEST_MAIN(TestBriscolaRules)
#include "tst_briscola_rules.moc"
