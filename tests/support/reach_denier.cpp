#include "support/reach_denier.h"

#include "net/reach_wire.h"

#include <QTcpSocket>

namespace qz::test {

ReachDenier::ReachDenier(quint16 directory_port) : m_directory_port(directory_port)
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &ReachDenier::on_connection);
}

void ReachDenier::on_connection()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::readyRead, this, [this, client] {
            // Nothing is decided until a whole line is in; once upstream is set, this handler
            // steps aside and the forwarding handler moves the bytes. peek leaves the request
            // buffered so it can still be forwarded.
            if (client->property("upstream").isValid() || !client->canReadLine())
                return;
            const QByteArray line = client->peek(client->bytesAvailable());
            if (line.contains("accedi.cgi?verifica+")) {
                ++m_denied;
                client->readAll();
                client->write(reach_reply(false, false));
                client->disconnectFromHost();
                return;
            }
            // The upstream socket is a child of the client, so it goes when the client is deleted.
            // Bytes that arrive before it connects wait in the client and are written on
            // connected.
            auto *up = new QTcpSocket(client);
            client->setProperty("upstream", true);
            connect(up, &QTcpSocket::connected, up, [client, up] { up->write(client->readAll()); });
            connect(client, &QTcpSocket::readyRead, up, [client, up] {
                if (up->state() == QAbstractSocket::ConnectedState)
                    up->write(client->readAll());
            });
            connect(up, &QTcpSocket::readyRead, client, [client, up] { client->write(up->readAll()); });
            connect(up, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
            up->connectToHost(QHostAddress::LocalHost, m_directory_port);
        });
    }
}

} // namespace qz::test
