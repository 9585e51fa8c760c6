#pragma once
#include "net/reach_wire.h"
#include "platform/socket_array.h"

#include <QObject>
#include <QTimer>
#include <functional>

namespace qz {

class ReachCheck : public QObject {
    Q_OBJECT
public:
    // The directory's own connect-backs are bounded by a few seconds.
    static constexpr int kLimitMs = 10000;

    explicit ReachCheck(QObject *parent = nullptr);
    // Connects to host:port and sends the line `line` makes from the
    // connection's local address; `finished` follows, always.
    using LineMaker = std::function<QString(const QString &local_ip)>;
    void start(const QString &host, int port, LineMaker line);
    bool running() const { return m_running; }
    ReachAnswer answer() const { return m_answer; }

signals:
    void finished(const qz::ReachAnswer &answer);

private:
    void finish();

    SocketArray m_socket{QStringLiteral("verifica")};
    QTimer m_limit;
    LineMaker m_line;
    QByteArray m_reply;
    ReachAnswer m_answer;
    bool m_running = false;
};

} // namespace qz
