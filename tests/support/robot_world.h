#pragma once
#include "match/match_state.h"
#include "platform/clock.h"
#include "robot/robot.h"
#include "support/directory_world.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace qz::test {

// A program and the robot in one directory: the robot plays quickly (no
// pause, a tiny search budget) and keeps its log lines and its side of
// every hand's tallies.
struct RobotWorld {
    DirectoryWorld w;
    Clock clock;
    std::unique_ptr<robot::Robot> robot;
    QStringList log;
    std::vector<Tallies> robot_hands;

    // `adjust` changes the robot's configuration before it is made;
    // `options` are the programs'.
    explicit RobotWorld(int max_games = 2, const std::function<void(robot::RobotConfig &)> &adjust = {},
                        const ProgramPair::Options &options = {});
    // Starts the robot; true once the directory lists it.
    bool start();
};

} // namespace qz::test
