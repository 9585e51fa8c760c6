#pragma once
#include <QObject>
#include <functional>
#include <map>
#include <memory>

class QTimer;

namespace qz {

// Socket members that outsiders can make: each gets a time limit, and no
// more than `cap` are held at once; when one more comes, the oldest goes
// first. Going (by time or by the cap) is `expire(index)`, which is expected
// to end the member; the bound then forgets it in any case.
class MemberBound : public QObject {
    Q_OBJECT
public:
    MemberBound(int timeout_ms, int cap, std::function<void(int index)> expire);
    ~MemberBound() override;

    void set_timeout_ms(int ms) { m_timeout_ms = ms; }
    int timeout_ms() const { return m_timeout_ms; }
    int cap() const { return m_cap; }

    // Starts (or restarts) the clock of `index`.
    void start(int index);
    void stop(int index);
    bool holds(int index) const { return m_held.count(index) != 0; }
    int size() const { return int(m_held.size()); }
    // Forgets the members for which `gone` holds (ended by others meanwhile).
    void forget_if(const std::function<bool(int index)> &gone);

private:
    struct Held {
        quint64 order = 0;
        std::unique_ptr<QTimer> timer;
    };
    void expire_now(int index);

    int m_timeout_ms;
    int m_cap;
    std::function<void(int)> m_expire;
    std::map<int, Held> m_held;
    quint64 m_next_order = 0;
};

} // namespace qz
