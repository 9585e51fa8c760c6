#pragma once
#include "games/rules/lcg24.h"

#include <QtGlobal>

namespace qz {

// The platform's face of the shared 24-bit generator (rules::Lcg24): both
// players must draw identical values on every machine.
class SeededRandom {
public:
    static constexpr quint32 kModulus = rules::Lcg24::kModulus;
    static constexpr quint32 kResetState = rules::Lcg24::kResetState;

    // A negative argument resets the state; any other draws the next value.
    float draw(double arg = 1.0);
    void seed(qint64 n) { m_lcg.seed(n); }
    quint32 state() const { return m_lcg.state(); }

    // Whole part of (m * draw), computed in double precision.
    int whole(double m) { return m_lcg.whole(m); }

    // The generator itself, for the rules' shuffle.
    rules::Lcg24 &generator() { return m_lcg; }

private:
    rules::Lcg24 m_lcg;
};

} // namespace qz
