/*
 * Turns signals that block() has kept from their usual delivery into received() signals: a
 * non-blocking signalfd is watched by a notifier, and drain() reads it empty on each activation.
 */
#include "signal_watch.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace qz::directory {

namespace {

sigset_t set_of(std::initializer_list<int> signal_numbers)
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : signal_numbers)
        sigaddset(&set, s);
    return set;
}

} // namespace

bool SignalWatch::block(std::initializer_list<int> signal_numbers)
{
    const sigset_t set = set_of(signal_numbers);
    // Changes the calling thread's mask only; threads started afterwards inherit it.
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

SignalWatch::SignalWatch(std::initializer_list<int> signal_numbers, QObject *parent) : QObject(parent)
{
    const sigset_t set = set_of(signal_numbers);
    fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    // On failure fd_ stays negative, ok() reports false and no notifier exists, so nothing is ever
    // emitted.
    if (fd_ < 0)
        return;
    notifier_ = new QSocketNotifier(qintptr(fd_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalWatch::drain);
}

SignalWatch::~SignalWatch()
{
    // The notifier goes before the descriptor it watches is closed.
    delete notifier_;
    if (fd_ >= 0)
        ::close(fd_);
}

void SignalWatch::drain()
{
    signalfd_siginfo info;
    // Several signals may be pending at one activation; each whole record emits once, and the
    // non-blocking read ends the loop when none is left.
    while (::read(fd_, &info, sizeof info) == ssize_t(sizeof info))
        emit received(int(info.ssi_signo));
}

} // namespace qz::directory
