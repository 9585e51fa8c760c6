/*
 * Starts the robot from the command line: it parses the arguments, starts a `Robot`, and runs the
 * event loop until the robot finishes. SIGTERM and SIGINT ask the robot to say goodbye rather than
 * stopping the process at once.
 */
#include "robot/robot.h"
#include "signal_watch.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>

using namespace qz::robot;

int main(int argc, char *argv[])
{
    // Before any thread exists: these arrive through the watch below.
    qz::directory::SignalWatch::block({SIGTERM, SIGINT});
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quarzetto-robot"));

    RobotConfig config;
    config.map_ports = true; // a robot at home opens its ports unless told not to
    bool help = false;
    QString error;
    // Errors in the arguments exit with status 1; `--help`-style requests print the usage and exit
    // with 0.
    if (!parse_robot_arguments(QCoreApplication::arguments().mid(1), config, help, error)) {
        std::fprintf(stderr, "quarzetto-robot: %s\n", qPrintable(error));
        return 1;
    }
    if (help) {
        std::fputs(qPrintable(robot_usage()), stdout);
        return 0;
    }

    qz::Clock clock;
    Robot robot(config, clock);
    QObject::connect(&robot, &Robot::finished, &app, &QCoreApplication::quit);
    if (!robot.start(error)) {
        std::fprintf(stderr, "quarzetto-robot: %s\n", qPrintable(error));
        return 1;
    }
    qz::directory::SignalWatch signals_in({SIGTERM, SIGINT});
    // A signal starts the robot's goodbye; the process quits only later, when `finished` fires.
    QObject::connect(&signals_in, &qz::directory::SignalWatch::received, &robot, [&](int) { robot.say_goodbye(); });
    return app.exec();
}
