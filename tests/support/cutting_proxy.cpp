/*
 * Relays TCP connections from a loopback port to a target port, handing bytes on in fixed 50-byte
 * messages in each direction. Each accepted socket is paired with a new socket to the target.
 * Bytes not yet forming a whole message wait in that pair's buffer, and each message passed is
 * logged in passed and offered to cut_after, which can close the pair at once. Silent mode stops
 * all relaying and defers closes until restore flushes or resets them.
 */
#include "support/cutting_proxy.h"

#include <QTcpSocket>

namespace qz::test {

namespace {
constexpr int kMessage = 50;
}

// Takes the text up to the first carriage return, trimmed: "abc \rrest" gives "abc".
QString kind_of_message(const QString &message)
{
    return message.section(QLatin1Char('\r'), 0, 0).trimmed();
}

CuttingProxy::CuttingProxy(quint16 target_port) : m_target_port(target_port)
{
    // Port 0 lets the system choose; the chosen port is kept so listen_again can reuse it.
    m_server.listen(QHostAddress::LocalHost, 0);
    m_port = m_server.serverPort();
    connect(&m_server, &QTcpServer::newConnection, this, &CuttingProxy::on_connection);
}

CuttingProxy::~CuttingProxy()
{
    // Signals are cut before the pairs are destroyed, so sockets closing during destruction do not
    // call back into the proxy.
    for (auto &pair : m_pairs) {
        pair->outside->disconnect(this);
        pair->target->disconnect(this);
    }
}

void CuttingProxy::on_connection()
{
    while (QTcpSocket *accepted = m_server.nextPendingConnection()) {
        ++connections;
        auto pair = std::make_unique<Pair>();
        Pair *p = pair.get();
        p->outside.reset(accepted);
        p->target = std::make_unique<QTcpSocket>();
        // Pairs are never removed in this code, and each Pair sits behind its own unique_ptr, so
        // the raw p captured below stays valid as the vector grows.
        m_pairs.push_back(std::move(pair));
        // Whatever comes before the target is reached waits in the socket.
        connect(p->target.get(), &QTcpSocket::connected, this, [this, p] { relay(p, true); });
        connect(p->outside.get(), &QTcpSocket::readyRead, this, [this, p] {
            if (p->target->state() == QAbstractSocket::ConnectedState)
                relay(p, true);
        });
        connect(p->target.get(), &QTcpSocket::readyRead, this, [this, p] { relay(p, false); });
        for (QTcpSocket *s : {p->outside.get(), p->target.get()})
            connect(s, &QTcpSocket::disconnected, this, [this, p] { end_seen(p); });
        // A target that cannot be reached ends the pair just as a disconnect does.
        connect(p->target.get(), &QTcpSocket::errorOccurred, this, [this, p] { end_seen(p); });
        p->target->connectToHost(QHostAddress::LocalHost, m_target_port);
    }
}

void CuttingProxy::relay(Pair *p, bool towards_target)
{
    // While silent or dead, bytes stay unread in the socket; restore relays them later.
    if (p->dead || m_silent)
        return;
    QTcpSocket *from = towards_target ? p->outside.get() : p->target.get();
    QTcpSocket *to = towards_target ? p->target.get() : p->outside.get();
    QByteArray &held = towards_target ? p->to_target : p->to_outside;
    held += from->readAll();
    // Only whole messages go out: from 120 buffered bytes, two messages of 50 are sent and 20 stay
    // held.
    while (held.size() >= kMessage) {
        const QByteArray one = held.left(kMessage);
        held.remove(0, kMessage);
        to->write(one);
        const QString text = QString::fromLatin1(one);
        passed << (towards_target ? QStringLiteral("> ") : QStringLiteral("< ")) + text;
        // The message is written before cut_after is asked, so the message that triggers the cut
        // still reaches the other side.
        if (cut_after && cut_after(text)) {
            ++cuts;
            close_pair(p);
            // Returning drops whatever is still held, and close_pair stops further reads.
            return;
        }
    }
}

void CuttingProxy::close_pair(Pair *p)
{
    // What was written goes out first, then the close; nothing more passes.
    p->dead = true;
    // Signals are cut first, so the disconnected signal that disconnectFromHost raises does not
    // come back into end_seen.
    for (QTcpSocket *s : {p->outside.get(), p->target.get()}) {
        s->disconnect(this);
        if (s->state() != QAbstractSocket::UnconnectedState)
            s->disconnectFromHost();
    }
}

// During silence a close is only noted; restore turns it into an abort of both sockets.
void CuttingProxy::end_seen(Pair *p)
{
    if (m_silent)
        p->closed_while_silent = true;
    else
        close_pair(p);
}

void CuttingProxy::go_silent()
{
    m_silent = true;
    // New connections are not accepted until restore resumes accepting.
    m_server.pauseAccepting();
}

void CuttingProxy::restore()
{
    m_silent = false;
    for (auto &pair : m_pairs) {
        Pair *p = pair.get();
        if (p->dead)
            continue;
        // Abort resets the connection without a graceful close.
        if (p->closed_while_silent) {
            p->dead = true;
            for (QTcpSocket *s : {p->outside.get(), p->target.get()}) {
                s->disconnect(this);
                s->abort();
            }
            continue;
        }
        // Bytes waiting from the outside are relayed only once the target is connected; the
        // connected signal covers the rest.
        if (p->target->state() == QAbstractSocket::ConnectedState)
            relay(p, true);
        relay(p, false);
    }
    m_server.resumeAccepting();
}

bool CuttingProxy::listen_again()
{
    // Already listening counts as success; otherwise it binds the same port again, which can fail
    // if the port has been taken.
    return m_server.isListening() || m_server.listen(QHostAddress::LocalHost, m_port);
}

void CuttingProxy::cut()
{
    // Every pair is closed, including pairs already dead.
    for (auto &pair : m_pairs)
        close_pair(pair.get());
}

} // namespace qz::test
