#pragma once
#include "lobby/player_lookup.h"
#include "lobby/result_report.h"
#include "net/game_envelope.h"
#include "net/hand_journal.h"
#include "net/member_bound.h"
#include "net/peer_messages.h"
#include "net/resume_session.h"
#include "match/match_state.h"
#include "platform/clock.h"
#include "platform/port_mapper.h"
#include "net/reach_check.h"
#include "net/relay_client.h"
#include "platform/socket_array.h"
#include "robot/robot_config.h"
#include "robot/strategy.h"

#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace qz::robot {

class GameDriver;

// The robot player on the network: a peer listener (`WS`) and a game link
// listener (`TCPgame`) as a program has, its entry in the directory with
// keep-alives, and the games it plays, each on its own link.
class Robot : public QObject {
    Q_OBJECT
public:
    Robot(const RobotConfig &config, const Clock &clock, QObject *parent = nullptr);
    ~Robot() override;

    // Listens on both ports and registers with the directory ("connect").
    bool start(QString &error);
    // Ends every game, leaves the directory ("cancel") and then emits
    // `finished`, also when the directory cannot be reached.
    void say_goodbye();

    // The directory has answered the robot's "connect".
    bool registered() const { return m_registered; }
    int peer_port() const { return m_ws.local_port(0); }
    int game_port() const { return m_tcp.local_port(0); }
    const PortMapper *mapper() const { return m_mapper.get(); }
    // The relay lending us ports; null until one is in use.
    const RelayClient *relay() const { return m_relay.get(); }
    int games_in_progress() const { return int(m_games.size()); }
    bool can_take_game() const { return !m_closing && games_in_progress() < m_config.max_games; }

    // Where the log lines go; standard error unless replaced.
    std::function<void(const QString &)> log;

signals:
    void finished();
    // A game has ended; its log line.
    void game_over(const QString &line);
    // A hand of the game with `opponent` is over, seen from the robot.
    void hand_scored(const QString &opponent, const qz::Tallies &tallies);

private:
    struct Game {
        unsigned generation = 0;
        std::unique_ptr<GameDriver> driver;
        GameInbox inbox;
        QString opponent;
        QString address;
        QString port; // the opponent's peer port
        QString first_seed;
        QTimer idle;
        bool connected = false;
        // Resuming, when the caller's proposal offered it: the game waits
        // out a lost link under a key of its own (below 0) and the robot
        // connects again to `game_port`.
        QString game_port;
        QString offer_half; // ours, in the start message
        std::optional<ResumeSession> resume;
        HandJournal journal;
        bool resuming = false; // connected again, the resume not yet agreed
        QTimer wait;
        QTimer beat; // beats and the silence of the live link
    };

    // Peer service
    void on_peer_request(int index, int request_id);
    void on_peer_connected(int index);
    void on_peer_data(int index, qint64 bytes);
    void on_peer_done(int index);
    void watch_member(int index);
    void forget_member(int index);
    // A short connection to another player's peer listener for `purpose`;
    // its member, or -1. An answer echoes the half the proposal offered.
    int open_peer(const QString &purpose, const QString &address, const QString &port,
                  const QString &caller_half = QString());
    void take_proposal(const QString &sender, const Proposal &p, const ResumeOffer &offer);

    // Games
    void accept_game(int code, const QString &name, const QString &address, const QString &port,
                     const QString &game_port, const ResumeOffer &offer);
    void on_game_request(int index, int request_id);
    void on_game_connected(int index);
    void on_game_data(int index, qint64 bytes);
    void end_game(int index, const QString &why);
    Game *game(int index, unsigned generation);
    // The key in `m_games` of the game `generation` (a member index, or
    // below 0 while its link is down); nothing when it is over.
    std::optional<int> key_of(unsigned generation) const;
    bool send_move(unsigned generation, const QString &message);
    void drain(int index);
    void lose_link(int index, const QString &why);
    void wait_tick(unsigned generation);
    void beat_tick(unsigned generation);
    // The other player ended the match `identity` and said so on our peer port.
    void ended_by_opponent(const QString &identity);
    void take_resume_message(int index, const QString &message);
    // The caller is not where it was: find it in the directory's list and
    // ask it to call the robot's game link back.
    void ask_call_back(unsigned generation);
    bool awaits_call_back() const;
    void on_stray_data(int index, qint64 bytes);
    void drop_stray(int index);
    ReportSender report_sender() const;

    // Directory
    void send_directory(const QString &verb);
    QString request_line(const QString &verb, const QString &address) const;
    void on_directory_connected(int index);
    void on_directory_data(int index, qint64 bytes);
    void on_mapping_changed();
    void check_reach();
    void on_reach(const ReachAnswer &a);
    void start_relay(const QString &host, int port);
    void find_relay(); // where the relay is, and a fresh ticket
    Announced self_at(const QString &address) const;

    RobotConfig m_config;
    const Clock &m_clock;
    Level m_level;
    SocketArray m_ws{QStringLiteral("WS")};
    SocketArray m_tcp{QStringLiteral("TCPgame")};
    SocketArray m_directory{QStringLiteral("still")};
    QTimer m_keepalive;
    QTimer m_directory_limit;
    MatchReporter m_reporter;
    QString m_own_address;  // as the directory last saw it
    QTimer m_goodbye_limit;
    std::unique_ptr<PortMapper> m_mapper; // null: the router is left alone
    ReachCheck m_reach;
    RelayFinder m_relay_finder;
    std::unique_ptr<RelayClient> m_relay; // null: no relay in use
    bool m_registered = false;
    bool m_closing = false;
    bool m_finished = false;
    bool m_departed = false; // the directory has had our goodbye

    std::map<int, std::unique_ptr<QTimer>> m_member_limits; // WS members and their time limits
    std::deque<int> m_member_order;
    std::map<int, std::unique_ptr<Game>> m_games;            // by TCPgame member
    // Called back: a caller's connections to TCPgame, until their resume
    // finds the game it belongs to.
    std::map<int, GameInbox> m_strays;
    MemberBound m_stray_bound;
    PlayerLookup m_lookup;
    std::map<int, QString> m_call_backs; // WS members: the call back they carry
    std::map<int, QString> m_echoes;     // WS members answering: the caller's half
    std::map<int, QString> m_peer_ends;  // WS members: the end of a match they carry
    unsigned m_next_generation = 1;
    std::uint64_t m_next_seed = 1;
};

} // namespace qz::robot
