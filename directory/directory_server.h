#pragma once
#include "directory_config.h"
#include "directory_service.h"
#include "player_store.h"
#include "rating_storage.h"
#include "relay_server.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace qz::directory {

// Accepts directory requests: one line per connection, one reply, then close.
// The sockets are plain non-blocking descriptors behind one epoll set that
// the Qt event loop watches, so the path from accept to close is a handful of
// system calls and no per-connection objects beyond a small record.
class DirectoryServer : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;             // milliseconds, never going back
    using LogSink = std::function<void(const QString &)>;

    // A null store means an in-memory one; an empty clock means a monotonic one.
    explicit DirectoryServer(DirectoryConfig config, std::unique_ptr<PlayerStore> store = nullptr,
                             Clock clock = {}, QObject *parent = nullptr);
    ~DirectoryServer() override;

    // Listens on the configured address and port (port 0: one the system
    // picks). Fails when the descriptor limit cannot hold max_connections and
    // cannot be raised to.
    bool listen(QString *error = nullptr);
    QHostAddress address() const { return bound_address_; }
    quint16 port() const { return bound_port_; }

    // Takes a new configuration without dropping the players. The listening
    // address stays until a restart. False (and the old configuration kept)
    // when the limits do not fit; `why` says why.
    bool reload(DirectoryConfig config, QString *why = nullptr);
    const DirectoryConfig &config() const { return config_; }

    PlayerStore &store() { return *store_; }
    // Ratings kept from now on in `storage`, after loading what it holds.
    bool attach_ratings(std::unique_ptr<RatingStorage> storage, QString *error = nullptr);
    RatingStorage *rating_storage() { return ratings_.get(); }
    // Reports paired and ratings kept in `shared` (with other servers)
    // instead; this server's book becomes its copy.
    void share_ratings(std::unique_ptr<SharedRatings> shared);
    // Connections whose reply waits for the shared store.
    int answering() const { return int(answering_.size()); }
    DirectoryService &service() { return service_; }
    int open_connections() const { return open_; }
    bool accepting() const { return listen_fd_ >= 0 && !paused_; }

    // The relay running beside this server, shown in its health check,
    // summary and metrics.
    void attach_relay(const RelayServer *relay);
    // Prometheus text for "GET /metrics".
    QByteArray metrics_text() const;

    // Where log lines go (standard error by default).
    void set_log_sink(LogSink sink) { log_ = std::move(sink); }
    // A line of the operator's in the server's log, with its time stamp.
    void log(const QString &text)
    {
        log_line(text);
        flush_log();
    }

private:
    struct Conn;
    struct Check;
    struct ConnList {
        Conn *head = nullptr;
        Conn *tail = nullptr;
        void push_back(Conn *c);
        void unlink(Conn *c);
    };
    struct Bucket {
        double tokens = 0;
        qint64 at = 0;
    };
    struct Counts {
        quint64 requests = 0, errors = 0, refused = 0, idle_dropped = 0, timed_out = 0;
    };

    qint64 now() const;
    qint64 mono() const { return elapsed_.elapsed(); }
    bool fit_descriptors(int max_connections, QString *why);
    void on_events();
    void accept_ready();
    void pause_accepting(int error);
    void resume_accepting();
    bool admit(bool exempt, const QString &source);
    void read_ready(Conn *c);
    bool headers_complete(Conn *c);
    bool close_if_too_long(Conn *c, const char *why);
    void handle_line(Conn *c, const QByteArray &line);
    void start_reply(Conn *c, const Outcome &out);
    void write_ready(Conn *c);
    void watch(Conn *c, quint32 events);
    void close_conn(Conn *c);
    void tick();
    void arm_tick();
    void summary();
    QString relay_summary(); // the summary's relay part, since the last one
    bool take_token(const QString &source, qint64 now);
    void prune_buckets(qint64 now);
    // Reachability checks: connect back to the requester, never blocking.
    void start_check(Conn *c, const Request &request);
    bool take_check_slot(const QString &source, qint64 now);
    Conn *open_probe(Check *k, const QHostAddress &to, quint16 port, int role);
    void probe_ready(Conn *p, quint32 events);
    void finish_probe(Conn *p, bool reached);
    void answer_check(Check *k);
    void drop_check(Check *k);
    void log_line(const QString &text);
    void flush_log();
    QString shown_address(const QString &address) const;
    QString shown_serial(const QString &serial) const;
    // A request's log line: what, who, from where, and the outcome.
    QString request_text(const Request &request, const QString &source, const QString &note) const;

    DirectoryConfig config_;
    std::unique_ptr<PlayerStore> store_;
    DirectoryService service_;
    std::unique_ptr<RatingStorage> ratings_;
    std::unique_ptr<SharedRatings> shared_ratings_;  // goes before the service and the store
    Clock clock_;
    QElapsedTimer elapsed_;
    LogSink log_;
    QByteArray pending_log_;
    qint64 stamp_second_ = -1;
    QString stamp_;

    int listen_fd_ = -1;
    int epoll_fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    QHostAddress bound_address_;
    quint16 bound_port_ = 0;
    bool paused_ = false;
    bool out_of_descriptors_ = false;  // logged once per spell
    int failed_accepts_ = 0;
    int backoff_ms_ = 0;
    QTimer resume_timer_;

    QTimer sweeper_;   // players' expiry and the rate buckets
    QTimer ticker_;    // connection time limits, while any connection is open
    QTimer summary_timer_;
    int open_ = 0;
    ConnList waiting_;  // no complete line yet, oldest first
    ConnList writing_;  // reply under way, oldest first
    std::vector<Conn *> closed_;  // freed after the current batch of events
    QHash<QString, int> open_per_source_;
    QHash<QString, Bucket> buckets_;
    std::vector<Check *> checks_;
    QHash<quint64, Conn *> answering_;  // by connection number
    quint64 next_conn_id_ = 0;
    QHash<QString, QList<qint64>> check_times_; // per address, within the last minute
    Counts counts_;    // since the last summary
    Counts earlier_;   // before it: with counts_, the totals since start
    const RelayServer *relay_ = nullptr;
    RelayServer::Totals relay_seen_; // at the last summary
};

} // namespace qz::directory
