#pragma once
#include <QObject>
#include <initializer_list>

class QSocketNotifier;

namespace qz::directory {

// Turns process signals into a Qt signal through a signalfd: no handler, no
// global flag. block() must run before any thread starts, so that no thread
// takes the signals the ordinary way.
class SignalWatch : public QObject {
    Q_OBJECT
public:
    static bool block(std::initializer_list<int> signal_numbers);

    explicit SignalWatch(std::initializer_list<int> signal_numbers, QObject *parent = nullptr);
    ~SignalWatch() override;
    bool ok() const { return fd_ >= 0; }

signals:
    void received(int signal_number);

private:
    void drain();

    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
};

} // namespace qz::directory
