#pragma once
#include "platform/port_mapper.h"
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

    // A list fetch registered us as `at` announced. When where others reach
    // us changes after that (the router's mapping came late, or went), one
    // fresh "connect" line tells the directory at once, and the list it
    // sends back is dropped; nothing goes out while it stays as listed.
    void note_listed(const Announced &at);
    // Nothing more is announced: the program leaves.
    void stop_announcing();
    int reannounced() const { return m_reannounced; } // lines sent so far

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
    void self_changed();
    void drop_announce();
    int relay_allocations() const;

    PlayerIdentity &m_me;
    const SelfAddress &m_self;
    Dialogs &m_dialogs;
    QTimer m_stilltimer;
    SocketArray m_still{QStringLiteral("still")};
    bool m_stopped_by_server = false; // a "1" reply: no keep-alive for the rest of the run

    SocketArray m_announce{QStringLiteral("annuncio")};
    QTimer m_announce_limit;
    Announced m_listed;
    int m_listed_allocations = 0; // the relay's allocations when listed
    bool m_has_listed = false;
    bool m_announcing = true;
    int m_reannounced = 0;
};

} // namespace qz
