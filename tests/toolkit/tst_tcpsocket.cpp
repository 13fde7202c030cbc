#include "TcpSocket.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <sys/socket.h>

// The socket component against a real peer on loopback.
class TestTcpSocket : public QObject {
    Q_OBJECT

    QTcpServer server;
    QTcpSocket* peer = nullptr;

    // Connects `socket` to the test server and waits until both ends see the link.
    void connectTo(TcpSocket& socket, const QString& host = QStringLiteral("127.0.0.1")) {
        socket.setRemoteHost(host);
        socket.setRemotePort(server.serverPort());
        socket.connectToRemote();
        QTRY_COMPARE(socket.state(), int(Socket::Connected));
        QTRY_VERIFY(server.hasPendingConnections());
        peer = server.nextPendingConnection();
        QVERIFY(peer);
    }

private slots:
    void init() {
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        peer = nullptr;
    }
    void cleanup() {
        delete peer;
        peer = nullptr;
        server.close();
    }

    void stateIsSevenOnlyWhileConnected() {
        TcpSocket socket;
        QCOMPARE(socket.state(), int(Socket::Closed));
        socket.close(); // closing a closed socket is harmless
        QCOMPARE(socket.state(), int(Socket::Closed));

        connectTo(socket);
        socket.close();
        QVERIFY(socket.state() != Socket::Connected);

        delete peer;
        peer = nullptr;
        connectTo(socket); // a new connect after close is accepted
        QCOMPARE(socket.state(), int(Socket::Connected));
    }

    void peerClosingIsReportedOnce() {
        TcpSocket socket;
        QSignalSpy lost(&socket, &Socket::linkLost);
        connectTo(socket);
        peer->disconnectFromHost();
        QTRY_COMPARE(lost.size(), 1);
        QVERIFY(socket.state() != Socket::Connected);
        QTest::qWait(50);
        QCOMPARE(lost.size(), 1);

        // A close by the program is not a lost link; it says so at once, once.
        delete peer;
        peer = nullptr;
        connectTo(socket);
        QSignalSpy closed(&socket, &Socket::closedByProgram);
        socket.close();
        QCOMPARE(closed.size(), 1);
        socket.close();
        QTest::qWait(50);
        QCOMPARE(lost.size(), 1);
        QCOMPARE(closed.size(), 1);
    }

    // Bytes count as acknowledged only once the peer's kernel has acknowledged them: handing them to the kernel is not
    // enough.
    void sentBytesCountWhatThePeerHasAcknowledged() {
        const int size = 4096; // the peer's receive window stays small, inherited from the listening socket
        QVERIFY(::setsockopt(int(server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0);
        TcpSocket socket;
        QVERIFY(!socket.sentBytes()); // nothing to tell before a connection
        connectTo(socket);
        peer->setReadBufferSize(1); // the peer takes almost nothing from its kernel
        const std::optional<SentBytes> before = socket.sentBytes();
        QVERIFY(before);
        QCOMPARE(before->pending, qint64(0));
        QVERIFY(!before->peerEnded);

        const QByteArray bytes(8000, 'u'); // more than the peer's window, less than the kernel's send buffer
        QSignalSpy complete(&socket, &Socket::sendComplete);
        QVERIFY(socket.sendData(bytes));
        QCOMPARE(socket.sentBytes()->pending, qint64(bytes.size()));
        QVERIFY(complete.wait(2000)); // everything has left the socket for the kernel
        const SentBytes held = *socket.sentBytes();
        QVERIFY2(held.pending > 0, "the kernel still holds what the peer has not acknowledged");
        QCOMPARE(held.acknowledged + held.pending, before->acknowledged + bytes.size());

        peer->setReadBufferSize(0);
        QByteArray atPeer;
        QTRY_COMPARE((atPeer += peer->readAll()).size(), bytes.size());
        QTRY_COMPARE(socket.sentBytes()->pending, qint64(0));
        QCOMPARE(socket.sentBytes()->acknowledged, before->acknowledged + bytes.size());
    }

    void everyByteValueGoesOutAndComesBackUnchanged() {
        TcpSocket socket;
        connectTo(socket);
        QByteArray all;
        for (int value = 0; value < 256; ++value)
            all.append(char(value));

        QVERIFY(socket.sendData(all));
        QByteArray atPeer;
        QTRY_VERIFY((atPeer += peer->readAll()).size() >= 256);
        QCOMPARE(atPeer, all);

        QByteArray received;
        connect(&socket, &Socket::dataArrival, this, [&] { received += socket.getData(); });
        peer->write(all);
        QTRY_COMPARE(received.size(), 256);
        QCOMPARE(received, all);
        QCOMPARE(socket.getData(), QByteArray()); // taken bytes are not delivered again
    }

    void sendsInOneHandlerArriveInOrder() {
        TcpSocket socket;
        connectTo(socket);
        QSignalSpy complete(&socket, &Socket::sendComplete);
        for (int i = 0; i < 100; ++i)
            QVERIFY(socket.sendData(QByteArray::number(i) + "\r\n"));
        QByteArray expected;
        for (int i = 0; i < 100; ++i)
            expected += QByteArray::number(i) + "\r\n";
        QByteArray atPeer;
        QTRY_COMPARE((atPeer += peer->readAll()).size(), expected.size());
        QCOMPARE(atPeer, expected);
        QVERIFY(complete.size() >= 1);
    }

    void sendOnClosedSocketFailsQuietly() {
        TcpSocket socket;
        QVERIFY(!socket.sendData("g1=1\r\n"));
    }

    void hostNamesAndIpv6AreAccepted_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("host name") << "localhost";
        QTest::newRow("IPv4") << "127.0.0.1";
    }
    void hostNamesAndIpv6AreAccepted() {
        QFETCH(QString, host);
        TcpSocket socket;
        connectTo(socket, host);
        QCOMPARE(socket.state(), int(Socket::Connected));
    }

    void ipv6Loopback() {
        QTcpServer v6;
        if (!v6.listen(QHostAddress::LocalHostIPv6, 0))
            QSKIP("no IPv6 loopback on this machine");
        TcpSocket socket;
        socket.setRemoteHost(QStringLiteral("::1"));
        socket.setRemotePort(v6.serverPort());
        socket.connectToRemote();
        QTRY_COMPARE(socket.state(), int(Socket::Connected));
    }

    // Why a connect failed or a link ended, in the operator's words; a new connect forgets the old reason.
    void problemSaysWhy() {
        TcpSocket socket;
        QCOMPARE(socket.problem(), QString());

        connectTo(socket);
        peer->disconnectFromHost();
        QTRY_COMPARE(socket.problem(), QStringLiteral("the amplifier closed the connection"));
        socket.close();

        const quint16 closedPort = server.serverPort();
        server.close();
        socket.setRemotePort(closedPort);
        socket.connectToRemote();
        QCOMPARE(socket.problem(), QString());
        QTRY_COMPARE(socket.problem(), QStringLiteral("connection refused by 127.0.0.1:%1").arg(closedPort));
        socket.setRemoteHost(QStringLiteral("::1"));
        socket.connectToRemote();
        QTRY_COMPARE(socket.problem(), QStringLiteral("connection refused by [::1]:%1").arg(closedPort));

        // A name with an empty label is turned down before any lookup, so no query leaves the machine.
        socket.setRemoteHost(QStringLiteral("amp..local"));
        socket.connectToRemote();
        QTRY_COMPARE(socket.problem(), QStringLiteral("host name amp..local not found"));

        // Closing is no failure.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        connectTo(socket);
        socket.close();
        QTest::qWait(20);
        QCOMPARE(socket.problem(), QString());
    }

    void portOutsideTheRangeStaysClosed() {
        TcpSocket socket;
        socket.setRemoteHost(QStringLiteral("127.0.0.1"));
        socket.setRemotePort(70000);
        socket.connectToRemote();
        QCOMPARE(socket.state(), int(Socket::Closed));
    }
};

QTEST_GUILESS_MAIN(TestTcpSocket)
#include "tst_tcpsocket.moc"
