#pragma once
#include <QtGlobal>

namespace qz {

// The shared 24-bit linear congruential generator: both players must draw
// identical values on every machine, so nothing here may depend on the
// platform's own generator.
class SeededRandom {
public:
    static constexpr quint32 kModulus = 1u << 24;
    static constexpr quint32 kResetState = 327680;

    // A negative argument resets the state; any other draws the next value.
    float draw(double arg = 1.0);
    void seed(qint64 n);
    quint32 state() const { return m_state; }

    // Whole part of (m * draw), computed in double precision.
    int whole(double m) { return int(m * double(draw())); }

private:
    quint32 m_state = kResetState;
};

} // namespace qz
