/*
 * Plays a directory server on a loopback port: each connection's first complete line is recorded,
 * its verb is taken from the text after "accedi.cgi?", and the reply set for that verb is written
 * back piece by piece with timed pauses. Sockets are parented to the server object and deleted
 * after they disconnect. aim_at configures a Program to use it.
 */
#include "support/fake_directory.h"
#include "app/program.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace qz::test {

FakeDirectory::FakeDirectory() : m_server(new QTcpServer(this))
{
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_server, &QTcpServer::newConnection, this, &FakeDirectory::on_connection);
}

FakeDirectory::~FakeDirectory() = default;

quint16 FakeDirectory::port() const
{
    return m_server->serverPort();
}

void FakeDirectory::set_reply(const QString &verb, const Reply &reply)
{
    m_replies[verb] = reply;
}

QString FakeDirectory::verb_of(const QString &line)
{
    const qsizetype at = line.indexOf(QLatin1String("accedi.cgi?"));
    if (at < 0)
        return QString();
    // 11 is the length of "accedi.cgi?"; the verb runs up to the next '+', or to the line's end if
    // there is none, so "x accedi.cgi?connect+a" gives "connect".
    const qsizetype from = at + 11;
    return line.mid(from, line.indexOf(QLatin1Char('+'), from) - from);
}

QStringList FakeDirectory::requests_for(const QString &verb) const
{
    QStringList out;
    for (const QString &line : m_requests)
        if (verb_of(line) == verb)
            out << line;
    return out;
}

// The length is padded to six digits: a 12-byte body gives "000012".
QByteArray FakeDirectory::reply_bytes(const QByteArray &kind, const QByteArray &body)
{
    return QByteArray("quarzetto") + kind + QByteArray::number(body.size()).rightJustified(6, '0') + body;
}

void FakeDirectory::on_connection()
{
    while (QTcpSocket *s = m_server->nextPendingConnection()) {
        s->setParent(this);
        connect(s, &QTcpSocket::readyRead, this, [this, s] { on_readable(s); });
        // The socket is deleted from the event loop once the peer has gone.
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
}

void FakeDirectory::on_readable(QTcpSocket *socket)
{
    // Waits until a whole line has arrived; only one line is taken per readyRead.
    if (!socket->canReadLine())
        return;
    QByteArray line = socket->readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    const QString text = QString::fromLatin1(line);
    m_requests << text;
    const auto it = m_replies.constFind(verb_of(text));
    // A verb with no reply set gets nothing, and the connection stays open.
    if (it != m_replies.cend())
        send_piece(socket, it.value(), 0);
}

void FakeDirectory::send_piece(QTcpSocket *socket, const Reply &reply, int index)
{
    // Past the last piece the socket is closed when close_after is set; an empty pieces list
    // closes at once.
    if (index >= reply.pieces.size()) {
        if (reply.close_after)
            socket->disconnectFromHost();
        return;
    }
    socket->write(reply.pieces.at(index));
    socket->flush();
    QPointer<QTcpSocket> guard(socket);
    // The pause applies only between pieces; after the last one the close is scheduled with no
    // delay. The Reply is copied into the lambda, so later set_reply calls do not change a reply
    // already under way.
    QTimer::singleShot(index + 1 < reply.pieces.size() ? reply.pause_ms : 0, this, [this, guard, reply, index] {
        if (guard && guard->state() == QAbstractSocket::ConnectedState)
            send_piece(guard, reply, index + 1);
    });
}

void aim_at(Program &program, const FakeDirectory &directory, int answer)
{
    program.server_host = QStringLiteral("127.0.0.1");
    program.server_port = QString::number(directory.port());
    program.server_path = QStringLiteral("/");
    program.player_name = QStringLiteral("Mario");
    program.serial = QStringLiteral("1234567891");
    program.profile_code = QStringLiteral("21508");
    program.start_listening();
    // Every message box gets the same answer value.
    program.dialogs.answer_message = [answer](const Dialogs::Message &) { return answer; };
}

} // namespace qz::test
