#pragma once
#include "net/reach_wire.h"
#include "platform/socket_array.h"

#include <QObject>
#include <QTimer>
#include <functional>

namespace qz {

// One question to the directory on a connection of its own: a line out, a
// short reply back, within a time limit; `finished` follows, always.
class DirectoryQuestion : public QObject {
    Q_OBJECT
public:
    // The directory's own connect-backs are bounded by a few seconds.
    static constexpr int kLimitMs = 10000;

    explicit DirectoryQuestion(QObject *parent = nullptr);
    // The line, made from the connection's local address.
    using LineMaker = std::function<QString(const QString &local_ip)>;
    // Reads the reply so far; true once it is whole (or can never be).
    using ReplyReader = std::function<bool(const QByteArray &reply)>;
    void start(const QString &host, int port, LineMaker line, ReplyReader reader);
    bool running() const { return m_running; }

signals:
    void finished();

private:
    void finish();

    SocketArray m_socket{QStringLiteral("domanda")};
    QTimer m_limit;
    LineMaker m_line;
    ReplyReader m_reader;
    QByteArray m_reply;
    bool m_running = false;
};

class ReachCheck : public QObject {
    Q_OBJECT
public:
    static constexpr int kLimitMs = DirectoryQuestion::kLimitMs;

    explicit ReachCheck(QObject *parent = nullptr);
    // Connects to host:port and sends the line `line` makes from the
    // connection's local address; `finished` follows, always.
    using LineMaker = DirectoryQuestion::LineMaker;
    void start(const QString &host, int port, LineMaker line);
    bool running() const { return m_question.running(); }
    ReachAnswer answer() const { return m_answer; }

signals:
    void finished(const qz::ReachAnswer &answer);

private:
    DirectoryQuestion m_question;
    ReachAnswer m_answer;
};

} // namespace qz
