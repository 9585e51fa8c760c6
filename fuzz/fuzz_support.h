#pragma once
// Shared by the fuzz targets: one application per process, event pumping
// without the fixed sleeps of QTest::qWaitFor, and a check that stops the
// run with a message libFuzzer keeps next to the input.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace qz::fuzz {

[[noreturn]] inline void fail(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}

#define QZ_CHECK(cond)                                  \
    do {                                                \
        if (!(cond))                                    \
            ::qz::fuzz::fail(#cond, __FILE__, __LINE__); \
    } while (0)

// Runs events until `done` holds or `ms` pass; true when it held.
inline bool pump_until(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::usleep(20);
    }
}

// Keeps an application alive for the whole process; widgets need a
// QApplication, made by the caller's factory.
template <typename App>
App &application()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static App *app = new App(argc, argv); // lives until exit
    return *app;
}

} // namespace qz::fuzz
