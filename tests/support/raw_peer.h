#pragma once
#include "app/program.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <memory>
#include <functional>
#include <vector>

namespace qz {
class AnswerDialog;
}

namespace qz::test {

// One program on its own: both listeners, no main window, no sounds, message
// boxes answered OK (and recorded). Every proposal window is handed to
// `on_answer` from inside its own loop; by default it is refused at once.
class PeerProgram {
public:
    explicit PeerProgram(const QString &name);
    int port() const { return p->WS.local_port(0); }
    QString port_text() const { return QString::number(port()); }
    // Probes the program on a fresh connection; once the answer is back,
    // every message sent to it before has been handled.
    QString probe_now();

    QTemporaryDir dir;
    std::unique_ptr<Program> p;
    int windows = 0; // proposal windows opened
    std::function<void(AnswerDialog *)> on_answer;
};

// A bare connection to a program's peer listener on 127.0.0.1, speaking the
// 150-character messages by hand.
class RawPeer {
public:
    explicit RawPeer(int port);
    bool connected() const;
    void send(const QString &text);
    // Waits until the other side closed the connection.
    bool wait_closed(int timeout_ms = 10000);
    // Waits for `count` bytes (or the close) and returns what came.
    QString read(int count = 1, int timeout_ms = 10000);

    std::unique_ptr<QTcpSocket> socket;
};

// "proposta" with the given fields, padded to 150.
QString proposal(const QString &code, const QString &name, const QString &ip, const QString &port,
                 const QString &game_port = QStringLiteral("4000"), const QString &intro = QString(),
                 const QString &profile = QStringLiteral("00000"));
// "messaggio" from name/ip/port with `text`, padded to 150.
QString chat(const QString &name, const QString &ip, const QString &port, const QString &text);
// "stato", padded to 150.
QString probe();

// A stand-in for another player's peer listener: collects every message
// that arrives on it, one per connection.
class PeerListener : public QObject {
    Q_OBJECT
public:
    PeerListener();
    QString port() const { return QString::number(m_server.serverPort()); }
    QStringList messages;   // whole texts, blanks kept
    int connections = 0;
    // The first field of each message after its kind ("rifiuto", ...).
    QStringList answers() const;

private:
    QTcpServer m_server;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
};

// A port on 127.0.0.1 that nobody listens on.
int closed_port();

// A port on 127.0.0.1 whose listener never accepts. With `full` its backlog
// is full: further connection requests are dropped, as by a host behind a
// router that discards them, so connecting hangs until the caller gives up.
// Without, connections are made but nothing sent on them is ever read.
class StuckListener {
public:
    explicit StuckListener(bool full = true);
    ~StuckListener();
    StuckListener(const StuckListener &) = delete;
    StuckListener &operator=(const StuckListener &) = delete;
    int port() const { return m_port; }
    QString port_text() const { return QString::number(m_port); }

private:
    int m_listener = -1;
    std::vector<int> m_fillers;
    int m_port = 0;
};

} // namespace qz::test
