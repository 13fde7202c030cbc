#include "AmplifierServer.h"
#include "RecordingMessageBox.h"
#include "ScriptedFileChooser.h"
#include "TcpSocket.h"
#include "UpdateFixtures.h"
#include "UpdateImport.h"
#include "UpdateTransfer.h"

#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using fixtures::updateFile;

namespace {

// The frames the amplifier should receive for a file of fixtures::updateFile: the header line, then every record
// line's bytes without its checksum, padded with spaces to 26.
QByteArray framesOf(const QByteArray& file) {
    QByteArrayList lines = file.split('\n');
    QByteArray frames = lines.takeFirst().chopped(1);
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        const QByteArray bytes = QByteArray::fromHex(line.mid(1).chopped(3));
        frames += bytes + QByteArray(26 - bytes.size(), ' ');
    }
    return frames;
}

// A file of all 8192 rows: data records of every count from 0 to 22, ending in the end-of-file record.
QByteArray fullFile() {
    QByteArrayList records;
    for (int row = 1; row < 8192; ++row)
        records << fixtures::dataRecord(row, row % 23);
    return updateFile(records << ":00000001FF");
}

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

    QString updateOut() const { return folder.filePath(QStringLiteral("received.hex")); }

    void importFile(const QByteArray& bytes) {
        const QString path = folder.filePath(QStringLiteral("update.kvx"));
        QVERIFY(fixtures::writeFile(path, bytes));
        chooser.setNextFileName(path);
        UpdateImport(*panel, state, messages, chooser).importFile();
        QCOMPARE(panel->label1.text(), QStringLiteral("Update imported ok"));
    }
    void sendUpdate() { UpdateTransfer(*panel, state, *socket, messages).sendUpdate(); }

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
    }
    void cleanup() {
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
        sendUpdate();
        QCOMPARE(panel->label3.text(), QStringLiteral("Sending Data"));
        QVERIFY(finished.wait(10000));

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
