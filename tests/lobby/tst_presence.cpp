/*
 * Tests the presence component against a FakeDirectory: "still" keep-alives every fifth minute,
 * the count reset after a list download, a fresh "connect" line when the reachable address changes
 * late, the directory's replies "1", "2" and "0", the three-hour question, and fallbacks for empty
 * server settings. Each test builds a Program on its own config file, passes it to aim_at with the
 * fake and a canned dialog answer, and drives minutes by calling tick() directly. Requests finish
 * asynchronously, so results are awaited with QTRY or qWaitFor.
 */
#include "app/lifecycle.h"
#include "app/program.h"
#include "lobby/presence.h"
#include "lobby/request_line.h"
#include "lobby/server_dialog.h"
#include "support/fake_directory.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace qz;
using qz::test::FakeDirectory;

class TestPresence : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Counter that gives each Program a separate config file (p1.conf, p2.conf, …), so no test
    // reads settings another one wrote.
    int m_files = 0;

    std::unique_ptr<Program> make_program(const FakeDirectory &fake, int answer = Dialogs::AnswerOk)
    {
        const QString file = m_dir.filePath(QStringLiteral("p%1.conf").arg(++m_files));
        auto p = std::make_unique<Program>(Program::Options{file, nullptr, false});
        // The answer is what the program's dialogs report back, AnswerOk unless a test asks for
        // Yes or No.
        qz::test::aim_at(*p, fake, answer);
        return p;
    }

    // Ticks `minutes` times; after each fifth minute waits until the
    // directory has seen exactly the keep-alives expected so far.
    static bool run_minutes(Program &p, FakeDirectory &fake, int minutes, int &expected)
    {
        // presence_minutes is read after each tick, and a multiple of five means one more
        // keep-alive is due. For example, 12 minutes from zero give keep-alives at 5 and 10, so
        // expected ends at 2.
        for (int i = 0; i < minutes; ++i) {
            p.presence->tick();
            if (p.presence_minutes % 5 == 0) {
                ++expected;
                // The >= lets the wait end as soon as the request arrives, within 10 s; the exact
                // check below then catches any extra request.
                if (!QTest::qWaitFor([&] { return fake.requests_for(QStringLiteral("still")).size() >= expected; }, 10000))
                    return false;
            }
            // This runs every minute, so a keep-alive sent on a minute that is not a fifth fails
            // at once.
            if (fake.requests_for(QStringLiteral("still")).size() != expected)
                return false;
        }
        return true;
    }

private slots:
    void keep_alive_every_five_minutes()
    {
        FakeDirectory fake;
        auto p = make_program(fake);
        // The timer only has to be active; the minutes themselves come from the manual ticks in
        // run_minutes.
        p->presence->start_timer();
        QVERIFY(p->presence->timer_active());
        int sent = 0;
        // 25 minutes give keep-alives at 5, 10, 15, 20 and 25, so 5.
        QVERIFY(run_minutes(*p, fake, 25, sent));
        QCOMPARE(fake.requests_for(QStringLiteral("still")).size(), 5);
        // The total also being 5 shows that ticking sends nothing but keep-alives.
        QCOMPARE(fake.requests().size(), 5);
        // The action word comes first and the fields are joined by '+'; the port field is the
        // local port of WS member 0.
        QCOMPARE(fake.requests().at(0), QStringLiteral("GET /accedi.cgi?still+Mario+127.0.0.1+%1+1234567891+21508")
                                            .arg(p->WS.local_port(0)));
    }

    // A list download at minute 12 starts the count again: the next
    // keep-alive goes out at minute 17, not 15.
    void list_download_resets_the_count()
    {
        FakeDirectory fake;
        // A canned reply to "connect" lets the list download below complete.
        fake.set_reply(QStringLiteral("connect"), FakeDirectory::reply_bytes("players", "a@b.it\rwww.b.it\r"));
        auto p = make_program(fake);
        int sent = 0;
        QVERIFY(run_minutes(*p, fake, 12, sent));
        QCOMPARE(sent, 2);
        {
            // Scoped so the dialog is gone before ticking resumes.
            ServerDialog d(p->server_parts());
            d.load();
            QTRY_VERIFY_WITH_TIMEOUT(d.reply_complete(), 10000);
        }
        // The completed download set the minute count back to zero.
        QCOMPARE(p->presence_minutes, qint16(0));
        // Four ticks reach minutes 1 to 4 of the new count, so nothing is sent yet.
        for (int minute = 13; minute < 17; ++minute)
            p->presence->tick();
        QCOMPARE(fake.requests_for(QStringLiteral("still")).size(), 2);
        // The fifth tick is minute 17 overall and 5 on the new count.
        p->presence->tick();
        QTRY_COMPARE_WITH_TIMEOUT(fake.requests_for(QStringLiteral("still")).size(), 3, 10000);
        QCOMPARE(p->presence_minutes, qint16(5));
    }

    // Where others reach us changed after the list was fetched (the router
    // answered late): one fresh "connect" line names the new address. A
    // change before any list, or one that leaves it as listed, sends nothing.
    void a_late_address_is_announced_at_once()
    {
        FakeDirectory fake;
        fake.set_reply(QStringLiteral("connect"), FakeDirectory::reply_bytes("players", "a@b.it\rwww.b.it\r"));
        auto p = make_program(fake);
        // No list has been fetched yet, so this change must send nothing.
        emit p->self_address.changed();
        {
            ServerDialog d(p->server_parts());
            d.load();
            QTRY_VERIFY_WITH_TIMEOUT(d.reply_complete(), 10000);
        }
        // This change comes after the list, but the address is still the one listed, so again
        // nothing is sent.
        emit p->self_address.changed();
        // Now the address differs from the one sent with the list.
        p->machine_ip = QStringLiteral("127.0.0.2"); // as a mapping's address would
        emit p->self_address.changed();
        const QString again = QStringLiteral("GET /accedi.cgi?connect+Mario+127.0.0.2+%1+1234567891+21508")
                                  .arg(p->WS.local_port(0));
        QTRY_VERIFY_WITH_TIMEOUT(fake.requests_for(QStringLiteral("connect")).contains(again), 10000);
        // The address is unchanged since the re-announcement, so no second one goes out.
        emit p->self_address.changed();
        QCOMPARE(p->presence->reannounced(), 1);
        // One "connect" from the list download and one from the re-announcement.
        QCOMPARE(fake.requests_for(QStringLiteral("connect")).size(), 2);
    }

    void replies()
    {
        // "1": no more keep-alives in this run, even when asked to start again.
        {
            FakeDirectory fake;
            fake.set_reply(QStringLiteral("still"), QByteArray("1"));
            auto p = make_program(fake);
            p->presence->start_timer();
            // Set to 4 so that the single tick reaches minute 5 and sends a keep-alive at once.
            p->presence_minutes = 4;
            p->presence->tick();
            QTRY_VERIFY_WITH_TIMEOUT(!p->presence->timer_active(), 10000);
            p->presence->start_timer();
            // After reply "1", start_timer leaves the timer off.
            QVERIFY(!p->presence->timer_active());
            QVERIFY(!p->quit_requested);
        }
        // "2": the table reset ends the game and drops peer connections.
        {
            FakeDirectory fake;
            fake.set_reply(QStringLiteral("still"), QByteArray("2"));
            auto p = make_program(fake);
            p->presence->start_timer();
            // A game socket and an extra peer are added so the test can see them dropped.
            const int game = p->TCPgame.add_member();
            p->game_socket = game;
            const int peer = p->WS.add_member();
            p->presence_minutes = 4;
            p->presence->tick();
            QTRY_VERIFY_WITH_TIMEOUT(!p->game_in_progress(), 10000);
            QVERIFY(!p->WS.exists(peer));
            QVERIFY(!p->TCPgame.exists(game));
            // WS member 0 survives the reset, and keep-alives go on.
            QVERIFY(p->WS.exists(0));
            QVERIFY(p->presence->timer_active());
        }
        // "0": the program ends at once, without departure and without saving.
        {
            FakeDirectory fake;
            fake.set_reply(QStringLiteral("still"), QByteArray("0"));
            auto p = make_program(fake);
            p->presence->start_timer();
            p->presence_minutes = 4;
            p->presence->tick();
            QTRY_VERIFY_WITH_TIMEOUT(p->quit_requested, 10000);
            QVERIFY(!p->lifecycle->leaving());
            // The fresh config file still lacks these keys, so nothing was saved.
            QVERIFY(p->settings.get(QStringLiteral("Name")).isEmpty());
            QVERIFY(p->settings.get(QStringLiteral("Speed")).isEmpty());
            QCOMPARE(fake.requests_for(QStringLiteral("still")).size(), 1);
            // No "cancel" line was sent, so there was no departure.
            QVERIFY(fake.requests_for(QStringLiteral("cancel")).isEmpty());
        }
    }

    void three_hour_question()
    {
        // Yes: counting starts again and a keep-alive goes out at once.
        {
            FakeDirectory fake;
            auto p = make_program(fake, Dialogs::AnswerYes);
            p->presence->start_timer();
            // The next tick reaches 180 minutes, which is three hours.
            p->presence_minutes = 179;
            p->presence->tick();
            QCOMPARE(p->dialogs.shown.size(), 1);
            const Dialogs::Message asked = p->dialogs.shown.at(0);
            QCOMPARE(asked.title, QStringLiteral(" Verifica connessione"));
            QCOMPARE(asked.text, QStringLiteral("Stai ancora giocando?"));
            QCOMPARE(asked.buttons, Dialogs::YesNo);
            QCOMPARE(asked.icon, Dialogs::Exclamation);
            // Answering Yes set the count back to zero, and a keep-alive is then sent at once.
            QCOMPARE(p->presence_minutes, qint16(0));
            QVERIFY(p->presence->timer_active());
            QTRY_COMPARE_WITH_TIMEOUT(fake.requests_for(QStringLiteral("still")).size(), 1, 10000);
        }
        // No: the main window closes, which is the departure.
        {
            FakeDirectory fake;
            auto p = make_program(fake, Dialogs::AnswerNo);
            p->presence->start_timer();
            p->presence_minutes = 179;
            p->presence->tick();
            QVERIFY(p->lifecycle->leaving());
            QVERIFY(!p->presence->timer_active());
            // Leaving also stopped the timer and cleared still_loaded.
            QVERIFY(!p->presence->still_loaded());
        }
    }

    // Empty "Server" and "Path" fall back to the build's defaults.
    void defaults_for_empty_settings()
    {
        FakeDirectory fake;
        auto p = make_program(fake);
        p->server_host.clear();
        // A path of blanks counts as empty.
        p->server_path = QStringLiteral("  ");
        p->server_port.clear();
        QCOMPARE(effective_server_host(*p), QStringLiteral(QZ_DEFAULT_DIRECTORY_HOST));
        QCOMPARE(effective_server_path(*p), QStringLiteral(QZ_DEFAULT_DIRECTORY_PATH));
        // An empty port falls back to 80.
        QCOMPARE(effective_server_port(*p), 80);
        p->server_port = QStringLiteral("99999");
        // 99999 is above the largest TCP port, 65535, and gives 0.
        QCOMPARE(effective_server_port(*p), 0);
        // The default path is joined directly to "accedi.cgi", and the default host is used even
        // though server_host was cleared.
        QVERIFY(presence_request_line(*p, p->self_address, QStringLiteral("cancel"))
                    .startsWith(QStringLiteral("GET " QZ_DEFAULT_DIRECTORY_PATH "accedi.cgi?cancel+Mario+")));
        QVERIFY(presence_request_line(*p, p->self_address, QStringLiteral("cancel")).endsWith(QStringLiteral("+21508\r\n")));
    }
};

QTEST_MAIN(TestPresence)
#include "tst_presence.moc"
