#pragma once
// Shared by the fuzz targets: one application per process, event pumping
// without the fixed sleeps of QTest::qWaitFor, and a check that stops the
// run with a message libFuzzer keeps next to the input.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QThread>

#include <linux/sockios.h>
#include <sys/ioctl.h>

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

// One round of events; true when it found work (a posted event that posted
// more, a ready socket, a timer), so a false round means all is still.
inline bool pump_once()
{
    bool worked = false;
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        worked = dispatcher->processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return worked;
}

// Runs events until `done` holds after `quiet` rounds in a row that found
// nothing to do (none: checked after every round), or `ms` pass; true when
// it held. Loopback bytes are there as soon as they are written, so it
// spins a while before it sleeps: on a busy machine every sleep costs a
// scheduler round.
inline bool pump_until_still(const std::function<bool()> &done, int quiet, int ms)
{
    QDeadlineTimer deadline(ms);
    for (int round = 0, still = 0;; ++round) {
        still = pump_once() ? 0 : still + 1;
        if (still >= quiet && done())
            return true;
        if (deadline.hasExpired()) {
            if (qEnvironmentVariableIsSet("QZ_FUZZ_DEBUG"))
                std::fprintf(stderr, "pump: %d ms passed\n", ms);
            return false;
        }
        if (round >= 200)
            QThread::usleep(50);
    }
}

inline bool pump_until(const std::function<bool()> &done, int ms)
{
    return pump_until_still(done, 0, ms);
}

// Bytes our own socket has not put on the wire yet (kernel included).
inline int unsent_bytes(const QTcpSocket &socket)
{
    int unsent = 0;
    if (socket.socketDescriptor() < 0 || ::ioctl(int(socket.socketDescriptor()), SIOCOUTQNSD, &unsent) != 0)
        return 0;
    return int(socket.bytesToWrite()) + unsent;
}

// The fuzzing side's sockets send every piece at once: with Nagle's rule a
// piece could wait for the program's delayed acknowledgement and land in a
// later step of the input than the one that wrote it.
inline void send_at_once(QTcpSocket &socket, const QByteArray &bytes)
{
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket.write(bytes);
    socket.flush();
    if (unsent_bytes(socket) != 0)
        pump_until([&] { return unsent_bytes(socket) == 0; }, 1000);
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
