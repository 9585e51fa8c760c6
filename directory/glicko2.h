#pragma once
#include <vector>

namespace qz::directory {

// Glicko-2 ratings on the familiar scale (1500, RD 350 for a newcomer).
struct Glicko2Rating {
    double rating = 1500.0;
    double deviation = 350.0;
    double volatility = 0.06;
};

// One game of a rating period: the opponent's rating before the period and
// the score against them (1 win, 0.5 draw, 0 loss).
struct Glicko2Game {
    Glicko2Rating opponent;
    double score = 0.0;
};

// The rating after one rating period. With no games only the deviation
// grows. `tau` bounds how fast the volatility may change.
Glicko2Rating glicko2_update(const Glicko2Rating &player, const std::vector<Glicko2Game> &games, double tau = 0.5);

} // namespace qz::directory
