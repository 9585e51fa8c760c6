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
        if (value < 1'000'000'000'000LL)
            value = value * 10 + (text[i] - '0');
        ++i;
    }
    return negative ? -value : value;
}

DeckOrder deal_order(std::int64_t seed, int extra_draws, Lcg24 *rng)
{
    Lcg24 local;
    Lcg24 &g = rng ? *rng : local;
    g.reset();
    g.seed(seed);
    std::array<CardCode, kCardCount> list{};
    for (int j = 0; j < kCardCount; ++j)
        list[j] = CardCode(j);
    DeckOrder order{};
    order[0] = kNoCard;
    for (int i = 1; i <= kCardCount; ++i) {
        const float r = g.next();
        int k = int(double(41 - i) * double(r));
        if (k > 40 - i)
            k = 40 - i;
        order[i] = list[k];
        for (int j = k; j <= 39 - i; ++j)
            list[j] = list[j + 1];
        for (int d = 0; d < extra_draws; ++d)
            g.next();
    }
    return order;
}

} // namespace qz::rules
