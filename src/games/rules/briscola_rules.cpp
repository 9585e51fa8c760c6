#include "games/rules/briscola_rules.h"

namespace qz::rules::briscola {

bool is_legal(const State &s, const Move &m)
{
    return !hand_over(s) && m.capture == 0 && valid_card(m.card) && has(s.hand[s.turn], m.card);
}

namespace {

bool open_hands(const State &s) { return s.game_code == 1; }

// Stock positions whose card the seat sees: the turned trump, and in the
// open version the next card to be drawn.
bool stock_seen(const State &s, int position)
{
    return position == kCardCount || (open_hands(s) && position == s.next);
}

} // namespace

View view_of(const State &s, int seat)
{
    View v;
    v.seat = std::int8_t(seat);
    v.known = s;
    const int opp = 1 - seat;
    const Mask theirs = s.hand[opp];
    Mask seen_there = open_hands(s) ? theirs : theirs & (s.trump >= 0 ? bit(s.trump) : 0);
    v.known.hand[opp] = seen_there;
    v.hidden_in_hand = std::int8_t(count(theirs & ~seen_there));
    v.unseen = theirs & ~seen_there;
    for (int i = 1; i < s.next && i <= kCardCount; ++i)
        v.known.deck[i] = kNoCard;
    for (int i = s.next; i <= kCardCount; ++i) {
        if (!stock_seen(s, i)) {
            v.unseen |= bit(s.deck[i]);
            v.known.deck[i] = kNoCard;
        }
    }
    return v;
}

void determinize(const View &v, Random &rng, State &out)
{
    out = v.known;
    std::array<CardCode, kCardCount> pool;
    int n = 0;
    for_each_card(v.unseen, [&](int c) { pool[n++] = CardCode(c); });
    // A partial Fisher-Yates: each place takes a random card of those left.
    auto take = [&]() {
        const int k = int(rng.below(std::uint32_t(n)));
        const CardCode c = pool[k];
        pool[k] = pool[--n];
        return c;
    };
    const int opp = 1 - v.seat;
    for (int i = 0; i < v.hidden_in_hand; ++i)
        out.hand[opp] |= bit(take());
    for (int i = out.next; i <= kCardCount; ++i)
        if (out.deck[i] == kNoCard)
            out.deck[i] = take();
}

} // namespace qz::rules::briscola
