/*
 * Gives each held index a single-shot QTimer and a rising start order, so every index expires
 * after the timeout and new starts evict the oldest once cap are held. start evicts through
 * expire_now, which runs the expire callback and then stop; stop cancels and forgets an entry, and
 * forget_if drops the entries a predicate names.
 */
#include "net/member_bound.h"

#include <QTimer>

namespace qz {

MemberBound::MemberBound(int timeout_ms, int cap, std::function<void(int)> expire)
    : m_timeout_ms(timeout_ms), m_cap(cap), m_expire(std::move(expire))
{
}

MemberBound::~MemberBound() = default;

void MemberBound::start(int index)
{
    // Restarting first drops the old entry, so it neither counts against the cap nor keeps its old
    // order.
    stop(index);
    while (int(m_held.size()) >= m_cap && !m_held.empty()) {
        auto oldest = m_held.begin();
        for (auto it = m_held.begin(); it != m_held.end(); ++it)
            if (it->second.order < oldest->second.order)
                oldest = it;
        expire_now(oldest->first);
    }
    Held &h = m_held[index];
    h.order = m_next_order++;
    h.timer = std::make_unique<QTimer>();
    h.timer->setSingleShot(true);
    const quint64 order = h.order;
    // The captured order makes a timeout act only while its own entry is still the one held for
    // that index.
    connect(h.timer.get(), &QTimer::timeout, this, [this, index, order] {
        auto it = m_held.find(index);
        if (it != m_held.end() && it->second.order == order)
            expire_now(index);
    });
    h.timer->start(m_timeout_ms);
}

void MemberBound::stop(int index)
{
    auto it = m_held.find(index);
    if (it == m_held.end())
        return;
    if (it->second.timer) {
        it->second.timer->stop();
        // It may be the timer whose timeout is running now.
        it->second.timer.release()->deleteLater();
    }
    m_held.erase(it);
}

void MemberBound::forget_if(const std::function<bool(int)> &gone)
{
    std::vector<int> leaving;
    for (const auto &[index, held] : m_held)
        if (gone(index))
            leaving.push_back(index);
    for (int index : leaving)
        stop(index);
}

void MemberBound::expire_now(int index)
{
    if (m_expire)
        m_expire(index);
    stop(index);
}

} // namespace qz
