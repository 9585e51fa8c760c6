/*
 * Draws the next shared value, or resets on a negative argument.
 */
#include "platform/seeded_random.h"

namespace qz {

float SeededRandom::draw(double arg)
{
    if (arg < 0) {
        m_lcg.reset();
        return m_lcg.current();
    }
    return m_lcg.next();
}

} // namespace qz
