/*
 * Runs the ostrel-ctl program against loopback amplifier emulators and checks how it handles its
 * input before it talks to an amplifier. init starts a fresh emulator before each row and keeps
 * its host text. Data rows carry keys such as HOST, BIG, FOLDER or BROKEN, which the test body
 * replaces with that host or with the paths of files written into the temporary folder. runCtl
 * returns a CtlOutcome whose exit code, standard output, standard error and parsed results are
 * compared. QSignalSpy on the emulator's clientConnected or updateFinished signals shows whether
 * anything reached it.
 */
#include "CtlProcess.h"
#include "UpdateFixtures.h"

#include <QJsonArray>
#include <QTemporaryDir>

namespace {

// The record named as the end of an update file; it is placed last so that a fixture forms a
// complete update.
const QByteArray endOfFile = ":00000001FF";

} // namespace

// What ostrel-ctl reads before it reaches an amplifier, run as the program: hosts from a pipe, the same amplifier
// named twice, files without end or beyond their cap, names that look like formats, and the JSON document that
// --json prints whatever went wrong.
class TestCtlInput : public QObject {
    Q_OBJECT

    QTemporaryDir folder;
    // Reassigned in every init, so each row has its own emulator and the previous one is destroyed
    // by the unique_ptr.
    std::unique_ptr<AmplifierServer> server;
    // The emulator's address as hostOf spells it; ostrel-ctl echoes hosts back in this spelling,
    // so results are compared with it directly.
    QString host;

    // Returns the full path inside the temporary folder, or an empty QString when
    // fixtures::writeFile reports failure; only messagesQuoteTheirTextAsItIs checks for that empty
    // result.
    QString write(const QString& name, const QByteArray& content) {
        const QString path = folder.filePath(name);
        return fixtures::writeFile(path, content) ? path : QString();
    }

private slots:
    // Qt Test calls init before every row, so a failed QVERIFY here stops that row before
    // ostrel-ctl is run.
    void init() {
        QVERIFY(folder.isValid());
        server = startEmulator(loopbackEmulatorOptions());
        QVERIFY(server);
        host = hostOf(*server);
    }

    // --hosts - reads standard input to its end; /dev/stdin as well.
    void hostsFromStandardInput_data() {
        QTest::addColumn<QString>("path");
        // Both spellings must make --hosts read the bytes handed to the program on standard input.
        QTest::newRow("-") << "-";
        QTest::newRow("/dev/stdin") << "/dev/stdin";
    }
    void hostsFromStandardInput() {
        QFETCH(QString, path);
        auto second = startEmulator(loopbackEmulatorOptions());
        QVERIFY(second);
        // The comment line must be skipped, so exactly two hosts are expected, and their results
        // come back in the order of the lines.
        const QByteArray listed = ("# the rack\n" + host + "\n" + hostOf(*second) + "\n").toLatin1();
        // The byte array listed is handed to the program as its standard input.
        const CtlOutcome outcome = runCtl({"--json", "--hosts", path, "get"}, 30000, listed);
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(outcome.results().size(), 2);
        QCOMPARE(outcome.result(0).value("host").toString(), host);
        QCOMPARE(outcome.result(1).value("host").toString(), hostOf(*second));
    }

    // An amplifier named twice gets one update and one result, and standard error says it was taken once.
    void sameAmplifierTwiceGetsOneUpdate() {
        // One record followed by endOfFile, which is enough for the emulator to report a finished
        // update.
        const QString file = write("twice.kvx", fixtures::updateFile({":02000000ABCD86", endOfFile}));
        // The spy is created before the run so that an updateFinished emitted during the run is
        // counted.
        QSignalSpy updates(server.get(), &AmplifierServer::updateFinished);
        // The host is given twice; with --jobs 1 a duplicate that was not removed would be served
        // again after the first one.
        const CtlOutcome outcome = runCtl({"--json", "--jobs", "1", "update", file, host, host});
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(outcome.results().size(), 1);
        QCOMPARE(outcome.result().value("result").toString(), "delivered");
        QVERIFY2(outcome.standardError.contains(
                     QStringLiteral("\"%1\" is listed more than once; it is served once").arg(host)),
                 qPrintable(outcome.standardError));
        // QTRY_COMPARE keeps the event loop running, because the emulator's signal can arrive
        // after runCtl has returned.
        QTRY_COMPARE(updates.size(), 1);
        // wait returns false when no further updateFinished arrives within 300 ms.
        QVERIFY(!updates.wait(300)); // nor a second one still on its way

        // set removes the duplicate as well: exactly one output line for the host, not two.
        const CtlOutcome set = runCtl({"set", host, host, "gain1=5"});
        QCOMPARE(set.exitCode, 0);
        QCOMPARE(QString::fromLocal8Bit(set.standardOutput), host + ": set gain1=5\n");
    }

    // Input without end or beyond its cap is refused within moments, with exit status 3 and nothing sent.
    void endlessAndOversizedInput_data() {
        QTest::addColumn<QStringList>("arguments"); // HOST is the emulator
        QTest::addColumn<QString>("message");

        // clang-format off
        QTest::newRow("check /dev/zero")    << QStringList{"check", "/dev/zero"}          << "/dev/zero is larger than 4 MiB, more than any update file holds";
        // /dev/zero never ends, so the program can only refuse it by stopping at its cap: 4 MiB
        // for update files and 1 MiB for snapshots in these messages.
        QTest::newRow("update /dev/zero")   << QStringList{"update", "/dev/zero", "HOST"} << "/dev/zero is larger than 4 MiB";
        QTest::newRow("diff /dev/zero")     << QStringList{"diff", "/dev/zero", "HOST"}   << "the snapshot /dev/zero is larger than 1 MiB";
        // BIG is a 100 MiB regular file, so the 1 MiB snapshot cap also holds for files of finite,
        // known size.
        QTest::newRow("restore BIG")        << QStringList{"restore", "BIG", "HOST"}     << "the snapshot BIG is larger than 1 MiB";
        // clang-format on
    }
    void endlessAndOversizedInput() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        // Written for every row because BIG must exist before its path replaces the key; rows that
        // read /dev/zero simply ignore it.
        const QString big = write("big.json", QByteArray(100 * 1024 * 1024, ' '));
        // replaceInStrings replaces the key inside each argument, and the expected message gets
        // the same path on the next line.
        arguments.replaceInStrings("HOST", host).replaceInStrings("BIG", big);
        message.replace("BIG", big);
        QSignalSpy connected(server.get(), &AmplifierServer::clientConnected);
        const CtlOutcome outcome = runCtl(arguments, 20000);
        // Exit status 3 is the status for rejected input files, as in the broken-file rows of
        // jsonAlwaysPrintsADocument; usage errors there give 2.
        QCOMPARE(outcome.exitCode, 3);
        QVERIFY2(outcome.standardError.startsWith("ostrel-ctl: " + message), qPrintable(outcome.standardError));
        // No connection at all shows that the refusal happens before any amplifier is contacted.
        QCOMPARE(connected.size(), 0);
    }

    // Text from the user is quoted as it is: never read as a format, never cut short.
    void messagesQuoteTheirTextAsItIs_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");

        // clang-format off
        QTest::newRow("file named like a format") << QStringList{"check", "FOLDER/fw%2.kvx"}   << "FOLDER/fw%2.kvx, line 1: Not a valid Kavri update";
        // %3 looks like a QString::arg placeholder; the message must still show the setting
        // exactly as it was typed.
        QTest::newRow("format in a setting")      << QStringList{"set", "a", "gain1=%3"}     << "\"gain1=%3\": gain is a whole number from 0 to 66";
        // After --, -h is an operand and not the help switch, so it reaches host checking and
        // fails there.
        QTest::newRow("-h after --")              << QStringList{"get", "--", "-h"}          << "\"-h\" is not a host: a host does not start with \"-\"";
        // clang-format on
    }
    void messagesQuoteTheirTextAsItIs() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        // The file whose name holds %2 is not an update, so check fails and must quote its path; a
        // valid update named fw1.kvx sits beside it, so the message has to name fw%2.kvx exactly
        // and no other file of the folder.
        QVERIFY(!write("fw%2.kvx", "not an update\r\n").isEmpty());
        QVERIFY(!write("fw1.kvx", fixtures::updateFile({endOfFile})).isEmpty());
        arguments.replaceInStrings("FOLDER", folder.path());
        message.replace("FOLDER", folder.path());
        // Only the start of standard error is checked; the exit status is not compared in these
        // rows.
        const CtlOutcome outcome = runCtl(arguments);
        QVERIFY2(outcome.standardError.startsWith("ostrel-ctl: " + message), qPrintable(outcome.standardError));
    }

    // With --json, standard output is one document also when the run reaches no amplifier: the error, and no results.
    void jsonAlwaysPrintsADocument_data() {
        QTest::addColumn<QStringList>("arguments"); // after --json; HOST is the emulator
        // 2 for usage and permission errors, 3 for files whose content is rejected.
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");

        // clang-format off
        QTest::newRow("no host")             << QStringList{"get"}                              << 2 << "get wants at least one HOST";
        QTest::newRow("unknown option")      << QStringList{"--fast", "get", "HOST"}            << 2 << "unknown option --fast";
        QTest::newRow("value missing")       << QStringList{"get", "HOST", "--jobs"}            << 2 << "--jobs wants a value";
        // A comma list is refused as a single host.
        QTest::newRow("bad host")            << QStringList{"get", "a,b"}                       << 2 << "\"a,b\" is not a host";
        QTest::newRow("broken snapshot")     << QStringList{"diff", "BROKEN", "HOST"}           << 3 << "BROKEN is not a snapshot";
        QTest::newRow("unknown version")     << QStringList{"restore", "VERSION3", "HOST"}      << 3 << "VERSION3: snapshot version 3 is not known";
        QTest::newRow("broken update file")  << QStringList{"update", "BADUPDATE", "HOST"}      << 3 << "BADUPDATE, line 1: Not a valid Kavri update";
        // Even with --json the run fails as a usage error, because changing phantom power is
        // refused without --allow-phantom.
        QTest::newRow("phantom not allowed") << QStringList{"set", "HOST", "phantom1=on"}       << 2 << "changing phantom power (channel 1) needs --allow-phantom";
        // clang-format on
    }
    void jsonAlwaysPrintsADocument() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        // BROKEN is cut-off JSON, VERSION3 is well-formed with an unknown version, and BADUPDATE
        // is not an update. Each path replaces its key in both the arguments and the expected
        // error.
        const QMap<QString, QString> files{
            {"BROKEN", write("broken.json", "{\"format\": ")},
            {"VERSION3", write("v3.json", R"({"format": "ostrel-snapshot", "version": 3, "settings": {}})")},
            {"BADUPDATE", write("bad.kvx", "Vaq short\r\n")},
        };
        // No key is contained in another, so the order in which QMap walks the keys does not
        // change the result.
        for (auto file = files.begin(); file != files.end(); ++file) {
            arguments.replaceInStrings(file.key(), file.value());
            error.replace(file.key(), file.value());
        }
        arguments.replaceInStrings("HOST", host);
        QSignalSpy connected(server.get(), &AmplifierServer::clientConnected);

        // --json goes first, so it is in force whichever argument fails.
        const CtlOutcome outcome = runCtl(QStringList{"--json"} + arguments);
        QCOMPARE(outcome.exitCode, exitCode);
        QJsonParseError parseError;
        // On failure parseError is filled and used in the failure message, along with the raw
        // output.
        const QJsonDocument document = QJsonDocument::fromJson(outcome.standardOutput, &parseError);
        QVERIFY2(document.isObject(), qPrintable(parseError.errorString() + ": " + outcome.standardOutput));
        QVERIFY2(document.object().value("error").toString().startsWith(error),
                 qPrintable(document.object().value("error").toString()));
        // results must be present as an empty array; a missing key would give an undefined
        // QJsonValue and fail this comparison.
        QCOMPARE(document.object().value("results"), QJsonValue(QJsonArray()));
        // The same error text also goes to standard error, after the program's name.
        QVERIFY2(outcome.standardError.startsWith("ostrel-ctl: " + error), qPrintable(outcome.standardError));
        // Every row fails before any connection, including the file rows that name a valid HOST.
        QCOMPARE(connected.size(), 0);
    }
};

// QTEST_GUILESS_MAIN provides a QCoreApplication, whose event loop the signal spies and QTRY
// macros need.
QTEST_GUILESS_MAIN(TestCtlInput)
#include "tst_ctlinput.moc"
