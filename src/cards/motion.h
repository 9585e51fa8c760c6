#pragma once
#include <QElapsedTimer>
#include <QPoint>
#include <functional>

namespace qz {

class TableModel;

// Card glides, the fixed pause after a trick, and the speed menu's value.
class Motion {
public:
    explicit Motion(TableModel &table) : m_table(table) {}

    int speed_index() const { return m_speed; }
    int glide_steps() const { return 3 * m_speed - 2; }
    // Speed entry n of the menu; out-of-range values are ignored.
    void set_speed(int n);

    // Glides image `index` to (x1, y1) in a straight line.
    void move_card(int index, int x1, int y1);
    // Waits without handling any event.
    void pause_for(double seconds);

    // A fixed time per glide step, so that the glide is visible on fast
    // machines: about a quarter second for 300 px at the default speed.
    double step_ms = 10.0 / 3.0;
    // Benchmarks and tests shorten pauses with this factor.
    double pause_scale = 1.0;
    // Called at every intermediate stop (tests count them).
    std::function<void(QPoint)> on_stop;

private:
    void wait_until(qint64 deadline_ms);
    qint64 now_ms() const;

    TableModel &m_table;
    QElapsedTimer m_since = started();
    static QElapsedTimer started() { QElapsedTimer t; t.start(); return t; }
    int m_speed = 2;
};

} // namespace qz
