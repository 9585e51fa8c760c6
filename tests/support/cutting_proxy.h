#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <functional>
#include <memory>
#include <vector>

class QTcpSocket;

namespace qz::test {

// A relay on 127.0.0.1 in front of a game link listener, passing whole
// 50-character messages each way. After each message it has passed it asks
// `cut_after`; on true it closes both ends at once, so that whatever either
// side sent after that message is lost. Connections made again are relayed
// the same way, to the same target.
class CuttingProxy : public QObject {
    Q_OBJECT
public:
    explicit CuttingProxy(quint16 target_port);
    ~CuttingProxy() override;

    quint16 port() const { return m_port; }
    QString port_text() const { return QString::number(port()); }
    // Listens no more: the address is gone (connections under way stay).
    void stop_listening() { m_server.close(); }
    // Listens again on the same port.
    bool listen_again();
    // Closes every relayed connection now.
    void cut();
    // Passes nothing more and says nothing, as a path that drops every
    // packet: bytes and closes wait, no reset comes, connections made
    // meanwhile are taken but go nowhere yet.
    void go_silent();
    // The path is back: what waited goes on; a connection whose end closed
    // meanwhile is reset at its other end, as the system there would.
    void restore();
    bool silent() const { return m_silent; }

    // Asked after every message passed, with its text (blanks kept).
    std::function<bool(const QString &message)> cut_after;
    QStringList passed; // every message passed, "> " caller-bound, "< " answerer-bound
    int cuts = 0;
    int connections = 0;

private:
    struct Pair {
        std::unique_ptr<QTcpSocket> outside; // accepted: the side that connected
        std::unique_ptr<QTcpSocket> target;  // to the listener behind
        QByteArray to_target, to_outside;    // bytes not yet a whole message
        bool dead = false;                   // cut or closed
        bool closed_while_silent = false;
    };
    void on_connection();
    void relay(Pair *pair, bool towards_target);
    void close_pair(Pair *pair);
    void end_seen(Pair *pair);

    quint16 m_target_port;
    quint16 m_port = 0;
    QTcpServer m_server;
    std::vector<std::unique_ptr<Pair>> m_pairs;
    bool m_silent = false;
};

// The kind word of a game link message.
QString kind_of_message(const QString &message);

} // namespace qz::test
