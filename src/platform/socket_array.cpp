/*
 * Keeps a numbered set of TCP endpoints, each listening, connecting out or carrying one
 * connection, and turns Qt socket events into index-based signals. Incoming connections are
 * offered through connection_request and must be accepted onto an idle member during that signal,
 * or they are refused. Received bytes collect in a per-member buffer that get_data decodes with
 * from_wire; send_data encodes with to_wire. The closing flag makes closed fire once per
 * connection, and never for closes the array starts itself.
 */
#include "platform/socket_array.h"
#include "net/framing.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#if defined(Q_OS_UNIX) && defined(TCP_KEEPIDLE)
namespace {
// The system's names for KeepAlive's fields, in their order.
constexpr int kKeepAliveOptions[] = {TCP_KEEPIDLE, TCP_KEEPINTVL, TCP_KEEPCNT};
} // namespace
#endif

namespace qz {

namespace {

QString dotted(const QHostAddress &address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : address.toString();
}

} // namespace

// One slot of the array; at most one of server and socket is set, as listen, accept and connect_to
// each refuse a member that already has either.
struct SocketArray::Member {
    QString tag;
    QPointer<QTcpServer> server;
    QPointer<QTcpSocket> socket;
    QString peer_ip;         // taken when connected: the socket forgets it on close
    QByteArray buffer;       // received, not yet taken by get_data
    bool in_arrival = false; // guards the re-emission loop
    bool closing = false;    // closed by us: no Close event
};

SocketArray::SocketArray(const QString &name, QObject *parent)
    : QObject(parent), m_name(name)
{
}

// Signals are cut before aborting, so no closed or error reaches a half-destroyed array; sockets
// still awaiting an answer are aborted too.
SocketArray::~SocketArray()
{
    for (auto &[index, m] : m_members) {
        if (m->socket) {
            m->socket->disconnect(this);
            m->socket->abort();
        }
        if (m->server)
            m->server->disconnect(this);
    }
    for (auto &[id, p] : m_pending)
        if (p.socket)
            p.socket->abort();
}

SocketArray::Member *SocketArray::member(int index) const
{
    auto it = m_members.find(index);
    return it == m_members.end() ? nullptr : it->second.get();
}

// Members are kept in key order, so the last entry is the highest index; -1 when empty makes the
// first member 0.
int SocketArray::highest() const
{
    return m_members.empty() ? -1 : m_members.rbegin()->first;
}

bool SocketArray::exists(int index) const
{
    return member(index) != nullptr;
}

std::vector<int> SocketArray::indices() const
{
    std::vector<int> out;
    for (const auto &[index, m] : m_members)
        out.push_back(index);
    return out;
}

// Indices can repeat: with members {0, 2} the next is 3, and after destroy(3) the next add gives 3
// again.
int SocketArray::add_member()
{
    const int index = highest() + 1;
    m_members[index] = std::make_unique<Member>();
    return index;
}

// Unhooks the socket from this array's signals and from Qt parenting, so it may outlive the array
// while it lingers.
void SocketArray::release_socket(QTcpSocket *socket)
{
    if (!socket)
        return;
    socket->disconnect(this);
    socket->setParent(nullptr);
    if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() > 0) {
        // Let what was handed over still reach the peer, then go; a peer
        // that never reads gets a bounded wait.
        ++m_lingering;
        connect(socket, &QObject::destroyed, this, [this] { --m_lingering; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
        QTimer::singleShot(m_linger_ms, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        socket->disconnectFromHost();
    } else {
        socket->close();
        socket->deleteLater();
    }
}

// Unlike close, the slot itself goes; the member leaves the map first, so later lookups of this
// index find nothing even while the socket lingers.
void SocketArray::destroy(int index)
{
    auto it = m_members.find(index);
    if (it == m_members.end())
        return;
    std::unique_ptr<Member> m = std::move(it->second);
    m_members.erase(it);
    m->closing = true;
    release_socket(m->socket);
    if (m->server) {
        m->server->disconnect(this);
        m->server->close();
        m->server->deleteLater();
    }
}

void SocketArray::destroy_all_but_zero()
{
    for (int index : indices())
        if (index != 0)
            destroy(index);
}

QString SocketArray::tag(int index) const
{
    Member *m = member(index);
    return m ? m->tag : QString();
}

void SocketArray::set_tag(int index, const QString &tag)
{
    if (Member *m = member(index))
        m->tag = tag;
}

// Port 0 lets the system pick a free port, which local_port then reports; only IPv4 is listened
// on.
bool SocketArray::listen(int index)
{
    Member *m = member(index);
    if (!m || m->socket || m->server)
        return false;
    auto *server = new QTcpServer(this);
    if (!server->listen(QHostAddress::AnyIPv4, 0)) {
        delete server;
        return false;
    }
    m->server = server;
    connect(server, &QTcpServer::newConnection, this, [this, index] { on_new_connection(index); });
    return true;
}

// Drains every waiting connection; stops once a handler has destroyed the member, and re-reads it
// because a handler may have closed its server.
void SocketArray::on_new_connection(int index)
{
    Member *m = member(index);
    if (!m || !m->server)
        return;
    while (m->server && m->server->hasPendingConnections()) {
        if (!offer(index, m->server->nextPendingConnection(), QString()))
            return;
        m = member(index);
    }
}

// Hands a socket accepted elsewhere to a listening member; one no longer connected and with
// nothing to read is dropped at once.
void SocketArray::adopt(int index, QTcpSocket *socket, const QString &peer_ip)
{
    if (!socket)
        return;
    const Member *m = member(index);
    if (!m || !m->server || (socket->state() != QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    offer(index, socket, peer_ip);
}

// connection_request is emitted directly, so a handler must call accept with this id before it
// returns; anything still pending afterwards is aborted. The result says whether the member
// survived.
bool SocketArray::offer(int index, QTcpSocket *s, const QString &peer_ip)
{
    const int id = m_next_request++;
    s->setParent(this);
    m_pending[id] = Pending{s, peer_ip};
    emit connection_request(index, id);
    auto it = m_pending.find(id);
    if (it != m_pending.end()) { // not accepted: refuse it
        QTcpSocket *left = it->second.socket;
        m_pending.erase(it);
        if (left) {
            left->abort();
            left->deleteLater();
        }
    }
    return member(index) != nullptr;
}

// The target must be idle, so a listening index cannot take its own connection; a caller accepts
// onto another member, such as one from add_member.
bool SocketArray::accept(int index, int request_id)
{
    Member *m = member(index);
    auto it = m_pending.find(request_id);
    if (!m || m->socket || m->server || it == m_pending.end() || !it->second.socket)
        return false;
    QTcpSocket *s = it->second.socket;
    const QString peer_ip = it->second.peer_ip;
    m_pending.erase(it);
    m->socket = s;
    // A supplied address wins over the socket's own, which an adopted socket that has already
    // closed may no longer report.
    m->peer_ip = peer_ip.isEmpty() ? dotted(s->peerAddress()) : peer_ip;
    m->tag = m->tag.isEmpty() ? QStringLiteral("0") : m->tag;
    wire_socket(index, s);
    // An adopted socket may bring bytes, and even its peer's close, along.
    if (s->bytesAvailable() > 0 || s->state() != QAbstractSocket::ConnectedState)
        QMetaObject::invokeMethod(this, [this, index, s] {
            // Runs after accept returns, so the caller can finish its own setup before
            // data_arrival or closed fire; each step rechecks that the member still holds this
            // socket.
            Member *mm = member(index);
            if (mm && mm->socket == s)
                on_ready_read(index);
            mm = member(index);
            // Reports a close that happened before the signals were wired, once, as the closing
            // flag guards.
            if (mm && mm->socket == s && !mm->closing && s->state() == QAbstractSocket::UnconnectedState) {
                mm->closing = true;
                emit closed(index);
            }
        }, Qt::QueuedConnection);
    return true;
}

void SocketArray::wire_socket(int index, QTcpSocket *s)
{
    // A socket that is already connected never emits connected, so its options are applied here.
    if (s->state() == QAbstractSocket::ConnectedState)
        on_connection_up(s);
    connect(s, &QTcpSocket::connected, this, [this, index, s] {
        on_connection_up(s);
        if (Member *m = member(index); m && m->socket == s)
            m->peer_ip = dotted(s->peerAddress());
        emit connected(index);
    });
    connect(s, &QTcpSocket::readyRead, this, [this, index] { on_ready_read(index); });
    connect(s, &QTcpSocket::bytesWritten, this, [this, index, s] {
        if (s->bytesToWrite() == 0)
            emit send_complete(index);
    });
    connect(s, &QTcpSocket::errorOccurred, this, [this, index, s](QAbstractSocket::SocketError e) {
        Member *m = member(index);
        if (!m || m->socket != s || m->closing)
            return;
        // A peer's orderly close arrives as this error; it becomes closed, after the buffered
        // bytes are delivered, rather than error.
        if (e == QAbstractSocket::RemoteHostClosedError) {
            // Deliver what is still buffered before the close is seen.
            if (s->bytesAvailable() > 0)
                on_ready_read(index);
            m = member(index);
            if (m && m->socket == s && !m->closing) {
                m->closing = true;
                emit closed(index);
            }
            return;
        }
        // Qt errors map onto the class's own codes, e.g. NetworkError reports kHostUnreachable;
        // unlisted ones become kOtherError.
        int number = kOtherError;
        switch (e) {
        case QAbstractSocket::ConnectionRefusedError: number = kConnectionRefused; break;
        case QAbstractSocket::HostNotFoundError: number = kHostNotFound; break;
        case QAbstractSocket::SocketTimeoutError: number = kTimedOut; break;
        case QAbstractSocket::NetworkError: number = kHostUnreachable; break;
        default: break;
        }
        emit error(index, number);
    });
    connect(s, &QTcpSocket::disconnected, this, [this, index, s] {
        Member *m = member(index);
        if (!m || m->socket != s || m->closing)
            return;
        if (s->bytesAvailable() > 0)
            on_ready_read(index);
        m = member(index);
        if (m && m->socket == s && !m->closing) {
            m->closing = true;
            emit closed(index);
        }
    });
}

void SocketArray::on_connection_up(QTcpSocket *s)
{
    // Small messages in turn: Nagle would hold each one back.
    s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!m_keep_alive)
        return;
    // Keep-alive applies only when m_keep_alive is set; on Unix systems with TCP_KEEPIDLE its
    // idle, interval and count are also set per socket, and setsockopt failures go unreported.
    s->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#if defined(Q_OS_UNIX) && defined(TCP_KEEPIDLE)
    const int fd = int(s->socketDescriptor());
    const int values[] = {m_keep_alive->idle_s, m_keep_alive->interval_s, m_keep_alive->count};
    for (int i = 0; i < 3; ++i)
        ::setsockopt(fd, IPPROTO_TCP, kKeepAliveOptions[i], &values[i], sizeof values[i]);
#endif
}

// Reads the settings back from the socket; nullopt when not connected, keep-alive is off, or any
// getsockopt fails. Without the Unix options, k keeps KeepAlive's defaults.
std::optional<SocketArray::KeepAlive> SocketArray::keep_alive(int index) const
{
    const Member *m = member(index);
    if (!m || !m->socket || m->socket->state() != QAbstractSocket::ConnectedState
        || m->socket->socketOption(QAbstractSocket::KeepAliveOption).toInt() == 0)
        return std::nullopt;
    KeepAlive k;
#if defined(Q_OS_UNIX) && defined(TCP_KEEPIDLE)
    const int fd = int(m->socket->socketDescriptor());
    int *fields[] = {&k.idle_s, &k.interval_s, &k.count};
    for (int i = 0; i < 3; ++i) {
        socklen_t size = sizeof *fields[i];
        if (::getsockopt(fd, IPPROTO_TCP, kKeepAliveOptions[i], fields[i], &size) != 0)
            return std::nullopt;
    }
#endif
    return k;
}

// data_arrival carries the whole buffered size, not just the bytes read now: 10 bytes waiting plus
// 6 new reports 16.
void SocketArray::on_ready_read(int index)
{
    Member *m = member(index);
    if (!m || !m->socket || m->in_arrival)
        return;
    QTcpSocket *s = m->socket;
    // Qt does not repeat readyRead for data that comes in while a handler
    // runs its own event loop, so keep draining until nothing new arrived.
    while (s->bytesAvailable() > 0) {
        m->buffer += s->readAll();
        // in_arrival makes a nested readyRead during the handler return early; the outer loop then
        // picks those bytes up.
        m->in_arrival = true;
        const qint64 waiting = m->buffer.size();
        emit data_arrival(index, waiting);
        m = member(index);
        if (!m || m->socket != s)
            return;
        m->in_arrival = false;
    }
}

// Refuses busy members, blank hosts and ports outside 1..65535; the host is used trimmed.
bool SocketArray::connect_to(int index, const QString &host, int port)
{
    Member *m = member(index);
    if (!m || m->server || m->socket || host.trimmed().isEmpty() || port <= 0 || port > 65535)
        return false;
    auto *s = new QTcpSocket(this);
    m->socket = s;
    m->peer_ip.clear();
    wire_socket(index, s);
    // The system would wait minutes for a host that drops the request.
    auto *limit = new QTimer(s);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, this, [this, index, s] { connect_timed_out(index, s); });
    connect(s, &QTcpSocket::connected, limit, &QTimer::stop);
    limit->start(m_connect_timeout_ms);
    s->connectToHost(host.trimmed(), quint16(port));
    return true;
}

// Detaches the socket before releasing it so the member can connect again; the failure is reported
// as error, never as closed.
void SocketArray::connect_timed_out(int index, QTcpSocket *s)
{
    Member *m = member(index);
    if (!m || m->socket != s || s->state() == QAbstractSocket::ConnectedState)
        return;
    m->socket = nullptr;
    release_socket(s);
    emit error(index, kTimedOut);
}

bool SocketArray::send_data(int index, const QString &text)
{
    Member *m = member(index);
    if (!m || !m->socket || m->socket->state() != QAbstractSocket::ConnectedState)
        return false;
    // Bytes go through to_wire; only a write Qt rejects outright returns false.
    return m->socket->write(to_wire(text)) >= 0;
}

// Pulls unread socket bytes in first, then decodes and empties the whole buffer, so each byte is
// returned once.
QString SocketArray::get_data(int index)
{
    Member *m = member(index);
    if (!m)
        return QString();
    if (m->socket && m->socket->bytesAvailable() > 0)
        m->buffer += m->socket->readAll();
    QString out = from_wire(m->buffer);
    m->buffer.clear();
    return out;
}

qint64 SocketArray::bytes_waiting(int index) const
{
    Member *m = member(index);
    return m ? m->buffer.size() : 0;
}

// Ends the connection or listener but keeps the member and its tag for reuse, dropping buffered
// bytes. closing is set only during the release, so no closed is sent for it.
void SocketArray::close(int index)
{
    Member *m = member(index);
    if (!m)
        return;
    m->closing = true;
    if (m->socket) {
        QTcpSocket *s = m->socket;
        m->socket = nullptr;
        m->buffer.clear();
        release_socket(s);
    }
    if (m->server) {
        m->server->disconnect(this);
        m->server->close();
        m->server->deleteLater();
        m->server = nullptr;
    }
    m->closing = false;
}

QString SocketArray::local_ip(int index) const
{
    Member *m = member(index);
    if (m && m->socket && m->socket->state() == QAbstractSocket::ConnectedState) {
        return dotted(m->socket->localAddress());
    }
    return m_machine_ip ? m_machine_ip() : QStringLiteral("127.0.0.1");
}

int SocketArray::local_port(int index) const
{
    Member *m = member(index);
    if (!m)
        return 0;
    if (m->server)
        return m->server->serverPort();
    if (m->socket)
        return m->socket->localPort();
    return 0;
}

QString SocketArray::remote_ip(int index) const
{
    Member *m = member(index);
    return m ? m->peer_ip : QString();
}

bool SocketArray::is_connected(int index) const
{
    Member *m = member(index);
    return m && m->socket && m->socket->state() == QAbstractSocket::ConnectedState;
}

} // namespace qz
