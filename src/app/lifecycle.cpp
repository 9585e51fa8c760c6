#include "app/lifecycle.h"
#include "app/program.h"
#include "app/sheet.h"
#include "lobby/presence.h"
#include "lobby/request_line.h"
#include "net/game_link.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QScreen>
#include <QTranslator>

namespace qz {

bool install_qt_translations(QCoreApplication &app)
{
    auto *qt = new QTranslator(&app);
    if (!qt->load(QLocale(QLocale::Italian, QLocale::Italy), QStringLiteral("qtbase"), QStringLiteral("_"),
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete qt;
        return false;
    }
    return QCoreApplication::installTranslator(qt);
}

Lifecycle::Lifecycle(Program &program) : m_program(program)
{
    connect(&m_single, &SingleInstance::activation_requested, this, [this] {
        if (m_leaving || !m_program.sheet)
            return;
        m_program.bring_window_to_front();
        m_program.sheet->activateWindow();
    });
    m_departure_watch.setInterval(250);
    connect(&m_departure_watch, &QTimer::timeout, this, &Lifecycle::watch_departure);
}

Lifecycle::~Lifecycle() = default;

bool Lifecycle::start_up()
{
    if (!claim_single_copy())
        return false;

    QScreen *screen = QGuiApplication::primaryScreen();
    if (!check_screen(screen ? screen->size() : QSize()))
        return false;
    if (m_program.sheet && !check_client_area(m_program.sheet->client_area_size()))
        return false;

    m_program.start_listening();
    const StartSettings settings = read_settings();
    select_menus(settings.speed, settings.card_back);
    m_program.choose_zoom(settings.zoom);
    if (listening)
        listening();

    // The profile window's own loop paints the main window beneath it.
    if (Sheet *sheet = m_program.sheet.get())
        sheet->show_centred();

    if (!m_program.open_profile_dialog()) {
        m_program.quit(0);
        return false;
    }
    if (m_program.quit_requested)
        return false;
    m_program.open_server_dialog();
    return !m_program.quit_requested;
}

bool Lifecycle::claim_single_copy()
{
    if (m_single.claim(SingleInstance::key_for(m_program.settings.fileName())))
        return true;
    // Out of the way of anyone looking for the running copy by its caption.
    if (m_program.sheet)
        m_program.sheet->setWindowTitle(QString());
    return false;
}

bool Lifecycle::check_screen(QSize screen)
{
    if (screen.width() >= 640 && screen.height() >= 480)
        return true;
    m_program.dialogs.message(Dialogs::Error, QStringLiteral(" Screen resolution not supported"),
                              QStringLiteral("Area dello schermo troppo piccola.\r\n"
                                             "Aumentare l'area del desktop nelle\r\n"
                                             "proprietà dello schermo e riavviare\r\n"
                                             "il programma"));
    return false;
}

bool Lifecycle::check_client_area(QSize area)
{
    if (area == QSize(634, 442))
        return true;
    m_program.dialogs.message(Dialogs::Error, QStringLiteral(" Character size not supported"),
                              QStringLiteral("Dimensione dei caratteri non supportata.\r\n"
                                             "Impostare al 100% la dimensione dei caratteri\r\n"
                                             "nelle proprietà avanzate dello schermo\r\n"
                                             "e riavviare il programma"));
    return false;
}

StartSettings Lifecycle::read_settings()
{
    Program &p = m_program;
    // A generator of its own, seeded from the clock: the shared one belongs
    // to the deals.
    SeededRandom serial_random;
    serial_random.seed(p.clock.now().toMSecsSinceEpoch());
    const StartSettings s = read_start_settings(p.settings, serial_random);
    p.serial = s.serial;
    p.server_port = s.server_port;
    p.server_host = s.server_host;
    p.server_path = s.server_path;
    p.match.game_code = s.game_code;
    p.card_back = s.card_back;
    p.intro_text = s.intro_text;
    p.sound_on = s.sound_on;

    p.words = WordTables{};
    p.calling_open = false;
    p.answer_open = false;
    p.chat_count = 0;
    p.chat_history = {ChatRecord{}};
    p.presence_minutes = 0;
    if (p.sheet)
        p.sheet->reset_buttdown();
    return s;
}

void Lifecycle::select_menus(int speed, int back)
{
    m_program.choose_speed(speed);
    m_program.choose_back(back);
}

void Lifecycle::save_settings()
{
    Program &p = m_program;
    SettingsStore &s = p.settings;
    s.put(QStringLiteral("Name"), p.player_name);
    s.put(QStringLiteral("Speed"), QString::number(p.motion.speed_index()));
    s.put(QStringLiteral("Game"), QString::number(p.match.game_code));
    s.put(QStringLiteral("Back"), QString::number(p.card_back));
    s.put(QStringLiteral("Intro"), p.intro_text);
    s.put(QStringLiteral("Sesso"), QString::number(p.profile_sex));
    s.put(QStringLiteral("Età"), QString::number(p.profile_age));
    s.put(QStringLiteral("Luogo"), QString::number(p.profile_region));
    s.put(QStringLiteral("Sound"), p.sound_on ? QStringLiteral("yes") : QStringLiteral("no"));
    s.put(QStringLiteral("Zoom"), QString::number(p.zoom_percent));
}

void Lifecycle::shut_down()
{
    if (m_leaving)
        return;
    m_leaving = true;
    Program &p = m_program;
    if (p.sheet)
        p.sheet->hide();
    p.calling_open = false;
    p.answer_open = true;
    p.server_open = true;
    // Quitting ends the match on purpose: the other side is told at once,
    // and its answer finds nothing here to tell the leaving player.
    p.game_link->end_on_purpose(EndReason::Quit);
    if (p.game_in_progress())
        p.reset_table();
    p.presence->stop_timer();
    p.presence->stop_announcing();
    save_settings();
    // The settings are saved: a new copy may start while this one leaves.
    m_single.release();
    // With the game link down the end goes to the other player's peer port:
    // the program stays until it is out (each such end is bounded in time).
    if (p.game_link->end_notices() > 0) {
        connect(p.game_link.get(), &GameLink::end_notices_finished, this, &Lifecycle::depart,
                Qt::SingleShotConnection);
        return;
    }
    depart();
}

void Lifecycle::depart()
{
    Program &p = m_program;
    const int index = p.WS.add_member();
    p.WS.set_tag(index, QStringLiteral("cancella"));
    // The same directory address as every other request.
    if (!p.WS.connect_to(index, effective_server_host(p), effective_server_port(p))) {
        p.WS.destroy(index);
        p.quit(0);
        return;
    }
    m_departure_member = index;
    m_departure_watch.start();
}

void Lifecycle::watch_departure()
{
    // A table reset drops every peer member, the departure's too; nobody
    // would ever end the program then.
    const int index = m_departure_member;
    if (m_program.WS.exists(index) && m_program.WS.tag(index) == QLatin1String("cancella"))
        return;
    m_departure_watch.stop();
    m_program.quit(0);
}

} // namespace qz
