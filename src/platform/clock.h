#pragma once
#include <QDateTime>
#include <QElapsedTimer>

namespace qz {

// Wall and monotonic time; tests replace it to move time by hand.
class Clock {
public:
    virtual ~Clock() = default;
    virtual int seconds_since_midnight() const;
    virtual qint64 elapsed_ms() const; // monotonic, keeps counting across midnight
    virtual QDateTime now() const;

private:
    QElapsedTimer m_elapsed = started();
    static QElapsedTimer started() { QElapsedTimer t; t.start(); return t; }
};

class ManualClock : public Clock {
public:
    int seconds_since_midnight() const override { return int(m_now.time().msecsSinceStartOfDay() / 1000); }
    qint64 elapsed_ms() const override { return m_elapsed; }
    QDateTime now() const override { return m_now; }
    void advance_ms(qint64 ms) { m_elapsed += ms; m_now = m_now.addMSecs(ms); }
    void set_now(const QDateTime &t) { m_now = t; }

private:
    QDateTime m_now = QDateTime(QDate(2026, 1, 1), QTime(12, 0));
    qint64 m_elapsed = 0;
};

} // namespace qz
