#pragma once
#include "platform/socket_array.h"

#include <QObject>
#include <QTimer>

namespace qz {

class Dialogs;
class SelfAddress;
struct PlayerIdentity;

// `stilltimer`, the keep-alive through the `still` carrier and its replies.
class Presence : public QObject {
    Q_OBJECT
public:
    // Counts in `me.presence_minutes`; the keep-alive names where others
    // reach us, `self`; the question goes through `dialogs`.
    Presence(PlayerIdentity &me, const SelfAddress &self, Dialogs &dialogs);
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

signals:
    // The player did not say they are still playing: the program ends.
    void still_playing_denied();
    // The server's "0": the program ends at once, no departure sent.
    void server_sent_away();
    // The server's "2": the table is reset.
    void server_reset_table();

private:
    void on_connected(int index);
    void on_data(int index, qint64 bytes);

    PlayerIdentity &m_me;
    const SelfAddress &m_self;
    Dialogs &m_dialogs;
    QTimer m_stilltimer;
    SocketArray m_still{QStringLiteral("still")};
    bool m_stopped_by_server = false; // a "1" reply: no keep-alive for the rest of the run
};

} // namespace qz
