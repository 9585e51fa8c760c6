#include "app/program.h"
#include "app/sheet.h"
#include "lobby/roster.h"
#include "net/peer_service.h"
#include "social/answer_dialog.h"
#include "social/blacklist_dialog.h"
#include "social/call_dialog.h"
#include "support/directory_world.h"
#include "support/raw_peer.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

using namespace qz;
using namespace qz::test;

namespace {

// One side of the conversation: its program, its panel and what it heard.
struct Side {
    Program &p;
    const Sheet::ChatControls &c;
    int sounds = 0;
    int proposals = 0;

    explicit Side(Program &program) : p(program), c(program.sheet->chat())
    {
        p.sound_on = true;
        p.play_sound = [this] { ++sounds; };
        p.sheet->show();
        auto before = p.dialogs.on_modal;
        p.dialogs.on_modal = [this, before](QDialog *dialog) {
            if (auto *answer = qobject_cast<AnswerDialog *>(dialog)) {
                ++proposals;
                QPointer<AnswerDialog> guard(answer);
                QTimer::singleShot(0, answer, [guard] {
                    if (guard)
                        guard->refuse();
                });
            } else if (auto *list = qobject_cast<BlacklistDialog *>(dialog)) {
                QPointer<BlacklistDialog> guard(list);
                QTimer::singleShot(0, list, [this, guard] {
                    if (guard)
                        on_blacklist(guard);
                });
            } else if (before) {
                before(dialog);
            }
        };
    }

    std::function<void(BlacklistDialog *)> on_blacklist = [](BlacklistDialog *d) { d->close(); };

    // The user picks `name` in the dropped recipients list.
    void pick(const QString &name)
    {
        QTRY_VERIFY(c.players->view()->isVisible());
        const int position = c.players->findText(name);
        QVERIFY(position >= 0);
        c.players->hidePopup();
        c.players->activated(position);
        QCOMPARE(c.send->text(), name);
    }

    void write_and_send(const QString &text)
    {
        c.chat_out->setPlainText(text);
        c.send->click();
        QCOMPARE(c.sendstatus->text(), QString());
        QTRY_COMPARE(c.sendstatus->text(), QStringLiteral(" sent"));
        QVERIFY(!c.sendbar->isVisible());
    }

    // Selects `name` in a call window; false when it is not listed.
    static bool select(CallDialog &call, const QString &name)
    {
        for (int i = 0; i < call.giocatori->count(); ++i)
            if (call.giocatori->item(i)->data(Qt::UserRole + 1).toString().startsWith(name + QLatin1Char('\t'))) {
                call.giocatori->setCurrentRow(i);
                return true;
            }
        return false;
    }
};

} // namespace

class TestChatFlow : public QObject {
    Q_OBJECT
private slots:
    void twoPlayersChatAndOneBlocksTheOther()
    {
        DirectoryWorld w(ProgramPair::Options{true, 0});
        QVERIFY(w.register_both());
        Side alice(w.a), bruno(w.b);
        QVERIFY(QTest::qWaitForWindowExposed(w.a.sheet.get()) && QTest::qWaitForWindowExposed(w.b.sheet.get()));

        // Alice picks Bruno through the arrow and writes on two lines.
        QTest::mousePress(alice.c.buttdown, Qt::LeftButton);
        alice.pick(QStringLiteral("Bruno"));
        alice.write_and_send(QStringLiteral("Ciao Bruno,\nsei libero?"));
        QTRY_COMPARE(bruno.c.chat_in->text(), QStringLiteral("Ciao Bruno,\nsei libero?"));
        QCOMPARE(bruno.c.sender->text(), QStringLiteral("Alice"));
        QCOMPARE(w.b.chat_history[1].message_text, QStringLiteral("Ciao Bruno,\r\nsei libero?"));
        QCOMPARE(bruno.sounds, 1);
        QVERIFY(bruno.c.blink->isActive());
        QCOMPARE(bruno.c.HScroll1->value(), 1);

        // Bruno had no Alice in his list: the message brought her. He answers.
        QTest::mouseClick(bruno.c.send, Qt::LeftButton);
        bruno.pick(QStringLiteral("Alice"));
        bruno.write_and_send(QStringLiteral("  Sì, tra poco  "));
        QTRY_COMPARE(alice.c.chat_in->text(), QStringLiteral("Sì, tra poco"));
        QCOMPARE(alice.c.sender->text(), QStringLiteral("Bruno"));
        QCOMPARE(alice.sounds, 1);

        // Bruno blocks Alice through "&Listanera".
        const int alice_index = w.b.roster->selected_roster_index();
        QCOMPARE(w.b.roster->entry(alice_index)->name, QStringLiteral("Alice"));
        bruno.on_blacklist = [](BlacklistDialog *d) {
            // The last sender is under the cursor.
            QCOMPARE(d->exlude->currentItem()->text(), QStringLiteral("Alice"));
            d->exlude->currentItem()->setCheckState(Qt::Checked);
            d->ok_button->click();
        };
        w.b.sheet->menu_action(QStringLiteral("menufilter"))->trigger();
        QVERIFY(w.b.roster->entry(alice_index)->blocked != 0);

        // Her message still reads " sent" to her, but is neither shown nor
        // sounded; her proposal opens nothing.
        alice.write_and_send(QStringLiteral("Mi senti?"));
        {
            // Her probe is answered as ever.
            CallDialog call(w.a.call_parts());
            QVERIFY(Side::select(call, QStringLiteral("Bruno")));
            QTRY_COMPARE(call.controllo->text(), QStringLiteral("contattabile"));
            call.play->click();
            QTRY_COMPARE(call.contact_text(),
                         QStringLiteral("Giocatore contattato.\r\nAttendere qualche istante per la risposta..."));
        }
        {
            // Bruno can still probe her.
            CallDialog call(w.b.call_parts());
            QVERIFY(Side::select(call, QStringLiteral("Alice")));
            QTRY_COMPARE(call.controllo->text(), QStringLiteral("contattabile"));
        }
        // Once a probe's answer is back, what came before has been handled.
        RawPeer sync(w.b.WS.local_port(0));
        sync.send(probe());
        QCOMPARE(sync.read(), QStringLiteral("1"));
        QCOMPARE(int(w.b.chat_count), 1);
        QCOMPARE(bruno.c.chat_in->text(), QStringLiteral("Ciao Bruno,\nsei libero?"));
        QCOMPARE(bruno.sounds, 1);
        QCOMPARE(bruno.proposals, 0);

        // And Bruno can still write to her.
        bruno.write_and_send(QStringLiteral("Scusa, ero distratto"));
        QTRY_COMPARE(alice.c.chat_in->text(), QStringLiteral("Scusa, ero distratto"));
        QCOMPARE(alice.c.HScroll1->maximum(), 2);
        QCOMPARE(alice.sounds, 2);

        // A new list download clears the marks: the window shows no tick.
        QVERIFY(DirectoryWorld::register_player(w.b));
        QString ticks;
        bruno.on_blacklist = [&ticks](BlacklistDialog *d) {
            for (int i = 0; i < d->exlude->count(); ++i)
                ticks += d->exlude->item(i)->checkState() == Qt::Checked ? QLatin1Char('1') : QLatin1Char('0');
            d->close();
        };
        w.b.sheet->menu_action(QStringLiteral("menufilter"))->trigger();
        QCOMPARE(ticks, QStringLiteral("00"));
        QCOMPARE(bruno.c.send->text(), QStringLiteral("Invia a..."));
    }
};

QTEST_MAIN(TestChatFlow)
#include "tst_chat_flow.moc"
