/*
 * Exercises UpdateTransfer::sendUpdate against a FakeSocket that records what is handed to it and
 * a DroppingSocket whose send fails. import parses an update from memory with readUpdateFile and
 * then sets the label1 caption by hand, because the transfer decides from that caption and the
 * socket state. Refusals must leave the socket empty, while an accepted state sends the header and
 * every row again on each call.
 */
#include "FakeSocket.h"
#include "FrameBuilder.h"
#include "RecordingMessageBox.h"
#include "UpdateFile.h"
#include "UpdateFixtures.h"
#include "UpdateTransfer.h"

#include <QBuffer>
#include <QtTest>

using fixtures::header;
using fixtures::updateFile;

namespace {

// A socket that reports a connection but whose link is gone by the time bytes are handed to it.
class DroppingSocket : public FakeSocket {
public:
    // Goes to Closed and reports failure on the first send, so the transfer sees a link lost
    // mid-send.
    bool sendData(const QByteArray&) override {
        setState(Closed);
        return false;
    }
};

const QString importedOk = QStringLiteral("Update imported ok");

} // namespace

// "Send update to device" against a socket the test controls: when it refuses and what it hands over.
class TestUpdateTransfer : public QObject {
    Q_OBJECT

    Panel panel;
    // Shared by every test; init resets each of these.
    UpdateState state;
    FakeSocket socket;
    RecordingMessageBox messages;

    // Takes the file by value because QBuffer wraps a non-const QByteArray; the caption is set
    // here since readUpdateFile does not touch the panel.
    void import(QByteArray file) {
        QBuffer buffer(&file);
        QCOMPARE(readUpdateFile(buffer, state).outcome, ImportResult::Imported);
        panel.label1.setText(importedOk);
    }

private slots:
    // label3 starts as Connected so a test can tell whether the transfer rewrote it.
    void init() {
        state = UpdateState();
        messages.messages.clear();
        socket.sent.clear();
        socket.setState(Socket::Connected);
        panel.label1.setText(QStringLiteral("Status"));
        panel.label3.setText(QStringLiteral("Connected"));
    }

    void refusalsSendNothing_data() {
        QTest::addColumn<QString>("label1");
        QTest::addColumn<int>("socketState");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("label3");

        const QByteArray good = updateFile({":02000000ABCD86"});
        const QStringList importFirst{QStringLiteral("Please import file first")};
        QTest::newRow("nothing imported")
            << QStringLiteral("Status") << int(Socket::Connected) << good << importFirst << QStringLiteral("Connected");
        QTest::newRow("import failed") << QStringLiteral("Import failed") << int(Socket::Connected) << good
                                       << importFirst << QStringLiteral("Connected");
        // The caption must match exactly, so a difference in case alone is refused.
        QTest::newRow("caption in another case") << QStringLiteral("Update Imported ok") << int(Socket::Connected)
                                                 << good << importFirst << QStringLiteral("Connected");
        // When both checks fail, the import message is shown and label3 is left alone.
        QTest::newRow("neither imported nor connected")
            << QStringLiteral("Status") << int(Socket::Closed) << good << importFirst << QStringLiteral("Connected");
        // Connecting counts as not connected: no message, only the caption in label3.
        QTest::newRow("not connected") << importedOk << int(Socket::Connecting) << good << QStringList()
                                       << QStringLiteral("Not connected to host");
        QTest::newRow("row that cannot be framed")
            << importedOk << int(Socket::Connected) << updateFile({":02000000ABCD86", ":00"})
            << QStringList{QStringLiteral("Line 3 of the update file cannot be sent")} << QStringLiteral("Connected");
    }
    void refusalsSendNothing() {
        QFETCH(QString, label1);
        QFETCH(int, socketState);
        QFETCH(QByteArray, file);
        QFETCH(QStringList, shown);
        QFETCH(QString, label3);
        import(file);
        panel.label1.setText(label1);
        socket.setState(socketState);

        UpdateTransfer(panel, state, socket, messages).sendUpdate();
        QCOMPARE(messages.messages, shown);
        QCOMPARE(panel.label3.text(), label3);
        QCOMPARE(socket.allSent(), QByteArray());
    }

    // Two calls on one transfer give the same bytes twice, with no message and label1 unchanged.
    void sendsHeaderAndRowsAgainOnEveryClick() {
        import(updateFile({":02000000ABCD86", ":00000001FF"}));
        UpdateTransfer transfer(panel, state, socket, messages);
        const QByteArray once = header + QByteArray::fromHex("02000000ABCD") + QByteArray(20, ' ') +
                                QByteArray::fromHex("00000001") + QByteArray(22, ' ');

        transfer.sendUpdate();
        QCOMPARE(socket.allSent(), once);
        QCOMPARE(panel.label3.text(), QStringLiteral("Sending Data"));
        transfer.sendUpdate();
        QCOMPARE(socket.allSent(), once + once);
        QCOMPARE(messages.messages, QStringList());
        QCOMPARE(panel.label1.text(), importedOk);
    }

    // The caption after a lost link, Not Connected, differs from the Not connected to host shown
    // when no link exists at all.
    void lostLinkStopsTheTransfer() {
        import(updateFile({":02000000ABCD86"}));
        DroppingSocket dropping;
        dropping.setState(Socket::Connected);
        UpdateTransfer(panel, state, dropping, messages).sendUpdate();
        QCOMPARE(panel.label3.text(), QStringLiteral("Not Connected"));
        QCOMPARE(messages.messages, QStringList{QStringLiteral("Lost connection to Remote\r\nPlease Re-connect")});
    }
};

QTEST_GUILESS_MAIN(TestUpdateTransfer)
#include "tst_updatetransfer.moc"
