#pragma once
#include <QString>

namespace qz {

// What the peer service and the game link ask of the program around them;
// the program implements it.
class PeerHost {
public:
    virtual ~PeerHost() = default;
    virtual void bring_window_to_front() = 0;
    virtual void play_arrival_sound() = 0;
    // `answer`, modal: returns when the player has answered a proposal.
    virtual void open_answer_dialog() = 0;
    virtual void close_call_dialog() = 0;
    // The open call window waits for this answer: one from `ip`, or one
    // echoing `half` (resume_wire.h; may be empty).
    virtual bool call_expects_answer(const QString &ip, const QString &half) const = 0;
    // Shows the called player's answer in the open call window.
    virtual void show_call_answer(const QString &text) = 0;
    // A live proposal of ours went to `ip` or to the player `name`.
    virtual bool expects_game_from(const QString &ip, const QString &name) const = 0;
    virtual void reset_table() = 0;
    // The game link is lost and the match waits for it: the table stays as
    // it is, locked, and the status line shows `text`. Empty: the wait is
    // over without the link (the match ends) and the table is as the game
    // wants it.
    virtual void show_link_wait(const QString &text) = 0;
    // The lost link came back and the match goes on where it was.
    virtual void show_link_back() = 0;
    // The other player of the waiting match `identity` cannot be reached
    // where it was: look `name` up in a fresh player list and ask it, on its
    // peer port, to connect back to our game link.
    virtual void ask_call_back(const QString &name, const QString &identity) = 0;
    // A call back for `identity` came from `ip`: the game link connects there.
    virtual void call_back(const QString &ip, const QString &identity, int game_port) = 0;
    // The other player ended the match `identity` on purpose while its game
    // link was down, and said so on our peer port.
    virtual void ended_by_opponent(const QString &identity) = 0;
    // Ends the process (or, in tests, tells that it would).
    virtual void end_program(int code) = 0;
};

} // namespace qz
