#include "AmplifierServer.h"
#include "RecordingMessageBox.h"
#include "ScriptedFileChooser.h"
#include "TcpSocket.h"
#include "UpdateFixtures.h"
#include "UpdateImport.h"
#include "UpdateTransfer.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

using fixtures::framesOf;
using fixtures::updateFile;

namespace {

// A file of all 8192 rows: data records of every count from 0 to 22, ending in the end-of-file record.
QByteArray fullFile() {
    QByteArrayList records;
    for (int row = 1; row < 8192; ++row)
        records << fixtures::dataRecord(row, row % 23);
    return updateFile(records << ":00000001FF");
}

// A peer that takes in an update a kilobyte at a time, then resets the link: it closes with SO_LINGER 0, so its kernel
// sends a reset and drops what it had not read. Its receive buffer is small, so most of the update is still on the
// program's side when the reset comes.
class ResettingPeer : public QTcpServer {
public:
    explicit ResettingPeer(int resetAfter)
        : m_resetAfter(resetAfter) {
        QObject::connect(&m_reader, &QTimer::timeout, &m_reader, [this] { readSome(); });
    }
    ~ResettingPeer() override {
        if (m_descriptor != -1)
            ::close(m_descriptor);
    }
    bool listenWithSmallBuffer() {
        if (!listen(QHostAddress::LocalHost, 0))
            return false;
        const int size = 4096; // inherited by every connection accepted later
        return ::setsockopt(int(socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0;
    }
    int taken() const { return m_taken; }
    bool hasReset() const { return m_reset; }

protected:
    void incomingConnection(qintptr descriptor) override {
        m_descriptor = int(descriptor);
        m_reader.start(20);
    }

private:
    void readSome() {
        char buffer[1024];
        const ssize_t got = ::recv(m_descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0)
            m_taken += int(got);
        if (m_taken < m_resetAfter)
            return;
        m_reader.stop();
        const linger abort{1, 0};
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(m_descriptor);
        m_descriptor = -1;
        m_reset = true;
    }

    int m_resetAfter;
    QTimer m_reader;
    int m_descriptor = -1;
    int m_taken = 0;
    bool m_reset = false;
};

} // namespace

// Updates sent by the program's import and transfer over a real loopback connection to the amplifier emulator.
class TestUpdateLoopback : public QObject {
    Q_OBJECT

    QTemporaryDir folder;
    std::unique_ptr<AmplifierServer> server;
    std::unique_ptr<Panel> panel;
    UpdateState state;
    RecordingMessageBox messages;
    ScriptedFileChooser chooser;
    std::unique_ptr<TcpSocket> socket;
    std::unique_ptr<UpdateTransfer> transfer;

    QString updateOut() const { return folder.filePath(QStringLiteral("received.hex")); }

    void importFile(const QByteArray& bytes) {
        const QString path = folder.filePath(QStringLiteral("update.kvx"));
        QVERIFY(fixtures::writeFile(path, bytes));
        chooser.setNextFileName(path);
        UpdateImport(*panel, state, messages, chooser).importFile();
        QCOMPARE(panel->label1.text(), QStringLiteral("Update imported ok"));
    }
    void sendUpdate() { transfer->sendUpdate(); }

private slots:
    void init() {
        QVERIFY(folder.isValid());
        QFile::remove(updateOut());
        SimOptions options;
        options.address = QHostAddress::LocalHost;
        options.port = 0;
        options.updateOut = updateOut();
        options.updateIdleMs = 100; // an update without an end-of-file record ends after this pause
        options.quiet = true;
        server = std::make_unique<AmplifierServer>(options);
        QVERIFY(server->listen());

        panel = std::make_unique<Panel>();
        state = UpdateState();
        messages.messages.clear();
        socket = std::make_unique<TcpSocket>();
        socket->setRemoteHost(QStringLiteral("127.0.0.1"));
        socket->setRemotePort(server->serverPort());
        socket->connectToRemote();
        QTRY_COMPARE(socket->state(), int(Socket::Connected));
        QTRY_VERIFY(server->hasClient());
        // Delivery timings long enough that no test here ends by a stall or shows progress by chance.
        transfer =
            std::make_unique<UpdateTransfer>(*panel, state, *socket, messages, DeliveryTimings{100ms, 60s, 20ms});
    }
    void cleanup() {
        transfer.reset();
        socket.reset();
        server.reset();
    }

    void updateArrivesAsTheFileHoldsIt_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("header only") << updateFile({});
        QTest::newRow("AB CD record") << updateFile({":02000000ABCD86"});
        QTest::newRow("end-of-file record") << updateFile({":02000000ABCD86", ":00000001FF"});
        QTest::newRow("all 8192 rows") << fullFile();
        QFile sample(QStringLiteral(OSTREL_SAMPLE_UPDATE));
        QVERIFY(sample.open(QIODevice::ReadOnly));
        QTest::newRow("shipped sample") << sample.readAll();
    }
    void updateArrivesAsTheFileHoldsIt() {
        QFETCH(QByteArray, file);
        importFile(file);
        QSignalSpy finished(server.get(), &AmplifierServer::updateFinished);
        QSignalSpy delivered(&transfer->delivery(), &UpdateDelivery::ended);
        sendUpdate();
        QCOMPARE(panel->label3.text(), QStringLiteral("Sending Data"));
        QVERIFY(finished.wait(10000));
        QTRY_COMPARE(delivered.size(), 1);
        QCOMPARE(delivered.first().first().toBool(), true);
        QCOMPARE(panel->label3.text(), QStringLiteral("Sending Data"));

        QCOMPARE(server->received(), framesOf(file));
        QCOMPARE(server->updates().size(), 1);
        QCOMPARE(server->updates().constFirst().header, file.first(26));
        QFile written(updateOut());
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), file.mid(28)); // the record lines, byte for byte
        QCOMPARE(messages.messages, QStringList());
    }

    void twoClicksSendTwoIdenticalUpdates() {
        const QByteArray file = updateFile(fixtures::dataRecords(300) << ":00000001FF");
        importFile(file);
        QSignalSpy finished(server.get(), &AmplifierServer::updateFinished);
        sendUpdate();
        sendUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 10000);

        QCOMPARE(server->received(), framesOf(file) + framesOf(file));
        const QList<ReceivedUpdate>& updates = server->updates();
        QCOMPARE(updates.size(), 2);
        QCOMPARE(updates[0].records.size(), 301);
        QCOMPARE(updates[1].header, updates[0].header);
        QCOMPARE(updates[1].records, updates[0].records);
    }

    // Refused transfers put nothing on the wire: what the amplifier receives afterwards is exactly one good update.
    void refusedTransfersSendNothing() {
        importFile(updateFile({":02000000ABCD86", ":00"}));
        sendUpdate();
        QCOMPARE(messages.messages, QStringList{QStringLiteral("Line 3 of the update file cannot be sent")});
        panel->label1.setText(QStringLiteral("Status"));
        sendUpdate();
        QCOMPARE(messages.messages.size(), 2);
        QCOMPARE(messages.messages.last(), QStringLiteral("Please import file first"));

        const QByteArray good = updateFile({":00000001FF"});
        importFile(good);
        QSignalSpy finished(server.get(), &AmplifierServer::updateFinished);
        sendUpdate();
        QVERIFY(finished.wait(10000));
        QCOMPARE(server->received(), framesOf(good));
    }

    // The link breaks while the update is on its way: the operator is told once, and the caption says so.
    void resetDuringDeliveryIsReportedOnce() {
        ResettingPeer peer(20 * 1024);
        QVERIFY(peer.listenWithSmallBuffer());
        socket->close();
        socket->setRemotePort(peer.serverPort());
        socket->connectToRemote();
        QTRY_COMPARE(socket->state(), int(Socket::Connected));
        const QByteArray file = fullFile();
        importFile(file);
        QSignalSpy ended(&transfer->delivery(), &UpdateDelivery::ended);
        QSignalSpy slow(&transfer->delivery(), &UpdateDelivery::slow);

        sendUpdate();
        QCOMPARE(panel->label3.text(), QStringLiteral("Sending Data"));
        QVERIFY(ended.wait(10000));
        QVERIFY(peer.hasReset());
        QCOMPARE(ended.first().first().toBool(), false);
        QCOMPARE(slow.size(), 1); // it took long enough to show its progress
        QCOMPARE(panel->label3.text(), QStringLiteral("Not Connected"));
        QCOMPARE(messages.messages, QStringList{QStringLiteral("Lost connection to Remote\r\nPlease Re-connect")});
        QVERIFY(peer.taken() < framesOf(file).size());

        QTest::qWait(200);
        QCOMPARE(messages.messages.size(), 1);
        QCOMPARE(ended.size(), 1);
    }

    void closedLinkIsReported() {
        importFile(updateFile({":00000001FF"}));
        socket->close();
        sendUpdate();
        QCOMPARE(panel->label3.text(), QStringLiteral("Not connected to host"));
        QTRY_VERIFY(!server->hasClient());
        QCOMPARE(server->received(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestUpdateLoopback)
#include "tst_updateloopback.moc"
