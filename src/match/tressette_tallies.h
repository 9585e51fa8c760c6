#pragma once
#include "games/rules/tressette_rules.h"
#include "match/match_state.h"

namespace qz {

// The Tressette and Traversone hand tallies of `seat` from the rules'
// state: thirds taken, cards, the rank tallies and the last trick, the same
// for a table engine and a robot.
void fill_tressette_tallies(Tallies &t, const rules::tressette::State &s, int seat);

} // namespace qz
