#pragma once
#include "net/game_envelope.h"

#include <QObject>
#include <QString>
#include <deque>
#include <map>

namespace qz {

class Program;

// The `TCPgame` listener and its members: start message, "gioco"
// hand-over, end of the game on a lost link.
//
// Messages are exactly 50 characters. Several may come in one read, or one
// in pieces: each member keeps what it has read and hands every whole
// message on in order, also when a handler lets pending events run and
// more data arrives meanwhile; a move that finds the engine busy waits in
// the match control (see MatchControl), the one place where moves wait.
class GameLink : public QObject {
    Q_OBJECT
public:
    explicit GameLink(Program &program);
    ~GameLink() override;

    // The answering side's link: a new member, made `game_socket`, connected
    // from a system-chosen local port to the caller's game link port. Once
    // connected it sends "risposta" with `hand_seed` and `player_name`.
    // Returns the member's index, or -1 (no member is left and `game_socket`
    // is empty) when the connection cannot even be started.
    int connect_to_caller(const QString &ip, const QString &port);

    // Clears the table and tells the user the game cannot go on.
    void end_game();

private:
    struct Inbox {
        unsigned generation = 0; // tells a member apart from a later one with the same index
        GameInbox messages;
    };

    void on_connection_request(int index, int request_id);
    void on_connected(int index);
    void on_data_arrival(int index, qint64 bytes);
    void on_lost(int index);
    void on_error(int index, int number);

    void schedule_drain(int index);
    void drain(int index, unsigned generation);

    Inbox &fresh_inbox(int index);
    bool same_member(int index, unsigned generation) const;
    void handle(int index, const QString &message);
    void start_as_caller(int index, QString fields);
    void drop(int index);

    Program &m_program;
    std::map<int, Inbox> m_inbox;
    unsigned m_next_generation = 1;
    bool m_starting = false;
};

} // namespace qz
