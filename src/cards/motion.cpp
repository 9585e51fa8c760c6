/*
 * Glides card images in small fixed steps and waits by sleeping, never by handling events. Times
 * are measured from an elapsed timer started when the Motion is built.
 */
#include "cards/motion.h"
#include "cards/table_model.h"
#include <QElapsedTimer>

#include <QThread>
#include <cmath>

namespace qz {

void Motion::set_speed(int n)
{
    if (n >= 1 && n <= 6)
        m_speed = n;
}

qint64 Motion::now_ms() const
{
    return m_since.elapsed();
}

void Motion::wait_until(qint64 deadline_ms)
{
    // Sleep, never process events: nothing else may run during a glide.
    while (now_ms() < deadline_ms) {
        const qint64 left = deadline_ms - now_ms();
        // Sleeps 5 ms slices when far off and 1 ms when 2..5 ms remain. Within a millisecond it
        // polls every 200 µs, so the deadline is overshot by little.
        if (left > 1)
            QThread::msleep(left > 5 ? 5 : 1);
        else
            QThread::usleep(200);
    }
}

void Motion::move_card(int index, int x1, int y1)
{
    CardImage *c = m_table.card(index);
    if (!c)
        return;
    const float x0 = float(c->left);
    const float y0 = float(c->top);
    const float d = std::sqrt((float(y1) - y0) * (float(y1) - y0) + (float(x1) - x0) * (float(x1) - x0));
    if (d == 0.0f)
        return;
    const int steps = glide_steps();
    // At speed 6 glide_steps is 16 and f = 2, so no step runs and the card jumps straight to the
    // target. Otherwise the card advances `steps` px per stop: speed 2 moves 4 px, so 300 px takes
    // 75 stops.
    const float f = steps == 16 ? 2.0f : float(steps) / d;
    qint64 deadline = now_ms();
    double carry = 0.0;
    for (int k = 1;; ++k) {
        const float t = float(k) * f;
        if (t > 1.0f)
            break;
        m_table.move_to(index, int(std::lround(x0 + (float(x1) - x0) * t)),
                        int(std::lround(y0 + (float(y1) - y0) * t)));
        if (on_stop)
            on_stop(QPoint(m_table.card(index)->left, m_table.card(index)->top));
        // Fractional step times accumulate, and the deadline moves on only by whole milliseconds.
        // At 10/3 ms a step, the 75 stops total 250 ms.
        carry += step_ms;
        if (carry >= 1.0) {
            deadline += qint64(carry);
            carry -= double(qint64(carry));
            wait_until(deadline);
        }
    }
    // Looked up again after the loop. The target is then set exactly, since rounding and the t ≤ 1
    // cut-off can stop short of it.
    c = m_table.card(index);
    if (!c)
        return;
    c->left = x1;
    c->top = y1;
    m_table.changed();
}

void Motion::pause_for(double seconds)
{
    const qint64 ms = qint64(seconds * 1000.0 * pause_scale);
    if (ms <= 0)
        return;
    wait_until(now_ms() + ms);
}

} // namespace qz
