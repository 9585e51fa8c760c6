// The table for a player without a mouse or without sight: what assistive
// technology reads off a dealt table, what it is told when things change,
// and the keyboard's own way to the cards.
#include "app/hint_dialog.h"
#include "app/program.h"
#include "app/sheet.h"
#include "app/table_view.h"
#include "cards/card_art.h"
#include "cards/table_model.h"
#include "games/briscola/briscola_engine.h"
#include "match/match_control.h"
#include "match/score_sheet.h"
#include "app/chat_panel.h"
#include "support/briscola_players.h"
#include "support/program_pair.h"

#include <QAccessible>
#include <QApplication>
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <algorithm>

using namespace qz;
using test::BriscolaSide;

namespace {

// What a program tells assistive technology, caught while one of these lives.
struct HeardEvents {
    struct Heard {
        QAccessible::Event type;
        QString name;        // the name of the interface then
        QString description; // and its description
        QString value;       // of a value change
    };
    QList<Heard> heard;
    Program &program;

    explicit HeardEvents(Program &p) : program(p)
    {
        program.access_listener = [this](QAccessibleEvent *event) {
            Heard h{event->type(), {}, {}, {}};
            if (QAccessibleInterface *iface = event->accessibleInterface()) {
                h.name = iface->text(QAccessible::Name);
                h.description = iface->text(QAccessible::Description);
            }
            if (event->type() == QAccessible::ValueChanged)
                h.value = static_cast<QAccessibleValueChangeEvent *>(event)->value().toString();
            heard << h;
        };
    }
    ~HeardEvents() { program.access_listener = nullptr; }
    bool has(QAccessible::Event type, const QString &text) const
    {
        return std::any_of(heard.begin(), heard.end(), [&](const Heard &h) {
            return h.type == type && (h.name == text || h.description == text || h.value == text);
        });
    }
};

QAccessibleInterface *child_named(QAccessibleInterface *parent, const QString &name)
{
    for (int i = 0; i < parent->childCount(); ++i)
        if (QAccessibleInterface *c = parent->child(i); c && c->text(QAccessible::Name) == name)
            return c;
    return nullptr;
}

QStringList names_of_children(QAccessibleInterface *group)
{
    QStringList out;
    for (int i = 0; i < group->childCount(); ++i)
        out << group->child(i)->text(QAccessible::Name);
    return out;
}

// Card images of an owner, left to right.
QList<int> in_row(const Program &p, const QString &owner)
{
    QList<int> out;
    for (const auto &[index, c] : p.table.cards())
        if (index > 0 && c.owner == owner && c.visible)
            out << index;
    std::sort(out.begin(), out.end(), [&p](int x, int y) { return p.table.card(x)->left < p.table.card(y)->left; });
    return out;
}

} // namespace

class TestTableAccess : public QObject {
    Q_OBJECT

private slots:
    // A dealt Briscola table read through QAccessible: my cards by their
    // faces, the opponent's covered, the turned trump named; and what a
    // reader is told when the opponent plays and the turn comes round.
    void a_dealt_table_is_read_aloud()
    {
        test::ProgramPair pair(test::ProgramPair::Options{true, 0});
        HeardEvents events(*pair.A);
        QVERIFY(pair.start_game(0));
        Program &a = *pair.A;
        Sheet &sheet = *a.sheet;
        const BriscolaSide side(a);
        // B dealt with the lead left to A.
        QTRY_VERIFY(side.my_move());

        QAccessibleInterface *table = QAccessible::queryAccessibleInterface(sheet.tavolo());
        QVERIFY(table);
        QCOMPARE(table->text(QAccessible::Name), QStringLiteral("tavolo"));
        QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&sheet);
        QVERIFY(window);

        QAccessibleInterface *hand = child_named(table, QStringLiteral("le tue carte"));
        QVERIFY(hand);
        QCOMPARE(hand->role(), QAccessible::List);
        QStringList faces;
        for (int i : in_row(a, QStringLiteral("mia")))
            faces << a.deck[size_t(i)].name;
        QCOMPARE(faces.size(), 3);
        QCOMPARE(names_of_children(hand), faces);
        for (int i = 0; i < hand->childCount(); ++i) {
            QCOMPARE(hand->child(i)->role(), QAccessible::ListItem);
            QCOMPARE(hand->child(i)->parent(), hand);
            QVERIFY(hand->child(i)->state().focusable);
            QVERIFY(hand->child(i)->rect().isValid());
        }

        QAccessibleInterface *theirs = child_named(table, QStringLiteral("carte dell'avversario"));
        QVERIFY(theirs);
        QCOMPARE(names_of_children(theirs), QStringList(3, QStringLiteral("carta coperta")));

        QAccessibleInterface *stock = child_named(table, QStringLiteral("mazzo"));
        QVERIFY(stock);
        // Every other card of the stock is drawn; all of them are counted,
        // the turned trump (drawn last) included.
        QCOMPARE(stock->childCount(), 17);
        QCOMPARE(stock->text(QAccessible::Description), QStringLiteral("34 carte"));

        QAccessibleInterface *trump = child_named(table, QStringLiteral("briscola: ") + a.deck[40].name);
        QVERIFY2(trump, qPrintable(names_of_children(table).join(QLatin1Char('|'))));
        QCOMPARE(trump->role(), QAccessible::Graphic);
        QVERIFY(!trump->state().invisible);

        // The status line and score are plain labels that tell their changes.
        QCOMPARE(QAccessible::queryAccessibleInterface(sheet.panel())->text(QAccessible::Name), a.panel_text());

        // A plays by keys; then B's answer is told on A's side: what was
        // played, whose turn it is, and the focus that moved to the next card.
        events.heard.clear();
        const int first = in_row(a, QStringLiteral("mia")).at(1);
        QTest::keyClick(&sheet, Qt::Key_2);
        QCOMPARE(sheet.tavolo()->focused_card(), first);
        QVERIFY(events.has(QAccessible::Focus, a.deck[size_t(first)].name));
        QTest::keyClick(&sheet, Qt::Key_Return);
        QCOMPARE(side.engine->state().my_played_card, first);

        const BriscolaSide other(*pair.B);
        QTRY_VERIFY(other.my_move());
        const int answer = in_row(*pair.B, QStringLiteral("mia")).first();
        emit pair.B->table.card_pressed(answer, 1);
        const QString played = QStringLiteral("L'avversario gioca ") + a.deck[size_t(answer)].name;
        QTRY_VERIFY(events.has(QAccessible::DescriptionChanged, played));
        QCOMPARE(table->text(QAccessible::Description), played);
        // The trick settles; whoever leads next, the status line says so.
        QTRY_VERIFY(events.has(QAccessible::NameChanged, a.panel_text()));
        QCOMPARE(side.engine->state().hand_progress, 4);
        QCOMPARE(names_of_children(hand).size(), 3);
        // The trick lies face down on its taker's pile.
        const bool mine = side.engine->state().trick_winner == 0;
        QAccessibleInterface *pile =
            child_named(table, mine ? QStringLiteral("le tue prese") : QStringLiteral("prese dell'avversario"));
        QVERIFY(pile);
        QCOMPARE(names_of_children(pile), QStringList(2, QStringLiteral("carta coperta")));
        QCOMPARE(stock->childCount(), 16);
        QCOMPARE(stock->text(QAccessible::Description), QStringLiteral("32 carte"));
        QCOMPARE(pile->text(QAccessible::Description), QStringLiteral("2 carte"));
    }

    // The running score and an arriving chat message are told too.
    void score_and_chat_are_told()
    {
        test::ProgramPair pair(test::ProgramPair::Options{true, 0});
        HeardEvents events(*pair.A);
        Program &a = *pair.A;
        a.set_status_labels(QStringLiteral("Alice  vs  Bruno"), QStringLiteral("3 : 2"));
        QVERIFY(events.has(QAccessible::ValueChanged, QStringLiteral("3 : 2")));
        QVERIFY(events.has(QAccessible::NameChanged, QStringLiteral("Alice  vs  Bruno")));
        a.set_panel(QStringLiteral(" Attendere che l'avversario giochi..."));
        QVERIFY(events.has(QAccessible::NameChanged, QStringLiteral(" Attendere che l'avversario giochi...")));

        // A chat message arriving: its text and its sender.
        a.chat_history.push_back(ChatRecord{QStringLiteral("Bruno"), QStringLiteral("buona partita")});
        a.chat_count = 1;
        a.chat_panel->message_arrived(1);
        QVERIFY(events.has(QAccessible::NameChanged, QStringLiteral("buona partita")));
        QVERIFY(events.has(QAccessible::NameChanged, QStringLiteral("Bruno")));

        // Setting the same text again says nothing new.
        events.heard.clear();
        a.set_panel(QStringLiteral(" Attendere che l'avversario giochi..."));
        QVERIFY(!events.has(QAccessible::NameChanged, QStringLiteral(" Attendere che l'avversario giochi...")));
    }

    // The keys on a table laid by hand: rows in the order the eye reads
    // them, no wrapping, presses only while the table is open and in front.
    void keys_on_a_laid_table()
    {
        QTemporaryDir dir;
        Program::Options o;
        o.settings_file = dir.filePath(QStringLiteral("q.conf"));
        Program p(o);
        Sheet &sheet = *p.sheet;
        TableView *view = sheet.tavolo();
        auto put = [&p](int i, const QString &owner, int left, int top) {
            p.table.create_card(i);
            p.deck[size_t(i)].rank = qint16(i % 10);
            p.show_card_face(i);
            CardImage &c = *p.table.card(i);
            c.owner = owner;
            c.left = left;
            c.top = top;
        };
        // My hand out of index order, two table cards, one of the opponent's.
        put(5, QStringLiteral("mia"), 300, 290);
        put(6, QStringLiteral("mia"), 156, 290);
        put(7, QStringLiteral("mia"), 228, 290);
        put(8, QStringLiteral("tav"), 189, 150);
        put(9, QStringLiteral("tav"), 60, 140);
        put(10, QStringLiteral("sua"), 156, 0);
        p.table.changed();
        QSignalSpy presses(&p.table, &TableModel::card_pressed);
        auto key = [&sheet](Qt::Key k) { QTest::keyClick(&sheet, k); };

        // Behind the curtain nothing happens.
        key(Qt::Key_1);
        QCOMPARE(view->focused_card(), 0);
        p.show_table_in_front(true);

        QCOMPARE(view->row_cards(TableView::Row::Hand), (QList<int>{6, 7, 5}));
        QCOMPARE(view->row_cards(TableView::Row::Table), (QList<int>{9, 8}));
        const QList<QPair<Qt::Key, int>> steps{
            {Qt::Key_3, 5},     {Qt::Key_5, 5},    {Qt::Key_Right, 5}, {Qt::Key_Left, 7},
            {Qt::Key_Home, 6},  {Qt::Key_Left, 6}, {Qt::Key_End, 5},   {Qt::Key_Up, 9},
            {Qt::Key_Right, 8}, {Qt::Key_2, 8},    {Qt::Key_Down, 6},  {Qt::Key_2, 7}};
        for (const auto &[k, expected] : steps) {
            key(k);
            QCOMPARE(view->focused_card(), expected);
        }
        QCOMPARE(presses.size(), 0);

        // Enter and Space press the focused card as the left button does.
        key(Qt::Key_Return);
        key(Qt::Key_Up);
        key(Qt::Key_Space);
        QCOMPARE(presses.size(), 2);
        QCOMPARE(presses.at(0), (QVariantList{7, 1}));
        QCOMPARE(presses.at(1), (QVariantList{9, 1}));

        // A locked table takes the focus keys but presses nothing.
        p.set_table_enabled(false);
        key(Qt::Key_Return);
        QCOMPARE(presses.size(), 2);
        p.set_table_enabled(true);

        // The focus mark: a yellow frame just inside the focused card.
        QImage shown(TableModel::kWidth, TableModel::kHeight, QImage::Format_RGB32);
        {
            QPainter painter(&shown);
            TableView::paint_table(painter, p.table, 1.0, {}, 9);
        }
        QCOMPARE(shown.pixel(62, 200), qRgb(255, 224, 0));
        QCOMPARE(shown.pixel(62 + 36, 200), p.table.card(9)->picture.pixel(38, 60));

        // The table row emptied: back to the hand, where a played card hands
        // its focus to the card now in its place.
        p.table.card(8)->owner = QStringLiteral("presamia");
        p.table.card(9)->owner = QStringLiteral("presamia");
        p.table.changed();
        QCOMPARE(view->focus_row(), TableView::Row::Hand);
        key(Qt::Key_2);
        p.table.move_to(7, 250, 140); // played
        QCOMPARE(view->focused_card(), 5);

        // Tab walks the hand and leaves the table past its end.
        key(Qt::Key_Home);
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QVERIFY(view->handle_key(&tab));
        QCOMPARE(view->focused_card(), 5);
        QVERIFY(!view->handle_key(&tab));
        QKeyEvent backtab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(view->handle_key(&backtab));
        QCOMPARE(view->focused_card(), 6);
    }

    // Locking the table (the opponent's turn, a lost link) leaves the
    // keyboard on it: keys typed meanwhile neither play nor reach the chat
    // input. A click puts the keyboard in the chat input, where it stays
    // across a lock and an unlock.
    void locking_the_table_keeps_the_keyboard()
    {
        QTemporaryDir dir;
        Program::Options o;
        o.settings_file = dir.filePath(QStringLiteral("q.conf"));
        Program p(o);
        Sheet &sheet = *p.sheet;
        p.show_table_in_front(true);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        TableView *view = sheet.tavolo();
        QPlainTextEdit *chat = sheet.chat().chat_out;
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        CardImage &card = p.table.create_card(1);
        card.owner = QStringLiteral("mia");
        card.left = 100;
        card.top = 300;
        card.visible = true;
        p.table.changed();
        QSignalSpy presses(&p.table, &TableModel::card_pressed);

        p.set_table_enabled(false);
        QVERIFY(view->hasFocus());
        for (Qt::Key k : {Qt::Key_Right, Qt::Key_Return, Qt::Key_C, Qt::Key_Space})
            QTest::keyClick(sheet.windowHandle(), k);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(view));
        QCOMPARE(chat->toPlainText(), QString());
        QCOMPARE(presses.size(), 0);
        p.set_table_enabled(true);
        QVERIFY(view->hasFocus());
        QTest::keyClick(sheet.windowHandle(), Qt::Key_Return);
        QCOMPARE(presses.size(), 1);

        QTest::mouseClick(chat->viewport(), Qt::LeftButton);
        QTRY_VERIFY(chat->hasFocus());
        p.set_table_enabled(false);
        p.set_table_enabled(true);
        QVERIFY(chat->hasFocus());
        QTest::keyClick(sheet.windowHandle(), Qt::Key_C);
        QCOMPARE(chat->toPlainText(), QStringLiteral("c"));
    }

    // The hint window and the score sheet leave with Enter or Escape, as Qt
    // dialogs do.
    void windows_leave_by_enter_and_escape()
    {
        test::ProgramPair pair(test::ProgramPair::Options{true, 0});
        Program &a = *pair.A;
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            QStringList left;
            a.dialogs.on_modal = [&left, key](QDialog *d) {
                QTimer::singleShot(0, d, [d, key] { QTest::keyClick(d, key); });
                // Still there after a while: closed, and the key failed.
                QTimer::singleShot(5000, d, [d, &left] {
                    left << d->windowTitle();
                    d->done(QDialog::Rejected);
                });
            };
            show_hint(a, 1);
            ScoreSheet sheet(a, a, a.words, a.player_name, a.opponent_name, a.sheet.get());
            a.dialogs.exec(&sheet);
            QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(','))));
        }
    }

    // The whole window twice as large, cards painted afresh at that size;
    // screenshots at 100 % and 200 % go to the test output folder.
    void zoom_draws_the_cards_at_full_resolution()
    {
        test::ProgramPair pair(test::ProgramPair::Options{true, 0});
        QVERIFY(pair.start_game(0));
        Program &a = *pair.A;
        Sheet &sheet = *a.sheet;
        QTRY_VERIFY(BriscolaSide(a).my_move());
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        TableView *view = sheet.tavolo();
        const int card = in_row(a, QStringLiteral("mia")).first();
        const CardImage &c = *a.table.card(card);
        const Card &face = a.deck[size_t(card)];

        const QImage at100 = sheet.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint origin100 = view->mapTo(&sheet, QPoint(0, 0));
        QCOMPARE(at100.copy(QRect(origin100 + c.pos(), c.size())), c.picture);

        sheet.menu_action(QStringLiteral("menuzoom_200"))->trigger();
        QCOMPARE(a.zoom_percent, 200);
        QCOMPARE(sheet.zoom_percent(), 200);
        QVERIFY(sheet.menu_action(QStringLiteral("menuzoom_200"))->isChecked());
        QVERIFY(!sheet.menu_action(QStringLiteral("menuzoom_100"))->isChecked());
        QCOMPARE(sheet.centralWidget()->size(), QSize(1268, 884));
        QCOMPARE(view->geometry(), QRect(2, 0, 1056, 840));
        QCOMPARE(sheet.panel()->geometry(), QRect(4, 850, 800, 28));
        // Start-up judges the layout in its own pixels.
        QCOMPARE(sheet.client_area_size(), QSize(634, 442));
        QTest::qWait(50);
        const QImage at200 = sheet.grab().toImage().convertToFormat(QImage::Format_RGB32);

        const QByteArray out = qgetenv("QZ_TEST_OUTPUT");
        if (!out.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(out));
            QVERIFY(at100.save(QString::fromLocal8Bit(out) + QStringLiteral("/table_zoom_100.png")));
            QVERIFY(at200.save(QString::fromLocal8Bit(out) + QStringLiteral("/table_zoom_200.png")));
        }

        // The picture used at 200 % has twice the pixels each way and is the
        // face painted at that size, not the small one blown up.
        const QImage fine = a.art_cache.at_scale(c, 2.0);
        QCOMPARE(fine.size(), QSize(146, 260));
        QCOMPARE(fine, art::card_face(face.suit, face.rank, 2.0));
        const QPoint origin200 = view->mapTo(&sheet, QPoint(0, 0));
        const QImage shown = at200.copy(QRect(origin200 + 2 * c.pos(), QSize(146, 260)));
        QCOMPARE(shown, fine.convertToFormat(QImage::Format_RGB32));
        const QImage blown = c.picture.scaled(146, 260, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_RGB32);
        int differ = 0;
        for (int y = 0; y < 260; ++y)
            for (int x = 0; x < 146; ++x)
                differ += qAbs(qGray(shown.pixel(x, y)) - qGray(blown.pixel(x, y))) > 24;
        QVERIFY2(differ > 146 * 260 / 50, qPrintable(QString::number(differ)));

        // The backs and the turned trump are drawn afresh too.
        const CardImage &back = *a.table.card(in_row(a, QStringLiteral("sua")).first());
        QCOMPARE(a.art_cache.at_scale(back, 2.0).size(), QSize(146, 260));
        QCOMPARE(a.art_cache.at_scale(a.table.bri, 2.0).size(), QSize(146, 146));

        // The mouse finds the same card at its larger place.
        QSignalSpy presses(&a.table, &TableModel::card_pressed);
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, 2 * c.pos() + QPoint(100, 200));
        QCOMPARE(presses.size(), 1);
        QCOMPARE(presses.first().first().toInt(), card);

        // Back to 100 %: the window as it was.
        a.choose_zoom(100);
        QCOMPARE(sheet.centralWidget()->size(), QSize(634, 442));
        QCOMPARE(sheet.panel()->geometry(), QRect(2, 425, 400, 14));
    }
};

QTEST_MAIN(TestTableAccess)
#include "tst_table_access.moc"
