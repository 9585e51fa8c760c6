/*
 * Exercises SocketArray, an indexed set of TCP members, against real QTcpSocket and QTcpServer
 * peers and raw_peer's StuckListener. Member 0 listens on a system-chosen port. Each incoming
 * connection arrives as connection_request, and the handler must add a member and accept the
 * request's id into it. The tests check signal order and counts (connected, data_arrival, closed,
 * error, send_complete), what a member still reports after a close or an error, the connect
 * timeout, how long unsent bytes linger after destroy, index reuse, and keep-alive settings on
 * both ends of a link.
 */
#include "platform/socket_array.h"
#include "support/raw_peer.h"
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace qz;

class TestSocketArray : public QObject {
    Q_OBJECT
private slots:
    void messageInPiecesIsReadOnce()
    {
        SocketArray ws("WS");
        // The first member gets index 0, and listen(0) on it takes an ephemeral port, read back
        // below through local_port(0).
        QCOMPARE(ws.add_member(), 0);
        QVERIFY(ws.listen(0));
        int accepted = -1;
        // Accepting inside the handler makes the accepted connection a new member, so accepted > 0
        // shows it did not land on the listener.
        connect(&ws, &SocketArray::connection_request, [&](int, int id) {
            accepted = ws.add_member();
            QVERIFY(ws.accept(accepted, id));
        });
        QStringList reads;
        QList<qint64> reported;
        // data_arrival reports everything queued, not the newest piece: returning without get_data
        // leaves 100 bytes waiting, so the next report is 100 + 50 = 150 and one read returns both
        // writes.
        connect(&ws, &SocketArray::data_arrival, [&](int index, qint64 bytes) {
            reported << bytes;
            if (bytes < 150)
                return; // leave it queued
            reads << ws.get_data(index);
        });

        QTcpSocket peer;
        peer.connectToHost("127.0.0.1", quint16(ws.local_port(0)));
        QVERIFY(peer.waitForConnected(5000));
        QTRY_VERIFY(accepted > 0);
        peer.write(QByteArray(100, 'a'));
        QTRY_COMPARE(reported.size(), 1);
        QCOMPARE(reported.first(), qint64(100));
        peer.write(QByteArray(50, 'b'));
        QTRY_COMPARE(reads.size(), 1);
        QCOMPARE(reported.last(), qint64(150));
        QCOMPARE(reads.first(), QString(100, 'a') + QString(50, 'b'));
        QCOMPARE(ws.bytes_waiting(accepted), qint64(0));
        QCOMPARE(ws.tag(accepted), QString("0"));
    }

    void refusedConnectionReports10061()
    {
        // A port nobody listens on: bind, note, close.
        QTcpServer probe;
        // Binding port 0 gets a free port; closing the server at once leaves that port with no
        // listener, so the connect below is refused.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();

        SocketArray game("TCPgame");
        // Member 0 is added first so that the calling member takes index 1.
        game.add_member();
        const int m = game.add_member();
        QCOMPARE(m, 1);
        QSignalSpy errors(&game, &SocketArray::error);
        QVERIFY(game.connect_to(m, "127.0.0.1", port));
        QTRY_COMPARE(errors.size(), 1);
        // The error signal carries the member index and then the code.
        QCOMPARE(errors.first().at(0).toInt(), m);
        QCOMPARE(errors.first().at(1).toInt(), SocketArray::kConnectionRefused);
    }

    // Senders close as soon as their message is out: who sent it must still
    // be known when it is read.
    void senderAddressOutlivesTheClose()
    {
        SocketArray ws("WS");
        ws.add_member();
        QVERIFY(ws.listen(0));
        int accepted = -1;
        connect(&ws, &SocketArray::connection_request, [&](int, int id) {
            accepted = ws.add_member();
            ws.accept(accepted, id);
        });
        QSignalSpy closed(&ws, &SocketArray::closed);
        QTcpSocket remote;
        remote.connectToHost("127.0.0.1", quint16(ws.local_port(0)));
        QVERIFY(remote.waitForConnected(5000));
        QTRY_VERIFY(accepted > 0);
        remote.write("x");
        // Disconnecting straight after the write makes the close arrive before anything is read;
        // remote_ip must still answer afterwards.
        remote.disconnectFromHost();
        QTRY_COMPARE(closed.size(), 1);
        QVERIFY(!ws.is_connected(accepted));
        QCOMPARE(ws.remote_ip(accepted), QString("127.0.0.1"));
    }

    // A host that drops the request is given up on within the bound, not
    // after the system's minutes.
    void connectGivesUpOnADroppedRequest()
    {
        qz::test::StuckListener stuck;
        QVERIFY(stuck.port() > 0);
        SocketArray a("x");
        const int m = a.add_member();
        // With a 300 ms bound, the single kTimedOut error must come well inside the 5000 ms wait.
        a.set_connect_timeout_ms(300);
        QSignalSpy errors(&a, &SocketArray::error);
        QSignalSpy connected(&a, &SocketArray::connected);
        QVERIFY(a.connect_to(m, "127.0.0.1", stuck.port()));
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 5000);
        QCOMPARE(errors.first().at(1).toInt(), SocketArray::kTimedOut);
        QCOMPARE(connected.size(), 0);
        QVERIFY(a.exists(m)); // the member is the owner's to destroy
        QVERIFY(!a.is_connected(m));
        // Waiting a further 100 ms and counting again shows the timeout reports only once.
        QTest::qWait(100);
        QCOMPARE(errors.size(), 1);
    }

    // A member destroyed with bytes still queued lets them go out, but not
    // for ever when the peer never reads.
    void releasedSocketWithUnsentBytesIsCutOff()
    {
        qz::test::StuckListener silent(false);
        SocketArray a("x");
        a.set_linger_ms(300);
        const int m = a.add_member();
        QSignalSpy connected(&a, &SocketArray::connected);
        QVERIFY(a.connect_to(m, "127.0.0.1", silent.port()));
        QTRY_COMPARE(connected.size(), 1);
        // 32 Mi characters is far more than the socket buffers take while the peer does not read,
        // so bytes are still queued when the member is destroyed.
        QVERIFY(a.send_data(m, QString(32 * 1024 * 1024, QLatin1Char('x'))));
        QTest::qWait(50);
        a.destroy(m);
        // lingering counts destroyed members still sending; it must fall to 0 once the 300 ms
        // linger bound has passed.
        QCOMPARE(a.lingering(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(a.lingering(), 0, 5000);
    }

    void cannotStartWithoutAPort()
    {
        SocketArray a("x");
        const int m = a.add_member();
        // A port of 0, an empty host or an index with no member (m + 5) each make connect_to
        // return false.
        QVERIFY(!a.connect_to(m, "127.0.0.1", 0));
        QVERIFY(!a.connect_to(m, "", 80));
        QVERIFY(!a.connect_to(m + 5, "127.0.0.1", 80));
    }

    void destroyedMemberFiresNothing()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        SocketArray a("x");
        a.add_member();
        const int m = a.add_member();
        QSignalSpy any_connect(&a, &SocketArray::connected);
        QSignalSpy any_close(&a, &SocketArray::closed);
        QSignalSpy any_data(&a, &SocketArray::data_arrival);
        QVERIFY(a.connect_to(m, "127.0.0.1", server.serverPort()));
        QTRY_COMPARE(any_connect.size(), 1);
        QTRY_VERIFY(server.hasPendingConnections());
        QTcpSocket *remote = server.nextPendingConnection();
        // Destroyed after connecting but before the peer writes and closes; in the 200 ms wait
        // neither closed nor data_arrival may fire for it.
        a.destroy(m);
        QVERIFY(!a.exists(m));
        remote->write("hello");
        remote->disconnectFromHost();
        QTest::qWait(200);
        QCOMPARE(any_close.size(), 0);
        QCOMPARE(any_data.size(), 0);
        // The next member takes the index one above the highest in use.
        QCOMPARE(a.add_member(), 1);
        QCOMPARE(a.add_member(), 2);
        a.destroy(1);
        QCOMPARE(a.add_member(), 3);
    }

    // Both ends of a link carry the probe settings, whichever side called;
    // an array without them leaves the system's default alone.
    void keepAliveOnBothEnds()
    {
        const SocketArray::KeepAlive wanted{7, 3, 5};
        SocketArray listening("TCPgame"), calling("TCPgame"), plain("WS");
        listening.set_keep_alive(wanted);
        calling.set_keep_alive(wanted);
        for (SocketArray *a : {&listening, &calling, &plain})
            a->add_member();
        QVERIFY(listening.listen(0));
        QVERIFY(plain.listen(0));
        int accepted = -1;
        connect(&listening, &SocketArray::connection_request, [&](int, int id) {
            accepted = listening.add_member();
            QVERIFY(listening.accept(accepted, id));
        });
        const int out = calling.add_member();
        // A member that is not connected reports no keep-alive settings, so the optional is empty.
        QVERIFY(!calling.keep_alive(out));  // nothing before a connection
        QSignalSpy up(&calling, &SocketArray::connected);
        QVERIFY(calling.connect_to(out, "127.0.0.1", listening.local_port(0)));
        QTRY_COMPARE(up.size(), 1);
        QTRY_VERIFY(accepted > 0);
        // The settings set on each array appear on its own end of the link, whether that end
        // called or accepted; the plain array, with none set, reports none for its accepted
        // member.
        QCOMPARE(calling.keep_alive(out), std::optional(wanted));
        QCOMPARE(listening.keep_alive(accepted), std::optional(wanted));

        int plain_accepted = -1;
        connect(&plain, &SocketArray::connection_request, [&](int, int id) {
            plain_accepted = plain.add_member();
            QVERIFY(plain.accept(plain_accepted, id));
        });
        QTcpSocket peer;
        peer.connectToHost("127.0.0.1", quint16(plain.local_port(0)));
        QVERIFY(peer.waitForConnected(5000));
        QTRY_VERIFY(plain_accepted > 0);
        QVERIFY(!plain.keep_alive(plain_accepted));
    }

    void peerCloseAndSendComplete()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        SocketArray a("x");
        const int m = a.add_member();
        QSignalSpy sent(&a, &SocketArray::send_complete);
        QSignalSpy closed(&a, &SocketArray::closed);
        QSignalSpy data(&a, &SocketArray::data_arrival);
        // Five bytes are sent as soon as the link is up; send_complete fires once they are out,
        // and the peer sees exactly 5.
        connect(&a, &SocketArray::connected, [&](int i) { a.send_data(i, "stato"); });
        QVERIFY(a.connect_to(m, "127.0.0.1", server.serverPort()));
        QTRY_COMPARE(sent.size(), 1);
        QTRY_VERIFY(server.hasPendingConnections());
        QTcpSocket *remote = server.nextPendingConnection();
        QTRY_COMPARE(remote->bytesAvailable(), qint64(5));
        // The peer answers and closes right after flushing; the answer must arrive as one
        // data_arrival and still be readable through get_data after closed.
        remote->write("1");
        remote->flush();
        remote->disconnectFromHost();
        QTRY_COMPARE(closed.size(), 1);
        QCOMPARE(data.size(), 1); // the answer is delivered before the close
        QCOMPARE(a.get_data(m), QString("1"));
    }
};

QTEST_GUILESS_MAIN(TestSocketArray)
#include "tst_socket_array.moc"
