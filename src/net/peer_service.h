#pragma once
#include "net/member_bound.h"
#include "net/peer_reader.h"

#include <QObject>
#include <QString>

namespace qz {

class PeerHost;
struct ResumeOffer;
class Roster;
class SelfAddress;
class SocketArray;
struct CallState;
struct ChatLog;
struct GameSession;
struct PlayerIdentity;

// True when two address texts name the same host (dotted forms compared as
// addresses, anything else as text).
bool same_host_address(const QString &a, const QString &b);

// The `WS` listener and the short connections of proposals, answers,
// probes, chat and the departure request. Each member's tag is its purpose:
// "0" (accepted, message not read yet), "stato" (answering a probe),
// "rifiuto", "occupato", "chat", "cancella" (outgoing).
class PeerService : public QObject {
    Q_OBJECT
public:
    // An accepted connection must deliver a whole message within this time,
    // and no more than this many may wait at once (the oldest is dropped).
    static constexpr int kIdleTimeoutMs = 30000;
    static constexpr int kMaxWaitingMembers = 64;
    // Outgoing answers and chat messages must be connected and handed over
    // within this time, and no more than this many are under way at once.
    static constexpr int kOutgoingTimeoutMs = 15000;
    static constexpr int kMaxOutgoing = 32;

    // Listens on `ws` member 0 and opens its short connections there;
    // `self` is the address and ports our messages announce. A proposal
    // fills `call` and the game code of `game`; chat goes to `chat`;
    // senders are checked against `roster`.
    PeerService(SocketArray &ws, const SelfAddress &self, const PlayerIdentity &me, CallState &call,
                GameSession &game, ChatLog &chat, Roster &roster, PeerHost &host);
    ~PeerService() override;

    // Creates a `WS` member with `purpose` as its tag, local port chosen by
    // the system, and connects it to ip:port. Returns the member index, or -1
    // when the connection cannot even be started (nothing else happens then;
    // for "cancella" the caller ends the program itself). An answer
    // ("rifiuto", "occupato") echoes `caller_half`, the half the proposal
    // offered (resume_wire.h), when there is one.
    int open_outgoing(const QString &purpose, const QString &ip, const QString &port,
                      const QString &caller_half = QString());

    // The text a "chat" member sends once connected; each member keeps the
    // one it was opened with, so a quick second send cannot replace it.
    QString chat_out_text;

    void set_idle_timeout_ms(int ms) { m_waiting.set_timeout_ms(ms); }
    int idle_timeout_ms() const { return m_waiting.timeout_ms(); }
    void set_outgoing_timeout_ms(int ms) { m_outgoing.set_timeout_ms(ms); }
    // Accepted members still waiting for their whole message.
    int waiting_members() const { return m_waiting.size(); }
    // Answers and chat messages under way.
    int outgoing_members() const { return m_outgoing.size(); }

    // The 150-character messages this service sends and reads.
    // With `offer_half`, the proposal offers resuming (resume_wire.h).
    QString proposal_message(const QString &game_code, const QString &offer_half = QString()) const;
    QString chat_message(const QString &text) const;
    // Asks the player at ip:port to connect back to our game link to resume
    // the match `identity` (resume_wire.h).
    void send_call_back(const QString &ip, const QString &port, const QString &identity);
    static QString answer_message(const QString &word);
    static QString probe_message();

signals:
    // A chat message was stored at `chat_history[index]` (index == chat_count).
    void chat_received(int index);
    // A "chat" member connected and handed its message over.
    void chat_send_progress();
    // A "chat" member ended: " sent" or " error".
    void chat_send_finished(const QString &status);

private:
    void on_connection_request(int index, int request_id);
    void on_connected(int index);
    void on_data_arrival(int index, qint64 bytes);
    void on_send_complete(int index);
    void on_error(int index, int number);
    void on_closed(int index);
    void finish_member(int index, bool failed);

    void forget_ended();
    void stop_bounds(int index);
    void drop_member(int index);

    void read_answer(const QString &sender_ip, const QString &word, const QString &echo);
    QString reply_address(const QString &sender_ip, const QString &name, const QString &claimed,
                          const QString &port) const;
    void read_proposal(const QString &sender_ip, const Proposal &proposal, const ResumeOffer &offer);
    void read_probe(int index);
    void read_chat(const QString &sender_ip, const PeerMessage::Chat &chat);

    SocketArray &m_ws;
    const SelfAddress &m_self;
    const PlayerIdentity &m_me;
    CallState &m_call;
    GameSession &m_game;
    ChatLog &m_chat;
    Roster &m_roster;
    PeerHost &m_host;
    MemberBound m_waiting;  // accepted, message not read yet
    MemberBound m_outgoing; // "rifiuto", "occupato", "chat"
    std::map<int, QString> m_chat_texts; // "chat" members: their text
    std::map<int, QString> m_call_backs; // "ripresa" members: the match identity
    std::map<int, QString> m_echoes;     // "rifiuto", "occupato": the caller's half
};

} // namespace qz
