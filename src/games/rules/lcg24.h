#pragma once
#include <cstdint>

namespace qz::rules {

// The shared 24-bit linear congruential generator. Both players must draw
// identical values on every machine, so nothing here may depend on the
// platform's own generator or on floating-point surprises.
class Lcg24 {
public:
    static constexpr std::uint32_t kModulus = 1u << 24;
    static constexpr std::uint32_t kResetState = 327680;

    void reset() { m_state = kResetState; }
    void seed(std::int64_t n) { m_state = std::uint32_t(std::uint64_t(n) & (kModulus - 1)); }
    // The next value in [0, 1).
    float next()
    {
        m_state = std::uint32_t((std::uint64_t(m_state) * 1140671485ull + 12820163ull) % kModulus);
        return current();
    }
    float current() const { return float(double(m_state) / double(kModulus)); }
    // Whole part of (m * next()), computed in double precision.
    int whole(double m) { return int(m * double(next())); }
    std::uint32_t state() const { return m_state; }

private:
    std::uint32_t m_state = kResetState;
};

} // namespace qz::rules
