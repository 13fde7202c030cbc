/*
 * Each test starts an AmplifierServer inside this process, built by emulatorOptions, runs the
 * program against it with runCtl, then checks the exit code, the JSON result, standard error and
 * finally the server's own state through encodeSettings. initTestCase saves one snapshot that the
 * restore and diff tests read. The data rows name emulator faults with the emulator's command-line
 * flags. The exit codes expected are 0 when all went well, 1 when an amplifier failed or differs,
 * 2 when the program refused before sending anything and 3 for a snapshot it rejects.
 */
#include "CtlProcess.h"
#include "SettingsString.h"

#include <QJsonArray>
#include <QTemporaryDir>

namespace {

// The emulator's options from its own command-line flags, on a free loopback port.
SimOptions emulatorOptions(const QStringList& flags, const QByteArray& settings = exampleSettings) {
    // The flags go through the emulator's own option parser, so a row can name a fault exactly as
    // on the emulator's command line. The fields set below then override whatever the flags said
    // about address, port, settings and quiet output.
    SimOptions options = parseSimOptions(flags).options;
    options.address = QHostAddress::LocalHost;
    // Port 0 leaves the choice of a free port to the system. The host handed to the program comes
    // from hostOf on the running server, not from these options.
    options.port = 0;
    options.settings = settings;
    options.quiet = true;
    return options;
}

// exampleSettings in named form, as --json prints it.
const QJsonObject exampleNamed{
    {"gain", QJsonArray{12, 30, 0, 66}},
    {"limit", QJsonArray{18, 0, 9, 17}},
    {"limiter", QJsonArray{true, false, true, false}},
    {"phantom", QJsonArray{true, false, false, false}},
    {"pad", QJsonArray{false, true, true, false}},
    {"filter", QJsonArray{false, true, false, false}},
};

// The start state of every restore test and of the second amplifier in the table test.
const QByteArray allOff(28, '0');

// Turns an expected list of settings into a JSON array, so that one QCOMPARE against "changed"
// checks contents and order together. An empty list gives an empty array, which is what a run that
// changed nothing must report.
QJsonArray jsonStrings(const QStringList& texts) {
    QJsonArray array;
    for (const QString& text : texts)
        array << text;
    return array;
}

} // namespace

// get, set, save, restore and diff, run as the program against emulators that play their faults.
class TestCtlSettings : public QObject {
    Q_OBJECT

    QTemporaryDir folder;
    // Written once in initTestCase and only read afterwards, by restore, diff and
    // restoreNoticesAChangeMadeMeanwhile.
    QString snapshotPath; // exampleSettings, saved by the program itself

private slots:
    void initTestCase() {
        QVERIFY(folder.isValid());
        // The snapshot is saved from an emulator with default settings, so it holds
        // exampleSettings.
        auto server = startEmulator(emulatorOptions({}));
        QVERIFY(server);
        snapshotPath = folder.filePath("example.json");
        const CtlOutcome saved = runCtl({"--json", "save", hostOf(*server), snapshotPath});
        QCOMPARE(saved.exitCode, 0);
        // The JSON result names the file that was written, and it must be the path that was asked
        // for.
        QCOMPARE(saved.result().value("file").toString(), snapshotPath);
        QVERIFY(QFile::exists(snapshotPath));
    }

    void get_data() {
        QTest::addColumn<QStringList>("emulatorFlags");
        QTest::addColumn<QStringList>("ctlFlags");
        QTest::addColumn<int>("exitCode");
        // Compared exactly, both against the JSON "error" and as "host: error" on standard error.
        QTest::addColumn<QString>("error"); // in the JSON result and on standard error; empty when ok

        // clang-format off
        QTest::newRow("plain")                   << QStringList{}                                   << QStringList{}                        << 0 << "";
        // Every row down to "reply inside the timeout" is a fault that a read must ride out: each
        // still expects exit 0 and the full settings.
        QTest::newRow("chunk 1")                 << QStringList{"--chunk", "1"}                     << QStringList{}                        << 0 << "";
        QTest::newRow("noise")                   << QStringList{"--noise", "--noise-interval", "20"} << QStringList{}                       << 0 << "";
        QTest::newRow("no ack")                  << QStringList{"--no-ack"}                         << QStringList{}                        << 0 << "";
        QTest::newRow("ack delay")               << QStringList{"--ack-delay", "3000"}              << QStringList{}                        << 0 << "";
        QTest::newRow("drop after the dump")     << QStringList{"--drop-after", "1"}                << QStringList{}                        << 0 << "";
        QTest::newRow("reply inside the timeout") << QStringList{"--reply-delay", "200"}            << QStringList{"--timeout", "2000"}     << 0 << "";
        // The reply comes at 800 ms against a 300 ms timeout, and the error quotes the timeout
        // that was given, not the delay.
        QTest::newRow("reply too late")          << QStringList{"--reply-delay", "800"}             << QStringList{"--timeout", "300"}      << 1 << "no settings reply within 300 ms";
        // "closed" is a marker, not a program option: get() removes it and points the program at a
        // port where nothing listens.
        QTest::newRow("closed port")             << QStringList{}                                   << QStringList{"closed"}                << 1 << "connection refused";
        // clang-format on
    }
    void get() {
        QFETCH(QStringList, emulatorFlags);
        QFETCH(QStringList, ctlFlags);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        auto server = startEmulator(emulatorOptions(emulatorFlags));
        QVERIFY(server);
        QString host = hostOf(*server);
        // removeAll returns how many it removed, so only a row carrying the marker swaps the host.
        // The row's other flags still reach the program.
        if (ctlFlags.removeAll("closed"))
            host = QStringLiteral("127.0.0.1:%1").arg(closedPort());

        const CtlOutcome outcome = runCtl(QStringList{"--json"} << ctlFlags << "get" << host);
        QCOMPARE(outcome.exitCode, exitCode);
        // One host goes in, so exactly one result comes out, whether it failed or not.
        QCOMPARE(outcome.results().size(), 1);
        const QJsonObject result = outcome.result();
        QCOMPARE(result.value("host").toString(), host);
        QCOMPARE(result.value("ok").toBool(), error.isEmpty());
        if (!error.isEmpty()) {
            QCOMPARE(result.value("error").toString(), error);
            QVERIFY2(outcome.standardError.contains(host + ": " + error), qPrintable(outcome.standardError));
            // After a failure, raw and named settings are not checked.
            return;
        }
        QVERIFY(result.value("error").isNull());
        // The raw string must equal exampleSettings byte for byte and its named form must equal
        // exampleNamed, so the test checks decoding as well as the transfer.
        QCOMPARE(result.value("raw").toString(), QString::fromLatin1(exampleSettings));
        QCOMPARE(result.value("settings").toObject(), exampleNamed);
        QVERIFY2(outcome.standardError.isEmpty(), qPrintable(outcome.standardError));
    }

    // Without --json: a table per amplifier, in the order given, the failing one on standard error; --verbose shows
    // the bytes both ways.
    void getPrintsATablePerAmplifier() {
        // The two amplifiers hold different settings, so their output blocks can be told apart.
        auto first = startEmulator(emulatorOptions({}));
        auto second = startEmulator(emulatorOptions({}, allOff));
        QVERIFY(first && second);
        // The middle host refuses the connection. The first and last must still be read in the
        // order given, and that single failure makes the exit code 1.
        const QString closed = QStringLiteral("127.0.0.1:%1").arg(closedPort());
        const CtlOutcome outcome = runCtl({"--verbose", "get", hostOf(*first), closed, hostOf(*second)});
        QCOMPARE(outcome.exitCode, 1);
        // Each amplifier's block starts with its host, two spaces and its raw settings. For
        // exampleSettings a table follows with one row per channel; its columns are exampleNamed's
        // lists read downwards, for example gain 12, 30, 0, 66.
        const QString expected = hostOf(*first) +
                                 "  01100000110101000000<N0rB09A\n"
                                 "channel  gain  limit  limiter  phantom  pad  filter\n"
                                 "      1    12     18  on       on       off  off\n"
                                 "      2    30      0  off      off      on   on\n"
                                 "      3     0      9  on       off      on   off\n"
                                 "      4    66     17  off      off      off  off\n" +
                                 hostOf(*second) + "  " + allOff + "\n";
        // The check is startsWith only, so nothing printed after the second host's raw line is
        // checked.
        QVERIFY2(QString::fromLocal8Bit(outcome.standardOutput).startsWith(expected),
                 outcome.standardOutput.constData());
        QVERIFY2(outcome.standardError.contains("ostrel-ctl: " + closed + ": connection refused"),
                 qPrintable(outcome.standardError));
        // With --verbose, what is sent appears after ">" with its CR LF written as the escapes
        // \r\n, and the reply appears after "<".
        QVERIFY2(outcome.standardError.contains(hostOf(*first) + " > dump\\r\\n"), qPrintable(outcome.standardError));
        QVERIFY2(outcome.standardError.contains(hostOf(*first) + " < dabc01100000110101000000<N0rB09A"),
                 qPrintable(outcome.standardError));
    }

    void set_data() {
        QTest::addColumn<QStringList>("emulatorFlags");
        QTest::addColumn<QStringList>("ctlArguments"); // options and settings
        QTest::addColumn<int>("exitCode");
        // The exact list, order included, that the JSON "changed" must hold.
        QTest::addColumn<QStringList>("changed");
        QTest::addColumn<QByteArray>("settingsAfter"); // the emulator's settings string afterwards
        QTest::addColumn<QString>("error");

        const QStringList none;
        // clang-format off
        QTest::newRow("two settings")          << none                                  << QStringList{"gain1=30", "limit*=6"}                    << 0 << QStringList{"gain1=30", "limit1=6", "limit2=6", "limit3=6", "limit4=6"} << QByteArray("01100000110101000000NN0r6666") << "";
        QTest::newRow("chunk 1")               << QStringList{"--chunk", "1"}           << QStringList{"gain2=0"}                                 << 0 << QStringList{"gain2=0"}       << QByteArray("01100000110101000000<00rB09A") << "";
        QTest::newRow("noise")                 << QStringList{"--noise", "--noise-interval", "20"} << QStringList{"pad1=on", "filter1=on"}        << 0 << QStringList{"pad1=on", "filter1=on"} << QByteArray("01111000110101000000<N0rB09A") << "";
        QTest::newRow("ack inside the timeout") << QStringList{"--ack-delay", "200"}    << QStringList{"filter4=on"}                              << 0 << QStringList{"filter4=on"}    << QByteArray("01100000110101000001<N0rB09A") << "";
        // Only acknowledged settings count as changed, so this row and "no ack" expect an empty
        // list. settingsAfter is still compared, so the row fixes what the emulator holds after
        // the missing acknowledgement.
        QTest::newRow("ack too late")          << QStringList{"--ack-delay", "800"}     << QStringList{"--timeout", "300", "gain1=30", "gain2=0"} << 1 << QStringList{}                << QByteArray("01100000110101000000NN0rB09A") << "no \"X\" for g1=30 within 300 ms";
        QTest::newRow("no ack")                << QStringList{"--no-ack"}               << QStringList{"--timeout", "300", "limiter4=on"}         << 1 << QStringList{}                << QByteArray("01100000110101001000<N0rB09A") << "no \"X\" for l4=on within 300 ms";
        // The emulator drops the link after its first command, so gain1=30 is reported as changed
        // and gain2=0 is not.
        QTest::newRow("drop after 1")          << QStringList{"--drop-after", "1"}      << QStringList{"gain1=30", "gain2=0"}                     << 1 << QStringList{"gain1=30"}      << QByteArray("01100000110101000000NN0rB09A") << "the amplifier closed the link";
        QTest::newRow("phantom allowed")       << none                                  << QStringList{"--allow-phantom", "phantom2=on"}          << 0 << QStringList{"phantom2=on"}   << QByteArray("01100001110101000000<N0rB09A") << "";
        // Steps are added to the current value and held in range. The gains 12, 30, 0, 66 become
        // 15, 33, 3, 66, with gain4 stopping at 66. limit2 stays at 0 going down and limit1 stays
        // at 18 going up. Every setting named is still listed, even where its value did not move.
        QTest::newRow("steps, held in range")  << none                                  << QStringList{"gain*+=3", "limit2-=1", "limit1+=1"}      << 0 << QStringList{"gain1=15", "gain2=33", "gain3=3", "gain4=66", "limit2=0", "limit1=18"} << QByteArray("01100000110101000000?Q3rB09A") << "";
        // clang-format on
    }
    void set() {
        QFETCH(QStringList, emulatorFlags);
        QFETCH(QStringList, ctlArguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, changed);
        QFETCH(QByteArray, settingsAfter);
        QFETCH(QString, error);
        auto server = startEmulator(emulatorOptions(emulatorFlags));
        QVERIFY(server);
        QStringList options;
        // Leading "--" arguments are program options and the rest are settings. Only --timeout
        // takes a value here, so a row that uses any other option with a value needs it added to
        // this loop, or that value is passed on as a setting.
        while (!ctlArguments.isEmpty() && ctlArguments.first().startsWith("--")) {
            options << ctlArguments.takeFirst();
            if (options.last() == "--timeout")
                options << ctlArguments.takeFirst();
        }

        const CtlOutcome outcome = runCtl(QStringList{"--json"} << options << "set" << hostOf(*server) << ctlArguments);
        QCOMPARE(outcome.exitCode, exitCode);
        const QJsonObject result = outcome.result();
        QCOMPARE(result.value("ok").toBool(), error.isEmpty());
        // Compared on failure too, so a partial run must report exactly what it got through.
        QCOMPARE(result.value("changed").toArray(), jsonStrings(changed));
        if (!error.isEmpty()) {
            QCOMPARE(result.value("error").toString(), error);
            QVERIFY2(outcome.standardError.contains(error), qPrintable(outcome.standardError));
        }
        // Reads the emulator's own state, not the program's report. A setting that was sent but
        // not reported, or reported but not sent, still fails the test.
        QCOMPARE(encodeSettings(server->state()), settingsAfter);
    }

    // Phantom power changes only with --allow-phantom; without it nothing at all reaches the amplifier. A value outside
    // the lists is refused before connecting, too.
    void setRefusesBeforeConnecting_data() {
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<QString>("error");

        // clang-format off
        QTest::newRow("phantom")          << QStringList{"gain1=3", "phantom2=on"}  << "changing phantom power (channel 2) needs --allow-phantom";
        // Refused although channels 2 to 4 are already off in exampleSettings: naming phantom
        // power at all needs the option, and the message lists all four channels.
        QTest::newRow("phantom on all")   << QStringList{"phantom*=off"}            << "changing phantom power (channels 1, 2, 3, 4) needs --allow-phantom";
        // gain1=3 is valid and still not sent: one bad value refuses the whole command.
        QTest::newRow("gain out of list") << QStringList{"gain1=3", "gain2=99"}     << "\"gain2=99\": gain is a whole number from 0 to 66";
        // clang-format on
    }
    void setRefusesBeforeConnecting() {
        QFETCH(QStringList, settings);
        QFETCH(QString, error);
        auto server = startEmulator(emulatorOptions({}));
        QVERIFY(server);
        // That nothing was sent is proven by zero clientConnected signals, not only by the exit
        // code.
        QSignalSpy connected(server.get(), &AmplifierServer::clientConnected);
        const CtlOutcome outcome = runCtl(QStringList{"set", hostOf(*server)} << settings);
        // Exit 2 is for refusals made before any amplifier is contacted; failures at an amplifier
        // give 1.
        QCOMPARE(outcome.exitCode, 2);
        QVERIFY2(outcome.standardError.contains(error), qPrintable(outcome.standardError));
        QCOMPARE(outcome.standardOutput, QByteArray());
        QCOMPARE(connected.size(), 0);
        QCOMPARE(encodeSettings(server->state()), exampleSettings);
    }

    void restore_data() {
        QTest::addColumn<QStringList>("emulatorFlags");
        QTest::addColumn<QStringList>("ctlFlags");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("settingsAfter");
        QTest::addColumn<QString>("error");

        // An amplifier with everything 0 and off, restored to exampleSettings: gains, limits and switches differ,
        // phantom power on channel 1 among them.
        const QStringList allow{"--allow-phantom"};
        // clang-format off
        QTest::newRow("allowed")              << QStringList{}                          << allow                                   << 0 << exampleSettings << "";
        QTest::newRow("chunk 1")              << QStringList{"--chunk", "1"}            << allow                                   << 0 << exampleSettings << "";
        QTest::newRow("noise")                << QStringList{"--noise", "--noise-interval", "20"} << allow                         << 0 << exampleSettings << "";
        QTest::newRow("ack inside the timeout") << QStringList{"--ack-delay", "50"}     << allow                                   << 0 << exampleSettings << "";
        // The snapshot has phantom power on for channel 1 and the emulator starts with it off, so
        // without --allow-phantom the restore stops before sending any change.
        QTest::newRow("phantom not allowed")  << QStringList{}                          << QStringList{}                           << 2 << allOff          << "phantom power differs on channel 1; nothing was sent";
        // The expected string is allOff with a single character replaced, so exactly one command
        // took effect before the missing acknowledgement ended the restore. The "drop after 2" row
        // expects the same.
        QTest::newRow("no ack")               << QStringList{"--no-ack"}                << QStringList{"--allow-phantom", "--timeout", "300"} << 1 << QByteArray("0000000000000000000000000000").replace(20, 1, "<") << "no \"X\" for g1=12 within 300 ms";
        QTest::newRow("drop after 2")         << QStringList{"--drop-after", "2"}       << allow                                   << 1 << QByteArray("0000000000000000000000000000").replace(20, 1, "<") << "the amplifier closed the link";
        // The error lists every setting that still differs on read-back. restore() checks it only
        // as a prefix.
        QTest::newRow("settings kept")        << QStringList{"--keep-settings"}         << allow                                   << 1 << allOff          << "still differs from the snapshot after the restore: gain1=12, gain2=30, gain4=66, limit1=18";
        // clang-format on
    }
    void restore() {
        QFETCH(QStringList, emulatorFlags);
        QFETCH(QStringList, ctlFlags);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, settingsAfter);
        QFETCH(QString, error);
        // Every row starts from allOff, so a full restore has twelve differences to send.
        auto server = startEmulator(emulatorOptions(emulatorFlags, allOff));
        QVERIFY(server);

        const CtlOutcome outcome =
            runCtl(QStringList{"--json"} << ctlFlags << "restore" << snapshotPath << hostOf(*server));
        QCOMPARE(outcome.exitCode, exitCode);
        const QJsonObject result = outcome.result();
        QCOMPARE(result.value("ok").toBool(), error.isEmpty());
        QCOMPARE(encodeSettings(server->state()), settingsAfter);
        if (!error.isEmpty()) {
            // A prefix check, so an error may carry more text after the part the row gives.
            QVERIFY2(result.value("error").toString().startsWith(error), qPrintable(result.value("error").toString()));
            QVERIFY2(outcome.standardError.contains(error), qPrintable(outcome.standardError));
            // On a refusal the emulator must have received only the read command: the settings
            // were read for the comparison, and then nothing was sent.
            if (exitCode == 2)
                QCOMPARE(server->received(), QByteArray("dump\r\n"));
            return;
        }
        // Twelve, from exampleSettings against allOff: three nonzero gains, three nonzero limits,
        // two limiters, one phantom, two pads and one filter. gain1 is sent first.
        QCOMPARE(result.value("changed").toArray().size(), 12);
        QCOMPARE(result.value("changed").toArray().first().toString(), "gain1=12");
        // An empty "differences" means the read-back after the restore matched the snapshot.
        QCOMPARE(result.value("differences").toArray(), QJsonArray());
    }

    // Someone at the amplifier's front panel changes a setting that already matched while the restore runs: the
    // settings read back say so, and the restore is not reported done.
    void restoreNoticesAChangeMadeMeanwhile() {
        auto server = startEmulator(emulatorOptions({}, allOff));
        QVERIFY(server);
        AmplifierServer* amplifier = server.get();
        // After each command the emulator applies, this handler sets the limit of channel 2 (index
        // 1) to 7. limit2 is 0 in both allOff and the snapshot, so the restore never sends it, and
        // only the final read-back can catch the change.
        connect(amplifier, &AmplifierServer::commandApplied, amplifier, [amplifier] {
            AmplifierState changed = amplifier->state();
            changed.channels[1].limit = 7;
            amplifier->setState(changed);
        });

        const CtlOutcome outcome = runCtl({"--json", "--allow-phantom", "restore", snapshotPath, hostOf(*server)});
        QCOMPARE(outcome.exitCode, 1);
        const QJsonObject result = outcome.result();
        QCOMPARE(result.value("ok").toBool(), false);
        QCOMPARE(result.value("error").toString(), "still differs from the snapshot after the restore: limit2=0");
        // All twelve changes still count as made: the failure comes from the comparison, not from
        // a command.
        QCOMPARE(result.value("changed").toArray().size(), 12);
        // Each difference gives the setting, the value found on the amplifier and the value in the
        // snapshot.
        const QJsonArray differences{QJsonObject{{"setting", "limit2"}, {"amplifier", 7}, {"snapshot", 0}}};
        QCOMPARE(result.value("differences").toArray(), differences);
        QVERIFY2(outcome.standardError.contains(hostOf(*server) + ": still differs"),
                 qPrintable(outcome.standardError));
    }

    void diff_data() {
        QTest::addColumn<QStringList>("emulatorFlags");
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("differences"); // "setting amplifier snapshot"
        QTest::addColumn<QString>("error");

        // Both strings are exampleSettings with one character replaced, and each is named for the
        // value the amplifier is then expected to report.
        const QByteArray gain2Is31 = QByteArray(exampleSettings).replace(21, 1, "O");
        const QByteArray phantom1Off = QByteArray(exampleSettings).replace(2, 1, "0");
        // One difference in every row: gain2 31, limit3 5, limiter2 on, phantom1 off, pad4 on, filter1 on.
        AmplifierState everyRow = decodeSettings(gain2Is31).state;
        // Channel indices start at 0, so channels[2] is limit3 and channels[1] is limiter2. Each
        // edit makes one more row of the table differ.
        everyRow.channels[2].limit = 5;
        everyRow.channels[1].limiter = true;
        everyRow.channels[0].phantom = false;
        everyRow.channels[3].pad = true;
        everyRow.channels[0].filter = true;
        // The expected order follows the rows of the table (gain, limit, limiter, phantom, pad,
        // filter), not the channels.
        const QStringList everyRowDiffers{"gain2 31 30",         "limit3 5 9",      "limiter2 true false",
                                          "phantom1 false true", "pad4 true false", "filter1 true false"};
        // clang-format off
        QTest::newRow("matches")        << QStringList{}                          << exampleSettings << 0 << QStringList{}                         << "";
        QTest::newRow("gain differs")   << QStringList{}                          << gain2Is31       << 1 << QStringList{"gain2 31 30"}            << "";
        QTest::newRow("phantom differs") << QStringList{"--chunk", "1"}           << phantom1Off     << 1 << QStringList{"phantom1 false true"}    << "";
        QTest::newRow("every row")      << QStringList{}                          << encodeSettings(everyRow) << 1 << everyRowDiffers             << "";
        QTest::newRow("noise")          << QStringList{"--noise", "--noise-interval", "20"} << gain2Is31 << 1 << QStringList{"gain2 31 30"}  << "";
        // A 3000 ms delay against the default of 2000 ms that the message shows: exit 1 and no
        // differences.
        QTest::newRow("reply too late") << QStringList{"--reply-delay", "3000"}   << exampleSettings << 1 << QStringList{}                         << "no settings reply within 2000 ms";
        // clang-format on
    }
    void diff() {
        QFETCH(QStringList, emulatorFlags);
        QFETCH(QByteArray, settings);
        QFETCH(int, exitCode);
        QFETCH(QStringList, differences);
        QFETCH(QString, error);
        auto server = startEmulator(emulatorOptions(emulatorFlags, settings));
        QVERIFY(server);

        const CtlOutcome outcome = runCtl({"--json", "diff", snapshotPath, hostOf(*server)});
        QCOMPARE(outcome.exitCode, exitCode);
        const QJsonObject result = outcome.result();
        // A missing "error" reads as an empty string, which matches the rows that expect none.
        QCOMPARE(result.value("error").toString(), error);
        QStringList found;
        for (const QJsonValue& difference : result.value("differences").toArray()) {
            const QJsonObject object = difference.toObject();
            // toVariant().toString() turns numbers and booleans into the text the rows spell out,
            // such as 31 or true.
            found << QStringLiteral("%1 %2 %3")
                         .arg(object.value("setting").toString(), object.value("amplifier").toVariant().toString(),
                              object.value("snapshot").toVariant().toString());
        }
        QCOMPARE(found, differences);
        QCOMPARE(encodeSettings(server->state()), settings); // diff changes nothing
    }

    void aRejectedSnapshotSendsNothing() {
        auto server = startEmulator(emulatorOptions({}, allOff));
        QVERIFY(server);
        QSignalSpy connected(server.get(), &AmplifierServer::clientConnected);
        const QString path = folder.filePath("bad.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The header is right, but the gain list holds three values.
        file.write(R"({"format": "ostrel-snapshot", "version": 1, "settings": {"gain": [1, 2, 3]}})");
        file.close();
        // restore and diff must both reject the file with exit 3.
        for (const QString& command : {QStringLiteral("restore"), QStringLiteral("diff")}) {
            const CtlOutcome outcome = runCtl({"--allow-phantom", command, path, hostOf(*server)});
            QCOMPARE(outcome.exitCode, 3);
            QVERIFY2(outcome.standardError.contains(path + ": \"gain\" is not a list of 4 values"),
                     qPrintable(outcome.standardError));
        }
        // Neither run connected, so the snapshot is checked before any amplifier is contacted.
        QCOMPARE(connected.size(), 0);
    }
};

// Runs every slot above, in order, under a QCoreApplication without a GUI.
QTEST_GUILESS_MAIN(TestCtlSettings)
#include "tst_ctlsettings.moc"
