#include "app/lifecycle.h"
#include "app/program.h"
#include "lobby/profile_dialog.h"
#include "lobby/router_ports.h"
#include "signal_watch.h"

#include <QApplication>
#include <QSessionManager>
#include <csignal>

int main(int argc, char **argv)
{
    // Before any thread exists: these arrive through the watch below.
    qz::directory::SignalWatch::block({SIGTERM, SIGINT, SIGHUP});
    QApplication app(argc, argv);
    // The main window is only hidden while the departure goes out.
    app.setQuitOnLastWindowClosed(false);
    // Standard buttons and context menus speak Italian like the rest.
    qz::install_qt_translations(app);

    qz::Program program(qz::Program::Options{});
    int exit_code = 0;
    program.quit = [&program, &exit_code](int code) {
        program.quit_requested = true;
        exit_code = code;
        // Also ends the loops of modal windows still open.
        QCoreApplication::exit(code);
    };
    program.lifecycle->listening = [&program] { qz::start_router_ports(program.self_address, program.settings); };

    // A kill, a hang-up or the end of the desktop session leaves as the
    // menu's "&Esci" does: settings saved, departure sent, router cleared
    // (the last when `program` goes).
    qz::directory::SignalWatch signals_in({SIGTERM, SIGINT, SIGHUP});
    const auto leave = [&program] {
        if (auto *profile = qobject_cast<qz::ProfileDialog *>(QApplication::activeModalWidget()))
            profile->keep_typed();
        else if (program.player_name.isEmpty())
            qz::keep_stored_profile(program, program.settings, program.labels); // before the profile window ever opened
        program.lifecycle->shut_down();
    };
    QObject::connect(&signals_in, &qz::directory::SignalWatch::received, &program, [leave](int) { leave(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &program, [leave](QSessionManager &) { leave(); });

    if (!program.lifecycle->start_up() || program.quit_requested)
        return exit_code;
    return app.exec();
}
