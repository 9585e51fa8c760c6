#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace qz {

// A growable array of TCP sockets addressed by index, each with a tag.
// Member 0 may listen; further members are made one per connection.
// Events are signals carrying the member's index. Events of a destroyed
// member never fire. Text travels one byte per character (Windows-1252).
class SocketArray : public QObject {
    Q_OBJECT
public:
    // Winsock-style error numbers the program relies on.
    static constexpr int kConnectionRefused = 10061;
    static constexpr int kTimedOut = 10060;
    static constexpr int kHostUnreachable = 10065;
    static constexpr int kHostNotFound = 11001;
    static constexpr int kOtherError = 10053;

    // Bounds of every connection: a connect that has not succeeded by then
    // fails with kTimedOut; a released socket whose unsent bytes the peer
    // does not take is cut off after its linger time.
    static constexpr int kConnectTimeoutMs = 8000;
    static constexpr int kLingerMs = 10000;

    explicit SocketArray(const QString &name, QObject *parent = nullptr);
    ~SocketArray() override;

    // The address reported by LocalIP of a member that has no connection of
    // its own (the listener): supplied by the program.
    void set_machine_ip_provider(std::function<QString()> provider) { m_machine_ip = std::move(provider); }

    void set_connect_timeout_ms(int ms) { m_connect_timeout_ms = ms; }
    int connect_timeout_ms() const { return m_connect_timeout_ms; }
    void set_linger_ms(int ms) { m_linger_ms = ms; }

    // TCP keep-alive: after `idle_s` seconds without traffic the system
    // probes every `interval_s` seconds, and after `count` unanswered probes
    // the connection fails with an error. Routers then keep an idle
    // connection in their tables, and a peer that vanished is noticed.
    struct KeepAlive {
        int idle_s = 0;
        int interval_s = 0;
        int count = 0;
        friend bool operator==(const KeepAlive &, const KeepAlive &) = default;
    };
    // For a game, where a player may think for minutes: home and carrier
    // routers forget idle connections after a few minutes at the earliest,
    // so a probe every 45 s keeps the link, and a peer that is gone shows
    // after about 2 minutes.
    static constexpr KeepAlive kGameKeepAlive{45, 15, 4};
    // For connections made or accepted from now on.
    void set_keep_alive(KeepAlive keep_alive) { m_keep_alive = keep_alive; }
    // What the system applies to a member's connection, read back from it;
    // nothing without a connection or with keep-alive off.
    std::optional<KeepAlive> keep_alive(int index) const;
    // Released sockets still handing their last bytes over.
    int lingering() const { return m_lingering; }

    int highest() const; // -1 when empty
    bool exists(int index) const;
    int add_member(); // index = highest in use + 1
    void destroy(int index);
    void destroy_all_but_zero();
    std::vector<int> indices() const;

    QString tag(int index) const;
    void set_tag(int index, const QString &tag);

    bool listen(int index);
    // False when the connection cannot even be started.
    bool connect_to(int index, const QString &host, int port);
    bool accept(int index, int request_id);
    // Takes `socket`, already connected, as if the listener of member `index`
    // had just accepted it: connection_request follows at once, and the
    // member that accepts it reports `peer_ip` as its remote address (the
    // caller's own, where a relay carried the connection). Bytes already
    // waiting in the socket are delivered after the accept. Not accepted,
    // or no listener there: the socket is closed.
    void adopt(int index, QTcpSocket *socket, const QString &peer_ip);
    bool send_data(int index, const QString &text);
    QString get_data(int index);
    qint64 bytes_waiting(int index) const;
    void close(int index);

    QString local_ip(int index) const;
    int local_port(int index) const;
    // The peer's address, as taken when the connection was made: it stays
    // readable after the peer has closed.
    QString remote_ip(int index) const;
    bool is_connected(int index) const;

signals:
    void connected(int index);
    void connection_request(int index, int request_id);
    void data_arrival(int index, qint64 bytes);
    void send_complete(int index);
    void closed(int index);
    void error(int index, int number);

private:
    struct Member;
    Member *member(int index) const;
    void wire_socket(int index, QTcpSocket *socket);
    void on_connection_up(QTcpSocket *socket);
    void on_ready_read(int index);
    void on_new_connection(int index);
    // Offers `socket` as request; false when member `index` went meanwhile.
    bool offer(int index, QTcpSocket *socket, const QString &peer_ip);
    void release_socket(QTcpSocket *socket);
    void connect_timed_out(int index, QTcpSocket *socket);

    QString m_name;
    std::map<int, std::unique_ptr<Member>> m_members;
    struct Pending {
        QPointer<QTcpSocket> socket;
        QString peer_ip; // empty: the socket's own peer
    };
    std::map<int, Pending> m_pending;
    int m_next_request = 1;
    std::function<QString()> m_machine_ip;
    int m_connect_timeout_ms = kConnectTimeoutMs;
    int m_linger_ms = kLingerMs;
    int m_lingering = 0;
    std::optional<KeepAlive> m_keep_alive;
};

} // namespace qz
