#pragma once
#include "games/rules/scopa_rules.h"
#include "match/match_state.h"

namespace qz {

// The Scopa family tallies of `seat` from the rules' state at the end of a
// hand: what the engines count card by card, for a robot that keeps only
// the rules' state.
void fill_scopa_tallies(Tallies &t, const rules::scopa::State &s, int seat);

} // namespace qz
