/*
 * Derives the shared deck from a seed. The seed text becomes a number, Shuffle picks each deck
 * position's card from the cards left with one Lcg24 draw, and deal_order adds the table engine's
 * extra draws after each position. shuffled_deck instead shuffles with a robot's own Random.
 */
#include "games/rules/deal.h"

namespace qz::rules {

std::int64_t seed_from_text(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Digits stop adding once the value reaches 10^12 but are still skipped, so " -42x" gives
        // -42 and empty text gives 0.
        if (value < 1'000'000'000'000LL)
            value = value * 10 + (text[i] - '0');
        ++i;
    }
    return negative ? -value : value;
}

Shuffle::Shuffle(std::int64_t seed, Lcg24 &rng) : m_rng(rng)
{
    m_rng.reset();
    m_rng.seed(seed);
    for (int j = 0; j < kCardCount; ++j)
        m_list[j] = CardCode(j);
}

CardCode Shuffle::next()
{
    if (m_left == 0)
        return kNoCard;
    const float r = m_rng.next();
    // Example: with 40 left and r = 0.5, index 20 is picked. The clamp guards a product that
    // rounds up to m_left, and the shift keeps the remaining cards in order.
    int k = int(double(m_left) * double(r));
    if (k > m_left - 1)
        k = m_left - 1;
    const CardCode code = m_list[k];
    for (int j = k; j < m_left - 1; ++j)
        m_list[j] = m_list[j + 1];
    --m_left;
    return code;
}

DeckOrder deal_order(std::int64_t seed, int extra_draws, Lcg24 *rng)
{
    Lcg24 local;
    Lcg24 &g = rng ? *rng : local;
    Shuffle shuffle(seed, g);
    DeckOrder order{};
    order[0] = kNoCard;
    for (int i = 1; i <= kCardCount; ++i) {
        order[i] = shuffle.next();
        for (int d = 0; d < extra_draws; ++d)
            g.next();
    }
    return order;
}

DeckOrder shuffled_deck(Random &rng)
{
    DeckOrder d{};
    d[0] = kNoCard;
    for (int i = 1; i <= kCardCount; ++i)
        d[i] = CardCode(i - 1);
    for (int i = kCardCount; i > 1; --i) {
        const int j = 1 + int(rng.below(std::uint32_t(i)));
        const CardCode t = d[i];
        d[i] = d[j];
        d[j] = t;
    }
    return d;
}

} // namespace qz::rules
