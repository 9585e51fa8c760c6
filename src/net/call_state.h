#pragma once
#include "match/game_session.h"

#include <QString>
#include <QtGlobal>
#include <vector>

namespace qz {

// The other player of a proposal or a game, the windows that make this side
// busy, and our recent proposals.
struct CallState {
    bool calling_open = false;
    bool answer_open = false;
    bool server_open = false;
    QString opponent_name, opponent_ip, opponent_port, opponent_game_port, opponent_intro, opponent_profile;
    // The caller's half of a match identity, when its proposal offered
    // resuming (see resume_wire.h); empty otherwise.
    QString opponent_offer_half;
    // The newest way of resuming that proposal offered (resume_wire.h).
    int opponent_offer_version = 1;

    // Our recent proposals: only their players may start a game on our
    // game link (see `expects_game_from`). A proposal stays good for longer
    // than it can take to be accepted and linked; the newest few are kept.
    struct ProposalSent {
        QString host; // the address the proposal went to
        QString name; // the player it was meant for
        qint64 at_ms = 0;
        QString half; // our half of the match identity it offered
        QString port; // the player's peer port it went to
    };
    static constexpr qint64 kProposalLifeMs = 120000;
    static constexpr int kProposalsKept = 16;
    std::vector<ProposalSent> proposals_sent;

    // `now_ms` is the clock's elapsed time.
    void note_proposal_at(const QString &host, const QString &name, qint64 now_ms, const QString &half = {},
                          const QString &port = {});
    // True when a live proposal of ours went to `ip` or to the player
    // `name` (a player may answer from another of their addresses).
    bool expects_game_from_at(const QString &ip, const QString &name, qint64 now_ms) const;
    // A live proposal of ours offered `half`.
    bool proposal_offered_half(const QString &half, qint64 now_ms) const;
    // The half our newest such proposal offered; empty when none did.
    QString offered_half_at(const QString &ip, const QString &name, qint64 now_ms) const;
    // The newest live proposal of ours to `ip` or to `name`; null when none.
    const ProposalSent *proposal_to(const QString &ip, const QString &name, qint64 now_ms) const;
};

// A game, an answer window or the server window: new proposals are refused.
inline bool is_busy(const GameSession &game, const CallState &call)
{
    return game.game_in_progress() || call.answer_open || call.server_open;
}

} // namespace qz
