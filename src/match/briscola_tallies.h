#pragma once
#include "games/rules/briscola_rules.h"
#include "match/match_state.h"

namespace qz {

// The Briscola hand tallies of `seat` from the rules' state: what the score
// sheet reads, the same for a table engine and a robot.
void fill_briscola_tallies(Tallies &t, const rules::briscola::State &s, int seat);

} // namespace qz
