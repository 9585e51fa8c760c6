#pragma once
#include "platform/socket_array.h"

#include <QObject>
#include <QTimer>

namespace qz {

class Program;

// `stilltimer`, the keep-alive through the `still` carrier and its replies.
class Presence : public QObject {
    Q_OBJECT
public:
    explicit Presence(Program &program);
    ~Presence() override;

    void start_timer();
    void stop_timer();
    bool timer_active() const { return m_stilltimer.isActive(); }

    // One minute of `stilltimer`: counts, asks after three hours, and sends
    // a keep-alive every five minutes.
    void tick();

    // The `still` carrier: loading it connects and sends one keep-alive,
    // unloading drops whatever connection it still has.
    void load_still();
    void unload_still();
    bool still_loaded() const { return m_still.exists(0); }

private:
    void on_connected(int index);
    void on_data(int index, qint64 bytes);

    Program &m_program;
    QTimer m_stilltimer;
    SocketArray m_still{QStringLiteral("still")};
    bool m_stopped_by_server = false; // a "1" reply: no keep-alive for the rest of the run
};

} // namespace qz
