#pragma once
#include <QObject>
#include <QTcpServer>

namespace qz::test {

// Stands in front of a directory on 127.0.0.1: the reachability question
// ("verifica") is answered "not reached" as behind a carrier-grade NAT,
// every other request goes to the directory behind and its reply comes back.
class ReachDenier : public QObject {
    Q_OBJECT
public:
    explicit ReachDenier(quint16 directory_port);
    quint16 port() const { return m_server.serverPort(); }
    int denied() const { return m_denied; }

private:
    void on_connection();

    QTcpServer m_server;
    quint16 m_directory_port;
    int m_denied = 0;
};

} // namespace qz::test
