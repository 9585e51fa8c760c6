#pragma once
#include "match/match_state.h"

#include <QString>
#include <limits>

namespace qz {

// The game being played: its connection, the seed of the hand and the match.
struct GameSession {
    // `game_socket` while the link is lost and the match waits for it to
    // come back: the game goes on, no member carries it.
    static constexpr int kLinkDown = std::numeric_limits<int>::max();

    int game_socket = -1; // member of TCPgame carrying the game, -1: none
    QString hand_seed;
    MatchState match;
    // Both copies offered resuming: a move sent on a lost link is kept and
    // goes again once the link is back.
    bool resumable = false;

    bool game_in_progress() const { return game_socket >= 0; }
    bool link_down() const { return game_socket == kLinkDown; }
};

} // namespace qz
