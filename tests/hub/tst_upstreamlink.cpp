#include "HoldingPeer.h"
#include "TcpUpstreamLink.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <sys/socket.h>

using namespace std::chrono_literals;

namespace {

const QByteArray update(200'000, 'u'); // far more than the amplifier's receive window and the kernel's send buffer

bool openTo(TcpUpstreamLink& link, quint16 port) {
    QSignalSpy opened(&link, &UpstreamLink::opened);
    link.open(QStringLiteral("127.0.0.1"), port);
    return opened.wait(5000);
}

} // namespace

// The hub's link to one amplifier, on a real connection over loopback: the bytes it has sent count as delivered only
// once the amplifier's end has acknowledged them, which is what the hub waits for before it reads the settings again.
class TestUpstreamLink : public QObject {
    Q_OBJECT

private slots:
    // Bytes the amplifier has not taken are undelivered however long ago they were sent; once it reads, none are.
    void heldBytesAreUndelivered() {
        HoldingPeer peer;
        QVERIFY(peer.listenWithSmallBuffer());
        TcpUpstreamLink link;
        QVERIFY(openTo(link, peer.serverPort()));
        QCOMPARE(link.bytesUndelivered(), qint64(0));
        link.send("dump\r\n");
        link.send(update);
        QTest::qWait(300);
        QVERIFY2(link.bytesUndelivered() > 0, "the amplifier holds back most of the update");
        peer.drain();
        QTRY_COMPARE_WITH_TIMEOUT(link.bytesUndelivered(), qint64(0), 10000);
        QTRY_COMPARE(peer.taken(), qint64(6 + update.size()));
    }

    // An amplifier that resets the link mid-update does not have what the reset threw away, although the socket no
    // longer holds those bytes either; what it took before the reset is counted.
    void aResetLeavesTheRestUndelivered() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        const int window = 4096; // inherited by the connection: the peer's kernel cannot run far ahead of its reading
        QVERIFY(::setsockopt(int(server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &window, sizeof window) == 0);
        TcpUpstreamLink link;
        QVERIFY(openTo(link, server.serverPort()));
        QVERIFY(server.hasPendingConnections() || server.waitForNewConnection(5000));
        QTcpSocket* amplifier = server.nextPendingConnection();
        QVERIFY(amplifier);
        amplifier->setReadBufferSize(window);
        qint64 atAmplifier = 0;
        QTimer reader;
        connect(&reader, &QTimer::timeout, this, [&] {
            atAmplifier += amplifier->readAll().size();
            if (atAmplifier >= 50'000) {
                reader.stop();
                amplifier->abort(); // unread bytes in its kernel: the close is a reset
            }
        });
        reader.start(5ms);
        QSignalSpy lost(&link, &UpstreamLink::lost);
        link.send(update);
        QVERIFY(lost.wait(10000));
        const qint64 undelivered = link.bytesUndelivered();
        QVERIFY2(undelivered > 0, "a reset is no delivery");
        QVERIFY2(undelivered <= update.size() - atAmplifier, qPrintable(QString::number(undelivered)));
    }
};

QTEST_GUILESS_MAIN(TestUpstreamLink)
#include "tst_upstreamlink.moc"
