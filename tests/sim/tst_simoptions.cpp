/*
 * Tests the emulator's command-line parsing. parseSimOptions turns an argument list into a
 * SimOptionsParse holding the options, an error text and help/version flags. The tests check
 * defaults, accepted values, rejected input, help coverage, numberedPath and amplifierOptions.
 * Table rows name the field they expect to change as text and read it back through field(), so
 * each row checks one option. Invalid rows match only a fragment of the error message, so the
 * wording around that fragment may change without breaking them.
 */
#include "ExampleSettings.h"
#include "SimOptions.h"

#include <QtTest>

namespace {

// One option as text, so that a table can name the field it expects to change.
QString field(const SimOptions& options, const QString& name) {
    // Finds the field by comparing names in turn and renders it in the same text form the table
    // rows use.
    if (name == "address")
        return options.address.toString();
    if (name == "port")
        return QString::number(options.port);
    // Settings and filler are turned into text with fromLatin1, so rows compare them byte for byte
    // as strings.
    if (name == "settings")
        return QString::fromLatin1(options.settings);
    if (name == "stateFile")
        return options.stateFile;
    if (name == "updateOut")
        return options.updateOut;
    if (name == "filler")
        return QString::fromLatin1(options.filler);
    // Switches come back as "true" or "false" so rows can state them in the same string column as
    // numbers.
    if (name == "noAck")
        return options.noAck ? "true" : "false";
    if (name == "keepSettings")
        return options.keepSettings ? "true" : "false";
    if (name == "receiveBuffer")
        return QString::number(options.receiveBuffer);
    if (name == "ackDelayMs")
        return QString::number(options.ackDelayMs);
    if (name == "replyDelayMs")
        return QString::number(options.replyDelayMs);
    if (name == "chunk")
        return QString::number(options.chunk);
    if (name == "dropAfter")
        return QString::number(options.dropAfter);
    if (name == "noise")
        return options.noise ? "true" : "false";
    if (name == "noiseIntervalMs")
        return QString::number(options.noiseIntervalMs);
    if (name == "updateIdleMs")
        return QString::number(options.updateIdleMs);
    if (name == "quiet")
        return options.quiet ? "true" : "false";
    if (name == "dropUpdateAfter")
        return QString::number(options.dropUpdateAfter);
    if (name == "count")
        return QString::number(options.count);
    if (name == "only")
        return QString::number(options.only);
    // An unknown name returns this message rather than an empty string, so a misspelled name in a
    // row fails the comparison and shows the bad name.
    return "no such field " + name;
}

} // namespace

// The emulator's command line.
class TestSimOptions : public QObject {
    Q_OBJECT

private slots:
    // Parsing no arguments must succeed without help and give loopback port 10001, empty settings
    // and filler, and an update idle of 1000 ms.
    void defaultsListenOnLoopback10001() {
        const SimOptionsParse parse = parseSimOptions({});
        QVERIFY(parse.error.isEmpty());
        QVERIFY(!parse.helpRequested);
        QCOMPARE(parse.options.address, QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(parse.options.port, quint16(10001));
        QVERIFY(parse.options.settings.isEmpty());
        QVERIFY(parse.options.filler.isEmpty());
        QCOMPARE(parse.options.updateIdleMs, 1000);
    }

    // Each row gives the arguments, the name of the field passed to field(), and that field's
    // expected text.
    void validArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");

        QTest::newRow("listen address") << QStringList{"--listen", "0.0.0.0:5000"} << "address"
                                        << "0.0.0.0";
        QTest::newRow("listen port") << QStringList{"--listen", "127.0.0.1:5000"} << "port"
                                     << "5000";
        // Port 0 is accepted here; the per-amplifier test later shows it is not offset for further
        // amplifiers.
        QTest::newRow("listen port 0") << QStringList{"--listen", "127.0.0.1:0"} << "port"
                                       << "0";
        // An IPv6 address is written in brackets before the port, but the stored address prints
        // without them.
        QTest::newRow("listen IPv6") << QStringList{"--listen", "[::1]:7"} << "address"
                                     << "::1";
        QTest::newRow("listen localhost") << QStringList{"--listen", "localhost:7"} << "address"
                                          << "127.0.0.1";
        // The "--flag=value" form must parse the same as a separate value argument.
        QTest::newRow("joined value") << QStringList{"--listen=127.0.0.1:6000"} << "port"
                                      << "6000";
        QTest::newRow("settings") << QStringList{"--settings", QString::fromLatin1(exampleSettings)} << "settings"
                                  << QString::fromLatin1(exampleSettings);
        QTest::newRow("state file") << QStringList{"--state-file", "/tmp/amp state"} << "stateFile"
                                    << "/tmp/amp state";
        QTest::newRow("update out") << QStringList{"--update-out", "out.hex"} << "updateOut"
                                    << "out.hex";
        QTest::newRow("filler") << QStringList{"--filler", "a X"} << "filler"
                                << "a X";
        QTest::newRow("no ack") << QStringList{"--no-ack"} << "noAck"
                                << "true";
        QTest::newRow("keep settings") << QStringList{"--keep-settings"} << "keepSettings"
                                       << "true";
        QTest::newRow("receive buffer") << QStringList{"--receive-buffer", "4096"} << "receiveBuffer"
                                        << "4096";
        QTest::newRow("ack delay") << QStringList{"--ack-delay", "2500"} << "ackDelayMs"
                                   << "2500";
        QTest::newRow("reply delay") << QStringList{"--reply-delay=300"} << "replyDelayMs"
                                     << "300";
        QTest::newRow("chunk") << QStringList{"--chunk", "1"} << "chunk"
                               << "1";
        QTest::newRow("drop after") << QStringList{"--drop-after", "2"} << "dropAfter"
                                    << "2";
        QTest::newRow("noise") << QStringList{"--noise"} << "noise"
                               << "true";
        QTest::newRow("noise interval") << QStringList{"--noise-interval", "50"} << "noiseIntervalMs"
                                        << "50";
        QTest::newRow("update idle") << QStringList{"--update-idle", "100"} << "updateIdleMs"
                                     << "100";
        QTest::newRow("quiet") << QStringList{"--quiet"} << "quiet"
                               << "true";
        QTest::newRow("drop update after") << QStringList{"--drop-update-after", "5200"} << "dropUpdateAfter"
                                           << "5200";
        QTest::newRow("count") << QStringList{"--count", "256"} << "count"
                               << "256";
        // --only must name an amplifier within --count, so 8 of 8 is the upper edge that still
        // passes.
        QTest::newRow("only") << QStringList{"--count", "8", "--only", "8"} << "only"
                              << "8";
        // Amplifiers take consecutive ports, so 65534 with two amplifiers uses 65534 and 65535,
        // and the last still fits.
        QTest::newRow("count up to port 65535") << QStringList{"--listen", "127.0.0.1:65534", "--count", "2"} << "count"
                                                << "2";
        // A repeated valid flag overwrites the earlier value instead of causing an error.
        QTest::newRow("the last of a repeated flag wins") << QStringList{"--chunk", "3", "--chunk", "5"} << "chunk"
                                                          << "5";
    }
    // The error must be empty before the field is compared; if it is not, it is printed as the
    // failure message.
    void validArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, name);
        QFETCH(QString, value);

        const SimOptionsParse parse = parseSimOptions(arguments);
        QVERIFY2(parse.error.isEmpty(), qPrintable(parse.error));
        QCOMPARE(field(parse.options, name), value);
    }

    // Each row gives the arguments and a fragment the error text must contain.
    void invalidArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("errorPart");

        QTest::newRow("unknown option") << QStringList{"--loud"} << "unknown option --loud";
        QTest::newRow("unknown short option") << QStringList{"-x"} << "unknown option -x";
        // A bad value fails the whole parse even when a later repetition is valid, unlike repeated
        // valid values, where the last one wins.
        QTest::newRow("bad value, then a good one")
            << QStringList{"--chunk", "-1", "--chunk", "5"} << "whole number 0 to";
        // Positional arguments are rejected, even one that looks like a port.
        QTest::newRow("stray argument") << QStringList{"10001"} << "unexpected argument";
        QTest::newRow("missing value") << QStringList{"--chunk"} << "--chunk wants a value";
        QTest::newRow("listen without port") << QStringList{"--listen", "127.0.0.1"} << "ADDR:PORT";
        QTest::newRow("listen with a host name") << QStringList{"--listen", "amp.local:1"} << "not an IP address";
        // 65536 is one past the largest quint16 port.
        QTest::newRow("port too big") << QStringList{"--listen", "127.0.0.1:65536"} << "not a port";
        QTest::newRow("port not a number") << QStringList{"--listen", "127.0.0.1:x"} << "not a port";
        // Settings must be exactly 28 characters long.
        QTest::newRow("short settings") << QStringList{"--settings", "0110"} << "28 characters";
        // The error names the bad character by its 1-based position: twenty zeros precede the 's',
        // making it character 21.
        QTest::newRow("settings with gain 67")
            << QStringList{"--settings", "00000000000000000000s0000000"} << "character 21";
        // The filler must be exactly three characters long.
        QTest::newRow("filler of two") << QStringList{"--filler", "ab"} << "exactly three";
        // A character outside Latin-1 is rejected because the filler is stored as 8-bit bytes.
        QTest::newRow("filler beyond 8 bits") << QStringList{"--filler", QString::fromUtf8("ab€")} << "8-bit";
        QTest::newRow("negative chunk") << QStringList{"--chunk", "-1"} << "whole number 0 to";
        QTest::newRow("delay not a number") << QStringList{"--ack-delay", "soon"} << "whole number";
        // The noise interval has a lower bound of 1, so zero is refused.
        QTest::newRow("zero noise interval") << QStringList{"--noise-interval", "0"} << "1 to";
        QTest::newRow("switch with a value") << QStringList{"--no-ack=1"} << "takes no value";
        // The receive buffer has a lower bound of 1024.
        QTest::newRow("receive buffer too small") << QStringList{"--receive-buffer", "100"} << "1024 to";
        QTest::newRow("empty state file") << QStringList{"--state-file", ""} << "file path";
        // The count has a lower bound of 1.
        QTest::newRow("count 0") << QStringList{"--count", "0"} << "--count wants a whole number 1 to";
        QTest::newRow("only beyond count")
            << QStringList{"--count", "2", "--only", "3"} << "--only 3 names no amplifier";
        // Without --count the count is 1, so --only 2 fails and the message says so.
        QTest::newRow("only without count") << QStringList{"--only", "2"} << "--count is 1";
        // Two amplifiers from port 65535 would need port 65536 for the second one.
        QTest::newRow("count beyond port 65535")
            << QStringList{"--listen", "127.0.0.1:65535", "--count", "2"} << "beyond port 65535";
    }
    // Only a substring is checked, and the full error is printed if it is missing.
    void invalidArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, errorPart);

        const SimOptionsParse parse = parseSimOptions(arguments);
        QVERIFY2(parse.error.contains(errorPart), qPrintable(parse.error));
    }

    // Every flag the emulator takes is accepted and explained by --help.
    void helpDocumentsEveryFlag() {
        // Both spellings of help set helpRequested, and --version sets versionRequested.
        QVERIFY(parseSimOptions({"--help"}).helpRequested);
        QVERIFY(parseSimOptions({"-h"}).helpRequested);
        QVERIFY(parseSimOptions({"--version"}).versionRequested);
        const QString help = simHelpText();
        // Each entry is a minimal valid argument list whose first element is the flag under test;
        // --only is paired with --count 2 because it fails on its own.
        const QList<QStringList> everyFlag{{"--listen", "127.0.0.1:1"},
                                           {"--settings", QString(28, '0')},
                                           {"--state-file", "s"},
                                           {"--update-out", "u"},
                                           {"--filler", "abc"},
                                           {"--no-ack"},
                                           {"--keep-settings"},
                                           {"--receive-buffer", "2048"},
                                           {"--ack-delay", "1"},
                                           {"--reply-delay", "1"},
                                           {"--chunk", "1"},
                                           {"--drop-after", "1"},
                                           {"--noise"},
                                           {"--noise-interval", "1"},
                                           {"--update-idle", "1"},
                                           {"--drop-update-after", "1"},
                                           {"--count", "2"},
                                           {"--count", "2", "--only", "1"},
                                           {"--quiet"},
                                           {"--help"},
                                           {"--version"}};
        for (const QStringList& arguments : everyFlag) {
            QVERIFY2(parseSimOptions(arguments).error.isEmpty(), qPrintable(arguments.join(' ')));
            // The pattern requires the flag to start a help line after two spaces, optionally
            // preceded by a short form such as "-h, ", and to be followed by a space; the trailing
            // space keeps "--noise" from matching on "--noise-interval".
            QVERIFY2(help.contains(QRegularExpression("\\n  (-\\w, )?" + arguments[0] + " ")),
                     qPrintable(arguments[0]));
        }
    }

    // numberedPath puts "-N" before the final extension of the file name; a dot in a folder name,
    // or a dot that starts a hidden file's name, is not treated as an extension.
    void numberedPaths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("numbered");

        // clang-format off
        QTest::newRow("extension")         << "out.hex"              << "out-3.hex";
        QTest::newRow("no extension")      << "state"                << "state-3";
        QTest::newRow("dotted folder")     << "/tmp/run.d/state"     << "/tmp/run.d/state-3";
        QTest::newRow("two extensions")    << "/tmp/a/up.date.hex"   << "/tmp/a/up.date-3.hex";
        QTest::newRow("hidden file")       << "/tmp/.state"          << "/tmp/.state-3";
        // clang-format on
    }
    // Every row uses the number 3, so the expected paths all carry "-3".
    void numberedPaths() {
        QFETCH(QString, path);
        QFETCH(QString, numbered);
        QCOMPARE(numberedPath(path, 3), numbered);
    }

    // Each amplifier of a --count process gets its own port and files; --only keeps the faults to one of them.
    void eachAmplifierHasItsOwnPortFilesAndFaults() {
        // Three amplifiers start at port 20000, and only amplifier 2 is to receive the fault
        // options.
        const SimOptionsParse parse =
            parseSimOptions({"--listen", "127.0.0.1:20000", "--count", "3", "--only", "2", "--no-ack", "--chunk", "1",
                             "--drop-update-after", "52", "--noise", "--keep-settings", "--receive-buffer", "2048",
                             "--state-file", "s.txt", "--update-out", "u.hex"});
        QVERIFY2(parse.error.isEmpty(), qPrintable(parse.error));
        // Amplifiers are numbered from 1, and each one's port is the base plus its number minus
        // one, so amplifier 3 gets 20002. Each one's files are numbered the way numberedPath
        // numbers them, and its log prefix names it.
        for (int number = 1; number <= 3; ++number) {
            const SimOptions own = amplifierOptions(parse.options, number);
            const bool faulty = number == 2;
            QCOMPARE(own.port, quint16(20000 + number - 1));
            QCOMPARE(own.stateFile, QString("s-%1.txt").arg(number));
            QCOMPARE(own.updateOut, QString("u-%1.hex").arg(number));
            QCOMPARE(own.logPrefix, QString("amplifier %1: ").arg(number));
            // In amplifiers other than the one named by --only, the fault options fall back to
            // false or 0; keepSettings and receiveBuffer count among these options.
            QCOMPARE(own.noAck, faulty);
            QCOMPARE(own.chunk, faulty ? 1 : 0);
            QCOMPARE(own.dropUpdateAfter, faulty ? 52 : 0);
            QCOMPARE(own.noise, faulty);
            QCOMPARE(own.keepSettings, faulty);
            QCOMPARE(own.receiveBuffer, faulty ? 2048 : 0);
        }

        // Without --only every amplifier plays the faults; port 0 stays 0 for each; one amplifier keeps its names.
        const SimOptionsParse all = parseSimOptions({"--listen", "127.0.0.1:0", "--count", "2", "--no-ack"});
        // Without --only, every amplifier keeps the fault options.
        QVERIFY(amplifierOptions(all.options, 1).noAck && amplifierOptions(all.options, 2).noAck);
        // A base port of 0 is not offset, so amplifier 2 also gets 0.
        QCOMPARE(amplifierOptions(all.options, 2).port, quint16(0));
        // With the default count of 1, file names are left unnumbered and the log prefix stays
        // empty.
        const SimOptionsParse one = parseSimOptions({"--update-out", "u.hex"});
        QCOMPARE(amplifierOptions(one.options, 1).updateOut, QString("u.hex"));
        QVERIFY(amplifierOptions(one.options, 1).logPrefix.isEmpty());
    }
};

// The GUI-less test main runs the suite without creating a GUI application.
QTEST_GUILESS_MAIN(TestSimOptions)
#include "tst_simoptions.moc"
