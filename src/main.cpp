#include "app/lifecycle.h"
#include "app/program.h"

#include <QApplication>

int main(int argc, char **argv)
{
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
        QCoreApplication::exit(code);
    };
    if (!program.lifecycle->start_up() || program.quit_requested)
        return exit_code;
    return app.exec();
}
