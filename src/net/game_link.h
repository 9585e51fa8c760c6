#pragma once
#include "net/game_envelope.h"
#include "net/member_bound.h"
#include "net/resume_session.h"
#include "net/resume_wire.h"
#include "platform/socket_array.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <map>
#include <optional>

namespace qz {

class Clock;
class Dialogs;
class MatchControl;
class PeerHost;
struct CallState;
struct GameSession;
struct PlayerIdentity;

// The `TCPgame` listener and its members: start message, "gioco"
// hand-over, end of the game on a lost link.
//
// Messages are exactly 50 characters. Several may come in one read, or one
// in pieces: each member keeps what it has read and hands every whole
// message on in order, also when a handler lets pending events run and
// more data arrives meanwhile; a move that finds the engine busy waits in
// the match control (see MatchControl), the one place where moves wait.
//
// Anyone may connect to the listener: a connection that does not become the
// game is dropped quietly, whatever it does, and such connections are held
// for a bounded time, a bounded number at once (the oldest goes first).
//
// Between two copies that both offered resuming (see resume_wire.h) a close
// nobody asked for does not end the match: the table stays as it is, locked,
// with the countdown in the status line, for two minutes. The answering side
// connects again to the caller's game port, at the times ResumeSession says;
// the caller keeps listening where it was and takes the resume as any
// connection, so a connection that fails to resume is dropped like a
// stranger's. When the caller cannot be reached where it was (it moved), the
// answering side looks it up by name in a fresh player list and asks it, on
// its peer port, to call back; the caller then connects to the answering
// side's game link. An answering side that moved simply connects from its
// new address. A deliberate end says "termine" on the live link first; with
// the link down it says so on the other player's peer port instead, so that
// the other side stops trying at once.
//
// Between copies that both beat, each side beats on the live link, and a
// link on which nothing has come for a while is lost as if closed: packets
// that vanish on the way give no close, and the player would wait for an
// opponent who cannot answer.
class GameLink : public QObject {
    Q_OBJECT
public:
    static constexpr int kIdleTimeoutMs = 30000;
    static constexpr int kMaxIdleMembers = 16;
    // How often the countdown and the attempts to connect again are looked at.
    static constexpr int kWaitTickMs = 250;
    // How often beats and the silence of the live link are looked at.
    static constexpr int kBeatTickMs = 500;
    // Ends said on a peer port: the time to connect and hand it over, and
    // how many may be under way at once.
    static constexpr int kEndNoticeTimeoutMs = 15000;
    static constexpr int kMaxEndNotices = 4;

    // Runs the game on `game_sockets` (member 0 listens); the game's member
    // and seed are `game`, the opponent's name goes to `call`, moves go to
    // `control`.
    GameLink(SocketArray &game_sockets, GameSession &game, const PlayerIdentity &me, CallState &call,
             MatchControl &control, Dialogs &dialogs, PeerHost &host, const Clock &clock);
    ~GameLink() override;

    // The answering side's link: a new member, made `game_socket`, connected
    // from a system-chosen local port to the caller's game link port. Once
    // connected it sends "risposta" with `hand_seed` and `player_name`.
    // Returns the member's index, or -1 (no member is left and `game_socket`
    // is empty) when the connection cannot even be started.
    int connect_to_caller(const QString &ip, const QString &port);

    // Clears the table and tells the user the game cannot go on. While that
    // box is up, a further end clears the table without a second box.
    void end_game();

    // A match ended on purpose (by the player, by quitting, by the program):
    // between resuming copies the other side is told on the live link, so
    // that it ends at once too. Nothing happens without a resumable match.
    void end_on_purpose(EndReason reason);

    // The resumable match, while there is one.
    const ResumeSession *resume() const { return m_resume ? &*m_resume : nullptr; }
    // A call back for the match `identity` came from `ip` (the other side
    // could not reach us where it knew us): connect there to resume.
    void call_back(const QString &ip, const QString &identity, int game_port);
    // The other player ended the match `identity` on purpose and said so on
    // the peer port: ends it here as "termine" on the link would.
    void ended_by_opponent(const QString &identity);
    // Ends said on a peer port, still under way.
    int end_notices() const { return int(m_notice_texts.size()); }
    // Where the answering side connects again (the caller's game link).
    void set_way_back(const QString &ip, const QString &port)
    {
        m_back_ip = ip;
        m_back_port = port;
    }

    void set_idle_timeout_ms(int ms) { m_idle.set_timeout_ms(ms); }
    // Accepted connections that are not (yet) the game.
    int idle_members() const { return m_idle.size(); }

signals:
    // The last end said on a peer port is out, or failed.
    void end_notices_finished();

private:
    struct Inbox {
        unsigned generation = 0; // tells a member apart from a later one with the same index
        GameInbox messages;
        bool linked = false; // the connection is made (accepted, or connected outwards)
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
    void start_as_caller(int index, const QString &seed, const QString &name,
                         const std::optional<ResumeOffer> &offer);
    void drop(int index);
    void drop_quietly(int index);

    bool is_resume_kind(const QString &message) const;
    void handle_resume(int index, const QString &message);
    void answer_unknown_resume(int index, const QString &message);
    void take_over(int index, const ResumeSession::Decision &decision);
    void arm_resume(const QString &identity, bool caller, int their_version, const QString &peer_ip,
                    const QString &peer_port);
    void beat_tick();
    void tell_end_on_peer_port(EndReason reason);
    void finish_notice(int index);
    void link_lost();
    void wait_tick();
    void try_again();
    void forget_resume();

    SocketArray &m_tcp;
    GameSession &m_game;
    const PlayerIdentity &m_me;
    CallState &m_call;
    MatchControl &m_control;
    Dialogs &m_dialogs;
    PeerHost &m_host;
    std::map<int, Inbox> m_inbox;
    unsigned m_next_generation = 1;
    bool m_starting = false;
    bool m_telling = false; // the " Partita interrotta" box is up
    MemberBound m_idle;

    const Clock &m_clock;
    std::optional<ResumeSession> m_resume;
    bool m_caller = false;   // this side took the start message
    QString m_start_offer;   // the answering side's start message, when it offers
    QString m_given_up;      // the identity of a match ended here while its link was down
    QString m_back_ip, m_back_port;
    int m_back_member = -1;  // the connection made again, until its answer
    QTimer m_wait;
    QTimer m_beat;
    QString m_peer_ip, m_peer_port; // the other player's peer port, for an end while the link is down
    SocketArray m_notices{QStringLiteral("termine")};
    std::map<int, QString> m_notice_texts;
    MemberBound m_notice_bound;
};

} // namespace qz
