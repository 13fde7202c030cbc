#include "EpollTestMain.h"
#include "PacedOutput.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

// The answers to one client of the amplifier-protocol front, over a real connection on 127.0.0.1.
class TestPacedOutput : public QObject {
    Q_OBJECT

    QTcpServer m_server;
    std::unique_ptr<QTcpSocket> m_client;
    QTcpSocket* m_hubSide = nullptr; // the server's
    QByteArray m_read;

private slots:
    void init() {
        QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
        m_client = std::make_unique<QTcpSocket>();
        connect(m_client.get(), &QTcpSocket::readyRead, this, [this] { m_read += m_client->readAll(); });
        m_client->connectToHost(QHostAddress::LocalHost, m_server.serverPort());
        QVERIFY(m_client->waitForConnected(5000));
        QVERIFY(m_server.waitForNewConnection(5000));
        m_hubSide = m_server.nextPendingConnection();
        m_read.clear();
    }

    // A client the hub closes gets the answer made just before, as far as its pause is over, and nothing behind it.
    void closingWritesTheAnswerThatIsDue() {
        PacedOutput output(m_hubSide, 10, 8 * 1024);
        output.acknowledge();
        output.settings(QByteArray(32, 'd'));
        output.writeDue();
        m_hubSide->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(m_client->state(), QAbstractSocket::UnconnectedState, 5000);
        QCOMPARE(m_read, QByteArray("X"));
    }

    void cleanup() {
        m_client.reset();
        m_server.close();
    }
};

OSTREL_EPOLL_TEST_MAIN(TestPacedOutput)
#include "tst_pacedoutput.moc"
