#pragma once
#include "match/match_state.h"

#include <QString>

namespace qz {

// The game being played: its connection, the seed of the hand and the match.
struct GameSession {
    int game_socket = -1; // member of TCPgame carrying the game, -1: none
    QString hand_seed;
    MatchState match;

    bool game_in_progress() const { return game_socket >= 0; }
};

} // namespace qz
