#pragma once
// How the robot chooses its plays: plain C++ on the rules library, so that
// the tournament benchmark runs the very same players without sockets.
#include "games/rules/briscola_rules.h"
#include "games/rules/game.h"
#include "games/rules/scopa_rules.h"
#include "games/rules/random.h"

#include <cstdint>
#include <string_view>

namespace qz::robot {

enum class PlayerKind { Random, Greedy, Search };

// A named level: who plays and, for the search, its time per move.
struct Level {
    PlayerKind kind = PlayerKind::Search;
    int budget_ms = 100;
};

// "casuale" (random legal cards), "facile" (greedy), "medio" (search,
// a quarter of the budget) and "difficile" (search, the whole budget).
// False for any other name.
bool level_from_name(std::string_view name, int budget_ms, Level &out);
inline constexpr std::string_view kDefaultLevel = "difficile";

// What the search did for one move.
struct SearchStats {
    int iterations = 0; // imagined deals played out, for all moves together
};

// A Briscola player for one seat. It looks only at what that seat may know
// (`view_of`); the search imagines the hidden cards with `determinize`.
class BriscolaPlayer {
public:
    BriscolaPlayer(Level level, std::uint64_t seed) : m_level(level), m_rng(seed) {}

    rules::Move choose(const rules::briscola::State &s, int seat, SearchStats *stats = nullptr);

    // The greedy rule on its own: leading, the card worth least; following,
    // the cheapest card that takes the trick, else the card worth least.
    static rules::Move greedy(const rules::briscola::State &s);

private:
    // How many plays ahead the open game's search looks.
    static constexpr int kOpenDepth = 10;

    rules::Move search(const rules::briscola::State &s, int seat, SearchStats *stats);

    Level m_level;
    rules::Random m_rng;
};

// A player of Scopa, Scopa scoperta and Scopone for one seat, on the same
// levels; the search imagines the unseen cards with the Scopa `determinize`.
class ScopaPlayer {
public:
    ScopaPlayer(Level level, std::uint64_t seed) : m_level(level), m_rng(seed) {}

    // A legal play; {kNoCard, 0} only when there is none.
    rules::Move choose(const rules::scopa::State &s, int seat, SearchStats *stats = nullptr);

    // The greedy rule on its own: a sweep first, then a capture with the
    // settebello, then the capture taking most cards (the first such in the
    // rules' order); with nothing to take, the lowest card is laid.
    static rules::Move greedy(const rules::scopa::State &s);

private:
    rules::Move search(const rules::scopa::State &s, int seat, SearchStats *stats);

    Level m_level;
    rules::Random m_rng;
};

} // namespace qz::robot
