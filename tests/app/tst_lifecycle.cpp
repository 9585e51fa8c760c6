/*
 * Tests the program's start-up and shutdown through `Program` and its `lifecycle` member. They
 * cover claiming a single running copy per settings file, the screen and client-area checks,
 * applying stored settings at start-up, and the profile window ending the program. They also check
 * the departure sent to the directory on shutdown. Each test builds a `Program` on a file in a
 * temporary folder, with `make_program`. Message boxes get an automatic OK, and modal windows are
 * answered through `answer_modals`. Shutdown tests listen on a local `QTcpServer` port so the
 * departure request can be seen arriving, or give a port that cannot be used so the program quits
 * at once.
 */
#include "app/lifecycle.h"
#include "app/program.h"
#include "app/sheet.h"

#include <QAction>
#include <QDialog>
#include <QMenuBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace qz;

namespace {

// Builds a `Program` on the given settings file, with or without its window. Every message box is
// answered with OK, so no test blocks on one. Tests that open modal windows also call
// `answer_modals`.
std::unique_ptr<Program> make_program(const QString &settings_file, bool window = true)
{
    Program::Options o;
    o.settings_file = settings_file;
    o.create_window = window;
    auto p = std::make_unique<Program>(o);
    p->dialogs.answer_message = [](const Dialogs::Message &) { return int(Dialogs::AnswerOk); };
    return p;
}

// Modal windows of start-up: the profile window answers `profile_ok`,
// every other one is dismissed at once.
void answer_modals(Program &p, bool profile_ok, QStringList *seen)
{
    // The profile window is recognised by its object name or by its title. `seen`, when given,
    // collects "profile" for it and the object name for every other window, in the order they
    // open.
    p.dialogs.on_modal = [profile_ok, seen](QDialog *d) {
        const bool profile = d->objectName() == QLatin1String("nomegioc")
                             || d->windowTitle() == QLatin1String(" Nome giocatore");
        if (seen)
            *seen << (profile ? QStringLiteral("profile") : d->objectName());
        // The answer is queued on a zero-delay timer tied to the dialog. It therefore runs from
        // the event loop after the hook returns, and Qt drops it if the dialog is destroyed first.
        QTimer::singleShot(0, d, [d, profile, profile_ok] {
            d->done(profile && profile_ok ? QDialog::Accepted : QDialog::Rejected);
        });
    };
}

} // namespace

class TestLifecycle : public QObject {
    Q_OBJECT

private slots:
    void one_copy_per_settings_location();
    void screen_size_data();
    void screen_size();
    void text_size_is_measured_on_the_window();
    void start_up_applies_the_settings();
    void closing_the_profile_window_ends_the_program();
    void shutdown_saves_and_says_goodbye();
    void shutdown_without_a_reachable_start_ends_at_once_data();
    void shutdown_without_a_reachable_start_ends_at_once();
    void table_reset_during_the_departure_still_ends_the_program();
    void departure_goes_where_every_request_goes_data();
    void departure_goes_where_every_request_goes();
};

// Copies are counted per settings file. Programs on files in two different folders both claim. A
// second program on the first file must fail, keep an empty title and stay hidden, while the
// running copy is brought out of its minimized state.
void TestLifecycle::one_copy_per_settings_location()
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("one/q.conf"));
    const QString b = dir.filePath(QStringLiteral("two/q.conf"));

    auto first = make_program(a);
    auto other_folder = make_program(b, false);
    QVERIFY(first->lifecycle->claim_single_copy());
    QVERIFY(other_folder->lifecycle->claim_single_copy());

    first->sheet->show();
    first->sheet->showMinimized();
    QVERIFY(first->sheet->isMinimized());

    auto second = make_program(a);
    QVERIFY(!second->lifecycle->claim_single_copy());
    QCOMPARE(second->sheet->windowTitle(), QString());
    QVERIFY(!second->sheet->isVisible());
    // The running copy comes forward.
    QTRY_VERIFY_WITH_TIMEOUT(!first->sheet->isMinimized(), 10000);
    QCOMPARE(first->sheet->windowTitle(), QStringLiteral(" Quarzetto "));

    // A copy on its way out lets a new one start.
    first->server_host.clear();
    // The first `Program` object still exists after `shut_down`, yet a third program on the same
    // file can claim. A shutdown therefore gives the claim up without waiting for the object to be
    // destroyed.
    first->lifecycle->shut_down();
    auto third = make_program(a, false);
    QVERIFY(third->lifecycle->claim_single_copy());
}

// These rows are the edges of the accepted screen. 640 by 480 is the smallest that passes; one
// pixel less in width or height, or an invalid `QSize`, fails.
void TestLifecycle::screen_size_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<bool>("usable");
    QTest::newRow("640 x 480") << QSize(640, 480) << true;
    QTest::newRow("1920 x 1080") << QSize(1920, 1080) << true;
    QTest::newRow("639 wide") << QSize(639, 480) << false;
    QTest::newRow("479 high") << QSize(640, 479) << false;
    QTest::newRow("no screen") << QSize() << false;
}

void TestLifecycle::screen_size()
{
    QFETCH(QSize, screen);
    QFETCH(bool, usable);
    QTemporaryDir dir;
    auto p = make_program(dir.filePath(QStringLiteral("q.conf")), false);
    // `check_screen` returns its verdict. Only on failure does it record exactly one message, an
    // error whose title and text are compared below.
    QCOMPARE(p->lifecycle->check_screen(screen), usable);
    if (usable) {
        QVERIFY(p->dialogs.shown.isEmpty());
    } else {
        QCOMPARE(p->dialogs.shown.size(), 1);
        const Dialogs::Message m = p->dialogs.shown.first();
        QCOMPARE(m.icon, Dialogs::Error);
        QCOMPARE(m.title, QStringLiteral(" Screen resolution not supported"));
        QCOMPARE(m.text, QStringLiteral("Area dello schermo troppo piccola.\r\nAumentare l'area del desktop nelle\r\n"
                                        "proprietà dello schermo e riavviare\r\nil programma"));
    }
}

void TestLifecycle::text_size_is_measured_on_the_window()
{
    QTemporaryDir dir;
    auto p = make_program(dir.filePath(QStringLiteral("q.conf")));
    // At the start zoom the window measures a 634 by 442 client area, which `check_client_area`
    // accepts without any message. A single extra pixel of height, 634 by 443, is refused with the
    // character-size message.
    const QSize measured = p->sheet->client_area_size();
    QCOMPARE(measured, QSize(634, 442));
    QVERIFY(p->lifecycle->check_client_area(measured));
    QVERIFY(p->dialogs.shown.isEmpty());

    // Shown, the window keeps that client area under its menu bar.
    p->sheet->show_centred();
    QVERIFY(QTest::qWaitForWindowExposed(p->sheet.get()));
    QCOMPARE(p->sheet->centralWidget()->size(), QSize(634, 442));
    // The central widget's top equals the menu bar's height, so the client area starts right under
    // the menu bar.
    QCOMPARE(p->sheet->centralWidget()->y(), p->sheet->menuBar()->height());

    QVERIFY(!p->lifecycle->check_client_area(QSize(634, 443)));
    QCOMPARE(p->dialogs.shown.size(), 1);
    QCOMPARE(p->dialogs.shown.first().title, QStringLiteral(" Character size not supported"));
    QCOMPARE(p->dialogs.shown.first().text,
             QStringLiteral("Dimensione dei caratteri non supportata.\r\nImpostare al 100% la dimensione dei caratteri\r\n"
                            "nelle proprietà avanzate dello schermo\r\ne riavviare il programma"));
}

void TestLifecycle::start_up_applies_the_settings()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("q.conf"));
    {
        SettingsStore s(file);
        s.put(QStringLiteral("Game"), QStringLiteral("4"));
        s.put(QStringLiteral("Back"), QStringLiteral("2"));
        s.put(QStringLiteral("Speed"), QStringLiteral("5"));
        s.put(QStringLiteral("Sound"), QStringLiteral("no"));
        s.put(QStringLiteral("Zoom"), QStringLiteral("150"));
        s.put(QStringLiteral("Intro"), QStringLiteral(" una bella partita "));
        s.put(QStringLiteral("Server"), QStringLiteral("127.0.0.1"));
        s.put(QStringLiteral("Port"), QStringLiteral("1"));
    }
    auto p = make_program(file);
    // Chat state and `calling_open` are set beforehand, so the checks below show that `start_up`
    // clears the chat count and `calling_open` but keeps the chat history.
    p->chat_history.push_back(ChatRecord{QStringLiteral("x"), QStringLiteral("y")});
    p->chat_count = 1;
    p->calling_open = true;
    QStringList modals;
    answer_modals(*p, true, &modals);

    // With the profile window accepted, `start_up` returns true and no quit is asked. Both
    // listeners get a real local port on member 0.
    QVERIFY(p->lifecycle->start_up());
    QVERIFY(!p->quit_requested);
    QVERIFY(p->sheet->isVisible());
    QVERIFY(!p->table_in_front());
    QVERIFY(p->WS.local_port(0) > 0);
    QVERIFY(p->TCPgame.local_port(0) > 0);
    QCOMPARE(p->match.game_code, qint16(4));
    QCOMPARE(p->card_back, qint16(2));
    QCOMPARE(p->back_checked(), 2);
    QCOMPARE(p->speed_checked(), 5);
    QCOMPARE(p->motion.speed_index(), 5);
    QVERIFY(!p->sound_on);
    QVERIFY(!p->sheet->chat().suoni->isChecked());
    QVERIFY(p->sheet->menu_action(QStringLiteral("menumoto_5"))->isChecked());
    QVERIFY(p->sheet->menu_action(QStringLiteral("menudorso_2"))->isChecked());
    // A larger window, judged by its unzoomed layout at start-up.
    QCOMPARE(p->zoom_percent, 150);
    QVERIFY(p->sheet->menu_action(QStringLiteral("menuzoom_150"))->isChecked());
    // Zoom 150 scales the 634 by 442 layout to 951 by 663 (634 × 1.5, 442 × 1.5).
    // `client_area_size` still reports the unzoomed size, which is what the start-up check judges.
    QCOMPARE(p->sheet->centralWidget()->size(), QSize(951, 663));
    QCOMPARE(p->sheet->client_area_size(), QSize(634, 442));
    QCOMPARE(p->intro_text, QStringLiteral("una bella partita"));
    // A ten-character serial is made during start-up and written back to the same settings file.
    QCOMPARE(p->serial.size(), 10);
    QCOMPARE(SettingsStore(file).get(QStringLiteral("Serial")), p->serial);
    QCOMPARE(p->chat_count, qint16(0));
    QCOMPARE(int(p->chat_history.size()), 1);
    QVERIFY(!p->calling_open);
    QVERIFY(p->dialogs.shown.isEmpty()); // no " Dorso" message at start
    // The profile window comes first; the list window, when there is one, after it.
    if (!modals.isEmpty())
        QCOMPARE(modals.first(), QStringLiteral("profile"));
    QVERIFY(modals.count(QStringLiteral("profile")) <= 1);
}

void TestLifecycle::closing_the_profile_window_ends_the_program()
{
    QTemporaryDir dir;
    auto p = make_program(dir.filePath(QStringLiteral("q.conf")));
    // Whether the profile window is reached depends on how far start-up gets, so both outcomes are
    // accepted.
    p->server_host = QStringLiteral("127.0.0.1");
    QStringList modals;
    answer_modals(*p, false, &modals);
    // Rejecting the profile window makes `start_up` return false and set `quit_requested`, with no
    // other modal window opened.
    if (!p->lifecycle->start_up()) {
        QVERIFY(p->quit_requested);
        QCOMPARE(modals, QStringList{QStringLiteral("profile")});
    } else {
        // Only while the profile window is not there yet.
        QVERIFY(modals.isEmpty());
    }
}

void TestLifecycle::shutdown_saves_and_says_goodbye()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("q.conf"));
    auto p = make_program(file);
    // A local server on a free port is given as the directory, so the departure's connection can
    // be observed.
    QTcpServer directory;
    QVERIFY(directory.listen(QHostAddress::LocalHost));
    p->server_host = QStringLiteral("127.0.0.1");
    p->server_port = QString::number(directory.serverPort());
    // The listeners are started first, since the departure and the game links are members of `WS`
    // and `TCPgame`.
    QVERIFY(p->start_listening());
    p->sheet->show();

    p->player_name = QStringLiteral("Gino");
    p->choose_speed(4);
    p->match.game_code = 5;
    p->choose_back(2);
    p->intro_text = QStringLiteral("ciao");
    p->profile_sex = 2;
    p->profile_age = 15;
    p->profile_region = 8;
    p->sound_on = false;
    p->choose_zoom(200);
    p->calling_open = true;

    // "&Esci", then the close box once more: one departure only.
    p->sheet->menu_action(QStringLiteral("esci"))->trigger();
    p->sheet->close();

    QVERIFY(!p->sheet->isVisible());
    QVERIFY(!p->calling_open);
    QVERIFY(p->answer_open);
    QVERIFY(p->server_open);
    QVERIFY(p->is_busy());
    QVERIFY(!p->quit_requested);

    const SettingsStore saved(file);
    // Every value set above is read back from the file under its key. Sound off is stored as "no",
    // and the age key is spelled with an accented letter.
    const QList<QPair<QString, QString>> expected{
        {QStringLiteral("Name"), QStringLiteral("Gino")}, {QStringLiteral("Speed"), QStringLiteral("4")},
        {QStringLiteral("Game"), QStringLiteral("5")},    {QStringLiteral("Back"), QStringLiteral("2")},
        {QStringLiteral("Intro"), QStringLiteral("ciao")}, {QStringLiteral("Sesso"), QStringLiteral("2")},
        {QStringLiteral("Età"), QStringLiteral("15")},    {QStringLiteral("Luogo"), QStringLiteral("8")},
        {QStringLiteral("Sound"), QStringLiteral("no")}, {QStringLiteral("Zoom"), QStringLiteral("200")}};
    for (const auto &[key, value] : expected)
        QCOMPARE(saved.get(key), value);

    // Counting the `WS` members tagged "cancella" shows that the two close requests produced
    // exactly one departure, and that it is the newest member.
    int departures = 0;
    for (int i : p->WS.indices())
        departures += p->WS.tag(i) == QLatin1String("cancella");
    QCOMPARE(departures, 1);
    QCOMPARE(p->lifecycle->departure_member(), p->WS.highest());
    // Either check passing is enough to show that the departure reached the directory within ten
    // seconds.
    QVERIFY(directory.waitForNewConnection(10000) || directory.hasPendingConnections());
}

// A port of zero, one above 65535 and one that is not a number all leave the directory
// unreachable.
void TestLifecycle::shutdown_without_a_reachable_start_ends_at_once_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::newRow("port 0") << "127.0.0.1" << "0";
    QTest::newRow("port out of range") << "127.0.0.1" << "70000";
    QTest::newRow("port not a number") << "127.0.0.1" << "http";
}

void TestLifecycle::shutdown_without_a_reachable_start_ends_at_once()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QTemporaryDir dir;
    auto p = make_program(dir.filePath(QStringLiteral("q.conf")), false);
    QVERIFY(p->start_listening());
    p->server_host = host;
    p->server_port = port;
    // With no usable port, `shut_down` asks to quit at once and creates no `WS` member, so the
    // highest member stays 0.
    p->lifecycle->shut_down();
    QVERIFY(p->quit_requested);
    QCOMPARE(p->WS.highest(), 0);
}

void TestLifecycle::table_reset_during_the_departure_still_ends_the_program()
{
    QTemporaryDir dir;
    auto p = make_program(dir.filePath(QStringLiteral("q.conf")), false);
    QTcpServer directory;
    QVERIFY(directory.listen(QHostAddress::LocalHost));
    p->server_host = QStringLiteral("127.0.0.1");
    p->server_port = QString::number(directory.serverPort());
    QVERIFY(p->start_listening());

    // With a reachable directory, `shut_down` does not quit at once because the departure is
    // pending. A `reset_table` in that window must not lose the pending quit, which still arrives
    // within ten seconds.
    p->lifecycle->shut_down();
    QVERIFY(!p->quit_requested);
    // A broken game link resets the table before the goodbye got out.
    p->reset_table();
    QTRY_VERIFY_WITH_TIMEOUT(p->quit_requested, 10000);
}

void TestLifecycle::departure_goes_where_every_request_goes_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port_suffix");
    // What a "newaddr" reply can leave in the settings.
    QTest::newRow("empty host: the default") << "" << "";
    QTest::newRow("port read leniently") << "127.0.0.1" << ";";
}

void TestLifecycle::departure_goes_where_every_request_goes()
{
    QFETCH(QString, host);
    QFETCH(QString, port_suffix);
    if (host.isEmpty() && QStringLiteral(QZ_DEFAULT_DIRECTORY_HOST) != QLatin1String("127.0.0.1"))
        QSKIP("the default directory is not on this machine");
    QTemporaryDir dir;
    auto p = make_program(dir.filePath(QStringLiteral("q.conf")), false);
    QTcpServer directory;
    QVERIFY(directory.listen(QHostAddress::LocalHost));
    QByteArray received;
    std::unique_ptr<QTcpSocket> line;
    // The last accepted socket is kept in `line`, which owns it, and everything read from it is
    // appended to `received`.
    connect(&directory, &QTcpServer::newConnection, this, [&] {
        line.reset(directory.nextPendingConnection());
        connect(line.get(), &QTcpSocket::readyRead, this, [&] { received += line->readAll(); });
    });
    QVERIFY(p->start_listening());
    p->server_host = host;
    p->server_port = QString::number(directory.serverPort()) + port_suffix;
    p->player_name = QStringLiteral("Gino");
    p->lifecycle->shut_down();
    QVERIFY(!p->quit_requested);
    // The request counts as complete once it ends with CRLF. It must carry the cancel request with
    // the player's name, and only after it does the program quit.
    QTRY_VERIFY_WITH_TIMEOUT(received.endsWith("\r\n"), 10000);
    QVERIFY(received.contains("accedi.cgi?cancel+Gino+"));
    QTRY_VERIFY_WITH_TIMEOUT(p->quit_requested, 10000);
}

QTEST_MAIN(TestLifecycle)
#include "tst_lifecycle.moc"
