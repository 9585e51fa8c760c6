#pragma once
#include <QHostAddress>
#include <QTcpSocket>
#include <QtTest>

namespace qz::test {

// Sends one request to a loopback server and returns all it answered once
// the server closed, or "<still open>" when it had not closed in time.
inline QByteArray exchange(quint16 port, const QByteArray &request, int wait_ms = 20'000)
{
    QTcpSocket socket;
    QByteArray data;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { data += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(request);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, wait_ms))
        return QByteArrayLiteral("<still open>");
    return data + socket.readAll();
}

} // namespace qz::test
