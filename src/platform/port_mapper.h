#pragma once
#include <QObject>
#include <QString>
#include <QTimer>

class QThread;

namespace qz {

// What the router opened for us: the address and ports others reach us at.
struct PortMapping {
    QString external_ip;        // empty: nothing opened
    quint16 peer_port = 0;      // external port of the peer listener
    quint16 game_port = 0;      // external port of the game link listener
    QString method;             // "UPnP" or "NAT-PMP"
    int lease_s = 0;            // as granted; renewed at half of it
    bool holds() const { return !external_ip.isEmpty() && peer_port != 0 && game_port != 0; }
};

// True for IPv4 addresses behind which a mapping reaches nobody from the
// Internet: private, shared (100.64.0.0/10, a carrier's NAT), loopback,
// link-local, unspecified, or not an IPv4 address at all.
bool is_unroutable_ipv4(const QString &address);

// What to announce as "my address and ports": the mapping's when it holds,
// else the listeners' own.
struct Announced {
    QString ip;
    int peer_port = 0;
    int game_port = 0;
};
class PortMapper;
Announced announced(const PortMapper *mapper, const QString &local_ip, int peer_port, int game_port);

// Opens the two listening TCP ports on the home router, UPnP-IGD first and
// NAT-PMP second, and keeps them open: leases of `lease_s`, renewed at half
// time, removed when the mapper goes. The router is spoken to on a thread of
// the mapper's own; results come back as queued signals.
class PortMapper : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString description = QStringLiteral("Quarzetto"); // marks our mappings on the router
        int lease_s = 3600;
        int bound_ms = 3000; // the first answer, mapped or not, comes by then
    };
    enum class State { Idle, Working, Mapped, Unmapped };

    explicit PortMapper(Options options, QObject *parent = nullptr);
    ~PortMapper() override; // removes what is mapped, within a bound

    // Maps both listeners (internal ports). Once only.
    void start(quint16 peer_port, quint16 game_port);
    // Removes the mappings now and waits (bounded) until the router was told.
    void remove_now();

    State state() const { return m_state; }
    const PortMapping &mapping() const { return m_mapping; }
    // Elapsed from start() to the first settled answer, -1 until then.
    qint64 settle_ms() const { return m_settle_ms; }
    // The worker's account of what it did, for logs and tests.
    QString last_note() const { return m_note; }

signals:
    // The first answer (mapped or not) and every change after it.
    void changed();

private:
    void take(const qz::PortMapping &mapping, const QString &note);
    void settle_unmapped();

    Options m_options;
    QThread *m_thread = nullptr;
    QObject *m_worker = nullptr; // lives on m_thread
    State m_state = State::Idle;
    PortMapping m_mapping;
    QString m_note;
    QTimer m_bound;
    QTimer m_renew;
    qint64 m_started_at = 0;
    qint64 m_settle_ms = -1;
    bool m_removed = false;
};

} // namespace qz

Q_DECLARE_METATYPE(qz::PortMapping)
