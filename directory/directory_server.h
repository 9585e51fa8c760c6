#pragma once
#include "directory_config.h"
#include "directory_service.h"
#include "player_store.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <functional>
#include <memory>

class QTcpSocket;

namespace qz::directory {

class Connection;

// Accepts directory requests: one line per connection, one reply, then close.
class DirectoryServer : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;             // milliseconds, never going back
    using LogSink = std::function<void(const QString &)>;

    // A null store means an in-memory one; an empty clock means a monotonic one.
    explicit DirectoryServer(DirectoryConfig config, std::unique_ptr<PlayerStore> store = nullptr,
                             Clock clock = {}, QObject *parent = nullptr);
    ~DirectoryServer() override;

    // Listens on the configured address and port (port 0: one the system picks).
    bool listen(QString *error = nullptr);
    QHostAddress address() const { return server_.serverAddress(); }
    quint16 port() const { return server_.serverPort(); }

    PlayerStore &store() { return *store_; }
    DirectoryService &service() { return service_; }
    int open_connections() const { return open_; }

    // Where log lines go (standard error by default).
    void set_log_sink(LogSink sink) { log_ = std::move(sink); }
    // One line with the time in front; also for the store's own news.
    void log_line(const QString &text);

private:
    friend class Connection;
    struct Bucket {
        double tokens = 0;
        qint64 at = 0;
    };

    qint64 now() const;
    void accept_pending();
    bool take_token(const QString &source, qint64 now);
    void prune_buckets(qint64 now);
    void sweep();
    void refuse(QTcpSocket *socket);
    void handle_line(Connection *c, const QByteArray &line);
    void write_more(Connection *c);
    void finished(Connection *c);
    QString shown_address(const QString &address) const;
    QString shown_serial(const QString &serial) const;

    const DirectoryConfig config_;
    std::unique_ptr<PlayerStore> store_;
    DirectoryService service_;
    Clock clock_;
    QElapsedTimer elapsed_;
    LogSink log_;
    QTcpServer server_;
    QTimer sweeper_;
    int open_ = 0;
    QHash<QString, int> open_per_source_;
    QHash<QString, Bucket> buckets_;
    int refused_ = 0;
};

} // namespace qz::directory
