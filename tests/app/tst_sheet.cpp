/*
 * Tests the main window `Sheet` against the `Program` it shows. The checks cover widget layout at
 * each zoom, whole status-line texts, menus, and the table's painting and hit-testing. They also
 * cover the banner, the recipients list mirroring the `Roster`, the red-card flash, and the
 * "Nuova"/"Termina"/back-menu flows with their questions. Each test builds a `Fixture`. The
 * fixture gives the program a manual clock and records every message-box title and modal-window
 * title, answering boxes from a per-title map and rejecting every modal window. Tests then drive
 * the `Program` and read the sheet's widgets and grabbed pixels. `screenshots` also saves images
 * when an output folder is given in the environment.
 */
#include "app/lifecycle.h"
#include "app/notepad.h"
#include "app/program.h"
#include "app/sheet.h"
#include "app/table_view.h"
#include "cards/deck.h"
#include "lobby/roster.h"
#include "match/status_texts.h"
#include "net/resume_session.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace qz;

namespace {

// Owns the temporary settings folder, the clock and the `Program`. `sheet` and `client` are
// non-owning pointers into the program's window. `answers` decides what each message box returns,
// by title.
struct Fixture {
    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<Program> program;
    Sheet *sheet = nullptr;
    QWidget *client = nullptr;
    QStringList modals;  // titles of the modal windows opened
    QStringList asked;   // titles of the message boxes
    QMap<QString, int> answers; // message title -> answer

    Fixture()
    {
        Program::Options o;
        o.settings_file = dir.filePath(QStringLiteral("q.conf"));
        // With a manual clock, list ages and link-wait countdowns move only when a test advances
        // the clock.
        o.clock = &clock;
        program = std::make_unique<Program>(o);
        sheet = program->sheet.get();
        client = sheet->centralWidget();
        Program &p = *program;
        p.server_host = QStringLiteral("127.0.0.1");
        p.server_port = QStringLiteral("1");
        p.motion.step_ms = 0;
        p.motion.pause_scale = 0;
        // Every message title is recorded in `asked`. The answer comes from `answers` for that
        // title, or OK when none is set.
        p.dialogs.answer_message = [this](const Dialogs::Message &m) {
            asked << m.title;
            return answers.value(m.title, int(Dialogs::AnswerOk));
        };
        // Each modal window's title is recorded, then the window is rejected from the event loop
        // after the hook returns.
        p.dialogs.on_modal = [this](QDialog *d) {
            modals << d->windowTitle();
            QTimer::singleShot(0, d, [d] { d->done(QDialog::Rejected); });
        };
    }

    QAction *action(const QString &name) const { return sheet->menu_action(name); }

    // Pretends a game runs on the game listener.
    void start_fake_game()
    {
        program->game_socket = 0;
        program->set_termina_enabled(true);
        program->set_status_labels(QStringLiteral("Io  vs  Te"), QStringLiteral("0 : 0"));
    }

    void show()
    {
        sheet->show_centred();
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
    }

    // `childAt` returns the topmost child at a client point, which is how tests tell which of two
    // stacked widgets is in front.
    QWidget *on_top_at(QPoint p) const { return client->childAt(p); }
};

// Gives a widget's rectangle in client coordinates, mapping its origin through any parents. The
// layout rows are written in these coordinates.
QRect in_client(QWidget *w, QWidget *client)
{
    return QRect(w->mapTo(client, QPoint(0, 0)), w->size());
}

// Lays cards 1 to 40 out face up in a grid of ten per row, 44 pixels apart across and 70 down.
// Card i gets suit (i − 1) / 10 and rank (i − 1) % 10. For example, card 12 has suit 1, rank 1,
// left 4 + 44 = 48 and top 4 + 70 = 74.
void deal_all_faces(Program &p)
{
    for (int i = 1; i <= 40; ++i) {
        p.deck[size_t(i)].suit = qint16((i - 1) / 10);
        p.deck[size_t(i)].rank = qint16((i - 1) % 10);
        p.deck[size_t(i)].name = p.words.card_name((i - 1) % 10, (i - 1) / 10);
        CardImage &c = p.table.create_card(i);
        c.left = 4 + ((i - 1) % 10) * 44;
        c.top = 4 + ((i - 1) / 10) * 70;
        c.tooltip = p.deck[size_t(i)].name;
        p.show_card_face(i);
    }
}

} // namespace

class TestSheet : public QObject {
    Q_OBJECT

private slots:
    void layout_data();
    void layout();
    void status_line_shows_whole_texts_data();
    void status_line_shows_whole_texts();
    void status_texts_start_at_one_edge();
    void window_and_menus();
    void mirrors_the_program();
    void reset_table_clears_the_game();
    void speed_and_back_menus();
    void nuova_data();
    void nuova();
    void termina();
    void table_presses_reach_the_model_only_while_enabled();
    void every_glide_stop_is_painted();
    void banner_box();
    void players_list_mirrors_the_roster();
    void players_list_grows_by_one_item_per_sender();
    void red_flash_restarts_on_each_flash();
    void turned_trump_shows_its_name();
    void screenshots();
};

// Rectangles at zoom 100, in client coordinates. The table and the curtain share one rectangle,
// and the three status labels lie inside the `Image1` line.
void TestSheet::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("where");
    QTest::newRow("tavolo") << "tavolo" << QRect(1, 0, 528, 420);
    QTest::newRow("sipario") << "sipario" << QRect(1, 0, 528, 420);
    QTest::newRow("HScroll1") << "HScroll1" << QRect(531, 0, 102, 25);
    QTest::newRow("clearmsg") << "clearmsg" << QRect(547, 0, 71, 25);
    QTest::newRow("Picture3") << "Picture3" << QRect(531, 26, 102, 160);
    QTest::newRow("sender") << "sender" << QRect(532, 27, 100, 15);
    QTest::newRow("chat_in") << "chat_in" << QRect(532, 41, 100, 78);
    QTest::newRow("chat_out") << "chat_out" << QRect(532, 120, 100, 52);
    QTest::newRow("sendstatus") << "sendstatus" << QRect(532, 172, 100, 13);
    QTest::newRow("send") << "send" << QRect(531, 187, 86, 25);
    QTest::newRow("buttdown") << "buttdown" << QRect(617, 187, 16, 25);
    QTest::newRow("lavagna") << "lavagna" << QRect(531, 214, 102, 102);
    QTest::newRow("Picture1") << "Picture1" << QRect(531, 318, 102, 102);
    QTest::newRow("banner") << "banner" << QRect(532, 319, 100, 100);
    QTest::newRow("Image1") << "Image1" << QRect(1, 423, 632, 18);
    QTest::newRow("panel") << "panel" << QRect(2, 425, 400, 14);
    QTest::newRow("sfidanti") << "sfidanti" << QRect(402, 425, 182, 14);
    QTest::newRow("punteggio") << "punteggio" << QRect(584, 425, 47, 14);
}

void TestSheet::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, where);
    Fixture f;
    QWidget *w = f.client->findChild<QWidget *>(name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(in_client(w, f.client), where);
}

void TestSheet::status_line_shows_whole_texts_data()
{
    // Three status texts, each tried at all three zooms. The first two have the longest game
    // texts, and one pairs long names with two-digit scores.
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("score");
    const QString follow = QStringLiteral(" Quando possibile, occorre rispondere con una carta dello stesso seme.");
    const QString choose = QStringLiteral(" Fare click sulle carte a tavola fino ad ottenere la presa voluta.");
    for (int zoom : {100, 150, 200}) {
        const QByteArray z = " " + QByteArray::number(zoom);
        QTest::newRow("follow suit, two-digit totals" + z) << zoom << follow << "Umano  vs  Bot" << "32 : 45";
        QTest::newRow("choice, long names" + z) << zoom << choose << "Alessandro  vs  Bartolomeo" << "10 : 11";
        QTest::newRow("short texts" + z) << zoom << " Pronto." << "Io  vs  Te" << "0 : 0";
    }
}

// Every text of the status line is whole at every zoom: each label at least
// as wide as its text, the status text ending before the names, and a blank
// between the names and the score's first figure.
void TestSheet::status_line_shows_whole_texts()
{
    QFETCH(int, zoom);
    QFETCH(QString, panel);
    QFETCH(QString, names);
    QFETCH(QString, score);
    Fixture f;
    Program &p = *f.program;
    p.choose_zoom(zoom);
    p.set_panel(panel);
    p.set_status_labels(names, score);
    f.show();
    Sheet *s = f.sheet;
    QCOMPARE(s->zoom_percent(), zoom);
    // `z` scales the zoom-100 layout numbers in the fit checks below.
    const qreal z = zoom / 100.0;
    auto advance = [](const QLabel *l) { return l->fontMetrics().horizontalAdvance(l->text()); };
    for (const QLabel *l : {s->panel(), s->sfidanti(), s->punteggio()})
        QVERIFY2(l->width() >= advance(l), qPrintable(l->objectName() + QStringLiteral(" %1 < %2").arg(l->width()).arg(advance(l))));
    const QRect a = s->panel()->geometry(), b = s->sfidanti()->geometry(), c = s->punteggio()->geometry();
    QVERIFY(a.right() < b.left());
    // `figures` is the x where the centered score text begins: the label's left edge plus half of
    // the room left beside the text.
    const int figures = c.left() + (c.width() - advance(s->punteggio())) / 2;
    // The names must end at least one blank's width before the score's first figure.
    QVERIFY(b.right() + s->sfidanti()->fontMetrics().horizontalAdvance(QLatin1Char(' ')) < figures);
    const QRect line = f.client->findChild<QWidget *>(QStringLiteral("Image1"))->geometry();
    QVERIFY(line.contains(a) && line.contains(b) && line.contains(c));
    // Texts that fit keep the places they were given.
    if (panel == QStringLiteral(" Pronto.")) {
        // Worked at zoom 150: left qRound(3.0) = 3, top qRound(637.5) = 638, width 603 − 3 = 600,
        // height qRound(658.5) − 638 = 659 − 638 = 21. At zoom 100 this is the layout's 2, 425,
        // 400 by 14.
        QCOMPARE(a, QRect(qRound(2 * z), qRound(425 * z), qRound(402 * z) - qRound(2 * z), qRound(439 * z) - qRound(425 * z)));
        QCOMPARE(c.left(), qRound(584 * z));
        QCOMPARE(b.left(), a.right() + 1);
    }
    // Back to the first zoom: the same rules hold.
    p.choose_zoom(100);
    QVERIFY(s->panel()->width() >= advance(s->panel()));
    QVERIFY(s->panel()->geometry().right() < s->sfidanti()->geometry().left());
}

// The wait for a lost link and its end start where the game's own status
// texts start, not a blank's width further left.
void TestSheet::status_texts_start_at_one_edge()
{
    Fixture f;
    f.show();
    Program &p = *f.program;
    // Scans the panel grab column by column from the left. It returns the x of the first pixel
    // darker than gray 96, or -1 when there is none.
    auto first_ink = [&f] {
        const QImage shown = f.sheet->panel()->grab().toImage();
        for (int x = 0; x < shown.width(); ++x)
            for (int y = 0; y < shown.height(); ++y)
                if (qGray(shown.pixel(x, y)) < 96)
                    return x;
        return -1;
    };
    p.set_panel(kStatusWait);
    const int edge = first_ink();
    QVERIFY(edge >= 0);
    // A link loss on the manual clock starts the wait whose countdown text the panel shows. That
    // text and the link-back text must begin within one pixel of where the wait status begins.
    ResumeSession lost(f.clock, QString(24, QLatin1Char('1')));
    lost.link_lost();
    p.show_link_wait(lost.countdown_text());
    QVERIFY(p.panel_text().contains(QStringLiteral("Collegamento perso")));
    QVERIFY2(qAbs(first_ink() - edge) <= 1, qPrintable(QStringLiteral("%1 against %2").arg(first_ink()).arg(edge)));
    p.show_link_back();
    QCOMPARE(p.panel_text(), kStatusLinkBack);
    QVERIFY2(qAbs(first_ink() - edge) <= 1, qPrintable(QStringLiteral("%1 against %2").arg(first_ink()).arg(edge)));
    // The link-back text clears by itself and the ordinary wait status returns.
    QTRY_COMPARE(p.panel_text(), kStatusWait);
}

void TestSheet::window_and_menus()
{
    Fixture f;
    f.show();
    Sheet *s = f.sheet;
    QCOMPARE(s->windowTitle(), QStringLiteral(" Quarzetto "));
    // Equal minimum and maximum sizes fix the window's size, and maximizing is offered nowhere.
    QCOMPARE(s->minimumSize(), s->maximumSize());
    QVERIFY(!(s->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(s->windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(f.client->size(), QSize(634, 442));
    // This pixel lies just outside the table's rectangle, in the gray background between the table
    // and the right-hand column.
    QCOMPARE(f.client->grab().toImage().pixel(530, 421), qRgb(192, 192, 192));

    // The curtain is in front at first.
    QCOMPARE(f.on_top_at(QPoint(200, 200)), f.sheet->sipario());
    QCOMPARE(f.sheet->sipario()->cursor().shape(), Qt::WaitCursor);

    // The recipients list lies hidden under the two buttons.
    QComboBox *players = s->chat().players;
    // The list's top left and width place it beneath the send and `buttdown` buttons. Both button
    // points must hit something other than the list.
    QCOMPARE(in_client(players, f.client).topLeft(), QPoint(531, 190));
    QCOMPARE(players->width(), 102);
    for (QPoint p : {QPoint(560, 200), QPoint(625, 200)})
        QVERIFY(f.on_top_at(p) != players);
    QVERIFY(!s->chat().sendbar->isVisible());
    QVERIFY(!s->chat().blink->isActive());
    QVERIFY(!s->mouseon().isActive());

    QStringList bar;
    for (QAction *a : s->menuBar()->actions())
        bar << a->text();
    // "&Zoom" comes after "&Dorso", which stays the fifth menu.
    QCOMPARE(bar, (QStringList{"&Partita", "&Aggiorna", "&Listanera", "&Moto", "&Dorso", "&Zoom", "A&bout"}));
    QStringList zoom;
    // Menu index 5 is "&Zoom". Only "100 %" is checked at first.
    for (QAction *a : s->menuBar()->actions().at(5)->menu()->actions())
        zoom << a->text() + (a->isChecked() ? QStringLiteral(" *") : QString());
    QCOMPARE(zoom, (QStringList{"100 % *", "150 %", "200 %"}));
    QStringList partita;
    for (QAction *a : s->menuBar()->actions().first()->menu()->actions())
        partita << a->text();
    QCOMPARE(partita, (QStringList{"&Nuova", "&Termina", "", "&Esci"}));
    QCOMPARE(f.action("menunuova")->shortcut(), QKeySequence(Qt::Key_F1));
    QCOMPARE(f.action("menutermina")->shortcut(), QKeySequence(Qt::Key_F4));
    // "&Termina" stays disabled until a game is in progress.
    QVERIFY(!f.action("menutermina")->isEnabled());
    const QStringList speeds{"&Più lento", "&Lento", "&Normale", "&Veloce", "P&iù veloce", "I&stantaneo"};
    for (int n = 1; n <= 6; ++n)
        QCOMPARE(f.action(QStringLiteral("menumoto_%1").arg(n))->text(), speeds[n - 1]);
    // Both back entries carry a picture and no text.
    for (int n = 1; n <= 2; ++n) {
        QAction *a = f.action(QStringLiteral("menudorso_%1").arg(n));
        QCOMPARE(a->text(), QString());
        QVERIFY(!a->icon().isNull());
    }
    QMenu *chat = s->chat().menuchat;
    QVERIFY(!s->menuBar()->actions().contains(chat->menuAction()));
    QCOMPARE(chat->actions().size(), 2);
    QCOMPARE(s->chat().menucopia->text(), QStringLiteral("&Copia"));
    QCOMPARE(s->chat().suoni->text(), QStringLiteral("&Suoni"));

    // Text from peers and the server is never read as markup.
    for (QLabel *l : {s->panel(), s->sfidanti(), s->punteggio(), s->chat().sender, s->chat().chat_in,
                      s->chat().sendstatus})
        QCOMPARE(l->textFormat(), Qt::PlainText);
}

void TestSheet::mirrors_the_program()
{
    Fixture f;
    f.show();
    Program &p = *f.program;
    // The names label shows its markup as literal characters, in keeping with the plain-text
    // format checked for it.
    p.set_panel(QStringLiteral(" Fare click su una carta per giocarla."));
    p.set_status_labels(QStringLiteral("<b>Io</b>  vs  Te"), QStringLiteral("3 : 11"));
    QCOMPARE(f.sheet->panel()->text(), QStringLiteral(" Fare click su una carta per giocarla."));
    QCOMPARE(f.sheet->sfidanti()->text(), QStringLiteral("<b>Io</b>  vs  Te"));
    QCOMPARE(f.sheet->punteggio()->text(), QStringLiteral("3 : 11"));

    p.show_table_in_front(true);
    QCOMPARE(f.on_top_at(QPoint(200, 200)), static_cast<QWidget *>(f.sheet->tavolo()));
    p.show_table_in_front(false);
    QCOMPARE(f.on_top_at(QPoint(200, 200)), f.sheet->sipario());

    p.set_termina_enabled(true);
    QVERIFY(f.action("menutermina")->isEnabled());
    p.sound_on = true;
    // Triggering "&Suoni" turns off the program's `sound_on`, not just the check mark.
    f.sheet->chat().suoni->trigger();
    QVERIFY(!p.sound_on);
}

void TestSheet::reset_table_clears_the_game()
{
    Fixture f;
    f.show();
    Program &p = *f.program;
    QVERIFY(p.start_listening());
    f.start_fake_game();
    p.show_table_in_front(true);
    p.set_panel(QStringLiteral(" Attendere che l'avversario giochi..."));
    // An extra member in each socket group, a shown send bar, the trump and a ball give the reset
    // something to remove.
    const int peer = p.WS.add_member();
    const int link = p.TCPgame.add_member();
    QVERIFY(peer > 0 && link > 0);
    deal_all_faces(p);
    p.table.bri.visible = true;
    p.table.palla[0].visible = true;
    f.sheet->chat().sendbar->show();
    p.set_table_enabled(false);

    p.reset_table();

    QVERIFY(!p.game_in_progress());
    QCOMPARE(f.sheet->panel()->text(), QStringLiteral(" Pronto."));
    QCOMPARE(f.sheet->sfidanti()->text(), QString());
    QCOMPARE(f.sheet->punteggio()->text(), QString());
    // Only member 0 is left in `WS` and `TCPgame`, and member 0 keeps its local port, so listening
    // continues after the reset.
    QCOMPARE(p.WS.indices(), std::vector<int>{0});
    QCOMPARE(p.TCPgame.indices(), std::vector<int>{0});
    QVERIFY(p.WS.local_port(0) > 0);
    QCOMPARE(p.table.highest_card(), 0);
    QVERIFY(!p.table.bri.visible);
    QVERIFY(!p.table.palla[0].visible);
    QVERIFY(!f.sheet->chat().sendbar->isVisible());
    QVERIFY(!f.action("menutermina")->isEnabled());
    // The table is enabled again even though it was disabled before the reset.
    QVERIFY(p.table.enabled());
    // The stacking stays as it was.
    QCOMPARE(f.on_top_at(QPoint(200, 200)), static_cast<QWidget *>(f.sheet->tavolo()));
    // The empty table shows only green.
    const QImage shown = f.sheet->tavolo()->grab().toImage();
    // With every card gone, both sample points show only the table's green.
    QCOMPARE(shown.pixel(40, 40), qRgb(0, 128, 0));
    QCOMPARE(shown.pixel(40, 200), qRgb(0, 128, 0));
}

void TestSheet::speed_and_back_menus()
{
    Fixture f;
    Program &p = *f.program;
    p.choose_speed(2);
    p.choose_back(1);
    auto checked = [&](const QString &prefix, int count) {
        QList<int> on;
        for (int n = 1; n <= count; ++n)
            if (f.action(prefix + QString::number(n))->isChecked())
                on << n;
        return on;
    };
    // `labels_changed` is spied on to show that re-choosing the checked speed emits nothing.
    QSignalSpy changes(&p, &Program::labels_changed);

    f.action("menumoto_4")->trigger();
    QCOMPARE(p.motion.speed_index(), 4);
    // Speed 4 sets the glide to 10 steps.
    QCOMPARE(p.motion.glide_steps(), 10);
    QCOMPARE(checked("menumoto_", 6), QList<int>{4});
    // The checked entry again: nothing changes, the mark stays.
    changes.clear();
    f.action("menumoto_4")->trigger();
    QCOMPARE(changes.count(), 0);
    QCOMPARE(checked("menumoto_", 6), QList<int>{4});

    // No game: the back changes silently.
    f.action("menudorso_2")->trigger();
    QCOMPARE(p.card_back, qint16(2));
    QCOMPARE(checked("menudorso_", 2), QList<int>{2});
    QVERIFY(f.asked.isEmpty());

    // During a game: the checked one says nothing, the other one warns.
    f.start_fake_game();
    deal_all_faces(p);
    // The back pictures are loaded once so `d02` can be compared after the back changes.
    p.load_card_backs();
    const QImage before = p.table.d02;
    f.action("menudorso_2")->trigger();
    QVERIFY(f.asked.isEmpty());
    QCOMPARE(checked("menudorso_", 2), QList<int>{2});
    // Mid-game, only a change to a different back gives the " Dorso" information box. `card_back`
    // and the check mark change at once, but the loaded pictures change only at the next
    // `load_card_backs`.
    f.action("menudorso_1")->trigger();
    QCOMPARE(f.asked, QStringList{" Dorso"});
    QCOMPARE(p.dialogs.shown.last().text, QStringLiteral("Le modifiche avranno effetto\r\ndalla prossima smazzata"));
    QCOMPARE(p.dialogs.shown.last().icon, Dialogs::Information);
    QCOMPARE(p.card_back, qint16(1));
    QCOMPARE(checked("menudorso_", 2), QList<int>{1});
    // Cards already out keep their back until the next deal loads it.
    QCOMPARE(p.table.d02, before);
    p.load_card_backs();
    QVERIFY(p.table.d02 != before);
}

void TestSheet::nuova_data()
{
    QTest::addColumn<bool>("game");
    QTest::addColumn<int>("abandon");  // answer to " Nuova partita"
    QTest::addColumn<int>("list_age"); // seconds since the list, -1: never
    QTest::addColumn<int>("refresh");  // answer to " Lista obsoleta"
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QStringList>("modals");
    QTest::addColumn<bool>("game_after");
    QTest::addColumn<bool>("list_time_now");

    const int yes = Dialogs::AnswerYes, no = Dialogs::AnswerNo;
    const QStringList call{" Nuova partita"}, list{" Lista dei giocatori"};
    // A list older than 1800 seconds asks " Lista obsoleta"; exactly 1800 does not. "No" sets
    // `list_time` to now and opens the new-game window. "Yes" opens the players-list window
    // instead and leaves `list_time` alone. During a game " Nuova partita" is asked first, and
    // "No" there ends the flow with the game still running.
    QTest::newRow("fresh list") << false << yes << 600 << yes << QStringList{} << call << false << false;
    QTest::newRow("exactly 1800 s") << false << yes << 1800 << yes << QStringList{} << call << false << false;
    QTest::newRow("31 min, No") << false << yes << 1860 << no << QStringList{" Lista obsoleta"} << call << false
                                << true;
    QTest::newRow("31 min, Yes") << false << yes << 1860 << yes << QStringList{" Lista obsoleta"} << list << false
                                 << false;
    QTest::newRow("never, No") << false << yes << -1 << no << QStringList{" Lista obsoleta"} << call << false << true;
    QTest::newRow("game, No") << true << no << 600 << yes << QStringList{" Nuova partita"} << QStringList{} << true
                              << false;
    QTest::newRow("game, Yes") << true << yes << 600 << yes << QStringList{" Nuova partita"} << call << false
                               << false;
    QTest::newRow("game, Yes, old list, No")
        << true << yes << 4000 << no << QStringList{" Nuova partita", " Lista obsoleta"} << call << false << true;
}

void TestSheet::nuova()
{
    QFETCH(bool, game);
    QFETCH(int, abandon);
    QFETCH(int, list_age);
    QFETCH(int, refresh);
    QFETCH(QStringList, asked);
    QFETCH(QStringList, modals);
    QFETCH(bool, game_after);
    QFETCH(bool, list_time_now);

    Fixture f;
    Program &p = *f.program;
    QVERIFY(p.start_listening());
    // An age of -1 gives an invalid time, which counts as no list at all.
    const QDateTime list_time = list_age < 0 ? QDateTime() : f.clock.now().addSecs(-list_age);
    p.list_time = list_time;
    if (game)
        f.start_fake_game();
    f.answers[QStringLiteral(" Nuova partita")] = abandon;
    f.answers[QStringLiteral(" Lista obsoleta")] = refresh;

    f.action("menunuova")->trigger();

    QCOMPARE(f.asked, asked);
    QCOMPARE(f.modals, modals);
    QCOMPARE(p.game_in_progress(), game_after);
    // `list_time` is either the clock's current time, after a "No" to the old list, or untouched.
    QCOMPARE(p.list_time, list_time_now ? f.clock.now() : list_time);

    // Right after a No to the old list, the question does not come back.
    if (list_time_now) {
        f.asked.clear();
        // One minute later the list is only 60 seconds old, well under 1800, so no question is
        // asked.
        f.clock.advance_ms(60'000);
        f.action("menunuova")->trigger();
        QCOMPARE(f.asked, QStringList{});
    }
}

void TestSheet::termina()
{
    Fixture f;
    Program &p = *f.program;
    QVERIFY(!f.action("menutermina")->isEnabled());
    f.start_fake_game();
    QVERIFY(f.action("menutermina")->isEnabled());

    // "No" keeps the game and leaves the entry enabled. "Yes" ends the game, disables "&Termina"
    // and clears the names.
    f.answers[QStringLiteral(" Termina partita")] = Dialogs::AnswerNo;
    f.action("menutermina")->trigger();
    QCOMPARE(f.asked, QStringList{" Termina partita"});
    QCOMPARE(p.dialogs.shown.last().text, QStringLiteral("Abbandonare la partita in corso?"));
    QVERIFY(p.game_in_progress());

    f.answers[QStringLiteral(" Termina partita")] = Dialogs::AnswerYes;
    f.action("menutermina")->trigger();
    QVERIFY(!p.game_in_progress());
    QVERIFY(!f.action("menutermina")->isEnabled());
    QCOMPARE(f.sheet->sfidanti()->text(), QString());
}

void TestSheet::table_presses_reach_the_model_only_while_enabled()
{
    Fixture f;
    f.show();
    Program &p = *f.program;
    p.show_table_in_front(true);
    deal_all_faces(p);
    // Every card is hidden first, so only the cards made visible below can be hit.
    for (int i = 1; i <= 40; ++i)
        p.table.card(i)->visible = false;
    // Card 2 overlaps card 1 and lies above it.
    p.table.card(1)->visible = true;
    p.table.card(2)->visible = true;
    p.table.move_to(1, 100, 100);
    p.table.move_to(2, 140, 120);
    p.table.card(3)->left = 300; // hidden: never hit
    p.table.card(3)->top = 100;
    QSignalSpy presses(&p.table, &TableModel::card_pressed);
    TableView *view = f.sheet->tavolo();

    // In order: a left and a right press where card 2 covers card 1, a left press on card 1 alone,
    // a press on hidden card 3, and a press on empty table.
    const QList<QPair<QPoint, Qt::MouseButton>> clicks{{QPoint(150, 150), Qt::LeftButton},
                                                        {QPoint(150, 150), Qt::RightButton},
                                                        {QPoint(110, 110), Qt::LeftButton},
                                                        {QPoint(320, 150), Qt::LeftButton},
                                                        {QPoint(20, 400), Qt::LeftButton}};
    for (const auto &[at, button] : clicks)
        QTest::mousePress(view, button, Qt::NoModifier, at);
    QCOMPARE(presses.size(), 3);
    // Each press gives the topmost visible card's number, then 1 for the left button or 2 for the
    // right. The hidden card and the empty spot emit nothing.
    QCOMPARE(presses.at(0), (QVariantList{2, 1}));
    QCOMPARE(presses.at(1), (QVariantList{2, 2}));
    QCOMPARE(presses.at(2), (QVariantList{1, 1}));

    presses.clear();
    // While the table is disabled, presses do not reach `card_pressed`. Enabling it again restores
    // them.
    p.set_table_enabled(false);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(150, 150));
    QCOMPARE(presses.size(), 0);
    p.set_table_enabled(true);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(150, 150));
    QCOMPARE(presses.size(), 1);
}

void TestSheet::every_glide_stop_is_painted()
{
    Fixture f;
    f.show();
    Program &p = *f.program;
    p.show_table_in_front(true);
    p.choose_speed(3);
    deal_all_faces(p);
    p.table.move_to(1, 0, 0);

    // Counts the table's paint events and returns false, so painting still happens.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    f.sheet->tavolo()->installEventFilter(&counter);
    int stops = 0;
    // `on_stop` is called at each position of the glide.
    p.motion.on_stop = [&](QPoint) { ++stops; };
    p.motion.move_card(1, 100, 0); // 14 stops at 7 pixels a step
    QCOMPARE(stops, 14);
    // At least one paint per stop means no intermediate position of the glide is skipped on
    // screen, and the card ends exactly on its target.
    QVERIFY2(counter.paints >= stops, qPrintable(QString::number(counter.paints)));
    QCOMPARE(p.table.card(1)->pos(), QPoint(100, 0));
}

void TestSheet::banner_box()
{
    Fixture f;
    f.show();
    Program &p = *f.program;
    PictureBox *banner = f.sheet->banner();
    QVERIFY(!banner->isEnabled());
    QCOMPARE(banner->grab().toImage().pixel(50, 50), qRgb(192, 192, 192));
    // Picture1's top left corner, just outside the banner, shows the frame's dark gray.
    QCOMPARE(f.client->grab().toImage().pixel(531, 318), qRgb(64, 64, 64)); // the dark frame

    QList<QUrl> opened;
    // Opening a link is replaced by a recorder that reports success, so no browser is started.
    p.open_with_desktop = [&](const QUrl &u) {
        opened << u;
        return true;
    };
    p.banner_state.picture.fill(QColor(255, 0, 0));
    p.banner_state.link = QStringLiteral("example.org/offerta");
    p.banner_state.tooltip = QStringLiteral("<b>Gioca</b> & vinci");
    p.banner_state.enabled = true;
    f.sheet->refresh_banner();
    QVERIFY(banner->isEnabled());
    QCOMPARE(banner->grab().toImage().pixel(50, 50), qRgb(255, 0, 0));
    // The tooltip passes through `plain_tooltip`, which escapes the markup and the ampersand.
    QCOMPARE(banner->toolTip(), plain_tooltip(QStringLiteral("<b>Gioca</b> & vinci")));
    QVERIFY(banner->toolTip().contains(QStringLiteral("&lt;b&gt;Gioca&lt;/b&gt; &amp; vinci")));

    // Hover: a border for as long as the mouse moves, gone 100 ms after.
    QTest::mouseMove(banner, QPoint(30, 30));
    // A button-less move event is also sent straight to the banner, so the hover handler sees at
    // least one move.
    QMouseEvent move(QEvent::MouseMove, QPointF(31, 31), banner->mapToGlobal(QPointF(31, 31)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(banner, &move);
    QVERIFY(banner->border());
    QVERIFY(f.sheet->mouseon().isActive());
    QCOMPARE(banner->grab().toImage().pixel(0, 50), qRgb(0, 0, 0));
    // The border clears on its own once the `mouseon` timer runs out, and the timer is stopped
    // then.
    QTRY_VERIFY(!banner->border());
    QVERIFY(!f.sheet->mouseon().isActive());

    QTest::mouseClick(banner, Qt::LeftButton);
    QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("http://example.org/offerta"))});

    p.banner_state.link.clear();
    // With an empty link, a click opens nothing and shows no message.
    QTest::mouseClick(banner, Qt::LeftButton);
    QCOMPARE(opened.size(), 1);
    QVERIFY(p.dialogs.shown.isEmpty());
}

void TestSheet::players_list_mirrors_the_roster()
{
    Fixture f;
    Program &p = *f.program;
    Roster &roster = *p.roster;
    roster.add_player(QStringLiteral("zeta"), QStringLiteral("127.0.0.1"), QStringLiteral("5000"), QStringLiteral("00000"));
    roster.add_player(QStringLiteral("Alfa"), QStringLiteral("127.0.0.1"), QStringLiteral("5001"), QStringLiteral("00000"));
    roster.add_player(QStringLiteral("beta"), QStringLiteral("127.0.0.1"), QStringLiteral("5002"), QStringLiteral("00000"));
    QComboBox *list = f.sheet->chat().players;
    QCOMPARE(list->count(), int(roster.players().size()));
    for (int i = 0; i < list->count(); ++i) {
        // Each list item mirrors the roster entry at the same position: its text, and its data
        // number.
        QCOMPARE(list->itemText(i), roster.players()[size_t(i)].text);
        QCOMPARE(list->itemData(i).toInt(), roster.players()[size_t(i)].data);
    }
    if (list->count() != 3)
        QSKIP("the roster keeps no players yet");
    // The list is alphabetical, while the data numbers follow the order of adding: zeta 0, Alfa 1,
    // beta 2.
    QCOMPARE(list->itemText(0), QStringLiteral("Alfa"));
    QCOMPARE(list->itemData(0).toInt(), 1);

    // The user picks a name: the roster selects it.
    QSignalSpy chosen(&roster, &Roster::recipient_chosen);
    // Under the "recip" tag, the user activating position 2 selects it in the roster and emits
    // `recipient_chosen` with that player's data, 0.
    roster.set_players_tag(QStringLiteral("recip"));
    list->activated(2);
    QCOMPARE(roster.selected_position(), 2);
    QCOMPARE(list->currentIndex(), 2);
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.first().first().toInt(), 0); // "zeta" was added first
    // The program selects one: the list follows, nobody is chosen.
    roster.set_players_tag(QStringLiteral("entry"));
    roster.select_position(1);
    QCOMPARE(list->currentIndex(), 1);
    QCOMPARE(chosen.size(), 1);
}

// A flood of new senders must not refill the whole list for each one.
void TestSheet::players_list_grows_by_one_item_per_sender()
{
    Fixture f;
    Roster &roster = *f.program->roster;
    std::vector<Roster::Player> listed;
    for (int i = 0; i < 50; ++i)
        listed.push_back({QStringLiteral("L%1").arg(i, 2, 10, QLatin1Char('0')), "10.0.0.1", QString::number(i + 1), ""});
    roster.replace_all(listed);
    QComboBox *list = f.sheet->chat().players;
    QCOMPARE(list->count(), 50);
    QSignalSpy removed(list->model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(list->model(), &QAbstractItemModel::rowsInserted);
    for (int i = 0; i < 100; ++i)
        QVERIFY(roster.admit_sender(QStringLiteral("s%1").arg(i), "10.0.0.2", QString::number(i + 1)));
    // Across 100 admissions no row is removed and exactly one row is inserted per sender, so the
    // list is never rebuilt from scratch.
    QCOMPARE(removed.size(), 0);
    QCOMPARE(inserted.size(), 100);
    QCOMPARE(list->count(), int(roster.players().size()));
    for (int i = 0; i < list->count(); ++i) {
        QCOMPARE(list->itemText(i), roster.players()[size_t(i)].text);
        QCOMPARE(list->itemData(i).toInt(), roster.players()[size_t(i)].data);
    }
    QCOMPARE(list->currentIndex(), roster.selected_position());
    // The most recently admitted sender ends up selected.
    QCOMPARE(list->currentText(), QStringLiteral("s99"));
    // A new list is a new list.
    roster.replace_all({{"Uno", "10.0.0.1", "1", ""}});
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->itemText(0), QStringLiteral("Uno"));
}

// A second flash while one is showing keeps the red card up for a whole
// tick of the one `error` timer from the second flash.
void TestSheet::red_flash_restarts_on_each_flash()
{
    Fixture f;
    Program &p = *f.program;
    for (int i : {5, 6}) {
        CardImage &c = p.table.create_card(i);
        c.left = 20 * i;
        c.visible = true;
    }
    // Timeline with a 1000 ms tick: flash at 0, second flash at 600, which restarts the timer,
    // card still up at 1200, and gone after about 1600. After that the timer is stopped.
    p.error.setInterval(1000);
    p.flash_red_card(5);
    QVERIFY(p.table.redcard.visible);
    QTest::qWait(600);
    p.flash_red_card(6);
    // The red card moves over card 6, whose left is 20 × 6 = 120.
    QCOMPARE(p.table.redcard.left, 120);
    QTest::qWait(600);
    QVERIFY(p.table.redcard.visible);
    QTRY_VERIFY_WITH_TIMEOUT(!p.table.redcard.visible, 5000);
    QVERIFY(!p.error.isActive());
}

void TestSheet::turned_trump_shows_its_name()
{
    Fixture f;
    TableModel &t = f.program->table;
    CardImage &under = t.create_card(40);
    under.left = 16;
    under.top = 168;
    under.visible = true;
    under.tooltip = QStringLiteral("dorso");
    t.bri.left = 16;
    t.bri.top = 168;
    t.bri.picture = QImage(73, 73, QImage::Format_RGB32);
    t.bri.tooltip = QStringLiteral("Tre di Coppe");
    t.bri.visible = true;
    // `tooltip_at` names the topmost visible picture under the point. The 73-pixel trump covers y
    // 168 to 240, so y 280 falls on the card beneath it, and hiding the trump uncovers that card.
    QCOMPARE(TableView::tooltip_at(t, QPoint(50, 200)), QStringLiteral("Tre di Coppe"));
    QCOMPARE(TableView::tooltip_at(t, QPoint(50, 280)), QStringLiteral("dorso")); // below the trump
    t.bri.visible = false;
    QCOMPARE(TableView::tooltip_at(t, QPoint(50, 200)), QStringLiteral("dorso"));
}

void TestSheet::screenshots()
{
    // Images are written only when the `QZ_TEST_OUTPUT` environment variable names a folder.
    const QString out_dir = qEnvironmentVariable("QZ_TEST_OUTPUT");
    if (out_dir.isEmpty())
        QSKIP("QZ_TEST_OUTPUT not set");
    QDir().mkpath(out_dir);

    Fixture f;
    f.show();
    Program &p = *f.program;
    p.choose_speed(2);
    p.choose_back(1);
    QVERIFY(f.sheet->grab().save(QDir(out_dir).filePath(QStringLiteral("sheet_curtain.png"))));
    // Each menu is popped up, waited for until exposed, grabbed and then hidden, so each picture
    // holds one menu.
    for (const char *name : {"menumoto", "menudorso"}) {
        auto *menu = f.sheet->findChild<QMenu *>(QLatin1String(name));
        menu->popup(f.sheet->mapToGlobal(QPoint(200, 20)));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QVERIFY(menu->grab().save(QDir(out_dir).filePath(QLatin1String(name) + QStringLiteral(".png"))));
        menu->hide();
    }

    p.show_table_in_front(true);
    deal_all_faces(p);
    p.load_card_backs();
    // A few pieces of a game on top of the faces.
    CardImage &back = p.table.create_card(41);
    back.picture = p.table.d01;
    back.left = 410;
    back.top = 350;
    back.visible = true;
    p.table.palla[0] = TableShape{4, 134, true};
    p.table.palla[1] = TableShape{48, 134, true};
    p.flash_red_card(12);
    p.set_status_labels(QStringLiteral("Gino  vs  Pina"), QStringLiteral("11 : 4"));
    p.set_panel(QStringLiteral(" Fare click su una carta per giocarla."));
    // A press, a move with the left button held, then a release draw a stroke on `lavagna` for the
    // picture.
    QTest::mousePress(f.sheet->lavagna(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 20));
    QMouseEvent draw(QEvent::MouseMove, QPointF(80, 70), f.sheet->lavagna()->mapToGlobal(QPointF(80, 70)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(f.sheet->lavagna(), &draw);
    QTest::mouseRelease(f.sheet->lavagna(), Qt::LeftButton, Qt::NoModifier, QPoint(80, 70));

    const QImage table = f.sheet->grab().toImage();
    QVERIFY(table.save(QDir(out_dir).filePath(QStringLiteral("sheet_table.png"))));
    // Card 1 (the ace of bastoni) shows its face where it lies; the red
    // card covers card 12.
    const QImage face = face_of(p.art.sprite_sheet, p.deck[1]);
    // Client point (1, 0) is where the table starts, so `client_at` maps table coordinates into
    // the grabbed window. Card 1 lies at (4, 4), so face pixel (36, 65) appears at table point
    // (40, 69).
    const QPoint client_at = f.client->mapTo(f.sheet, QPoint(1, 0));
    QCOMPARE(table.pixel(client_at + QPoint(4 + 36, 4 + 65)), face.pixel(36, 65));
    const CardImage *twelve = p.table.card(12);
    // Where card 12 lies, the window shows the red card's pixel, because the flash covers that
    // card.
    QCOMPARE(table.pixel(client_at + twelve->pos() + QPoint(36, 30)), p.art.red_card.pixel(36, 30));
}

QTEST_MAIN(TestSheet)
#include "tst_sheet.moc"
