#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <functional>

namespace qz::bench {

// Runs the event loop until `done`, without sleeping between rounds (unlike
// QTest::qWaitFor): a bench's figures would include the naps. False after `ms`.
inline bool wait_until(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace qz::bench
