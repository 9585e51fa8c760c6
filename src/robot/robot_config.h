#pragma once
#include <QString>
#include <QStringList>

namespace qz::robot {

// Everything the robot is told at start: the INI file first, then the
// command line over it.
struct RobotConfig {
    QString directory_host = QStringLiteral(QZ_DEFAULT_DIRECTORY_HOST);
    int directory_port = 80;
    QString path = QStringLiteral(QZ_DEFAULT_DIRECTORY_PATH);
    QString name = QStringLiteral("Robot");
    QString profile = QStringLiteral("00000"); // the 5-character profile code
    QString serial;                             // 10 digits; made up at start when empty
    QString intro;
    QString level = QStringLiteral("difficile");
    int budget_ms = 100;       // search time per move
    int pace_ms = 1200;        // pause before each of its plays, so a person can follow
    // Before the first card of a hand the robot leads: from the end of the
    // last hand, time to read its score sheet (longer after a match's end).
    int after_hand_ms = 4000;
    int after_match_ms = 8000;
    int max_games = 4;         // games at once; then "occupato"
    int keepalive_ms = 5 * 60 * 1000;
    int idle_timeout_ms = 30000;  // a peer connection must deliver its message within this
    int game_idle_ms = 30 * 60 * 1000; // a game with no message for this long ends
    // Open both ports on the home router (UPnP-IGD, NAT-PMP). Off unless the
    // program asks: the robot binary turns it on, "network/router = no" off.
    bool map_ports = false;
    // The relay's control port ("network/relay", --relay): used when the
    // directory finds the robot unreachable and no router opened its ports.
    // Empty: the relay of the directory, if it offers one.
    QString relay_host;
    int relay_port = 0;
};

// "host:port" (port 1..65535).
bool parse_host_port(const QString &text, QString &host, int &port);

// The INI text, keys "section/key" as in the example file; an unknown key
// or a bad value is an error.
bool parse_robot_config(const QString &text, RobotConfig &config, QString &error);
bool load_robot_config(const QString &path, RobotConfig &config, QString &error);

// The command line (without the program name); `help` set for -h/--help.
bool parse_robot_arguments(const QStringList &arguments, RobotConfig &config, bool &help, QString &error);

QString robot_usage();

} // namespace qz::robot
