/*
 * Computes one Glicko-2 rating period for a single player. glicko2_update converts ratings and
 * deviations to the internal scale, adds up each game's expected score and weight, finds the new
 * volatility as the root of f, and then converts back. The helpers g and expected are pure
 * functions of their arguments, so the file keeps no state between calls.
 */
#include "glicko2.h"

#include <algorithm>
#include <cmath>

namespace qz::directory {

namespace {

// Divisor that moves a rating and its deviation from the familiar scale (centred on 1500) to the
// internal one and back.
constexpr double kScale = 173.7178;
// The volatility search stops once its bracket is narrower than this.
constexpr double kEpsilon = 0.000001;
constexpr double kPi = 3.14159265358979323846;
// The deviation of a newcomer is also the most a rating can be unsure by.
constexpr double kMaxDeviation = 350.0;

// Weight that shrinks an opponent's influence as their deviation grows; phi 0 gives exactly 1.
double g(double phi)
{
    return 1.0 / std::sqrt(1.0 + 3.0 * phi * phi / (kPi * kPi));
}

// Expected score against the opponent, between 0 and 1; equal mu gives 0.5.
double expected(double mu, double mu_j, double phi_j)
{
    return 1.0 / (1.0 + std::exp(-g(phi_j) * (mu - mu_j)));
}

} // namespace

Glicko2Rating glicko2_update(const Glicko2Rating &player, const std::vector<Glicko2Game> &games, double tau)
{
    const double mu = (player.rating - 1500.0) / kScale;
    const double phi = player.deviation / kScale;
    const double sigma = player.volatility;
    // A newcomer who plays no games stays at the cap: phi ≈ 2.0148 and sigma 0.06 give about
    // 350.16, which is cut back to 350.
    if (games.empty()) {
        const double grown = std::sqrt(phi * phi + sigma * sigma) * kScale;
        return {player.rating, std::min(grown, kMaxDeviation), sigma};
    }

    double v_inverse = 0.0, delta_sum = 0.0;
    for (const Glicko2Game &game : games) {
        const double mu_j = (game.opponent.rating - 1500.0) / kScale;
        const double phi_j = game.opponent.deviation / kScale;
        const double e = expected(mu, mu_j, phi_j);
        const double gj = g(phi_j);
        // v_inverse adds up the information each game gives; its inverse v is the estimated
        // variance of the rating from these games alone.
        v_inverse += gj * gj * e * (1.0 - e);
        delta_sum += gj * (game.score - e);
    }
    const double v = 1.0 / v_inverse;
    const double delta = v * delta_sum;

    // The new volatility: the root of f by the Illinois algorithm.
    const double a = std::log(sigma * sigma);
    const auto f = [&](double x) {
        const double ex = std::exp(x);
        const double d = phi * phi + v + ex;
        return ex * (delta * delta - phi * phi - v - ex) / (2.0 * d * d) - (x - a) / (tau * tau);
    };
    double big_a = a, big_b = 0.0;
    // Above this threshold the logarithm's argument is positive, so the root is bracketed
    // directly; otherwise the code steps down by tau until f is no longer negative.
    if (delta * delta > phi * phi + v) {
        big_b = std::log(delta * delta - phi * phi - v);
    } else {
        int k = 1;
        while (f(a - k * tau) < 0.0 && k < 1000)
            ++k;
        big_b = a - k * tau;
    }
    double f_a = f(big_a), f_b = f(big_b);
    for (int i = 0; i < 200 && std::abs(big_b - big_a) > kEpsilon; ++i) {
        const double c = big_a + (big_a - big_b) * f_a / (f_b - f_a);
        const double f_c = f(c);
        // When the root lies between c and the old b, the bracket moves. Otherwise the kept side's
        // f is halved so that it cannot stall, which is the Illinois step.
        if (f_c * f_b <= 0.0) {
            big_a = big_b;
            f_a = f_b;
        } else {
            f_a /= 2.0;
        }
        big_b = c;
        f_b = f_c;
    }
    const double new_sigma = std::exp(big_a / 2.0);

    const double phi_star = std::sqrt(phi * phi + new_sigma * new_sigma);
    const double new_phi = 1.0 / std::sqrt(1.0 / (phi_star * phi_star) + 1.0 / v);
    // delta_sum equals delta / v, so this is mu + new_phi² · delta / v.
    const double new_mu = mu + new_phi * new_phi * delta_sum;
    return {new_mu * kScale + 1500.0, std::min(new_phi * kScale, kMaxDeviation), new_sigma};
}

} // namespace qz::directory
