/*
 * Drives UpdateImport::importFile through a scripted chooser and checks three results together:
 * the messages shown, the label1 caption with the lines printed on the panel, and what UpdateState
 * keeps. Each test gets a fresh Panel and UpdateState from init, while the temporary folder,
 * message recorder and chooser last for the whole run, so init must clear the recorder and point
 * it at the new panel. Tests write a file with fileWith, then hand its path over with importFile,
 * which queues the name before building a new UpdateImport.
 */
#include "FakeSocket.h"
#include "Files.h"
#include "RecordingMessageBox.h"
#include "ScriptedFileChooser.h"
#include "UpdateFixtures.h"
#include "UpdateImport.h"
#include "UpdateTransfer.h"

#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using fixtures::header;
using fixtures::updateFile;

namespace {

// Exact caption texts compared against label1 after an import.
const QString importedOk = QStringLiteral("Update imported ok");
const QString importFailed = QStringLiteral("Import failed");

// Records every message together with the lines printed on the window at the moment it was shown.
class PrintWatchingMessageBox : public RecordingMessageBox {
public:
    // Appends the panel's printed lines as they stand when the message appears, one entry per
    // message, so a test can check that the header was printed before the message; with no panel
    // attached it appends an empty list.
    void show(const QString& text) override {
        RecordingMessageBox::show(text);
        printedAtShow << (printed ? printed->lines() : QStringList());
    }
    // Set by init to the current panel; it has to be reset after each new Panel, because the
    // previous one is destroyed.
    const PrintedText* printed = nullptr;
    QList<QStringList> printedAtShow;
};

} // namespace

// "Import File" with a scripted chooser: what the operator sees and what the update state keeps.
class TestUpdateImport : public QObject {
    Q_OBJECT

    QTemporaryDir folder;
    // Held by pointer so init can replace it with a fresh Panel before every test.
    std::unique_ptr<Panel> panel;
    UpdateState state;
    PrintWatchingMessageBox messages;
    ScriptedFileChooser chooser;

    // Writes bytes into the temporary folder and returns the full path; writing under an existing
    // name replaces that file. A write failure stops the whole run instead of failing one test.
    QString fileWith(const QByteArray& bytes, const QString& name = QStringLiteral("update.kvx")) {
        const QString path = folder.filePath(name);
        if (!fixtures::writeFile(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    // A new UpdateImport is built for each call, so nothing is carried between imports except what
    // panel and state hold.
    void importFile(const QString& path) {
        chooser.setNextFileName(path);
        UpdateImport(*panel, state, messages, chooser).importFile();
    }

private slots:
    // The recorder outlives each test, so its lists are cleared here; otherwise messages from an
    // earlier test would break the QCOMPARE of later ones.
    void init() {
        QVERIFY(folder.isValid());
        panel = std::make_unique<Panel>();
        state = UpdateState();
        messages.messages.clear();
        messages.printedAtShow.clear();
        messages.printed = &panel->printed;
    }

    // No name is queued, so only the request the chooser received is checked.
    void chooserIsAskedForOneKindOfFileInTheDataFolder() {
        UpdateImport(*panel, state, messages, chooser).importFile();
        QCOMPARE(chooser.lastRequest.filter, QStringLiteral("Kavri update files (*.kvx)"));
        QCOMPARE(chooser.lastRequest.defaultSuffix, QStringLiteral("kvx"));
        QCOMPARE(chooser.lastRequest.initialFolder, programFolder() + QStringLiteral("/Data"));
    }

    // Paths are relative to a temporary root whose bin folder stands in as the program folder.
    // bin/Data wins when both exist, share/ostrel/Data is used when only it exists, and with
    // neither present the answer falls back to bin/Data even though it was never created.
    void chooserStartsInTheSampleFolder_data() {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("beside the program")
            << QStringList{"bin/Data", "share/ostrel/Data"} << QStringLiteral("bin/Data");
        QTest::newRow("installed") << QStringList{"share/ostrel/Data"} << QStringLiteral("share/ostrel/Data");
        QTest::newRow("neither") << QStringList{"share/ostrel"} << QStringLiteral("bin/Data");
    }
    void chooserStartsInTheSampleFolder() {
        QFETCH(QStringList, folders);
        QFETCH(QString, chosen);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // bin is always created so the program folder exists in every row.
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("bin")));
        for (const QString& folder : folders)
            QVERIFY(QDir(root.path()).mkpath(folder));
        QCOMPARE(UpdateImport::updateFolder(root.filePath(QStringLiteral("bin"))), root.filePath(chosen));
    }

    // updateLineCount counts the header line too (a header plus one record gives 2 below), and
    // each line goes out as one 26-byte frame: 8000 lines are 8000 × 26 = 208000 bytes.
    void shippedSampleImportsAndCanBeSent() {
        importFile(QStringLiteral(OSTREL_SAMPLE_UPDATE));
        QCOMPARE(messages.messages, QStringList());
        QCOMPARE(panel->label1.text(), importedOk);
        QCOMPARE(panel->printed.lines(), QStringList{QStringLiteral("Vaq Systems Kavri2 2.04.17")});
        QCOMPARE(int(state.updateLineCount), 8000);
        FakeSocket socket;
        socket.setState(Socket::Connected);
        UpdateTransfer(*panel, state, socket, messages).sendUpdate();
        QCOMPARE(messages.messages, QStringList());
        QCOMPARE(socket.allSent().size(), 8000 * 26);
    }

    // Both rows must leave the earlier good import untouched; only the missing file shows a
    // message.
    void cancelOrMissingFileChangesNothing_data() {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("cancel") << true << QStringList();
        QTest::newRow("no such file") << false << QStringList{QStringLiteral("No such Name")};
    }
    void cancelOrMissingFileChangesNothing() {
        QFETCH(bool, cancel);
        QFETCH(QStringList, shown);
        const QString good = fileWith(updateFile({":02000000ABCD86"}));
        importFile(good);
        QCOMPARE(panel->label1.text(), importedOk);

        // In the cancel row no name is queued, and the test expects nothing to be shown.
        if (cancel)
            UpdateImport(*panel, state, messages, chooser).importFile();
        else
            importFile(folder.filePath(QStringLiteral("gone.kvx")));
        QCOMPARE(messages.messages, shown);
        QCOMPARE(panel->label1.text(), importedOk);
        QCOMPARE(panel->printed.lines(), QStringList{QString::fromLatin1(header)});
        QCOMPARE(state.updateFileName, good);
        QCOMPARE(int(state.updateLineCount), 2);
        QCOMPARE(state.updateTable.cell(5, 1), qint16(171));
    }

    // Each row gives the file bytes, the messages expected, the caption and the printed lines.
    void outcomeIsShown_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("label1");
        QTest::addColumn<QStringList>("printed");

        const QStringList headerLine{QString::fromLatin1(header)};
        QTest::newRow("imported") << updateFile({":02000000ABCD86"}) << QStringList() << importedOk << headerLine;
        // The header's 8-bit bytes are read as Latin-1, so 0xE8 and 0xA9 are printed as è and ©.
        QTest::newRow("8-bit header printed as it is")
            << updateFile({}, "Vaq Syst\xE8mes \xA9 Kavri 0.0.1") << QStringList() << importedOk
            << QStringList{QStringLiteral("Vaq Syst\u00E8mes \u00A9 Kavri 0.0.1")};
        // This header is refused, yet it is still printed and the caption reads Import failed.
        QTest::newRow("not valid, printed all the same")
            << updateFile({}, "Vaq Systems Kavri2 1.02.0") << QStringList{QStringLiteral("Not a valid Kavri update")}
            << importFailed << QStringList{QStringLiteral("Vaq Systems Kavri2 1.02.0")};
        // The second record lacks its leading colon.
        QTest::newRow("not good") << updateFile({":02000000ABCD86", "02000000ABCD86"})
                                  << QStringList{QStringLiteral("Oh dear, file not good")} << importFailed
                                  << headerLine;
        // Same record as the good one but with its last checksum byte changed from 86 to 87.
        QTest::newRow("checksum") << updateFile({":02000000ABCD87"})
                                  << QStringList{QStringLiteral("  File checksum error\rPlease download again134")}
                                  << importFailed << headerLine;
        // An empty file fails with no message and nothing printed.
        QTest::newRow("empty file") << QByteArray() << QStringList() << importFailed << QStringList();
        // A well-formed record holding 27 data bytes fails without any message, after the header
        // is printed.
        QTest::newRow("27 record bytes") << updateFile({fixtures::recordLine(QByteArray(27, '\x01'))}) << QStringList()
                                         << importFailed << headerLine;
    }
    void outcomeIsShown() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, shown);
        QFETCH(QString, label1);
        QFETCH(QStringList, printed);
        const QString path = fileWith(file);
        importFile(path);
        QCOMPARE(messages.messages, shown);
        QCOMPARE(panel->label1.text(), label1);
        QCOMPARE(panel->printed.lines(), printed);
        // The chosen name is stored whether or not the import succeeds.
        QCOMPARE(state.updateFileName, path);
        // Line 1 is on the window before the message about the file appears.
        QCOMPARE(messages.printedAtShow, QList<QStringList>(shown.size(), printed));
    }

    // A failed import withdraws an earlier "Update imported ok", so that the transfer cannot send the new header
    // with part of the new records; the next good import works as usual.
    void failureAfterAGoodImportStopsTheTransfer() {
        // A single transfer is used throughout, so each sendUpdate sees the state left by the
        // latest import.
        FakeSocket socket;
        socket.setState(Socket::Connected);
        UpdateTransfer transfer(*panel, state, socket, messages);

        // good.kvx ends in an end-of-file record; bad.kvx begins with one and then carries a
        // checksum error.
        importFile(fileWith(updateFile({":02000000ABCD86", ":00000001FF"}), QStringLiteral("good.kvx")));
        QCOMPARE(panel->label1.text(), importedOk);
        importFile(fileWith(updateFile({":00000001FF", ":02000000ABCD87"}), QStringLiteral("bad.kvx")));
        QCOMPARE(panel->label1.text(), importFailed);

        // Cleared so that only the transfer's own message is compared.
        messages.messages.clear();
        transfer.sendUpdate();
        QCOMPARE(messages.messages, QStringList{QStringLiteral("Please import file first")});
        QCOMPARE(socket.allSent(), QByteArray());

        // good.kvx is still on disk, so this re-imports the same file.
        importFile(folder.filePath(QStringLiteral("good.kvx")));
        QCOMPARE(panel->label1.text(), importedOk);
        transfer.sendUpdate();
        // Each record is sent without its colon and checksum, padded with spaces to 26 bytes: 6
        // data bytes plus 20 spaces, then 4 plus 22.
        QCOMPARE(socket.allSent(), header + QByteArray::fromHex("02000000ABCD") + QByteArray(20, ' ') +
                                       QByteArray::fromHex("00000001") + QByteArray(22, ' '));
    }
};

// Runs without a GUI; the Panel widgets are used only for their text.
QTEST_GUILESS_MAIN(TestUpdateImport)
#include "tst_updateimport.moc"
