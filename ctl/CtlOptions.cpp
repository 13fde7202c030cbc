/*
 * Turns the command line of ostrel-ctl into a CtlParse and builds its --help text.
 * parseCtlArguments lets QCommandLineParser take the options and checks each numeric value. It
 * then looks the first positional argument up in commandForms and reads the rest according to that
 * row's Operands form. At the first problem it leaves a message in the parse's error and returns
 * the parse as filled so far. ctlHelpText builds its command list from the same table, so a
 * command's synopsis and help live in one row.
 */
#include "CtlOptions.h"

#include "InputFile.h"
#include "QuotedText.h"
#include "UpdateFile.h"

#include <QCommandLineParser>

#include <functional>
#include <optional>

namespace {

// What a command takes after its name.
enum class Operands {
    Hosts,               // HOST...
    HostsThenSettings,   // HOST... SETTING...
    HostThenFile,        // HOST FILE
    FileThenHosts,       // FILE HOST...
    UpdateFile,          // UPDATEFILE
    UpdateFileThenHosts, // UPDATEFILE HOST...
    Ranges,              // RANGE...
};

// True for the four forms whose operands include HOST.... These are the only commands --hosts may
// add to, and the only ones that need at least one host once every list is read.
bool takesHostList(Operands operands) {
    return operands != Operands::HostThenFile && operands != Operands::UpdateFile && operands != Operands::Ranges;
}

// One command: its name, what it takes, and its lines in --help. A new command is one more row here, its operands
// (a form above, or a new one), and its job in CtlRun.
struct CommandForm {
    // Matched whole and case-sensitively against the command word, so no abbreviation is taken.
    const char* name;
    CtlCommand command;
    Operands operands;
    // The term of the command's help entry; help follows it from helpColumn on.
    const char* synopsis;
    const char* help; // lines after the first are indented under it
};

// clang-format off
const CommandForm commandForms[] = {
    {"get",     CtlCommand::Get,     Operands::Hosts,               "get HOST...",
     "print each amplifier's settings"},
    {"set",     CtlCommand::Set,     Operands::HostsThenSettings,   "set HOST... SETTING...",
     "change settings; SETTING is ROW CHANNEL=VALUE: gain1=30, limit2=6,\n"
     "limiter3=on, phantom4=off, pad1=on, filter2=off; CHANNEL * means all four.\n"
     "Gain is 0 to 66, limit 0 to 18, the others on or off. gain2+=3 and\n"
     "gain2-=3 (limit too) step from what the amplifier holds, within the range"},
    {"save",    CtlCommand::Save,    Operands::HostThenFile,        "save HOST FILE",
     "write a snapshot of the amplifier's settings"},
    {"restore", CtlCommand::Restore, Operands::FileThenHosts,       "restore FILE HOST...",
     "make amplifiers match a snapshot: send only what differs, then read the\n"
     "settings back"},
    {"diff",    CtlCommand::Diff,    Operands::FileThenHosts,       "diff FILE HOST...",
     "list where amplifiers differ from a snapshot"},
    {"check",   CtlCommand::Check,   Operands::UpdateFile,          "check UPDATEFILE",
     "check an update file without sending it"},
    {"update",  CtlCommand::Update,  Operands::UpdateFileThenHosts, "update UPDATEFILE HOST...",
     "send an update to each amplifier and wait until it is delivered"},
    {"watch",   CtlCommand::Watch,   Operands::Hosts,               "watch HOST...",
     "stay connected, print every change of settings, reconnect when the link\n"
     "drops (after 1, 2, 4 ... 30 s); ends on Ctrl+C or SIGTERM"},
    {"scan",    CtlCommand::Scan,    Operands::Ranges,              "scan RANGE...",
     "find the amplifiers on a network: try every address of each RANGE on the\n"
     "port (--port), as many at once as the descriptor limit allows; list each\n"
     "amplifier that answers with its settings, and each busy one. RANGE is an\n"
     "address, a block (192.168.1.0/24, at most a /16; IPv6 at most a /112) or\n"
     "FIRST-LAST (10.0.0.20-10.0.0.80 or 10.0.0.20-80); --verbose lists open\n"
     "ports that are no amplifier too. With --mdns and no RANGE: the hubs and\n"
     "the amplifiers they announce on the local network"},
};
// clang-format on

const CommandForm* commandNamed(const QString& name) {
    // A linear search in table order; an unknown word gives nullptr, which parseCtlArguments
    // reports as an unknown command.
    for (const CommandForm& form : commandForms) {
        if (name == QLatin1String(form.name))
            return &form;
    }
    return nullptr;
}

// The help column where descriptions start, as in the option list.
constexpr int helpColumn = 31;

// Only the first line carries the term, behind two spaces. Every lead is padded to helpColumn, so
// continuation lines start under the first line's text. leftJustified pads but does not cut, so a
// longer lead is left whole.
QString helpEntry(const QString& term, const QString& text) {
    QString entry;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString lead = i == 0 ? QStringLiteral("  ") + term : QString();
        entry += lead.leftJustified(helpColumn, QLatin1Char(' ')) + lines[i] + QLatin1Char('\n');
    }
    return entry;
}

// Both bounds are inclusive, and target is written only on success, so a rejected value leaves the
// earlier one. toInt takes whole numbers only: "2.5" and "" are both rejected.
bool readNumber(const QString& flag, const QString& text, int minimum, int maximum, int& target, QString& error) {
    bool isNumber = false;
    const int value = text.toInt(&isNumber);
    if (!isNumber || value < minimum || value > maximum) {
        error = QStringLiteral("%1 wants a whole number from %2 to %3, not \"%4\"")
                    .arg(flag, QString::number(minimum), QString::number(maximum), escaped(text));
        return false;
    }
    target = value;
    return true;
}

// The negated range test also rejects NaN, which fails both comparisons. Seconds are rounded to
// whole milliseconds: 2.5 gives 2500 ms, 0.0104 gives 10 ms, and the upper bound of 86400 gives
// 86,400,000, which still fits an int.
bool readSeconds(const QString& flag, const QString& text, std::chrono::milliseconds& target, QString& error) {
    bool isNumber = false;
    const double seconds = text.toDouble(&isNumber);
    if (!isNumber || !(seconds >= 0.01 && seconds <= 86400)) {
        error = QStringLiteral("%1 wants seconds from 0.01 to 86400, not \"%2\"").arg(flag, escaped(text));
        return false;
    }
    target = std::chrono::milliseconds(qRound(seconds * 1000));
    return true;
}

// The command's operands, after the options are taken out.
bool readOperands(const CommandForm& form, const QStringList& rest, const QStringList& portLists, CtlOptions& options,
                  QString& error) {
    // Stops at the first HOST that parseHost rejects and leaves parseHost's message in error.
    // Hosts accepted before it stay in options.hosts.
    auto addHosts = [&](const QStringList& texts) {
        for (const QString& text : texts) {
            const std::optional<HostAddress> host = parseHost(text, error);
            if (!host)
                return false;
            options.hosts << *host;
        }
        return true;
    };
    switch (form.operands) {
    case Operands::Hosts:
        return addHosts(rest);
    case Operands::HostsThenSettings: {
        // Hosts run up to the first operand that contains '=', and every operand from there on is
        // a SETTING, so no HOST may contain '='. In "set a b gain1=30 c", first is 2 and "c" goes
        // to parseSetting.
        qsizetype first = 0;
        while (first < rest.size() && !rest[first].contains(QLatin1Char('=')))
            ++first;
        if (first == rest.size()) {
            error = QStringLiteral("%1 wants at least one SETTING, as in gain1=30").arg(QLatin1String(form.name));
            return false;
        }
        for (const QString& text : rest.mid(first)) {
            const SettingParse parse = parseSetting(text);
            if (!parse.error.isEmpty()) {
                error = parse.error;
                return false;
            }
            // A single SETTING may yield several changes, as CHANNEL * stands for all four
            // channels, so the whole list is appended.
            options.changes << parse.changes;
        }
        // Settings are read before hosts, so a bad SETTING is reported even when a HOST is bad
        // too. With no operand before the first setting, no host is added here, and the host check
        // in parseCtlArguments reports that later.
        return addHosts(rest.first(first));
    }
    // Exactly one HOST and one FILE; takesHostList is false for this form, so --hosts cannot add a
    // second host.
    case Operands::HostThenFile:
        if (rest.size() != 2) {
            error = QStringLiteral("%1 wants HOST FILE").arg(QLatin1String(form.name));
            return false;
        }
        options.file = rest[1];
        return addHosts({rest[0]});
    case Operands::UpdateFile:
        if (rest.size() != 1) {
            error = QStringLiteral("%1 wants one UPDATEFILE").arg(QLatin1String(form.name));
            return false;
        }
        options.file = rest[0];
        return true;
    // Both forms take the first operand as the file. A file alone passes here, and the later host
    // check rejects it unless --hosts supplies a host.
    case Operands::FileThenHosts:
    case Operands::UpdateFileThenHosts:
        if (rest.isEmpty()) {
            error = QStringLiteral("%1 wants %2 HOST...")
                        .arg(QLatin1String(form.name), form.operands == Operands::UpdateFileThenHosts
                                                           ? QStringLiteral("UPDATEFILE")
                                                           : QStringLiteral("FILE"));
            return false;
        }
        options.file = rest[0];
        return addHosts(rest.mid(1));
    case Operands::Ranges: {
        // The --port values go along, since the ports to try belong to the scan targets.
        const std::optional<ScanTargets> targets = makeScanTargets(rest, portLists, error);
        if (!targets)
            return false;
        options.scanTargets = *targets;
        return true;
    }
    }
    // Reached only with an Operands value outside the enum.
    return false;
}

// The parser's complaint in this program's words: which option is unknown, lacks its value or has one it does not
// take. `switches` take no value.
QString parserError(const QCommandLineParser& parser, const QStringList& arguments, const QStringList& switches) {
    // The part before the first '=', or the whole argument when there is none: "--timeout=5" gives
    // "--timeout".
    auto flagOf = [](const QString& argument) {
        return argument.first(argument.indexOf(QLatin1Char('=')) < 0 ? argument.size()
                                                                     : argument.indexOf(QLatin1Char('=')));
    };
    // Walks the raw arguments only up to "--", since nothing after it is an option, and reports
    // the first one at fault. When none is found, the parser's own text stands.
    for (qsizetype i = 0; i < arguments.size() && arguments[i] != QLatin1String("--"); ++i) {
        const QString& argument = arguments[i];
        // Skips operands and a lone "-", which is no option.
        if (!argument.startsWith(QLatin1Char('-')) || argument.size() < 2)
            continue;
        const QString flag = flagOf(argument);
        QString name = flag;
        // Strips every leading dash, so "-json" and "--json" give the same name; the parser is set
        // to read both as long options.
        while (name.startsWith(QLatin1Char('-')))
            name.remove(0, 1);
        if (parser.unknownOptionNames().contains(name))
            return QStringLiteral("unknown option %1").arg(escaped(flag));
        if (switches.contains(name) && argument.contains(QLatin1Char('=')))
            return QStringLiteral("%1 takes no value").arg(flag);
        // An option that wants a value, given last and without '=', has nothing left to take.
        // Earlier in the list it takes the next argument, so it is not reported here.
        if (!switches.contains(name) && !argument.contains(QLatin1Char('=')) && i + 1 == arguments.size())
            return QStringLiteral("%1 wants a value").arg(flag);
    }
    return parser.errorText();
}

} // namespace

CtlParse parseCtlArguments(const QStringList& arguments) {
    CtlParse parse;
    CtlOptions& options = parse.options;
    QString& error = parse.error;

    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption allowPhantom(QStringLiteral("allow-phantom"));
    const QCommandLineOption verbose(QStringLiteral("verbose"));
    const QCommandLineOption version(QStringLiteral("version"));
    // The only option with two names; both names appear in switchNames.
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption timeout(QStringLiteral("timeout"), QString(), QStringLiteral("MS"));
    const QCommandLineOption jobs(QStringLiteral("jobs"), QString(), QStringLiteral("N"));
    const QCommandLineOption interval(QStringLiteral("interval"), QString(), QStringLiteral("SECONDS"));
    const QCommandLineOption hosts(QStringLiteral("hosts"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("N[,M...]"));
    const QCommandLineOption hostsOut(QStringLiteral("hosts-out"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption mdns(QStringLiteral("mdns"));

    QCommandLineParser parser;
    // "-h" is help; a single dash never starts a bundle of letters, so "-fast" is an unknown option, not four.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(
        {json, allowPhantom, verbose, version, help, timeout, jobs, interval, hosts, port, hostsOut, mdns});
    // Every name of every option that takes no value. parserError goes by this list, so it has to
    // change along with the options above.
    const QStringList switchNames{
        QStringLiteral("json"), QStringLiteral("allow-phantom"), QStringLiteral("verbose"), QStringLiteral("version"),
        QStringLiteral("h"),    QStringLiteral("help"),          QStringLiteral("mdns")};
    // QCommandLineParser::parse takes the first element as the program name, so one is put in
    // front of the real arguments.
    if (!parser.parse(QStringList{QStringLiteral("ostrel-ctl")} + arguments)) {
        // So that --json can still answer with a document, it is honoured as far as it was recognised.
        const qsizetype end = arguments.indexOf(QStringLiteral("--"));
        // Only an exact "--json" before "--" counts here; "--json=1" or "-json" leave it unset.
        options.json = arguments.first(end < 0 ? arguments.size() : end).contains(QStringLiteral("--json"));
        error = parserError(parser, arguments, switchNames);
        return parse;
    }
    options.json = parser.isSet(json);
    options.allowPhantom = parser.isSet(allowPhantom);
    options.verbose = parser.isSet(verbose);
    parse.versionRequested = parser.isSet(version);
    parse.helpRequested = parser.isSet(help);
    // Help and version skip every later check, so "--help" given with a bad number or no command
    // still shows the help.
    if (parse.helpRequested || parse.versionRequested)
        return parse;

    // Starts from the default in CtlOptions. Every value given is checked and the last one wins:
    // "--timeout 500 --timeout 900" gives 900 ms, while a bad first value ends the parse.
    int timeoutMs = int(options.timeout.count());
    for (const QString& value : parser.values(timeout)) {
        if (!readNumber(QStringLiteral("--timeout"), value, 1, 3'600'000, timeoutMs, error))
            return parse;
    }
    options.timeout = std::chrono::milliseconds(timeoutMs);
    for (const QString& value : parser.values(jobs)) {
        // Written straight into options.jobs, from 1 to 4096; with none given, the default stays.
        if (!readNumber(QStringLiteral("--jobs"), value, 1, 4096, options.jobs, error))
            return parse;
    }
    for (const QString& value : parser.values(interval)) {
        if (!readSeconds(QStringLiteral("--interval"), value, options.interval, error))
            return parse;
    }

    // The first positional argument is the command word, and the rest are its operands.
    const QStringList operands = parser.positionalArguments();
    if (operands.isEmpty()) {
        error = QStringLiteral("no command given");
        return parse;
    }
    const CommandForm* form = commandNamed(operands.first());
    if (!form) {
        error = QStringLiteral("unknown command %1").arg(quoted(operands.first()));
        return parse;
    }
    options.command = form->command;
    const QStringList portLists = parser.values(port);
    options.mdns = parser.isSet(mdns);
    if (options.mdns) {
        // What the network announces takes the place of the ranges and ports.
        if (form->operands != Operands::Ranges) {
            error = QStringLiteral("--mdns goes with scan only");
            return parse;
        }
        // More than one positional argument means a RANGE follows the command word.
        if (operands.size() > 1 || !portLists.isEmpty()) {
            error = QStringLiteral("scan --mdns takes no RANGE and no --port: it tries what the network announces");
            return parse;
        }
    } else if (!readOperands(*form, operands.mid(1), portLists, options, error)) {
        return parse;
    }
    if (parser.isSet(hostsOut))
        options.hostsOut = parser.values(hostsOut).constLast();
    // Checked after the operands, so for a command other than scan an operand error is reported
    // first. When both --port and --hosts-out are given, --port is the one named.
    if (form->operands != Operands::Ranges && (!portLists.isEmpty() || parser.isSet(hostsOut))) {
        error = QStringLiteral("%1 goes with scan only")
                    .arg(portLists.isEmpty() ? QStringLiteral("--hosts-out") : QStringLiteral("--port"));
        return parse;
    }

    const QStringList hostsFiles = parser.values(hosts);
    if (!hostsFiles.isEmpty() && !takesHostList(form->operands)) {
        error =
            QStringLiteral("--hosts goes with commands that take HOST...; %1 does not").arg(QLatin1String(form->name));
        return parse;
    }
    // Files are read in the order given, and their hosts follow those named on the command line.
    // The first file that cannot be read ends the parse with readHostsFile's error.
    for (const QString& path : hostsFiles) {
        const std::optional<QList<HostAddress>> listed = readHostsFile(path, error);
        if (!listed)
            return parse;
        options.hosts << *listed;
    }
    // Sets the error without returning, so distinctHosts still runs, on the empty list.
    if (takesHostList(form->operands) && options.hosts.isEmpty())
        error = QStringLiteral("%1 wants at least one HOST (or --hosts FILE)").arg(QLatin1String(form->name));
    // An address and port named more than once are kept once; parse.notes goes along for
    // distinctHosts to add to.
    options.hosts = distinctHosts(options.hosts, parse.notes);
    return parse;
}

// The rows' entries are joined into the text before arg fills %1 to %3 with the file caps. No
// row's synopsis or help may therefore contain a '%' followed by a digit.
QString ctlHelpText() {
    QString commands;
    for (const CommandForm& form : commandForms)
        commands += helpEntry(QLatin1String(form.synopsis), QLatin1String(form.help));
    // clang-format off
    return QStringLiteral(R"(Usage: ostrel-ctl [OPTIONS] COMMAND ARGS...

Reads and changes the settings of four-channel microphone amplifiers, keeps and restores snapshots of
them, and sends updates to many at once. Results go to standard output, messages to standard error.

  HOST is ADDRESS[:PORT], port 10001 when left out; IPv6 as [ADDRESS]:PORT. Wherever HOST... is taken,
  --hosts FILE adds one HOST per line (blank lines and # comments skipped). An amplifier named twice (the
  same address and port) is served once.

Commands:
)") + commands + QStringLiteral(R"(
Options:
  --json                       standard output is one JSON document, whatever happens: {"error": null,
                               "results": [{"host": ..., "ok": ..., "error": ..., ...}]}, or {"error":
                               "...", "results": []} when no amplifier was reached; watch prints one
                               JSON object per line
  --timeout MS                 how long an answer may take, and a connection (default 2000)
  --jobs N                     amplifiers served at once (default 16; fewer, said on standard error, when
                               the limit on open files allows fewer); scan is bounded by that limit alone
  --allow-phantom              let set and restore change phantom power
  --interval SECONDS           watch: read the settings this often (default 2)
  --hosts FILE                 add the hosts listed in FILE; - reads them from standard input
  --port N[,M...]              scan: the ports to try (default 10001)
  --hosts-out FILE             scan: write the amplifiers found to FILE, one HOST a line, for --hosts
  --mdns                       scan: instead of RANGEs, try the amplifiers that hubs announce on the local
                               network (mDNS, through the Avahi daemon), and list the hubs' pages too
  --verbose                    every byte sent and received, on standard error
  --version                    print the version
  -h, --help                   show this text

Files are read up to a cap: an update file %1, a snapshot %2, a hosts file %3. A snapshot of several
amplifiers (a scene exported by ostrel-hub) gives diff and restore each HOST's own settings, found by address.

On the first SIGINT (Ctrl+C) or SIGTERM no further amplifier is started; those under way finish or fail
within their timeouts (an update is not cut), and the rest are reported "not started". A second signal
ends the run at once.

Exit status: 0 all done; 1 at least one amplifier failed (refused, no answer, lost link, a mismatch after
restore, a difference found by diff); 2 usage error, or phantom power that would change without
--allow-phantom; 3 the update file or snapshot was rejected; 130 interrupted by SIGINT; 143 interrupted
by SIGTERM. scan: 0 at least one amplifier found; 1 none found, or not every address could be tried.
)").arg(byteSizeText(maxUpdateFileBytes), byteSizeText(maxSnapshotBytes), byteSizeText(maxHostsFileBytes));
    // clang-format on
}
