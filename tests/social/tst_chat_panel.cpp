/*
 * Exercises the chat area of the main window: message history and scrolling, the arrival sound and
 * blink, choosing a recipient, the pop-up menu, sending, the 100-character limit and how the send
 * bar is drawn. Each test builds a fresh Panel fixture, a Program named Bruno with its own
 * temporary settings file and a started listener. Messages come in through a RawPeer connected to
 * that listener, and the test waits for PeerService::chat_received. Tests then act through the
 * panel's widgets, or call ChatPanel directly, and check labels, the HScroll1 bar,
 * Program::chat_history, the clipboard, the send status, the open socket indices and the dialogs
 * shown.
 */
#include "app/program.h"
#include "app/sheet.h"
#include "lobby/roster.h"
#include "net/peer_service.h"
#include "app/chat_panel.h"
#include "support/raw_peer.h"

#include <QAbstractItemView>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <limits>

using namespace qz;
using namespace qz::test;

namespace {

// One program with its main window, listening, named Bruno; arrival sounds
// are counted instead of played.
struct Panel {
    // Declared before program, so it is built first and destroyed last, and the settings file
    // outlives the Program that uses it.
    QTemporaryDir dir;
    std::unique_ptr<Program> program;
    Sheet *sheet = nullptr;
    const Sheet::ChatControls *c = nullptr;
    ChatPanel *panel = nullptr;
    int sounds = 0;

    // The order matters: listening starts before any test sends to WS.local_port(0), and sheet, c
    // and panel are read from the finished Program.
    Panel()
    {
        Program::Options o;
        o.settings_file = dir.filePath(QStringLiteral("q.conf"));
        program = std::make_unique<Program>(o);
        Program &p = *program;
        p.player_name = QStringLiteral("Bruno");
        p.sound_on = true;
        p.play_sound = [this] { ++sounds; };
        // Every message box returns AnswerOk at once, so a failed send cannot leave the test
        // waiting on a dialog; Program::dialogs.shown still records it.
        p.dialogs.answer_message = [](const Dialogs::Message &) { return int(Dialogs::AnswerOk); };
        p.start_listening();
        sheet = p.sheet.get();
        c = &sheet->chat();
        panel = p.chat_panel.get();
    }

    void show()
    {
        sheet->show_centred();
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
    }

    // A "messaggio" from name at 127.0.0.1:port reaches the listener.
    bool receive(const QString &name, const QString &text, const QString &port = QStringLiteral("5555"))
    {
        // The spy exists before the bytes go out, so the emission cannot be missed.
        QSignalSpy stored(program->peer_service.get(), &PeerService::chat_received);
        RawPeer peer(program->WS.local_port(0));
        // port is the address the sender claims for itself, not where the bytes go; they always go
        // to the local listener.
        peer.send(chat(name, QStringLiteral("127.0.0.1"), port, text));
        // wait() only counts emissions after it starts, so the size check also accepts a signal
        // that fired while the message was being sent.
        return stored.wait(10000) || stored.size() == 1;
    }

    // Chooses the roster entry of `name` as recipient, as a pick in the list.
    void choose(const QString &name)
    {
        // Setting the tag to "recip" first gives the same path a pick from the dropped list takes;
        // the list index matches the position in Roster::players().
        Roster &r = *program->roster;
        r.set_players_tag(QStringLiteral("recip"));
        // Every matching entry is activated, so with duplicate names the last one is the one left
        // chosen.
        for (size_t i = 0; i < r.players().size(); ++i)
            if (r.players()[i].text == name)
                c->players->activated(int(i));
    }

    QString status() const { return c->sendstatus->text(); }
};

} // namespace

// Each test makes its own Panel, so no history, roster or sockets carry over between tests or data
// rows.
class TestChatPanel : public QObject {
    Q_OBJECT
private slots:
    void history_data()
    {
        // Each step is "recv Name|text", "back", "forward", "type text", "cancella" or "copia";
        // any other step is skipped.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("shown");
        // maximum is both the scroll bar's maximum and Program::chat_count; value is the slot on
        // display.
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("clipboard"); // "prima" before the steps
        QTest::addColumn<QString>("box");       // the message box after

        // Three messages fill slots 1 to 3; slot 0 stays empty and stands for "nothing shown".
        const QStringList three{"recv Carla|primo", "recv Dario|secondo", "recv Eva|terzo"};
        QTest::newRow("three messages show the third") << three << "Eva" << "terzo" << 3 << 3 << "prima" << "";
        QTest::newRow("one step back shows the second")
            << three + QStringList{"back"} << "Dario" << "secondo" << 3 << 2 << "prima" << "";
        QTest::newRow("at 0 both labels are blank")
            << three + QStringList{"back", "back", "back"} << "" << "" << 3 << 0 << "prima" << "";
        QTest::newRow("forward past the last stays there")
            << three + QStringList{"forward"} << "Eva" << "terzo" << 3 << 3 << "prima" << "";
        // After two backs the bar is at 1; the fourth message moves it to 4, the new maximum,
        // rather than leaving it at 1.
        QTest::newRow("a new message jumps the display to it")
            << three + QStringList{"back", "back", "recv Franca|quarto"} << "Franca" << "quarto" << 4 << 4 << "prima"
            << "";
        // The history keeps the "\r\n" as it arrived; the label shows a single "\n".
        QTest::newRow("two lines arrive on two lines")
            << QStringList{"recv Carla|riga uno\r\nriga due"} << "Carla" << "riga uno\nriga due" << 1 << 1 << "prima"
            << "";
        // Both labels show the characters as they are, not as rich text, so tags and entities
        // appear literally.
        QTest::newRow("markup shows its characters")
            << QStringList{"recv <b>Eva</b>|<i>ciao</i> &amp; <a href='http://x'>x</a>"} << "<b>Eva</b>"
            << "<i>ciao</i> &amp; <a href='http://x'>x</a>" << 1 << 1 << "prima" << "";
        // Cancella sets the count and bar back to 0, blanks both labels and empties the typed box,
        // even with a draft in it.
        QTest::newRow("Cancella blanks, rewinds and empties the box")
            << three + QStringList{"back", "type bozza", "cancella"} << "" << "" << 0 << 0 << "prima" << "";
        QTest::newRow("after Cancella the count starts again")
            << three + QStringList{"cancella", "recv Dario|ancora"} << "Dario" << "ancora" << 1 << 1 << "prima" << "";
        // Copia copies the slot on display, here slot 2, not the newest message.
        QTest::newRow("Copia takes the message shown")
            << three + QStringList{"back", "copia"} << "Dario" << "secondo" << 3 << 2 << "secondo" << "";
        QTest::newRow("Copia keeps the line breaks")
            << QStringList{"recv Carla|riga uno\r\nriga due", "copia"} << "Carla" << "riga uno\nriga due" << 1 << 1
            << "riga uno\nriga due" << "";
        // These three rows check that Copia with an empty display, with slot 0 on display, or
        // after Cancella leaves "prima" on the clipboard.
        QTest::newRow("Copia with nothing shown leaves the clipboard")
            << QStringList{"copia"} << "" << "" << 0 << 0 << "prima" << "";
        QTest::newRow("Copia at 0 leaves the clipboard")
            << three + QStringList{"back", "back", "back", "copia"} << "" << "" << 3 << 0 << "prima" << "";
        QTest::newRow("Copia after Cancella leaves the clipboard")
            << three + QStringList{"cancella", "copia"} << "" << "" << 0 << 0 << "prima" << "";
        // An arrival changes only the received side; the draft in the outgoing box is kept.
        QTest::newRow("the box keeps its text when a message arrives")
            << QStringList{"type bozza", "recv Carla|ciao"} << "Carla" << "ciao" << 1 << 1 << "prima" << "bozza";
    }
    void history()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, sender);
        QFETCH(QString, shown);
        QFETCH(int, maximum);
        QFETCH(int, value);
        QFETCH(QString, clipboard);
        QFETCH(QString, box);
        Panel f;
        // Known text goes on the clipboard, so a row can tell whether Copia wrote to it.
        QGuiApplication::clipboard()->setText(QStringLiteral("prima"));
        QScrollBar *bar = f.c->HScroll1;
        for (const QString &step : steps) {
            // section(' ', 1) keeps everything after the first space, so text with spaces
            // survives: "recv Carla|riga uno" gives "Carla|riga uno", split at '|' into name and
            // text.
            const QString arg = step.section(QLatin1Char(' '), 1);
            if (step.startsWith(QLatin1String("recv ")))
                QVERIFY(f.receive(arg.section(QLatin1Char('|'), 0, 0), arg.section(QLatin1Char('|'), 1)));
            else if (step == QLatin1String("back"))
                bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
            else if (step == QLatin1String("forward"))
                bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            else if (step.startsWith(QLatin1String("type ")))
                f.c->chat_out->setPlainText(arg);
            else if (step == QLatin1String("cancella"))
                f.c->clearmsg->click();
            else if (step == QLatin1String("copia"))
                f.c->menucopia->trigger();
        }
        QCOMPARE(f.c->sender->text(), sender);
        QCOMPARE(f.c->chat_in->text(), shown);
        // The bar's minimum is 0 in every row, the empty slot.
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), maximum);
        QCOMPARE(bar->value(), value);
        QCOMPARE(int(f.program->chat_count), maximum);
        // The history always has one more slot than the count, for slot 0.
        QCOMPARE(int(f.program->chat_history.size()), maximum + 1);
        QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
        QCOMPARE(f.c->chat_out->toPlainText(), box);
    }

    // Past the largest 16-bit count the oldest message makes room: the
    // count and the memory stay where they are, the newest is shown.
    void history_is_bounded()
    {
        Panel f;
        Program &p = *f.program;
        // 32767 is the largest qint16, the type of chat_count.
        const int full = std::numeric_limits<qint16>::max();
        // Slots 1 to 32767 hold n1/m1 to n32767/m32767, and slot 0 is left empty, as a full
        // history would be.
        p.chat_history.resize(size_t(full) + 1);
        for (int i = 1; i <= full; ++i)
            p.chat_history[size_t(i)] = ChatRecord{QStringLiteral("n%1").arg(i), QStringLiteral("m%1").arg(i)};
        p.chat_count = qint16(full);
        // The panel is told directly about the last slot, so it shows m32767 without 32767 network
        // messages.
        f.panel->message_arrived(full);
        QCOMPARE(f.c->chat_in->text(), QStringLiteral("m32767"));

        // Each arrival on a full history drops slot 1 and shifts the rest down one. After
        // "ultimo", n2 is in slot 1 and "ultimo" in 32767. After "ultimissimo", n3 is in slot 1,
        // "ultimo" in 32766 and the newest in 32767.
        QVERIFY(f.receive(QStringLiteral("Carla"), QStringLiteral("ultimo")));
        QVERIFY(f.receive(QStringLiteral("Dario"), QStringLiteral("ultimissimo")));
        QCOMPARE(int(p.chat_count), full);
        QCOMPARE(p.chat_history.size(), size_t(full) + 1);
        QCOMPARE(p.chat_history[0].sender_name, QString());
        QCOMPARE(p.chat_history[1].sender_name, QStringLiteral("n3"));
        QCOMPARE(p.chat_history[size_t(full) - 1].message_text, QStringLiteral("ultimo"));
        QCOMPARE(f.c->HScroll1->maximum(), full);
        QCOMPARE(f.c->HScroll1->value(), full);
        QCOMPARE(f.c->sender->text(), QStringLiteral("Dario"));
        QCOMPARE(f.c->chat_in->text(), QStringLiteral("ultimissimo"));
        // One step back from the end shows the message before the newest, which proves the shift
        // kept the order.
        f.c->HScroll1->triggerAction(QAbstractSlider::SliderSingleStepSub);
        QCOMPARE(f.c->chat_in->text(), QStringLiteral("ultimo"));
    }

    void arrival_sounds_and_blinks()
    {
        Panel f;
        f.show();
        QLabel *sender = f.c->sender;
        // Returns the label's (text colour, background colour) pair.
        const auto colours = [sender] {
            return qMakePair(sender->palette().color(QPalette::WindowText).rgb(),
                             sender->palette().color(QPalette::Window).rgb());
        };
        // At rest the sender shows red text on light grey; a flash swaps the two colours.
        const auto normal = qMakePair(QColor(Qt::red).rgb(), qRgb(0xE0, 0xE0, 0xE0));
        const auto flash = qMakePair(qRgb(0xE0, 0xE0, 0xE0), QColor(Qt::red).rgb());
        QCOMPARE(colours(), normal);

        QVERIFY(f.receive(QStringLiteral("Carla"), QStringLiteral("ciao")));
        QCOMPARE(f.sounds, 1);
        QVERIFY(f.c->blink->isActive());
        // Ticks are 100 ms apart. The ten ticks in the list below make one second, five flashes.
        QCOMPARE(f.c->blink->interval(), 100);
        // Five flashes in one second, then the normal colours again.
        QTRY_VERIFY_WITH_TIMEOUT(!f.c->blink->isActive(), 3000);
        // The counter stops at kBlinkTicks when the timer stops itself, and the label is back to
        // its rest colours.
        QCOMPARE(f.panel->blink_count(), ChatPanel::kBlinkTicks);
        QCOMPARE(colours(), normal);

        // Tick by tick: flashed on even counts.
        f.c->blink->stop();
        f.panel->message_arrived(1);
        f.c->blink->stop();
        QList<bool> seen;
        for (int i = 0; i < ChatPanel::kBlinkTicks; ++i) {
            // The first tick (count 0) shows the flash, the next puts the rest colours back, and
            // so on; the last tick leaves the rest colours.
            f.panel->blink_tick();
            seen << (colours() == flash);
        }
        QCOMPARE(seen, (QList<bool>{true, false, true, false, true, false, true, false, true, false}));
        QCOMPARE(colours(), normal);

        // "&Suoni" off: no sound, the blink all the same; on again.
        f.c->suoni->trigger();
        QVERIFY(!f.program->sound_on);
        QVERIFY(f.receive(QStringLiteral("Carla"), QStringLiteral("ancora")));
        QCOMPARE(f.sounds, 1);
        QVERIFY(f.c->blink->isActive());
        f.c->suoni->trigger();
        QVERIFY(f.program->sound_on);
        QVERIFY(f.receive(QStringLiteral("Carla"), QStringLiteral("di nuovo")));
        QCOMPARE(f.sounds, 2);
    }

    void choosing_the_recipient()
    {
        Panel f;
        f.show();
        Roster &r = *f.program->roster;
        // The name holds an "&", to check how the send button shows it.
        r.add_player(QStringLiteral("Carla & C."), QStringLiteral("127.0.0.1"), QStringLiteral("5555"),
                     QStringLiteral("00000"));
        // With no recipient yet the button reads "Invia a...", and clicking it opens the list
        // instead of sending.
        QCOMPARE(f.c->send->text(), QStringLiteral("Invia a..."));
        f.c->chat_out->setPlainText(QStringLiteral("ciao"));

        // A first click opens the list instead of sending.
        QTest::mouseClick(f.c->send, Qt::LeftButton);
        QCOMPARE(r.players_tag(), QStringLiteral("recip"));
        QTRY_VERIFY(f.c->players->view()->isVisible());
        QCOMPARE(f.c->chat_out->toPlainText(), QStringLiteral("ciao"));
        // Only index 0, the listener that receive() connects to, exists, so no sending connection
        // was opened.
        QCOMPARE(f.program->WS.indices(), std::vector<int>{0});
        f.c->players->hidePopup();

        f.choose(QStringLiteral("Carla & C."));
        // Carla is the first roster entry, so choosing her sets chat_recipient to 0.
        QCOMPARE(f.program->chat_recipient, 0);
        // The "&" is doubled in the button text, so it shows literally and does not make a
        // keyboard mnemonic.
        QCOMPARE(f.c->send->text(), QStringLiteral("Carla && C.")); // shown as is, no mnemonic

        // The right button opens the list even with a recipient chosen.
        r.set_players_tag(QStringLiteral("entry"));
        QTest::mousePress(f.c->send, Qt::RightButton);
        QCOMPARE(r.players_tag(), QStringLiteral("recip"));
        QTRY_VERIFY(f.c->players->view()->isVisible());
        f.c->players->hidePopup();
        QCOMPARE(f.c->chat_out->toPlainText(), QStringLiteral("ciao"));

        // So does a press on the arrow, which comes back released.
        r.set_players_tag(QStringLiteral("entry"));
        QTest::mousePress(f.c->buttdown, Qt::LeftButton);
        QCOMPARE(r.players_tag(), QStringLiteral("recip"));
        QTRY_VERIFY(f.c->players->view()->isVisible());
        // After the press the arrow shows its released picture again.
        QCOMPARE(f.c->buttdown->picture(), f.program->art.down_off);
        f.c->players->hidePopup();

        // A message's sender is selected, but does not become the recipient.
        QVERIFY(f.receive(QStringLiteral("Dario"), QStringLiteral("ciao")));
        QCOMPARE(r.players_tag(), QStringLiteral("entry"));
        QCOMPARE(f.program->chat_recipient, 0);
        QCOMPARE(f.c->players->currentText(), QStringLiteral("Dario"));
    }

    void pop_up_menu_opens_left_of_the_pointer()
    {
        Panel f;
        f.show();
        // The press is at a known point inside the received-message label, so the menu's position
        // can be checked against it.
        const QPoint at(60, 40);
        QTest::mousePress(f.c->chat_in, Qt::RightButton, Qt::NoModifier, at);
        QMenu *menu = f.c->menuchat;
        QTRY_VERIFY(menu->isVisible());
        const QPoint pointer = f.c->chat_in->mapToGlobal(at);
        // geometry().right() is the last pixel column, so right() + 1 is the edge just past it. It
        // must match the pointer's x within one pixel, which puts the menu to the left of the
        // pointer, with its top at the pointer's y.
        QVERIFY2(qAbs(menu->geometry().right() + 1 - pointer.x()) <= 1, qPrintable(QString::number(menu->x())));
        QCOMPARE(menu->y(), pointer.y());
        QStringList entries;
        for (QAction *a : menu->actions())
            entries << a->text();
        // The menu holds exactly these two actions, in this order.
        QCOMPARE(entries, (QStringList{"&Copia", "&Suoni"}));
        menu->hide();
    }

    void sending_data()
    {
        QTest::addColumn<QString>("typed");
        // "closed" becomes a local port nobody listens on. "porta" is not a port number, so the
        // connection cannot even start.
        QTest::addColumn<QString>("port"); // "closed": nobody listens
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("box_title"); // message box, if any
        // Text that is only blanks and line breaks counts as no text and is never sent.
        QTest::newRow("blanks only") << "  \n  " << "closed" << " no text" << "";
        QTest::newRow("nobody listening") << "ciao" << "closed" << " error" << "";
        QTest::newRow("cannot even start") << "ciao" << "porta" << " error" << " No route to host";
    }
    void sending()
    {
        QFETCH(QString, typed);
        QFETCH(QString, port);
        QFETCH(QString, status);
        QFETCH(QString, box_title);
        Panel f;
        f.show();
        const QString to = port == QLatin1String("closed") ? QString::number(closed_port()) : port;
        f.program->roster->add_player(QStringLiteral("Carla"), QStringLiteral("127.0.0.1"), to, QStringLiteral("00000"));
        f.choose(QStringLiteral("Carla"));
        // A status left from an earlier send, so the test sees it replaced or emptied.
        f.program->set_send_status(QStringLiteral(" sent")); // from an earlier message
        f.c->chat_out->setPlainText(typed);

        f.c->send->click();
        // The box is emptied when Send is clicked, whether the send later succeeds, fails or has
        // no text.
        QCOMPARE(f.c->chat_out->toPlainText(), QString()); // emptied at once, in every case
        if (status == QLatin1String(" no text")) {
            QCOMPARE(f.status(), status);
            QVERIFY(!f.c->sendbar->isVisible());
            // With no text, no sending socket is created; only the listener at index 0 is there.
            QCOMPARE(f.program->WS.indices(), std::vector<int>{0});
        } else if (box_title.isEmpty()) {
            // Under way: status emptied, the bar at half.
            QCOMPARE(f.status(), QString());
            QVERIFY(f.c->sendbar->isVisible());
            QCOMPARE(f.c->sendbar->width(), 50);
            QTRY_COMPARE(f.status(), status);
            QVERIFY(!f.c->sendbar->isVisible());
        } else {
            QCOMPARE(f.status(), status);
            QVERIFY(!f.c->sendbar->isVisible());
        }
        QCOMPARE(f.program->dialogs.shown.size(), box_title.isEmpty() ? 0 : 1);
        if (!box_title.isEmpty()) {
            QCOMPARE(f.program->dialogs.shown.first().title, box_title);
            QCOMPARE(f.program->dialogs.shown.first().text, QStringLiteral("Nessuna via verso l'host"));
            QCOMPARE(f.program->dialogs.shown.first().icon, Dialogs::Error);
        }
        // The recipient stays chosen.
        QCOMPARE(f.c->send->text(), QStringLiteral("Carla"));
        // On every path the sending socket is released in the end, leaving only the listener.
        QTRY_COMPARE(f.program->WS.indices(), std::vector<int>{0});
    }

    // Two quick messages: each connection carries its own text, and each
    // grows the bar to three quarters once connected.
    void each_send_keeps_its_text()
    {
        // Two sends are started back to back, before either has finished, so each connection must
        // carry the text typed when it was started.
        Panel f;
        f.show();
        PeerListener carla;
        f.program->roster->add_player(QStringLiteral("Carla"), QStringLiteral("127.0.0.1"), carla.port(),
                                      QStringLiteral("00000"));
        f.choose(QStringLiteral("Carla"));
        QList<int> bar_widths;
        // The bar's width is recorded at each progress signal, or 0 if the bar is hidden then.
        connect(f.program->peer_service.get(), &PeerService::chat_send_progress, this, [&] {
            bar_widths << (f.c->sendbar->isVisible() ? f.c->sendbar->width() : 0);
        });
        f.c->chat_out->setPlainText(QStringLiteral("uno"));
        f.c->send->click();
        f.c->chat_out->setPlainText(QStringLiteral("due"));
        f.c->send->click();
        QTRY_COMPARE(carla.messages.size(), 2);
        QStringList texts;
        for (const QString &m : carla.messages)
            texts << m.section(QLatin1Char('\r'), 4, 4);
        texts.sort();
        QCOMPARE(texts, (QStringList{"due", "uno"}));
        QCOMPARE(bar_widths, (QList<int>{75, 75}));
        QTRY_COMPARE(f.status(), QStringLiteral(" sent"));
        QVERIFY(!f.c->sendbar->isVisible());
    }

    void message_box_holds_100_characters_data()
    {
        QTest::addColumn<QString>("before");
        // -1 puts the cursor at the end of the text already there; other values are positions from
        // the start.
        QTest::addColumn<int>("cursor"); // -1: at the end
        QTest::addColumn<QString>("inserted");
        QTest::addColumn<QString>("after");
        // On the wire a line break counts as two characters, so the limit is checked with
        // ChatPanel::wire_length, not the length in the box.
        const QString x98 = QString(98, QLatin1Char('x'));
        const QString x100 = QString(100, QLatin1Char('x'));
        QTest::newRow("up to 100 fits") << x98 << -1 << "yz" << x98 + "yz";
        QTest::newRow("the 101st is refused") << x100 << -1 << "y" << x100;
        // 98 + "\n" makes 100 wire characters, so the 'y' after it has no room and is dropped.
        QTest::newRow("a line break counts two") << x98 << -1 << "\ny" << x98 + "\n";
        // 99 + "\n" would make 101, so the line break is refused.
        QTest::newRow("a line break does not fit in one") << QString(99, QLatin1Char('x')) << -1 << "\n"
                                                          << QString(99, QLatin1Char('x'));
        QTest::newRow("a long paste is cut") << QString() << -1 << QString(150, QLatin1Char('p'))
                                             << QString(100, QLatin1Char('p'));
        // A full box refuses typing anywhere, not only at the end.
        QTest::newRow("typing in the middle") << x100 << 10 << "ABC" << x100;
        // 90 'x' leave room for 10, so only the first 10 pasted characters go in and the existing
        // text after the cursor stays.
        QTest::newRow("a paste in the middle keeps the end") << QString(90, QLatin1Char('x')) << 0 << "0123456789AB"
                                                              << "0123456789" + QString(90, QLatin1Char('x'));
    }
    void message_box_holds_100_characters()
    {
        QFETCH(QString, before);
        QFETCH(int, cursor);
        QFETCH(QString, inserted);
        QFETCH(QString, after);
        Panel f;
        QPlainTextEdit *box = f.c->chat_out;
        box->setPlainText(before);
        QTextCursor at = box->textCursor();
        at.setPosition(cursor < 0 ? int(before.size()) : cursor);
        box->setTextCursor(at);
        box->insertPlainText(inserted);
        QCOMPARE(box->toPlainText(), after);
        // Whatever was kept, the box never holds more than kMaxText wire characters.
        QVERIFY(ChatPanel::wire_length(box->toPlainText()) <= ChatPanel::kMaxText);
    }

    // The bar lies over the status in mask mode: every pixel of the status
    // under it is ANDed with the bar's grey, so text stays readable.
    void send_bar_keeps_the_status_readable()
    {
        Panel f;
        f.show();
        // Wide letters put plenty of dark text pixels under the bar.
        f.program->set_send_status(QStringLiteral(" WWWWWWW"));
        // 75 by 13 is set by hand, so the bar covers part of the status label.
        f.c->sendbar->setGeometry(f.c->sendbar->x(), f.c->sendbar->y(), 75, 13);
        QWidget *frame = f.c->Picture3;
        // Only the part where bar and status overlap is compared, grabbed from their common frame
        // with the bar hidden and then shown.
        const QRect under = f.c->sendbar->geometry().intersected(f.c->sendstatus->geometry());
        const QImage bare = frame->grab(under).toImage();
        f.c->sendbar->show();
        const QImage masked = frame->grab(under).toImage();
        int text_pixels = 0;
        for (int y = 0; y < bare.height(); ++y)
            for (int x = 0; x < bare.width(); ++x) {
                const QRgb b = bare.pixel(x, y);
                text_pixels += b != qRgb(255, 255, 255);
                // Each channel of each pixel under the bar must equal the pixel without the bar
                // ANDed with 192; for example white (255) becomes 192.
                QCOMPARE(masked.pixel(x, y), qRgb(qRed(b) & 192, qGreen(b) & 192, qBlue(b) & 192));
            }
        // The region must hold some text, or the comparison would prove nothing about readability.
        QVERIFY(text_pixels > 0);
    }

    void screenshot()
    {
        // Writes images only when the variable names an output directory, and is skipped in normal
        // runs.
        const QString out_dir = qEnvironmentVariable("QZ_TEST_OUTPUT");
        if (out_dir.isEmpty())
            QSKIP("QZ_TEST_OUTPUT not set");
        QDir().mkpath(out_dir);
        Panel f;
        f.show();
        Program &p = *f.program;
        p.set_status_labels(QStringLiteral("Bruno  vs  Carla"), QStringLiteral("3 : 2"));
        PeerListener carla;
        // Carla joins the roster from this message, with the listener's port as her own, so the
        // reply below reaches the listener.
        QVERIFY(f.receive(QStringLiteral("Carla"), QStringLiteral("Ciao Bruno!\r\nFacciamo una scopa?"),
                          carla.port()));
        f.choose(QStringLiteral("Carla"));
        // The window as it is while the message is on its way.
        QImage shot;
        // The window is grabbed at each progress signal, so the saved image shows the message on
        // its way, with the bar visible.
        connect(p.peer_service.get(), &PeerService::chat_send_progress, this, [&] { shot = f.sheet->grab().toImage(); });
        f.c->chat_out->setPlainText(QStringLiteral("Volentieri,\ndopo questa"));
        f.c->send->click();
        QTRY_VERIFY(!shot.isNull());
        QVERIFY(shot.save(QDir(out_dir).filePath(QStringLiteral("sheet_chat.png"))));
        // A second image is saved once the status reads " sent".
        QTRY_COMPARE(f.status(), QStringLiteral(" sent"));
        QVERIFY(f.sheet->grab().save(QDir(out_dir).filePath(QStringLiteral("sheet_chat_sent.png"))));
    }
};

QTEST_MAIN(TestChatPanel)
#include "tst_chat_panel.moc"
