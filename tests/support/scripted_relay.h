#pragma once
#include "net/framing.h"
#include "net/proxy_header.h"

#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace qz::test {

// A relay played by the test on loopback: the test writes the relay's lines
// and PROXY headers by hand, so a caller may be named at any address
// without anything connecting there.
struct ScriptedRelay {
    static constexpr int kWait = 10'000;
    static inline const QByteArray kToken = "fedcba9876543210fedcba9876543210";

    QTcpServer server;
    QList<QTcpSocket *> connections; // in order of arrival; the first is the control one

    ScriptedRelay()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *s = server.nextPendingConnection())
                connections.append(s);
        });
    }
    QTcpSocket *wait_connection(int n)
    {
        return QTest::qWaitFor([&] { return connections.size() > n; }, kWait) ? connections.at(n) : nullptr;
    }
    // The next line on `s`, without its end; empty when none comes.
    static QByteArray line(QTcpSocket *s)
    {
        if (!QTest::qWaitFor([&] { return s->canReadLine(); }, kWait))
            return {};
        return s->readLine().trimmed();
    }
    // A caller at `from` sends `message` on the player's peer port: "apri"
    // `id`, the player's "dati" read, then the header and the message. The
    // data connection, or null.
    QTcpSocket *call(quint32 id, const QString &from, const QString &message)
    {
        const int next = int(connections.size());
        connections.first()->write("apri " + QByteArray::number(id) + " ws " + kToken + "\n");
        QTcpSocket *data = wait_connection(next);
        if (!data || line(data).isEmpty())
            return nullptr;
        data->write(proxy_header_bytes(proxy_header_for(QHostAddress(from), 5000, QHostAddress::LocalHost, 41000))
                    + to_wire(message));
        return data;
    }
};

} // namespace qz::test
