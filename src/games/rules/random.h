#pragma once
// A quick generator of the robots' own: imagined deals and random playouts.
// Never used for anything both programs must agree on (that is Lcg24), and
// never shared: whoever needs one owns it and passes it in.
#include <cstdint>

namespace qz::rules {

class Random {
public:
    explicit Random(std::uint64_t seed = 0x2545F4914F6CDD1Dull) : m_state(seed) {}

    // splitmix64: one add and three mixes per value.
    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A whole number in 0..n-1 (n >= 1), by multiplication rather than
    // division; the bias is below 2^-32 for the small n of card games.
    std::uint32_t below(std::uint32_t n) { return std::uint32_t(((next() >> 32) * std::uint64_t(n)) >> 32); }

private:
    std::uint64_t m_state;
};

} // namespace qz::rules
