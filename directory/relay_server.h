#pragma once
#include "directory_config.h"
#include "relay_book.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <array>
#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;
struct sockaddr_storage;

namespace qz::directory {

// The relay's sockets around its book. Players keep a control connection on
// the control port and open data connections there too; every connection
// that arrives on a player's public port is held until the player's data
// connection names it, then the two are joined. The relay never connects
// anywhere itself.
//
// Joined connections, and those waiting for their data connection, are bare
// non-blocking descriptors behind one epoll set that the event loop watches:
// an idle one costs a small record, and bytes are held only while the
// receiving side is behind.
class RelayServer : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>; // milliseconds, never going back
    using LogSink = std::function<void(const QString &)>;
    // Whether the directory lists `serial` as registered from `from`.
    using Listed = std::function<bool(const QString &serial, const QHostAddress &from)>;

    // Since start: what the operator's pages show.
    struct Totals {
        quint64 allocations = 0;
        quint64 joined = 0;        // connections joined to a player's
        quint64 bytes = 0;         // both ways
        quint64 refused = 0;       // allocations, inbound connections and data lines turned away
        quint64 expired = 0;       // connections closed by a time limit
        // Of the refused, by reason:
        quint64 unproven = 0;      // not a player of the list, or a bad or old ticket
        quint64 over_address = 0;  // an address past its cap on ports or connections
        quint64 too_fast = 0;      // an address asking too often
        quint64 serial_busy = 0;   // a serial held through another connection
    };

    // An empty clock means a monotonic one.
    explicit RelayServer(RelayConfig config, Clock clock = {}, QObject *parent = nullptr);
    ~RelayServer() override;

    bool listen(QString *error = nullptr);
    quint16 control_port() const;
    // Where players reach the relay, as the directory tells them.
    const QHostAddress &public_address() const { return config_.public_address; }

    int players() const { return book_.players(); }
    int joined() const { return int(pairs_.size()); }
    int waiting() const { return int(waiting_.size()); }
    int control_connections() const { return int(controls_.size()); }
    int free_ports() const { return book_.free_ports(); }
    const Totals &totals() const { return totals_; }

    void set_log_sink(LogSink sink) { log_ = std::move(sink); }
    // The list that proves a player; none: only tickets do.
    void set_listed(Listed listed) { listed_ = std::move(listed); }
    // A ticket for `serial` asking from `address`, good for the configured
    // time under this relay's key, for the directory's answer to "inoltro".
    QByteArray ticket_for(const QString &serial, const QHostAddress &address) const;
    int players_from(const QHostAddress &address) const;

private:
    struct Control;
    struct End;
    struct Waiting;
    struct Pair;
    struct Listening;

    qint64 now() const;
    void log(const QString &text) const;
    void accept_control();
    void control_ready(QTcpSocket *s);
    void handle_control_line(QTcpSocket *s, Control &c, const PlayerLine &line);
    void allocate(QTcpSocket *s, Control &c, const PlayerLine &line);
    RelayBook::Claim claim(const Control &c, const PlayerLine &line) const;
    // Counts a refusal from `address`; one log line per address and minute.
    void refused(const QString &address, RelayRefusal why);
    std::map<QTcpSocket *, Control>::iterator forget_control(std::map<QTcpSocket *, Control>::iterator it);
    void drop_displaced(quint32 player, const QList<quint32> &connections);
    bool open_listeners(const RelayBook::Allocation &a);
    void close_listeners(quint32 player);
    void release_player(quint32 player);
    void accept_ready(quint16 port);
    void accept_inbound(int fd, quint16 port, const sockaddr_storage &peer);
    void join(QTcpSocket *data, quint32 id);
    void on_events();
    void waiting_event(quint32 id, quint32 events);
    // Moves what it can both ways, reading only the ends said to be ready.
    void pump(quint32 id, bool outside_ready = true, bool data_ready = true);
    void flow(quint32 id, End &from, End &to, QByteArray &pending, bool from_outside, bool readable, bool &starved);
    void watch(int fd, quint64 tag, quint32 &watched, quint32 events);
    void close_connection(quint32 id);
    void send(QTcpSocket *s, const RelayLine &line);
    void tick();

    const RelayConfig config_;
    Clock clock_;
    QElapsedTimer elapsed_;
    RelayBook book_;
    LogSink log_;
    Listed listed_;
    QByteArray ticket_key_;
    QTcpServer *control_server_ = nullptr;
    int epoll_fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    // Connections on the control port: a player's control connection, or a
    // fresh one whose first line is still to come.
    std::map<QTcpSocket *, Control> controls_;
    QHash<QString, int> controls_from_; // by peer address
    // Addresses refused lately: when the first refusal was logged, and
    // how many came after it.
    struct Refusals {
        qint64 since = 0;
        int more = 0;
    };
    std::map<QString, Refusals> refusals_;
    std::map<quint32, std::array<quint16, 2>> listeners_;     // by player: its public ports
    std::map<quint16, Listening> listening_;                  // by public port
    std::map<quint32, Waiting> waiting_;                      // by connection id
    std::map<quint32, Pair> pairs_;                           // by connection id
    QTimer ticker_;
    QTimer budget_timer_; // resumes connections that ran out of their player's budget
    Totals totals_;
    quint64 next_serial_ = 0;
    bool accept_failing_ = false; // logged once per spell
};

} // namespace qz::directory
