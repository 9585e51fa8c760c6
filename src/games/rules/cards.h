#pragma once
// Cards as small integers and sets of cards as bit masks: the rules must be
// cheap enough for a robot to play thousands of imagined hands per move.
#include <array>
#include <bit>
#include <cstdint>

namespace qz::rules {

// Card code 0..39 = suit * 10 + rank (rank 0 asso .. 9 dieci; suit 0 bastoni,
// 1 coppe, 2 denari, 3 spade), the same code as `Card::code()`.
using CardCode = std::int8_t;
inline constexpr int kCardCount = 40;
inline constexpr CardCode kNoCard = -1;

constexpr int suit_of(int code) { return code / 10; }
constexpr int rank_of(int code) { return code % 10; }
constexpr int card_code(int rank, int suit) { return suit * 10 + rank; }
constexpr bool valid_card(int code) { return code >= 0 && code < kCardCount; }

// Bit c is card code c.
using Mask = std::uint64_t;
inline constexpr Mask kAllCards = (Mask{1} << kCardCount) - 1;
constexpr Mask bit(int code) { return Mask{1} << code; }
constexpr Mask suit_mask(int suit) { return Mask{0x3FF} << (10 * suit); }
// The four cards of a rank.
constexpr Mask rank_mask(int rank) { return Mask{0x0040100401} << rank; }
constexpr bool has(Mask m, int code) { return (m >> code) & 1u; }
constexpr int count(Mask m) { return std::popcount(m); }
constexpr int lowest(Mask m) { return std::countr_zero(m); }
// Visits every card of a set, lowest code first:
//   for_each_card(m, [&](int c) { ... });
template <class F> constexpr void for_each_card(Mask m, F &&f)
{
    for (; m; m &= m - 1)
        f(std::countr_zero(m));
}

// Deck position 1..40 -> card code; entry 0 unused.
using DeckOrder = std::array<CardCode, kCardCount + 1>;

} // namespace qz::rules
