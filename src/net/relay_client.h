#pragma once
#include "net/reach_check.h"
#include "net/relay_wire.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <map>
#include <optional>

class QTcpSocket;

namespace qz {

class SocketArray;

// The player's side of the relay (net/relay_wire.h): one control connection
// that holds an allocation of a public address and two ports, and for each
// connection that arrives there a data connection of our own, handed to the
// peer or game link listener as if that had accepted the caller, with the
// caller's address from the PROXY header.
class RelayClient : public QObject {
    Q_OBJECT
public:
    struct Options {
        int keep_alive_ms = 60'000;      // "vivo" while nothing else is said
        int first_backoff_ms = 1'000;    // after a lost control connection, doubling
        int last_backoff_ms = 60'000;
        int answer_limit_ms = 10'000;    // for "assegnato", and for a data connection's header
        int max_data = 64;               // data connections being opened at once
    };
    struct Allocation {
        QString address;
        int ws_port = 0;
        int game_port = 0;
        bool operator==(const Allocation &) const = default;
    };

    // `serial`: the player's 10 digits, the relay's key with the secret.
    // `ticket`: the directory's, shown when asking for fresh ports.
    RelayClient(SocketArray &ws, SocketArray &game, const QString &serial, Options options, QObject *parent = nullptr);
    RelayClient(SocketArray &ws, SocketArray &game, const QString &serial, QObject *parent = nullptr)
        : RelayClient(ws, game, serial, Options{}, parent)
    {
    }
    ~RelayClient() override; // gives the ports back, without waiting

    // Connects to the relay's control port and keeps the connection,
    // reconnecting after a loss; the first allocation is announced by
    // `changed`.
    void start(const QString &host, int port, const QByteArray &ticket = {});
    // A fresh ticket from the directory, shown from the next "alloca" on
    // (after the relay found the last one too old).
    void set_ticket(const QByteArray &ticket);
    // Gives the ports back ("rilascia") and closes; nothing more is asked.
    void release();
    bool started() const { return !m_host.isEmpty(); }
    QString host() const { return m_host; }
    int port() const { return m_port; }

    // The allocation held, kept through a lost control connection (the
    // relay keeps it for a grace period) until the relay gives another.
    const std::optional<Allocation> &allocation() const { return m_allocation; }
    bool control_up() const { return m_state == State::Holding; }
    int data_pending() const { return int(m_data.size()); }
    int allocations() const { return m_allocations; } // "assegnato" lines taken
    int handed_over() const { return m_handed_over; }  // data connections given to a listener
    // The code of the relay's last refusal, 0 once ports came.
    int refusal() const { return m_refusal; }

    // Where log lines go (Italian, for the robot's log and tests); none: dropped.
    std::function<void(const QString &)> log;

signals:
    // The allocation came, went or changed its address or ports.
    void changed();
    // The relay lent no ports: relay_refusal_status(code) says why.
    void refused(int code);

private:
    enum class State { Idle, Connecting, Asking, Holding, Waiting };
    struct Data;

    void connect_control();
    void control_lost(const QString &why);
    void on_control_ready();
    void take_line(const RelayLine &line);
    void open_data(quint32 id, RelayPort kind, const QByteArray &token);
    void on_data_ready(QTcpSocket *s);
    void drop_data(QTcpSocket *s, const QString &why);
    void note(const QString &text) const;

    SocketArray &m_ws;
    SocketArray &m_game;
    QByteArray m_serial;
    Options m_options;
    QString m_host;
    int m_port = 0;
    State m_state = State::Idle;
    QPointer<QTcpSocket> m_control;
    RelayLineReader m_reader;
    QByteArray m_secret;
    QByteArray m_ticket;
    int m_refusal = 0;
    std::optional<Allocation> m_allocation;
    QTimer m_keep_alive;
    QTimer m_answer_limit;
    QTimer m_retry;
    int m_backoff_ms = 0;
    int m_allocations = 0;
    int m_handed_over = 0;
    std::map<QTcpSocket *, std::unique_ptr<Data>> m_data;
};

// Where the relay is: the setting when it names one ("host:port"), else the
// directory is asked ("inoltro", taking a ticket; asked again without when
// the directory does not know that); `found` follows, always, with no port
// when there is none to use.
class RelayFinder : public QObject {
    Q_OBJECT
public:
    explicit RelayFinder(QObject *parent = nullptr);
    // `setting`: the player's own choice, may be empty; `line`: the
    // directory request line for the question.
    void find(const QString &setting, const QString &directory_host, int directory_port,
              DirectoryQuestion::LineMaker line);
    bool running() const { return m_question.running(); }
    // The directory's ticket that came with the last offer; may be empty.
    const QByteArray &ticket() const { return m_offer.ticket; }

signals:
    void found(const QString &host, int port);

private:
    void ask(bool ticket);

    DirectoryQuestion m_question;
    RelayOffer m_offer;
    QString m_host;
    int m_port = 0;
    DirectoryQuestion::LineMaker m_line;
    bool m_asked_ticket = false;
    bool m_answered = false;
};

// "host:port" with a port 1..65535 (an IPv6 host in brackets).
bool parse_relay_setting(const QString &text, QString &host, int &port);

} // namespace qz
