#pragma once
#include <QString>

namespace qz {

// The result of a whole match as one side saw it.
struct MatchResult {
    int game_code = 0;
    QString opponent_name;
    QString opponent_address;  // dotted IPv4, as this side saw it
    quint32 match_key = 0;     // the seed of the hand that decided it; both sides know it
    bool i_won = false;
    int my_total = 0, their_total = 0;
};

// Who won a decided match: in Traversone the totals are penalties.
inline bool i_won_match(int game_code, int my_total, int their_total)
{
    return (my_total > their_total) != (game_code == 6);
}

// Key of a match both sides compute alike: the seed of the game
// connection's first hand and the number of hands scored on it since.
inline quint32 match_key_of(const QString &first_seed, int hands)
{
    return quint32(first_seed.toUInt() % 4'000'000u) * 1000u + quint32(hands % 1000);
}

} // namespace qz
