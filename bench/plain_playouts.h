#pragma once
// Random whole hands written out by hand for the benchmark alone: small
// arrays, no move list, no views, nothing the table needs (slots, ages, what
// was drawn), and the cards worked out as anyone would write it (suit and
// rank by dividing by ten, points from a table by rank). They are the
// yardstick the rules library is held against. Each returns the first
// seat's points.
#include "games/rules/cards.h"
#include "games/rules/random.h"

#include <algorithm>

namespace qz::bench::plain {

using rules::DeckOrder;
using rules::Random;

namespace detail {

// Takes a random card out of `hand` (n cards), keeping the rest packed.
inline int take(int *hand, int &n, int i)
{
    const int c = hand[i];
    hand[i] = hand[--n];
    return c;
}

inline int suit(int c) { return c / 10; }
inline int rank(int c) { return c % 10; }

constexpr int kBriscolaPoints[10] = {11, 0, 10, 0, 0, 0, 0, 2, 3, 4};
constexpr int kTressetteThirds[10] = {3, 1, 1, 0, 0, 0, 0, 1, 1, 1};
constexpr int kTressetteOrder[10] = {7, 8, 9, 0, 1, 2, 3, 4, 5, 6};
constexpr int kPrimiera[10] = {16, 12, 13, 14, 15, 18, 21, 10, 10, 10};

inline bool briscola_takes(int led, int second, int trump)
{
    if (suit(led) == suit(second)) {
        const int a = kBriscolaPoints[rank(led)], b = kBriscolaPoints[rank(second)];
        return b > a || (b == a && rank(second) > rank(led));
    }
    return suit(second) == trump;
}

} // namespace detail

inline int briscola(const DeckOrder &deck, int leader, Random &rng)
{
    int hand[2][3], n[2] = {0, 0}, points[2] = {0, 0};
    for (int i = 1; i <= 6; ++i) {
        const int seat = i % 2 == 1 ? leader : 1 - leader;
        hand[seat][n[seat]++] = deck[size_t(i)];
    }
    const int trump = detail::suit(deck[40]);
    int turn = leader, next = 7;
    for (int trick = 0; trick < 20; ++trick) {
        const int a = turn, b = 1 - a;
        const int first = detail::take(hand[a], n[a], int(rng.below(std::uint32_t(n[a]))));
        const int second = detail::take(hand[b], n[b], int(rng.below(std::uint32_t(n[b]))));
        const int taker = detail::briscola_takes(first, second, trump) ? b : a;
        points[taker] += detail::kBriscolaPoints[detail::rank(first)] + detail::kBriscolaPoints[detail::rank(second)];
        if (next <= 40) {
            hand[taker][n[taker]++] = deck[size_t(next)];
            hand[1 - taker][n[1 - taker]++] = deck[size_t(next + 1)];
            next += 2;
        }
        turn = taker;
    }
    return points[0];
}

inline int tressette(const DeckOrder &deck, int leader, Random &rng)
{
    int hand[2][10], n[2] = {10, 10}, thirds[2] = {0, 0};
    for (int i = 0; i < 10; ++i) {
        hand[leader][i] = deck[size_t(1 + i)];
        hand[1 - leader][i] = deck[size_t(11 + i)];
    }
    int turn = leader, next = 21, last = leader;
    for (int trick = 0; trick < 20; ++trick) {
        const int a = turn, b = 1 - a;
        const int first = detail::take(hand[a], n[a], int(rng.below(std::uint32_t(n[a]))));
        // Following: a random card of the led suit when there is one.
        int follow[10], k = 0;
        for (int i = 0; i < n[b]; ++i)
            if (detail::suit(hand[b][i]) == detail::suit(first))
                follow[k++] = i;
        const int pick = k ? follow[rng.below(std::uint32_t(k))] : int(rng.below(std::uint32_t(n[b])));
        const int second = detail::take(hand[b], n[b], pick);
        const bool takes = detail::suit(second) == detail::suit(first)
                           && detail::kTressetteOrder[detail::rank(second)] > detail::kTressetteOrder[detail::rank(first)];
        const int taker = takes ? b : a;
        thirds[taker] += detail::kTressetteThirds[detail::rank(first)] + detail::kTressetteThirds[detail::rank(second)];
        if (next <= 40) {
            hand[taker][n[taker]++] = deck[size_t(next)];
            hand[1 - taker][n[1 - taker]++] = deck[size_t(next + 1)];
            next += 2;
        }
        turn = last = taker;
    }
    // The other seat gets its thirds in whole points, the last taker the rest of 11.
    return last == 0 ? 11 - thirds[1] / 3 : thirds[0] / 3;
}

namespace detail {

// A Scopa table as a short list of cards.
struct Table {
    int card[16];
    int n = 0;
};

// Every set of table cards (indices from `i` on) adding up to `left`, as
// bit masks of table indices.
inline void sums(const Table &t, int i, int left, unsigned acc, unsigned *out, int &k)
{
    for (int j = i; j < t.n; ++j) {
        const int v = rank(t.card[j]) + 1;
        if (v == left)
            out[k++] = acc | (1u << j);
        else if (v < left)
            sums(t, j + 1, left - v, acc | (1u << j), out, k);
    }
}

} // namespace detail

// Scopa: three cards each and four on the table, batches of six, the
// single card before any sum, sweeps (not on the last play), the rest of
// the table to the last capturer; Carte, Settebello, Denari, Primiera.
inline int scopa(const DeckOrder &deck, int leader, Random &rng)
{
    using detail::Table;
    Table table;
    int hand[2][3], n[2] = {0, 0};
    rules::Mask taken[2] = {0, 0};
    int scope[2] = {0, 0};
    int next = 1;
    auto batch = [&] {
        for (int i = 0; i < 3; ++i) {
            hand[leader][n[leader]++] = deck[size_t(next++)];
            hand[1 - leader][n[1 - leader]++] = deck[size_t(next++)];
        }
    };
    batch();
    for (int i = 0; i < 4; ++i)
        table.card[table.n++] = deck[size_t(next++)];
    int turn = leader, last_capturer = -1;
    // The choices of one play: hand index and a set of table indices (0: lay).
    int move_card[64];
    unsigned move_set[64];
    for (int play = 0; play < 36; ++play) {
        if (n[turn] == 0)
            batch();
        int m = 0;
        for (int h = 0; h < n[turn]; ++h) {
            const int v = detail::rank(hand[turn][h]) + 1;
            int k = 0;
            unsigned sets[64];
            for (int j = 0; j < table.n; ++j)
                if (detail::rank(table.card[j]) + 1 == v)
                    sets[k++] = 1u << j;
            if (k == 0)
                detail::sums(table, 0, v, 0, sets, k);
            if (k == 0) {
                move_card[m] = h;
                move_set[m++] = 0;
            }
            for (int i = 0; i < k && m < 64; ++i) {
                move_card[m] = h;
                move_set[m++] = sets[i];
            }
        }
        const int pick = int(rng.below(std::uint32_t(m)));
        const int card = detail::take(hand[turn], n[turn], move_card[pick]);
        const unsigned set = move_set[pick];
        if (set == 0) {
            table.card[table.n++] = card;
        } else {
            taken[turn] |= rules::bit(card);
            int kept = 0;
            for (int j = 0; j < table.n; ++j) {
                if ((set >> j) & 1u)
                    taken[turn] |= rules::bit(table.card[j]);
                else
                    table.card[kept++] = table.card[j];
            }
            table.n = kept;
            if (kept == 0 && play != 35)
                ++scope[turn];
            last_capturer = turn;
        }
        turn = 1 - turn;
    }
    const int to = last_capturer >= 0 ? last_capturer : 1 - leader;
    for (int j = 0; j < table.n; ++j)
        taken[to] |= rules::bit(table.card[j]);

    int cards[2], denari[2], primiera[2], points[2] = {scope[0], scope[1]};
    for (int seat = 0; seat < 2; ++seat) {
        cards[seat] = rules::count(taken[seat]);
        denari[seat] = rules::count(taken[seat] & rules::suit_mask(2));
        primiera[seat] = 0;
        for (int suit = 0; suit < 4; ++suit) {
            int best = 0;
            rules::for_each_card(taken[seat] & rules::suit_mask(suit), [&](int c) {
                best = std::max(best, detail::kPrimiera[detail::rank(c)]);
            });
            primiera[seat] += best;
        }
    }
    if (cards[0] != cards[1])
        ++points[cards[0] > cards[1] ? 0 : 1];
    ++points[rules::has(taken[0], 26) ? 0 : 1]; // the sette di denari
    if (denari[0] != denari[1])
        ++points[denari[0] > denari[1] ? 0 : 1];
    if (primiera[0] != primiera[1])
        ++points[primiera[0] > primiera[1] ? 0 : 1];
    return points[0];
}

} // namespace qz::bench::plain
