/*
 * Configures a robot for fast play against a DirectoryWorld's directory server, records its log
 * lines and scored tallies, and starts it by waiting for registration.
 */
#include "support/robot_world.h"

#include "directory_server.h"

#include <QtTest>

namespace qz::test {

RobotWorld::RobotWorld(int max_games, const std::function<void(robot::RobotConfig &)> &adjust,
                       const ProgramPair::Options &options)
    : w(options)
{
    robot::RobotConfig c;
    c.directory_host = QStringLiteral("127.0.0.1");
    c.directory_port = w.server->port();
    c.path = QStringLiteral("/");
    c.name = QStringLiteral("Robot");
    c.level = QStringLiteral("medio");
    c.budget_ms = 4;
    c.pace_ms = 0;
    c.after_hand_ms = 0;
    c.after_match_ms = 0;
    c.max_games = max_games;
    // Runs after every default is set, so it may override any of them.
    if (adjust)
        adjust(c);
    robot = std::make_unique<robot::Robot>(c, clock);
    robot->log = [this](const QString &line) { log << line; };
    QObject::connect(robot.get(), &robot::Robot::hand_scored, robot.get(),
                     [this](const QString &, const Tallies &t) { robot_hands.push_back(t); });
}

bool RobotWorld::start()
{
    QString error;
    // False at once when start fails; otherwise events are processed for up to 10 s until the
    // robot is registered.
    return robot->start(error) && QTest::qWaitFor([&] { return robot->registered(); }, 10000);
}

} // namespace qz::test
