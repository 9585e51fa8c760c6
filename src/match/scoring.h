#pragma once
#include "match/match_state.h"

#include <QString>
#include <array>

namespace qz {

// What the score sheet shows and what it does to the match, worked out from
// the tallies alone so that it can be checked without a window.
struct HandScore {
    QString title;
    std::array<QString, 5> row_names;
    std::array<QString, 5> mine;   // my value in each row
    std::array<QString, 5> theirs; // the opponent's value in each row
    qint16 my_hand_points = 0;     // "Parziale"
    qint16 their_hand_points = 0;
    qint16 my_total = 0;           // totals after this hand
    qint16 their_total = 0;
    bool match_over = false;
};

// Scores the hand in `state.tallies` for `game_code`. `denari_word` is the
// suit word as the program names it; its first letter is upper-cased for
// the row name. A code outside 0..6 scores nothing.
HandScore score_hand(const MatchState &state, int game_code, const QString &denari_word);

// Writes the hand points, the totals and the decided flag back.
void apply_score(MatchState &state, const HandScore &score);

// The running score as the main window shows it: mine first.
QString score_text(qint16 mine, qint16 theirs);

} // namespace qz
