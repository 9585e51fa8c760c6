#include "platform/seeded_random.h"

namespace qz {

float SeededRandom::draw(double arg)
{
    if (arg < 0) {
        m_state = kResetState;
        return float(double(m_state) / double(kModulus));
    }
    m_state = quint32((quint64(m_state) * 1140671485ull + 12820163ull) % kModulus);
    return float(double(m_state) / double(kModulus));
}

void SeededRandom::seed(qint64 n)
{
    m_state = quint32(quint64(n) & (kModulus - 1));
}

} // namespace qz
