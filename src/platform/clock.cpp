/*
 * Real time for Clock: wall time from the system, monotonic time from a timer started when the
 * clock is made.
 */
#include "platform/clock.h"

namespace qz {

int Clock::seconds_since_midnight() const
{
    return int(QTime::currentTime().msecsSinceStartOfDay() / 1000);
}

qint64 Clock::elapsed_ms() const
{
    return m_elapsed.elapsed();
}

QDateTime Clock::now() const
{
    return QDateTime::currentDateTime();
}

} // namespace qz
