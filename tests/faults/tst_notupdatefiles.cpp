#include "FakeSocket.h"
#include "RecordingMessageBox.h"
#include "ScriptedFileChooser.h"
#include "UpdateFixtures.h"
#include "UpdateImport.h"
#include "UpdateTransfer.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class FileKind {
    Program,          // a binary: the test program itself
    LongFirstLine,    // 50 MB with no line end, starting like a header
    LongRecordLine,   // a good header, then a record line of 50 MB with no line end
    OnlyCR,           // 1 MB of CR
    OnlyNul,          // 1 MB of NUL bytes
    NulRecord,        // a good header, then a record line of NUL bytes
    Disappears,       // deleted while the chooser is open
    NamedPipe,        // a FIFO with no writer: opening it for reading would wait for one
    NoReadPermission, // mode 000
};

constexpr qint64 fiftyMegabytes = 50 * 1024 * 1024;
// The length of the one line printed on the window, or none of these.
constexpr int nothingPrinted = -1;
constexpr int lineOfAnyLength = -2;

// Writes `total` bytes made of `start` and then `fill` repeated, a megabyte at a time, so that making the file does
// not itself raise the test's peak memory.
bool writeLongFile(const QString& path, const QByteArray& start, char fill, qint64 total) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(start) != start.size())
        return false;
    const QByteArray block(1024 * 1024, fill);
    for (qint64 left = total - start.size(); left > 0; left -= block.size()) {
        const QByteArray piece = block.first(std::min<qint64>(left, block.size()));
        if (file.write(piece) != piece.size())
            return false;
    }
    return true;
}

long peakMemoryKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A chooser whose file is deleted before the operator's choice comes back, as when another program removes it while
// the chooser is open.
class VanishingChooser : public ScriptedFileChooser {
public:
    std::optional<QString> chooseExistingFile(const OpenFileRequest& request) override {
        std::optional<QString> path = ScriptedFileChooser::chooseExistingFile(request);
        if (path)
            QFile::remove(*path);
        return path;
    }
};

// The import as an unprivileged user, for the one row where file permissions must count: root reads any file. The
// folder of the file lets everyone through, so that the name is found and only the open fails.
class UnprivilegedScope {
public:
    UnprivilegedScope() {
        if (geteuid() == 0)
            m_dropped = seteuid(65534) == 0; // nobody
    }
    ~UnprivilegedScope() {
        if (m_dropped && seteuid(0) != 0)
            qFatal("cannot return to the user id the tests run as");
    }
    bool unprivileged() const { return geteuid() != 0; }

private:
    bool m_dropped = false;
};

} // namespace

Q_DECLARE_METATYPE(FileKind)

// Files that are no update files, chosen in the import: each gives its outcome without a crash or a hang, in bounded
// memory, and never ends in "Update imported ok", so that the transfer sends nothing.
class TestNotUpdateFiles : public QObject {
    Q_OBJECT

    QTemporaryDir folder;

    // Makes the file of the row and returns its path.
    QString makeFile(FileKind kind) {
        const QString path = folder.filePath(QStringLiteral("chosen.kvx"));
        QFile::remove(path);
        bool made = true;
        switch (kind) {
        case FileKind::Program:
            return QCoreApplication::applicationFilePath();
        case FileKind::LongFirstLine:
            made = writeLongFile(path, "Vaq Systems Kavri2 ", 'A', fiftyMegabytes);
            break;
        case FileKind::LongRecordLine:
            made = writeLongFile(path, fixtures::header + "\r\n:", '0', fiftyMegabytes);
            break;
        case FileKind::OnlyCR:
            made = writeLongFile(path, QByteArray(), '\r', 1024 * 1024);
            break;
        case FileKind::OnlyNul:
            made = writeLongFile(path, QByteArray(), '\0', 1024 * 1024);
            break;
        case FileKind::NulRecord:
            made = fixtures::writeFile(path, fixtures::header + "\r\n:" + QByteArray(6, '\0') + "\r\n");
            break;
        case FileKind::Disappears:
            made = fixtures::writeFile(path, fixtures::updateFile({":00000001FF"}));
            break;
        case FileKind::NamedPipe:
            made = mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
            break;
        case FileKind::NoReadPermission:
            made = fixtures::writeFile(path, fixtures::updateFile({":00000001FF"})) &&
                   QFile::setPermissions(path, QFileDevice::WriteOwner) &&
                   QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                            QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                                            QFileDevice::ExeOther);
            break;
        }
        return made ? path : QString();
    }

private slots:
    void initTestCase() { QVERIFY(folder.isValid()); }

    void importRefusesIt_data() {
        QTest::addColumn<FileKind>("kind");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("label1");
        QTest::addColumn<int>("printedLength");

        const QString failed = QStringLiteral("Import failed");
        const QStringList notValid{QStringLiteral("Not a valid Kavri update")};
        const QStringList noSuchName{QStringLiteral("No such Name")};
        QTest::newRow("binary") << FileKind::Program << notValid << failed << lineOfAnyLength;
        QTest::newRow("50 MB without a line end") << FileKind::LongFirstLine << notValid << failed << 1024;
        // A record line beyond 26 bytes ends the import silently, after the header was printed.
        QTest::newRow("50 MB record line") << FileKind::LongRecordLine << QStringList() << failed << 26;
        QTest::newRow("only CR") << FileKind::OnlyCR << notValid << failed << 0;
        QTest::newRow("only NUL") << FileKind::OnlyNul << notValid << failed << 1024;
        // Each NUL pair counts -816; the checksum the line should have carried is 256 + 2 * 816.
        QTest::newRow("record of NUL bytes")
            << FileKind::NulRecord << QStringList{QStringLiteral("  File checksum error\rPlease download again1888")}
            << failed << 26;
        QTest::newRow("disappears after the choice")
            << FileKind::Disappears << noSuchName << "Status" << nothingPrinted;
        // A named pipe passes as an existing name, but opening it would wait for a writer that never comes.
        QTest::newRow("named pipe") << FileKind::NamedPipe << noSuchName << "Status" << nothingPrinted;
        QTest::newRow("no read permission") << FileKind::NoReadPermission << QStringList() << failed << nothingPrinted;
    }
    void importRefusesIt() {
        QFETCH(FileKind, kind);
        QFETCH(QStringList, messages);
        QFETCH(QString, label1);
        QFETCH(int, printedLength);

        const QString path = makeFile(kind);
        QVERIFY(!path.isEmpty());
        Panel panel;
        UpdateState state;
        RecordingMessageBox messageBox;
        VanishingChooser vanishing;
        ScriptedFileChooser plain;
        ScriptedFileChooser& chooser = kind == FileKind::Disappears ? vanishing : plain;
        chooser.setNextFileName(path);
        UpdateImport import(panel, state, messageBox, chooser);

        const long peakBefore = peakMemoryKilobytes();
        if (kind == FileKind::NoReadPermission) {
            UnprivilegedScope scope;
            if (!scope.unprivileged())
                QSKIP("no unprivileged user id to read the file as");
            import.importFile();
        } else {
            import.importFile();
        }
        const long growth = peakMemoryKilobytes() - peakBefore;

        QCOMPARE(messageBox.messages, messages);
        QCOMPARE(panel.label1.text(), label1);
        if (printedLength == nothingPrinted) {
            QCOMPARE(panel.printed.lines(), QStringList());
        } else {
            QCOMPARE(panel.printed.lines().size(), 1);
            if (printedLength != lineOfAnyLength)
                QCOMPARE(panel.printed.lines().constFirst().size(), printedLength);
            QVERIFY(panel.printed.lines().constFirst().size() <= PrintedText::maxLineLength);
        }
#if !defined(__SANITIZE_ADDRESS__)
        // The reader keeps a bounded part of each line. (AddressSanitizer holds freed memory back on purpose, so
        // the peak says nothing there.)
        QVERIFY2(growth < 16 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 kB").arg(growth)));
#else
        Q_UNUSED(growth);
#endif

        // Whatever the file was, the transfer has nothing to send.
        FakeSocket socket;
        socket.setState(Socket::Connected);
        UpdateTransfer(panel, state, socket, messageBox).sendUpdate();
        QCOMPARE(messageBox.messages.size(), messages.size() + 1);
        QCOMPARE(messageBox.messages.last(), QStringLiteral("Please import file first"));
        QCOMPARE(socket.sent, QByteArrayList());
    }
};

QTEST_GUILESS_MAIN(TestNotUpdateFiles)
#include "tst_notupdatefiles.moc"
