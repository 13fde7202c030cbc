/*
 * Calls ostrel-ctl's option parser and file readers directly, without starting the program. Each
 * data-driven test turns the result into one text, with hosts as text|host|port joined by blanks
 * and setting changes spelled through settingText, or "error: " plus the message. It requires that
 * text to start with the expected column, so an expected error needs only its opening words. Hosts
 * files and snapshots are written into a temporary folder that the whole class shares, and a hosts
 * file from a pipe is reached through /dev/fd.
 */
#include "CtlOptions.h"
#include "InputFile.h"
#include "SnapshotFile.h"

#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Spells each host as its given text, its host part and its port, e.g. "[::1]:7|::1|7"; an empty
// list gives an empty string.
QString hostsText(const QList<HostAddress>& hosts) {
    QStringList texts;
    for (const HostAddress& host : hosts)
        texts << QStringLiteral("%1|%2|%3").arg(host.text, host.host).arg(host.port);
    return texts.join(' ');
}

// Each change is spelled by settingText, so a row expands to one word per channel, such as
// "limit1=6 limit2=6 limit3=6 limit4=6".
QString changesText(const QList<SettingChange>& changes) {
    QStringList texts;
    for (const SettingChange& change : changes)
        texts << settingText(change);
    return texts.join(' ');
}

// True only when the file opened and every byte was written; QFile closes the file when it goes
// out of scope.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// The command line of ostrel-ctl, and the files it reads before it connects: hosts files and snapshots.
class TestCtlOptions : public QObject {
    Q_OBJECT

    QTemporaryDir folder;

private slots:
    void hosts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("parsed"); // text|host|port, or the start of the error

        // clang-format off
        QTest::newRow("address")            << "10.0.0.9"          << "10.0.0.9|10.0.0.9|10001";
        // Without a port, as in the row above, the port is 10001; a given port is kept along with
        // the original text.
        QTest::newRow("address and port")   << "10.0.0.9:5000"     << "10.0.0.9:5000|10.0.0.9|5000";
        QTest::newRow("host name")          << "amp.local:7"       << "amp.local:7|amp.local|7";
        // The brackets are stripped from the host part, and the port follows the closing bracket.
        QTest::newRow("IPv6 with port")     << "[::1]:10002"       << "[::1]:10002|::1|10002";
        QTest::newRow("IPv6 in brackets")   << "[fe80::1]"         << "[fe80::1]|fe80::1|10001";
        // A bare IPv6 address takes no port, since its colons belong to the address, so the
        // default port applies.
        QTest::newRow("bare IPv6")          << "::1"               << "::1|::1|10001";
        // Ports run from 1 to 65535: 0, 65536 and an empty port are all refused.
        QTest::newRow("port 0")             << "10.0.0.9:0"        << "error: \"10.0.0.9:0\": the port";
        QTest::newRow("port 65536")         << "10.0.0.9:65536"    << "error: \"10.0.0.9:65536\": the port";
        QTest::newRow("empty port")         << "10.0.0.9:"         << "error: \"10.0.0.9:\": the port";
        QTest::newRow("port with a blank")  << "10.0.0.9: 5"       << "error: \"10.0.0.9: 5\" is not a host: it holds a blank";
        QTest::newRow("no address")         << ":5000"             << "error: \":5000\" is not a host";
        QTest::newRow("bracket unclosed")   << "[::1:5000"         << "error: \"[::1:5000\" is not a host: write";
        // Brackets are taken only around an IPv6 address.
        QTest::newRow("IPv4 in brackets")   << "[10.0.0.9]:1"      << "error: \"[10.0.0.9]:1\" is not a host: [10";
        QTest::newRow("IPv6 port unbraced") << "fe80::1::5"        << "error: \"fe80::1::5\" is not a host: write";
        // A scope after % is kept in the host part, inside brackets.
        QTest::newRow("IPv6 with a scope")  << "[fe80::1%eth0]:5"  << "[fe80::1%eth0]:5|fe80::1%eth0|5";
        // Control characters are shown escaped in messages: a tab as \t, U+0001 as \x01 and NUL as
        // \0.
        QTest::newRow("tab")                << "10.0.0.1\t10.0.0.2" << "error: \"10.0.0.1\\t10.0.0.2\" is not a host: it holds a tab";
        QTest::newRow("control character")  << "amp\x01"           << "error: \"amp\\x01\" is not a host: it holds the control character U+0001";
        // QChar(0) is added explicitly because a C string literal would end at the NUL.
        QTest::newRow("NUL")                << QString("a") + QChar(0) + "b" << "error: \"a\\0b\" is not a host: it holds the control character U+0000";
        QTest::newRow("URL")                << "http://amp:80"     << "error: \"http://amp:80\" is not a host: write the address without \"http://\"";
        QTest::newRow("list with commas")   << "10.0.0.1:1,10.0.0.2:2" << "error: \"10.0.0.1:1,10.0.0.2:2\" is not a host: give one HOST per argument or per line";
        QTest::newRow("blank inside")       << "amp 2"             << "error: \"amp 2\" is not a host: it holds a blank";
        QTest::newRow("option-like")        << "-h"                << "error: \"-h\" is not a host: a host does not start with \"-\"";
        QTest::newRow("odd character")      << "amp/2"             << "error: \"amp/2\" is not a host: \"/\" cannot stand in a host name";
        // Outside brackets, % is refused as a host-name character, unlike the scoped IPv6 row
        // above.
        QTest::newRow("percent in a name")  << "fw%2"              << "error: \"fw%2\" is not a host: \"%\" cannot stand";
        // clang-format on
    }
    void hosts() {
        QFETCH(QString, text);
        QFETCH(QString, parsed);
        QString error;
        // On failure parseHost returns nullopt and puts the reason into error.
        const std::optional<HostAddress> host = parseHost(text, error);
        const QString got = host ? hostsText({*host}) : "error: " + error;
        QVERIFY2(got.startsWith(parsed), qPrintable(got));
    }

    void settings_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("parsed"); // the changes spelled out, or the start of the error

        // clang-format off
        QTest::newRow("gain")              << "gain1=30"     << "gain1=30";
        QTest::newRow("gain 66")           << "gain4=66"     << "gain4=66";
        // * stands for all four channels, expanded in order from 1 to 4.
        QTest::newRow("limit on all four") << "limit*=6"     << "limit1=6 limit2=6 limit3=6 limit4=6";
        QTest::newRow("limiter")           << "limiter3=on"  << "limiter3=on";
        QTest::newRow("phantom")           << "phantom4=off" << "phantom4=off";
        QTest::newRow("pad")               << "pad1=on"      << "pad1=on";
        QTest::newRow("filter")            << "filter2=off"  << "filter2=off";
        // Values must stay in range, gain 0 to 66 and limit 0 to 18; 67 and 19 are each one over
        // the top.
        QTest::newRow("gain 67")           << "gain1=67"     << "error: \"gain1=67\": gain is a whole number from 0 to 66";
        QTest::newRow("limit 19")          << "limit2=19"    << "error: \"limit2=19\": limit is a whole number from 0 to 18";
        // A leading zero is refused even though 05 would be in range.
        QTest::newRow("leading zero")      << "gain1=05"     << "error: \"gain1=05\": gain is a whole number";
        QTest::newRow("negative")          << "gain1=-1"     << "error: \"gain1=-1\": gain is a whole number";
        // Switch rows take only on or off, in lower case; 1 and ON are both refused.
        QTest::newRow("switch as number")  << "phantom1=1"   << "error: \"phantom1=1\": phantom is on or off";
        QTest::newRow("upper case value")  << "pad1=ON"      << "error: \"pad1=ON\": pad is on or off";
        // A channel outside 1 to 4 makes the whole text not a setting, while an unknown row name
        // gets its own message.
        QTest::newRow("channel 5")         << "gain5=1"      << "error: \"gain5=1\" is not a setting";
        QTest::newRow("unknown row")       << "mute1=on"     << "error: \"mute1=on\": no row mute";
        QTest::newRow("no value")          << "gain1="       << "error: \"gain1=\": gain is a whole number";
        // += and -= change a value by a step, which must lie between 1 and the row's maximum.
        QTest::newRow("step up")           << "gain2+=3"     << "gain2+=3";
        QTest::newRow("step down, all")    << "limit*-=18"   << "limit1-=18 limit2-=18 limit3-=18 limit4-=18";
        QTest::newRow("step 0")            << "gain1+=0"     << "error: \"gain1+=0\": a step of gain is a whole number from 1 to 66";
        QTest::newRow("step beyond")       << "limit1+=19"   << "error: \"limit1+=19\": a step of limit is a whole number from 1 to 18";
        // Switches cannot be stepped.
        QTest::newRow("step of a switch")  << "pad1+=1"      << "error: \"pad1+=1\": only gain and limit take steps";
        // clang-format on
    }
    void settings() {
        QFETCH(QString, text);
        QFETCH(QString, parsed);
        // An empty parse.error means the parse succeeded and the changes are valid.
        const SettingParse parse = parseSetting(text);
        const QString got = parse.error.isEmpty() ? changesText(parse.changes) : "error: " + parse.error;
        QVERIFY2(got.startsWith(parsed), qPrintable(got));
    }

    void commandLines_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("hosts");
        QTest::addColumn<QString>("changes");
        QTest::addColumn<QString>("file");

        // clang-format off
        QTest::newRow("get")                 << QStringList{"get", "a", "b:2"}                  << "a|a|10001 b:2|b|2" << ""                      << "";
        // Options may come after the command and the hosts, and --name=value works like a separate
        // value.
        QTest::newRow("options anywhere")    << QStringList{"get", "--json", "a", "--jobs=3"}   << "a|a|10001"         << ""                      << "";
        // Settings follow the hosts, and pad* expands to four changes after gain1=3.
        QTest::newRow("set")                 << QStringList{"set", "a", "b", "gain1=3", "pad*=on"} << "a|a|10001 b|b|10001" << "gain1=3 pad1=on pad2=on pad3=on pad4=on" << "";
        // save takes HOST then FILE, while restore, diff and update take the file first.
        QTest::newRow("save")                << QStringList{"save", "a", "s.json"}              << "a|a|10001"         << ""                      << "s.json";
        QTest::newRow("restore")             << QStringList{"restore", "s.json", "a", "b"}      << "a|a|10001 b|b|10001" << ""                    << "s.json";
        QTest::newRow("diff")                << QStringList{"diff", "s.json", "a"}              << "a|a|10001"         << ""                      << "s.json";
        // check reads only a file, so its hosts list stays empty.
        QTest::newRow("check")               << QStringList{"check", "u.kvx"}                   << ""                  << ""                      << "u.kvx";
        QTest::newRow("update")              << QStringList{"update", "u.kvx", "[::1]:9"}       << "[::1]:9|::1|9"     << ""                      << "u.kvx";
        QTest::newRow("watch")               << QStringList{"--interval", "0.5", "watch", "a"} << "a|a|10001"          << ""                      << "";
        // After --, even --json is an operand, so it is checked as a host and refused.
        QTest::newRow("after --")            << QStringList{"get", "--", "--json"}              << "error: \"--json\" is not a host" << ""      << "";
        // "A:10001" names the same amplifier as "a", and "[0::1]:10001" the same as "[::1]", so
        // both are dropped. "a:2" differs by port and stays. The first spelling of each amplifier
        // is the one kept.
        QTest::newRow("same amplifier twice") << QStringList{"update", "u.kvx", "a", "A:10001", "a", "[::1]", "[0::1]:10001", "a:2"} << "a|a|10001 [::1]|::1|10001 a:2|a|2" << "" << "u.kvx";
        QTest::newRow("set, twice")          << QStringList{"set", "a", "a", "gain1=5"}         << "a|a|10001"         << "gain1=5"                      << "";
        // clang-format on
    }
    void commandLines() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, hosts);
        QFETCH(QString, changes);
        QFETCH(QString, file);
        const CtlParse parse = parseCtlArguments(arguments);
        // A hosts column that starts with "error: " means the row expects the parse to fail.
        if (hosts.startsWith("error: ")) {
            // "error: " is prepended so that the comparison matches the expected column's form.
            QVERIFY2(("error: " + parse.error).startsWith(hosts), qPrintable(parse.error));
            return;
        }
        QVERIFY2(parse.error.isEmpty(), qPrintable(parse.error));
        QCOMPARE(hostsText(parse.options.hosts), hosts);
        QCOMPARE(changesText(parse.options.changes), changes);
        // file stays empty for commands that take no file.
        QCOMPARE(parse.options.file, file);
    }

    void optionValues() {
        const CtlParse parse = parseCtlArguments(
            {"--json", "--timeout", "300", "--jobs=4", "--allow-phantom", "--verbose", "--interval=0.25", "get", "a"});
        QVERIFY2(parse.error.isEmpty(), qPrintable(parse.error));
        QVERIFY(parse.options.json && parse.options.allowPhantom && parse.options.verbose);
        // --timeout's count equals the number given, while --interval is given in seconds and
        // stored as 250 from 0.25, so its count is in milliseconds.
        QCOMPARE(parse.options.timeout.count(), 300);
        QCOMPARE(parse.options.jobs, 4);
        QCOMPARE(parse.options.interval.count(), 250);

        // Without options: a timeout count of 2000, 16 jobs, an interval of 2 seconds, and every
        // switch off.
        const CtlParse defaults = parseCtlArguments({"get", "a"});
        QCOMPARE(defaults.options.timeout.count(), 2000);
        QCOMPARE(defaults.options.jobs, 16);
        QCOMPARE(defaults.options.interval.count(), 2000);
        QVERIFY(!defaults.options.json && !defaults.options.allowPhantom && !defaults.options.verbose);
    }

    void usageErrors_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");

        // clang-format off
        QTest::newRow("nothing")            << QStringList{}                                 << "no command given";
        QTest::newRow("unknown command")    << QStringList{"reboot", "a"}                    << "unknown command \"reboot\"";
        QTest::newRow("unknown option")     << QStringList{"--fast", "get", "a"}             << "unknown option --fast";
        // Any word starting with one dash that is not -h is an unknown option, whether a letter or
        // a whole word.
        QTest::newRow("unknown short one")  << QStringList{"get", "a", "-x"}                 << "unknown option -x";
        QTest::newRow("one dash, a word")   << QStringList{"get", "a", "-fast"}              << "unknown option -fast";
        QTest::newRow("get without hosts")  << QStringList{"get"}                            << "get wants at least one HOST";
        QTest::newRow("set without setting")<< QStringList{"set", "a"}                       << "set wants at least one SETTING";
        QTest::newRow("set without hosts")  << QStringList{"set", "gain1=3"}                 << "set wants at least one HOST";
        QTest::newRow("set bad value")      << QStringList{"set", "a", "gain1=67"}           << "\"gain1=67\": gain is";
        // Once a setting has appeared, every later operand is read as a setting, so a host placed
        // there is refused.
        QTest::newRow("host after setting") << QStringList{"set", "a", "gain1=3", "b"}       << "\"b\" is not a setting";
        QTest::newRow("save two hosts")     << QStringList{"save", "a", "b", "s.json"}       << "save wants HOST FILE";
        QTest::newRow("check two files")    << QStringList{"check", "a.kvx", "b.kvx"}        << "check wants one UPDATEFILE";
        QTest::newRow("update no file")     << QStringList{"update"}                         << "update wants UPDATEFILE HOST...";
        // --hosts is refused with check, which takes no hosts, and with scan.
        QTest::newRow("hosts with check")   << QStringList{"--hosts", "h", "check", "u.kvx"} << "--hosts goes with commands";
        // --timeout starts at 1, so 0 is refused.
        QTest::newRow("timeout 0")          << QStringList{"--timeout", "0", "get", "a"}     << "--timeout wants a whole number from 1";
        QTest::newRow("jobs not a number")  << QStringList{"--jobs", "many", "get", "a"}     << "--jobs wants a whole number";
        QTest::newRow("interval 0")         << QStringList{"--interval", "0", "watch", "a"}  << "--interval wants seconds";
        QTest::newRow("missing value")      << QStringList{"get", "a", "--timeout"}          << "--timeout wants a value";
        QTest::newRow("switch with value")  << QStringList{"--json=1", "get", "a"}           << "--json takes no value";
        // Each use of an option is checked, so a bad value fails even when a later good one
        // repeats the option.
        QTest::newRow("bad repeated value") << QStringList{"--jobs", "x", "--jobs", "2", "get", "a"} << "--jobs wants a whole number";
        QTest::newRow("hosts file missing") << QStringList{"--hosts", "/nonexistent/h", "get"} << "cannot read the hosts file";
        QTest::newRow("scan without range") << QStringList{"scan"}                           << "scan wants at least one RANGE";
        // A /15 holds 2^(32-15) = 131072 addresses; ranges larger than a /16 are refused.
        QTest::newRow("scan beyond a /16")  << QStringList{"scan", "10.8.0.0/15"}            << "\"10.8.0.0/15\" holds 131072 addresses";
        QTest::newRow("scan a host name")   << QStringList{"scan", "amp.local"}              << "\"amp.local\" is not an address";
        QTest::newRow("scan bad port")      << QStringList{"scan", "10.0.0.1", "--port", "0"} << "--port wants whole numbers";
        QTest::newRow("hosts with scan")    << QStringList{"--hosts", "h", "scan", "10.0.0.1"} << "--hosts goes with commands";
        // --port and --hosts-out are accepted with scan only.
        QTest::newRow("port with get")      << QStringList{"--port", "7", "get", "a"}        << "--port goes with scan only";
        QTest::newRow("hosts-out with get") << QStringList{"--hosts-out", "f", "get", "a"}   << "--hosts-out goes with scan only";
        // clang-format on
    }
    void usageErrors() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const CtlParse parse = parseCtlArguments(arguments);
        QVERIFY2(parse.error.startsWith(error), qPrintable(parse.error));
    }

    // -h and --help, anywhere, ask for the help text, which names every option the parser takes and every command.
    void helpAndVersion_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("help");
        QTest::addColumn<bool>("version");

        // clang-format off
        QTest::newRow("-h")              << QStringList{"-h"}                  << true  << false;
        QTest::newRow("--help")          << QStringList{"--help"}              << true  << false;
        // Help is asked for wherever -h stands, even after a host.
        QTest::newRow("-h after a host") << QStringList{"get", "a", "-h"}      << true  << false;
        QTest::newRow("--version")       << QStringList{"--version"}           << false << true;
        // After --, -h is an operand, so neither flag is set.
        QTest::newRow("-h after --")     << QStringList{"get", "--", "-h"}     << false << false;
        // clang-format on
    }
    void helpAndVersion() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, help);
        QFETCH(bool, version);
        const CtlParse parse = parseCtlArguments(arguments);
        // Both flags are compared on every row, so each row also proves the other flag stays off.
        QCOMPARE(parse.helpRequested, help);
        QCOMPARE(parse.versionRequested, version);
    }

    void helpNamesEveryOptionAndCommand() {
        const QString help = ctlHelpText();
        // Each option comes with a value if it takes one, so that parsing it before "get a"
        // succeeds.
        const QList<QStringList> everyOption{{"--json"},          {"--timeout", "5"},  {"--jobs", "2"},
                                             {"--allow-phantom"}, {"--interval", "1"}, {"--verbose"}};
        for (const QStringList& option : everyOption) {
            QVERIFY2(parseCtlArguments(option + QStringList{"get", "a"}).error.isEmpty(), qPrintable(option[0]));
            // Help lines start with two blanks and the option's name followed by a blank.
            QVERIFY2(help.contains("\n  " + option[0] + " "), qPrintable(option[0]));
        }
        // These three are only looked for in the help text, since --hosts needs a readable file
        // and the other two set flags instead of giving a parse.
        for (const QString option : {"--hosts FILE", "--version", "-h, --help"})
            QVERIFY2(help.contains("\n  " + option + " "), qPrintable(option));
        // The scan-only options are parsed in front of a scan command, where they are allowed.
        for (const QStringList& option : QList<QStringList>{{"--port", "7,8"}, {"--hosts-out", "found.txt"}}) {
            QVERIFY2(parseCtlArguments(option + QStringList{"scan", "10.0.0.1"}).error.isEmpty(),
                     qPrintable(option[0]));
            QVERIFY2(help.contains("\n  " + option[0] + " "), qPrintable(option[0]));
        }
        for (const QString command : {"get", "set", "save", "restore", "diff", "check", "update", "watch", "scan"}) {
            QVERIFY2(help.contains("\n  " + command + " "), qPrintable(command));
            // Each command alone may fail for lack of operands, but it must never be reported as
            // unknown.
            QVERIFY2(!parseCtlArguments({command}).error.startsWith("unknown command"), qPrintable(command));
        }
    }

    // An amplifier named twice, in the arguments or a hosts file, is served once, and standard error says why.
    void sameAmplifierTwiceIsServedOnce() {
        const QString path = folder.filePath("rack");
        QVERIFY(writeFile(path, "10.0.0.1\n10.0.0.2\n"));
        // The hosts file is named after the hosts, yet its hosts are still appended after them.
        const CtlParse parse = parseCtlArguments({"get", "10.0.0.1:10001", "10.0.0.2:7", "--hosts", path});
        QVERIFY2(parse.error.isEmpty(), qPrintable(parse.error));
        QCOMPARE(hostsText(parse.options.hosts),
                 "10.0.0.1:10001|10.0.0.1|10001 10.0.0.2:7|10.0.0.2|7 10.0.0.2|10.0.0.2|10001");
        // One note for each dropped host, naming both spellings; the same spelling given twice
        // gets the "listed more than once" wording.
        QCOMPARE(parse.notes,
                 QStringList{"\"10.0.0.1\" names the same amplifier as \"10.0.0.1:10001\"; it is served once"});
        QCOMPARE(parseCtlArguments({"get", "a", "a"}).notes,
                 QStringList{"\"a\" is listed more than once; it is served once"});
    }

    // --hosts reads to the end of whatever it is given: a pipe, /dev/stdin, <(...).
    void hostsFileFromAPipe() {
        // The whole list is written and the write end is closed before parsing, so the reader
        // meets end of file after the last line.
        int ends[2];
        QCOMPARE(::pipe(ends), 0);
        const QByteArray listed = "10.0.0.1\n10.0.0.2:5000\n";
        // The 23 bytes fit in the pipe's buffer, so write returns before anything reads.
        QCOMPARE(::write(ends[1], listed.constData(), size_t(listed.size())), ssize_t(listed.size()));
        ::close(ends[1]);
        // /dev/fd/N opens the pipe's read end as if it were a named file.
        const CtlParse parse = parseCtlArguments({"get", "--hosts", QStringLiteral("/dev/fd/%1").arg(ends[0])});
        ::close(ends[0]);
        QVERIFY2(parse.error.isEmpty(), qPrintable(parse.error));
        QCOMPARE(hostsText(parse.options.hosts), "10.0.0.1|10.0.0.1|10001 10.0.0.2:5000|10.0.0.2|5000");
    }

    void hostsFiles_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("parsed"); // the hosts, or the start of the error after the file's name

        // The FF FE byte order mark followed by each ASCII byte and a zero byte gives
        // little-endian UTF-16.
        QByteArray utf16 = "\xFF\xFE";
        for (char c : QByteArray("10.0.0.1\r\n10.0.0.2\r\n"))
            utf16 += QByteArray(1, c) + '\0';
        // Without its mark the same text is seen as bytes holding NULs and is refused.
        const QByteArray utf16Unmarked = utf16.sliced(2);
        // One byte over maxHostsFileBytes, and made of comment characters, so only the size can be
        // the reason for refusal.
        QByteArray tooLarge(maxHostsFileBytes + 1, '#');

        // clang-format off
        QTest::newRow("CR LF lines")          << QByteArray("10.0.0.1\r\n10.0.0.2\r\n")    << "10.0.0.1|10.0.0.1|10001 10.0.0.2|10.0.0.2|10001";
        QTest::newRow("UTF-16 with its mark") << utf16                                     << "10.0.0.1|10.0.0.1|10001 10.0.0.2|10.0.0.2|10001";
        // The expected texts begin where the path and "the hosts file " have been removed, which
        // leaves the double blank after "error:".
        QTest::newRow("UTF-16 unmarked")      << utf16Unmarked                             << "error:  holds NUL bytes: save it as plain text";
        QTest::newRow("two on a line")        << QByteArray("10.0.0.1\t10.0.0.2\n")        << "error: , line 1: \"10.0.0.1\\t10.0.0.2\" is not a host: it holds a tab";
        QTest::newRow("comma list")           << QByteArray("\na,b\n")                     << "error: , line 2: \"a,b\" is not a host: give one HOST";
        QTest::newRow("URL")                  << QByteArray("https://amp\n")               << "error: , line 1: \"https://amp\" is not a host: write the address without \"https://\"";
        QTest::newRow("beyond the cap")       << tooLarge                                  << "error:  is larger than 1 MiB";
        // clang-format on
    }
    void hostsFiles() {
        QFETCH(QByteArray, content);
        QFETCH(QString, parsed);
        const QString path = folder.filePath("listed");
        QVERIFY(writeFile(path, content));
        QString error;
        const std::optional<QList<HostAddress>> hosts = readHostsFile(path, error);
        // remove changes error in place and strips the prefix and the path before the comparison.
        const QString got = hosts ? hostsText(*hosts) : "error: " + error.remove("the hosts file ").remove(path);
        QVERIFY2(got.startsWith(parsed), qPrintable(got));
    }

    // scan's ranges and ports reach the options together; --hosts-out is kept as given.
    void scanOptions() {
        const CtlParse parse =
            parseCtlArguments({"scan", "10.0.0.2-3", "--port", "10002,10001", "--port=10002", "--hosts-out", "f.txt"});
        QVERIFY2(parse.error.isEmpty(), qPrintable(parse.error));
        QCOMPARE(parse.options.command, CtlCommand::Scan);
        QCOMPARE(parse.options.scanTargets.probeCount(), 4);
        // The repeated 10002 is kept once, and ports stay in the order they first appeared.
        QCOMPARE(parse.options.scanTargets.ports, (QList<quint16>{10002, 10001}));
        QCOMPARE(parse.options.hostsOut, "f.txt");
        // Without --port, scan probes only port 10001.
        QCOMPARE(parseCtlArguments({"scan", "10.0.0.2"}).options.scanTargets.ports, QList<quint16>{10001});
    }

    void hostsFileAddsItsHostsAfterTheArguments() {
        const QString path = folder.filePath("hosts");
        // Comment lines, blank lines, surrounding blanks and trailing # comments are all skipped.
        QVERIFY(writeFile(path, "# the rack\n10.0.0.1\n\n  10.0.0.2:5000   # stage left\n[::1]:7\n"));
        const CtlParse parse = parseCtlArguments({"get", "a", "--hosts", path});
        QVERIFY2(parse.error.isEmpty(), qPrintable(parse.error));
        // The argument host "a" comes first, then the file's hosts in file order.
        QCOMPARE(hostsText(parse.options.hosts),
                 "a|a|10001 10.0.0.1|10.0.0.1|10001 10.0.0.2:5000|10.0.0.2|5000 [::1]:7|::1|7");

        QVERIFY(writeFile(path, "10.0.0.1\n10.0.0.2:x\n"));
        QVERIFY2(parseCtlArguments({"--hosts", path, "get"}).error.startsWith(path + ", line 2: \"10.0.0.2:x\""),
                 qPrintable(parseCtlArguments({"--hosts", path, "get"}).error));
    }

    void snapshotsRoundTripAndBadOnesAreRejected_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error"); // empty: accepted

        // A valid version 1 snapshot with four values in each row; the last filter value is null,
        // which is accepted.
        const QByteArray good = R"({"format": "ostrel-snapshot", "version": 1, "host": "a", "raw": "x",
            "settings": {"gain": [12, 30, 0, 66], "limit": [18, 0, 9, 17], "limiter": [true, false, true, false],
                         "phantom": [true, false, false, false], "pad": [false, true, true, false],
                         "filter": [false, true, false, null]}})";
        QByteArray gain67 = good;
        gain67.replace("[12, 30, 0, 66]", "[12, 30, 0, 67]");
        QByteArray gainText = good;
        gainText.replace("[12, 30, 0, 66]", "[12, \"30\", 0, 66]");
        QByteArray threePads = good;
        threePads.replace("[false, true, true, false]", "[false, true, true]");
        QByteArray version3 = good;
        version3.replace("\"version\": 1", "\"version\": 3");
        // Version 2: several amplifiers, each picked by the host a script names.
        const QByteArray settings = good.mid(good.indexOf("\"settings\""));
        const QByteArray two =
            "{\"format\": \"ostrel-snapshot\", \"version\": 2, \"amplifiers\": [{\"host\": \"[::1]:7\", " + settings +
            ", {\"host\": \"10.0.0.2\", \"amplifier\": \"b\", " + settings + "]}";
        QByteArray twoAlike = two;
        twoAlike.replace("[::1]:7", "10.0.0.2:10001");
        QByteArray twoAsVersion1 = two;
        // Read as version 1, the list of amplifiers is not accepted: the reader fails on the
        // settings instead.
        twoAsVersion1.replace("\"version\": 2", "\"version\": 1");
        QByteArray noneInVersion2 = good;
        // Version 2 needs an "amplifiers" list with at least one entry, and good has none.
        noneInVersion2.replace("\"version\": 1", "\"version\": 2");
        QByteArray sceneFlag = good;
        // A scene whose phantom value is the text "yes" is refused with the scene's shape in the
        // message.
        sceneFlag.replace("\"host\": \"a\"", "\"host\": \"a\", \"scene\": {\"name\": \"Verse\", \"phantom\": \"yes\"}");
        QByteArray versionText = good;
        versionText.replace("\"version\": 1", "\"version\": \"1\"");
        QByteArray noVersion = good;
        noVersion.replace("\"version\": 1,", "");
        // Still valid JSON padded with blanks past maxSnapshotBytes, so only the size check can
        // refuse it.
        const QByteArray tooLarge = good + QByteArray(maxSnapshotBytes, ' ');
        QByteArray otherFormat = good;
        otherFormat.replace("ostrel-snapshot", "other");
        QByteArray limiterNumber = good;
        // Limiter values must be true, false or null; 1 and 0 are refused.
        limiterNumber.replace("[true, false, true, false]", "[1, 0, 1, 0]");

        // clang-format off
        QTest::newRow("good")            << good            << "";
        // Channels are counted from 1, so the fourth gain value, index 3, is reported as gain4.
        QTest::newRow("gain 67")         << gain67          << "gain4 is a whole number from 0 to 66";
        QTest::newRow("gain as text")    << gainText        << "gain2 is a whole number";
        QTest::newRow("three pads")      << threePads       << "\"pad\" is not a list of 4 values";
        QTest::newRow("version 3")       << version3        << "snapshot version 3 is not known; this program reads version 1 or 2";
        QTest::newRow("version as text") << versionText     << "\"version\" is \"1\", not a number; this program reads version 1 or 2";
        QTest::newRow("no version")      << noVersion       << "\"version\" is missing; this program reads version 1 or 2";
        QTest::newRow("two amplifiers")  << two             << "";
        QTest::newRow("one twice")       << twoAlike        << "amplifier 2: the amplifier is in the snapshot twice";
        QTest::newRow("two as version 1") << twoAsVersion1  << "\"gain\" is not a list of 4 values";
        QTest::newRow("none in version 2") << noneInVersion2 << "\"amplifiers\" is not a list of at least one";
        QTest::newRow("scene flag text") << sceneFlag       << "\"scene\" is not {\"name\": text";
        QTest::newRow("beyond the cap")  << tooLarge        << "is larger than 1 MiB";
        QTest::newRow("other format")    << otherFormat     << "is not a snapshot: \"format\"";
        QTest::newRow("limiter numbers") << limiterNumber   << "limiter1 is true, false or null";
        QTest::newRow("not JSON")        << QByteArray("{")  << "is not a snapshot";
        // clang-format on
    }
    void snapshotsRoundTripAndBadOnesAreRejected() {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        const QString path = folder.filePath("snapshot.json");
        QVERIFY(writeFile(path, content));
        QString got;
        // On failure readSnapshot returns nullopt and puts the reason into got.
        const std::optional<Snapshot> snapshot = readSnapshot(path, got);
        if (!error.isEmpty()) {
            QVERIFY(!snapshot);
            // contains rather than startsWith, since the messages may begin with the path.
            QVERIFY2(got.contains(error), qPrintable(got));
            return;
        }
        QVERIFY2(snapshot, qPrintable(got));
        // Both accepted snapshots hold the same settings for their first amplifier, so one set of
        // checks serves both.
        const RemoteSettings& settings = snapshot->amplifiers.front().settings;
        // Gain index 3 is 66; phantom true reads as 1; a null filter reads as nullopt.
        QCOMPARE(settings.index(SelectorArray::Gain, 3), 66);
        QCOMPARE(settings.index(SelectorArray::Phantom, 0), 1);
        QCOMPARE(settings.index(SelectorArray::Filter, 3), std::nullopt);
        // A host finds its own amplifier in a snapshot of several, written alike or not; any host the only one.
        if (snapshot->amplifiers.size() > 1) {
            // Hosts are matched by amplifier, not by spelling: "[0::1]:7" finds "[::1]:7", but
            // "::1:7" is a bare IPv6 address with the default port and finds nothing.
            QCOMPARE(snapshot->forHost("::1:7"), nullptr);
            QCOMPARE(snapshot->forHost("[0::1]:7"), &snapshot->amplifiers[0]);
            QCOMPARE(snapshot->forHost("10.0.0.2:10001"), &snapshot->amplifiers[1]);
            // In a snapshot of several amplifiers, a host that is not listed finds none.
            QCOMPARE(snapshot->forHost("10.0.0.3"), nullptr);
        } else {
            // A snapshot of one amplifier serves any host.
            QCOMPARE(snapshot->forHost("10.0.0.3"), &snapshot->amplifiers[0]);
        }

        // Written again and read back, it holds the same amplifiers and settings, in the version that holds them.
        const QByteArray written = snapshotJson(*snapshot);
        // The version written follows the count: 2 for several amplifiers, 1 for one.
        QVERIFY(written.contains(snapshot->amplifiers.size() > 1 ? "\"version\": 2" : "\"version\": 1"));
        QVERIFY(writeFile(path, written));
        const std::optional<Snapshot> again = readSnapshot(path, got);
        QVERIFY2(again, qPrintable(got));
        QCOMPARE(again->amplifiers.size(), snapshot->amplifiers.size());
        for (qsizetype index = 0; index < again->amplifiers.size(); ++index) {
            // Host, name and every named setting must survive writing and reading back unchanged.
            QCOMPARE(again->amplifiers[index].host, snapshot->amplifiers[index].host);
            QCOMPARE(again->amplifiers[index].name, snapshot->amplifiers[index].name);
            QCOMPARE(namedSettings(again->amplifiers[index].settings),
                     namedSettings(snapshot->amplifiers[index].settings));
        }
    }
};

// A QCoreApplication is enough, as nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestCtlOptions)
#include "tst_ctloptions.moc"
