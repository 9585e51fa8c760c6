#pragma once
#include "app/settings_reader.h"
#include "app/single_instance.h"

#include <QCoreApplication>
#include <QObject>
#include <QSize>
#include <QTimer>
#include <functional>

namespace qz {

class Program;

// Qt's own Italian texts (standard buttons, context menus), installed on
// `app`. False when the translations are not found.
bool install_qt_translations(QCoreApplication &app);

// Start-up and shutdown of one program.
class Lifecycle : public QObject {
    Q_OBJECT
public:
    explicit Lifecycle(Program &program);
    ~Lifecycle() override;

    // The whole start-up. False when the program must end now (another copy
    // runs, the display is unusable, or the profile window was closed).
    bool start_up();

    // The steps of start-up, in their order.
    bool claim_single_copy();
    bool check_screen(QSize screen);
    bool check_client_area(QSize area);
    StartSettings read_settings();
    // The saved speed and back, as if chosen from "&Moto" and "&Dorso".
    void select_menus(int speed, int back);

    // Closing the main window: hide, become busy, save, say goodbye to the
    // directory; the program ends when the goodbye is out (or failed). An
    // end of the match still on its way to the other player goes first.
    void shut_down();
    bool leaving() const { return m_leaving; }
    // Index of the departure member of `WS`, -1 before the departure.
    int departure_member() const { return m_departure_member; }

    void save_settings();

    // Called once both listeners are up and the settings are read, before
    // the window shows (the real program opens its ports on the router here).
    std::function<void()> listening;

private:
    void depart();
    void watch_departure();

    Program &m_program;
    SingleInstance m_single;
    QTimer m_departure_watch;
    int m_departure_member = -1;
    bool m_leaving = false;
};

} // namespace qz
