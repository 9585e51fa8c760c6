#pragma once
// How the robot plays Tressette and Traversone: plain C++ on the rules
// library, like the Briscola player, so that the benchmark runs the very
// same players without sockets.
#include "games/rules/tressette_rules.h"
#include "robot/strategy.h"

#include <cstdint>

namespace qz::robot {

// A Tressette or Traversone player for one seat. It looks only at what that
// seat may know (`view_of`); the search imagines the hidden cards with
// `determinize`. In Traversone (code 6) the points are penalties: the player
// tries to take as few as it can.
class TressettePlayer {
public:
    TressettePlayer(Level level, std::uint64_t seed) : m_level(level), m_rng(seed) {}

    rules::Move choose(const rules::tressette::State &s, int seat, SearchStats *stats = nullptr);

    // The greedy rule on its own. Tressette: leading, the card worth least;
    // following, the cheapest card that takes the trick, else the card worth
    // least. Traversone, the other way round: leading, the weakest card;
    // following, the card worth most among those that do not take, else the
    // taker worth least.
    static rules::Move greedy(const rules::tressette::State &s);

private:
    rules::Move search(const rules::tressette::State &s, int seat, SearchStats *stats);

    Level m_level;
    rules::Random m_rng;
};

} // namespace qz::robot
