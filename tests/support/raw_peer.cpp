#include "support/raw_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/framing.h"
#include "social/answer_dialog.h"

#include <QTest>
#include <QTimer>

namespace qz::test {

PeerProgram::PeerProgram(const QString &name)
{
    Program::Options o;
    o.settings_file = dir.filePath(QStringLiteral("p.conf"));
    o.create_window = false;
    p = std::make_unique<Program>(o);
    p->player_name = name;
    p->sound_on = false;
    p->start_listening();
    p->dialogs.answer_message = [](const Dialogs::Message &) { return int(Dialogs::AnswerOk); };
    on_answer = [](AnswerDialog *d) { d->refuse(); };
    // Only AnswerDialog windows are counted and handed on; other modal dialogs return at once. The
    // zero-delay timer runs on_answer once the dialog's own loop is running, and with the dialog
    // as context the call is dropped if the dialog is gone first.
    p->dialogs.on_modal = [this](QDialog *d) {
        auto *answer = qobject_cast<AnswerDialog *>(d);
        if (!answer)
            return;
        ++windows;
        QTimer::singleShot(0, answer, [this, answer] { on_answer(answer); });
    };
}

QString PeerProgram::probe_now()
{
    RawPeer c(port());
    c.send(probe());
    c.wait_closed();
    return from_wire(c.socket->readAll());
}

RawPeer::RawPeer(int port) : socket(std::make_unique<QTcpSocket>())
{
    socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    // Wait with the event loop running, so the listener in this process can accept.
    (void)QTest::qWaitFor([this] { return socket->state() == QAbstractSocket::ConnectedState; }, 10000);
}

bool RawPeer::connected() const
{
    return socket->state() == QAbstractSocket::ConnectedState;
}

void RawPeer::send(const QString &text)
{
    socket->write(to_wire(text));
    socket->flush();
}

bool RawPeer::wait_closed(int timeout_ms)
{
    return QTest::qWaitFor([this] { return socket->state() == QAbstractSocket::UnconnectedState; }, timeout_ms);
}

QString RawPeer::read(int count, int timeout_ms)
{
    (void)QTest::qWaitFor([&] {
        return socket->bytesAvailable() >= count || socket->state() == QAbstractSocket::UnconnectedState;
    }, timeout_ms);
    // Whatever arrived when the wait ends is returned, so after a timeout this may hold fewer than
    // count bytes, or nothing.
    return from_wire(socket->readAll());
}

QString proposal(const QString &code, const QString &name, const QString &ip, const QString &port,
                 const QString &game_port, const QString &intro, const QString &profile)
{
    return build_message(kPeerMessageSize, QStringLiteral("proposta"), {code, name, ip, port, game_port, intro, profile});
}

QString chat(const QString &name, const QString &ip, const QString &port, const QString &text)
{
    // Fields are joined by kCR and the text is closed by kChatEnd before the whole is padded to
    // kPeerMessageSize.
    return pad_field(kPeerMessageSize, QStringLiteral("messaggio\r") + name + kCR + ip + kCR + port + kCR + text
                                           + kChatEnd);
}

QString probe()
{
    return build_message(kPeerMessageSize, QStringLiteral("stato"), {});
}

PeerListener::PeerListener()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            ++connections;
            m_sockets.emplace_back(s);
            // Both handlers of this connection share the buffer, so bytes from readyRead and a
            // last read at disconnect add up. Once it holds kPeerMessageSize or more, all of it
            // becomes one entry; shorter input is never recorded.
            auto buffer = std::make_shared<QByteArray>();
            auto take = [this, s, buffer] {
                *buffer += s->readAll();
                if (buffer->size() >= kPeerMessageSize) {
                    messages << from_wire(*buffer);
                    buffer->clear();
                }
            };
            connect(s, &QTcpSocket::readyRead, this, take);
            connect(s, &QTcpSocket::disconnected, this, take);
        }
    });
}

QStringList PeerListener::answers() const
{
    QStringList out;
    // m is a copy, so take_field can consume it: the first call drops the kind, and the second
    // yields the field after it.
    for (QString m : messages) {
        take_field(kCR, m);
        out << take_field(kCR, m);
    }
    return out;
}

int closed_port()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const int port = s.serverPort();
    s.close();
    return port;
}

StuckListener::StuckListener(bool full)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    // On any failure m_port stays 0 and no fillers are made.
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&a), len) != 0
        || ::listen(m_listener, full ? 0 : 64) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return;
    m_port = ntohs(a.sin_port);
    // Fill the accept queue; the kernel then drops every further request.
    for (int i = 0; full && i < 3; ++i) {
        // The socket is nonblocking, so a connect that is queued but never accepted does not hold
        // up the constructor; the 100 ms wait below gives these requests time to reach the queue.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0)
            continue;
        ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        m_fillers.push_back(fd);
    }
    if (full)
        QTest::qWait(100);
}

StuckListener::~StuckListener()
{
    for (int fd : m_fillers)
        ::close(fd);
    if (m_listener >= 0)
        ::close(m_listener);
}

} // namespace qz::test
