/*
 * Turns the hub's command line into HubOptions. parseHubOptions() gives OptionTable a table of
 * options that take a value and a table of switches. It then fills in defaults, reads the
 * amplifier file and the amplifiers given on the command line, and checks their names, addresses
 * and front ports. Last, it runs the web and MQTT setups so that their files are read before the
 * hub starts. parseAmplifier() reads one NAME=HOST[:PORT] entry, and readAmplifierFile() applies
 * it to each line of a file. Every check stops at the first fault and leaves its reason in the
 * result's error text.
 */
#include "HubOptions.h"

#include "OptionTable.h"
#include "StateFolder.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>
#include <cmath>

namespace {

// One or more ASCII letters, digits, '-' or '_'; an empty name fails because + needs at least one
// character. For example "Stage-L_2" passes, while "Stage L" and "Bühne" fail.
bool validName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return pattern.match(name).hasMatch();
}

// toInt() fails on empty or non-numeric text, and the range check catches the rest; target is
// written only on success. For example "0" for a range of 1 to 65535 is a number but below the
// minimum, so the error reads: the flag wants a whole number 1 to 65535, not "0".
bool parseWholeNumber(const QString& flag, const QString& text, int minimum, int maximum, int& target, QString& error) {
    bool isNumber = false;
    const int value = text.toInt(&isNumber);
    if (!isNumber || value < minimum || value > maximum) {
        error = QStringLiteral("%1 wants a whole number %2 to %3, not \"%4\"")
                    .arg(flag)
                    .arg(minimum)
                    .arg(maximum)
                    .arg(text);
        return false;
    }
    target = value;
    return true;
}

// Each pair is compared once (j < i), and names compare case-sensitively. The error gives the
// earlier entry as j + 1 and the later one as i + 1, both counted from 1.
bool checkNames(const QList<AmplifierAddress>& amplifiers, QString& error) {
    for (int i = 0; i < amplifiers.size(); ++i) {
        for (int j = 0; j < i; ++j) {
            if (amplifiers[i].name == amplifiers[j].name) {
                error = QStringLiteral("two amplifiers are named \"%1\" (numbers %2 and %3); names must be unique")
                            .arg(amplifiers[i].name)
                            .arg(j + 1)
                            .arg(i + 1);
                return false;
            }
        }
    }
    return true;
}

// The host as two entries that name the same amplifier would both write it: letters in either case, an IPv6 address in
// any of its spellings.
QString sameHost(const QString& host) {
    // Text that parses as an IP address is rewritten by QHostAddress in its canonical form, so
    // "2001:DB8::1" and "2001:db8:0:0:0:0:0:1" both give "2001:db8::1". A host name is only
    // lowered.
    const QHostAddress address(host);
    return address.isNull() ? host.toLower() : address.toString();
}

// An amplifier takes one client: two entries for it would be two links that push each other out.
bool checkAddresses(const QList<AmplifierAddress>& amplifiers, QString& error) {
    // Two entries clash when their ports are equal and their normalised hosts are equal. The error
    // names the earlier entry first.
    for (int i = 0; i < amplifiers.size(); ++i) {
        for (int j = 0; j < i; ++j) {
            if (amplifiers[i].port == amplifiers[j].port &&
                sameHost(amplifiers[i].host) == sameHost(amplifiers[j].host)) {
                error = QStringLiteral("amplifiers \"%1\" (number %2) and \"%3\" (number %4) are both %5: an amplifier "
                                       "takes one client, so the hub holds one link to it; list it once")
                            .arg(amplifiers[j].name)
                            .arg(j + 1)
                            .arg(amplifiers[i].name)
                            .arg(i + 1)
                            .arg(endpointOf(amplifiers[i]));
                return false;
            }
        }
    }
    return true;
}

} // namespace

bool parseAmplifier(const QString& text, int number, AmplifierAddress& amplifier, QString& error) {
    AmplifierAddress result;
    // The default name is the entry's number as text, replaced when an '=' is present. The split
    // is at the first '=', so "a=b=c" gives name "a" and host text "b=c", which the host check
    // below refuses.
    QString rest = text.trimmed();
    result.name = QString::number(number);
    if (const qsizetype equals = rest.indexOf(QLatin1Char('=')); equals >= 0) {
        result.name = rest.first(equals);
        rest = rest.sliced(equals + 1);
        // The name is checked only after the split; "=host" leaves an empty name, which fails
        // here.
        if (!validName(result.name)) {
            error = QStringLiteral("amplifier name \"%1\" may hold only letters, digits, '-' and '_'").arg(result.name);
            return false;
        }
    }
    QString portText;
    bool hasPort = false;
    // Bracketed IPv6: the host lies between the brackets, and after ']' comes either nothing or
    // ':' and a port. "[fe80::1]:10002" gives host "fe80::1" and port text "10002"; "[fe80::1]x"
    // is refused. "[fe80::1]:" gives an empty port text, which the port check refuses.
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        const QString after = close < 0 ? QString() : rest.sliced(close + 1);
        if (close < 0 || (!after.isEmpty() && !after.startsWith(QLatin1Char(':')))) {
            error = QStringLiteral("\"%1\" is not HOST[:PORT]").arg(text);
            return false;
        }
        result.host = rest.sliced(1, close - 1);
        hasPort = !after.isEmpty();
        portText = after.mid(1);
    } else if (rest.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        result.host = rest.first(colon);
        hasPort = true;
        portText = rest.sliced(colon + 1);
    } else {
        result.host = rest; // a name, an IPv4 address, or an IPv6 address without a port
    }
    // Whitespace, '/', '=' and brackets never belong in a host. "[]" reaches this check with an
    // empty host, and "a=b=c" with "b=c"; both are refused.
    if (result.host.isEmpty() || result.host.contains(QRegularExpression(QStringLiteral("[\\s/=\\[\\]]")))) {
        error = QStringLiteral("\"%1\" names no host").arg(text);
        return false;
    }
    // Without a port, result.port keeps the value AmplifierAddress starts with.
    if (hasPort) {
        bool isNumber = false;
        const uint port = portText.toUInt(&isNumber);
        // toUInt() refuses signs and non-digits, and the range keeps the value within quint16; "0"
        // and "70000" are refused.
        if (!isNumber || port < 1 || port > 65535) {
            error = QStringLiteral("\"%1\": \"%2\" is not a port 1 to 65535").arg(text, portText);
            return false;
        }
        result.port = quint16(port);
    }
    // The output is written only on success, so on failure the caller's amplifier is left as it
    // was.
    amplifier = result;
    return true;
}

// The default name of each entry is firstNumber plus the number of amplifiers already in the list,
// so numbering counts accepted entries, not lines.
bool readAmplifierFile(const QString& path, int firstNumber, QList<AmplifierAddress>& amplifiers, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    int lineNumber = 0;
    while (!file.atEnd()) {
        // Every physical line is counted, blank and '#' lines included, so an error such as
        // "amps.conf:3: ..." points at the file's own line.
        ++lineNumber;
        // trimmed() drops the newline that readLine() keeps and any indentation. Only a line whose
        // first non-blank character is '#' is a comment; a '#' later in the line stays part of the
        // entry and then fails its checks.
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        AmplifierAddress amplifier;
        QString lineError;
        if (!parseAmplifier(line, firstNumber + int(amplifiers.size()), amplifier, lineError)) {
            error = QStringLiteral("%1:%2: %3").arg(path).arg(lineNumber).arg(lineError);
            return false;
        }
        amplifiers << amplifier;
    }
    return true;
}

HubOptionsParse parseHubOptions(const QStringList& arguments) {
    HubOptionsParse parse;
    HubOptions& options = parse.options;
    QString& error = parse.error;

    // Each option that takes a value, with what reads it; a new front adds its rows here.
    using ValueReader = OptionTable::ValueReader;
    // Every web row shares this reader and every MQTT row shares the next one: each passes the
    // flag and value on and stores the reply in the shared error, so an empty reply means the
    // value was taken.
    const ValueReader webReader = [&](const QString& flag, const QString& value) {
        error = applyWebOption(options.web, flag, value);
        return error.isEmpty();
    };
    const ValueReader mqttReader = [&](const QString& flag, const QString& value) {
        error = applyMqttOption(options.mqtt, flag, value);
        return error.isEmpty();
    };
    // Negative switches are collected in locals and inverted after parsing into the positive
    // fields of options.
    bool noWeb = false;
    bool noState = false;
    bool noAnnounce = false;
    const QList<OptionTable::ValuedOption> valued{
        {QStringLiteral("config"),
         [&](const QString& flag, const QString& value) {
             // Only the path is kept here; the file is read after every option, so its order among
             // the options does not matter.
             options.configFile = value;
             if (value.isEmpty())
                 error = QStringLiteral("%1 wants a file path").arg(flag);
             return !value.isEmpty();
         }},
        {QStringLiteral("listen"),
         [&](const QString& flag, const QString& value) {
             // "[::1]" loses its brackets, and "localhost" is the only name accepted; any other
             // text must parse as an IP address.
             QString host = value;
             if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
                 host = host.sliced(1, host.size() - 2);
             if (host == QLatin1String("localhost")) {
                 options.listen = QHostAddress::LocalHost;
             } else if (!options.listen.setAddress(host)) {
                 error = QStringLiteral("%1 wants an IP address, not \"%2\"").arg(flag, value);
                 return false;
             }
             return true;
         }},
        {QStringLiteral("front-base"),
         [&](const QString& flag, const QString& value) {
             int port = 0;
             if (!parseWholeNumber(flag, value, 1, 65535, port, error))
                 return false;
             options.frontBase = quint16(port);
             return true;
         }},
        {QStringLiteral("poll"),
         [&](const QString& flag, const QString& value) {
             // Fractions are allowed and rounded to milliseconds: "0.25" gives 250 and "2.0004"
             // gives 2000. Non-finite values and values outside 0.1 to 3600 seconds are refused.
             bool isNumber = false;
             const double seconds = value.toDouble(&isNumber);
             if (!isNumber || !std::isfinite(seconds) || seconds < 0.1 || seconds > 3600) {
                 error = QStringLiteral("%1 wants seconds from 0.1 to 3600, not \"%2\"").arg(flag, value);
                 return false;
             }
             options.pollMs = int(std::lround(seconds * 1000));
             return true;
         }},
        {QStringLiteral("queue"),
         [&](const QString& flag, const QString& value) {
             // The limit is written straight into options, and only when the value is in range.
             return parseWholeNumber(flag, value, 1, 100000, options.queueLimit, error);
         }},
        {QStringLiteral("max-clients"),
         [&](const QString& flag, const QString& value) {
             return parseWholeNumber(flag, value, 1, 1000000, options.protocolClients.total, error);
         }},
        {QStringLiteral("max-clients-per-address"),
         [&](const QString& flag, const QString& value) {
             return parseWholeNumber(flag, value, 1, 1000000, options.protocolClients.perAddress, error);
         }},
        {QStringLiteral("allow"),
         [&](const QString& flag, const QString& value) {
             return parseAllowList(flag, value, options.protocolClients.allowed, error);
         }},
        {QStringLiteral("osc-allow"),
         [&](const QString& flag, const QString& value) {
             return parseAllowList(flag, value, options.oscAllowed, error);
         }},
        {QStringLiteral("osc"),
         [&](const QString&, const QString& value) {
             // The endpoint is parsed into a local and stored only when it is whole, so a bad
             // --osc leaves options.osc unchanged.
             OscEndpoint endpoint;
             if (!parseOscEndpoint(value, endpoint, error))
                 return false;
             options.osc = endpoint;
             return true;
         }},
        {QStringLiteral("state-dir"),
         [&](const QString& flag, const QString& value) {
             options.stateDir = value;
             if (value.isEmpty())
                 error = QStringLiteral("%1 wants a folder").arg(flag);
             return !value.isEmpty();
         }},
        {QStringLiteral("web"), webReader},
        {QStringLiteral("web-token-file"), webReader},
        {QStringLiteral("metrics-token-file"), webReader},
        {QStringLiteral("web-max-clients"), webReader},
        {QStringLiteral("web-cert"), webReader},
        {QStringLiteral("web-key"), webReader},
        {QStringLiteral("web-max-clients-per-address"), webReader},
        {QStringLiteral("page-max-step"), webReader},
        {QStringLiteral("mqtt"), mqttReader},
        {QStringLiteral("mqtt-user"), mqttReader},
        {QStringLiteral("mqtt-password-file"), mqttReader},
        {QStringLiteral("mqtt-ca-file"), mqttReader},
        {QStringLiteral("mqtt-id"), mqttReader},
    };
    // -h/--help and -v/--version are the only switches with a short form.
    const QList<OptionTable::Switch> switches{
        {{QStringLiteral("quiet")}, &options.quiet},
        {{QStringLiteral("osc-allow-phantom")}, &options.oscAllowPhantom},
        {{QStringLiteral("no-state")}, &noState},
        {{QStringLiteral("restore-after-loss")}, &options.restoreAfterLoss},
        {{QStringLiteral("no-web")}, &noWeb},
        {{QStringLiteral("no-announce")}, &noAnnounce},
        {{QStringLiteral("web-observe-open")}, &options.web.observeOpen},
        {{QStringLiteral("mqtt-allow-phantom")}, &options.mqtt.allowPhantom},
        {{QStringLiteral("mqtt-discovery")}, &options.mqtt.discovery},
        {{QStringLiteral("h"), QStringLiteral("help")}, &parse.helpRequested},
        {{QStringLiteral("v"), QStringLiteral("version")}, &parse.versionRequested},
    };

    OptionTable table(valued, switches);
    // A fault found by the table itself (as it reports it) returns here, before any switch is
    // applied or any value is read.
    error = table.parse(arguments);
    if (!error.isEmpty())
        return parse;
    // Help and version return before the value readers run, so a bad value given beside --help
    // still gets the help text.
    table.setSwitches();
    options.web.enabled = !noWeb;
    options.announce = !noAnnounce;
    if (parse.helpRequested || parse.versionRequested)
        return parse;
    // A false return means one reader refused its value, and that reader has already set error.
    if (!table.readValues())
        return parse;

    if (noState && !options.stateDir.isEmpty()) {
        error = QStringLiteral("--state-dir and --no-state exclude each other");
        return parse;
    }
    // A state folder is used unless --no-state is given; without --state-dir it is the default
    // folder.
    if (!noState && options.stateDir.isEmpty())
        options.stateDir = defaultStateFolder();

    // File entries come first and are numbered from 1; command-line entries continue that count.
    // With two file entries, an unnamed command-line amplifier is named "3".
    if (!options.configFile.isEmpty() && !readAmplifierFile(options.configFile, 1, options.amplifiers, error))
        return parse;
    for (const QString& text : table.positionalArguments()) {
        AmplifierAddress amplifier;
        if (!parseAmplifier(text, int(options.amplifiers.size()) + 1, amplifier, error))
            return parse;
        options.amplifiers << amplifier;
    }
    if (options.amplifiers.isEmpty()) {
        error = QStringLiteral("no amplifier given: name at least one as HOST[:PORT], or in a file with --config");
        return parse;
    }
    // Names are checked before addresses, so an entry that repeats both is reported as a duplicate
    // name.
    if (!checkNames(options.amplifiers, error) || !checkAddresses(options.amplifiers, error))
        return parse;
    // Amplifier k is served on frontBase + k - 1, so the last one must fit: base 65535 with two
    // amplifiers gives 65536, and the error names amplifier 2.
    if (int(options.frontBase) + options.amplifiers.size() - 1 > 65535) {
        error = QStringLiteral("--front-base %1 leaves no port for amplifier %2")
                    .arg(options.frontBase)
                    .arg(options.amplifiers.size());
        return parse;
    }
    // The token file is read now too, so that a hub on the network without a token never starts; so is the MQTT
    // password file, so that a broken one stops the hub at once rather than at its first connection.
    error = webSetup(options.web).error;
    // The MQTT setup runs only when the web setup succeeded, so one error is reported at a time.
    if (error.isEmpty())
        error = mqttSetup(options.mqtt, QSysInfo::machineHostName()).error;
    return parse;
}

QString hubHelpText() {
    // The fronts' options sit between the hub's own and the general ones.
    const QString hubOptions = QStringLiteral(
        "Usage: ostrel-hub [OPTIONS] [AMP...]\n"
        "Holds the one link to each amplifier and lets any number of clients share it: every change is confirmed by\n"
        "the amplifier and then shown to every other client.\n"
        "\n"
        "  AMP                  NAME=HOST[:PORT] or HOST[:PORT] ([ADDR]:PORT for IPv6); PORT defaults to 10001,\n"
        "                       NAME to the amplifier's number (1, 2, ...); names hold letters, digits, '-', '_'\n"
        "  --config FILE        amplifiers from FILE, one a line in the AMP form; blank lines and lines starting\n"
        "                       with '#' are ignored; amplifiers of the command line come after those of the file\n"
        "  --listen ADDR        address of every front (default 127.0.0.1; any other lets every host on that\n"
        "                       network change the amplifiers)\n"
        "  --front-base PORT    amplifier k (1, 2, ...) is served on PORT + k - 1 (default 11001)\n"
        "  --poll SECONDS       settings read while idle (default 5)\n"
        "  --queue N            requests waiting per amplifier (default 64); each client may hold N divided by\n"
        "                       the number of clients of that amplifier, at least one\n"
        "  --max-clients N      connections the amplifiers' ports hold at once, all together (default 8192:\n"
        "                       1,024 amplifiers with four clients each, twice over; fewer when the limit on open\n"
        "                       files is lower, as logged at start); one more is closed at once and logged\n"
        "  --max-clients-per-address N\n"
        "                       of those, connections from one client address (default 2048)\n"
        "  --allow CIDR[,CIDR]  client addresses the amplifier ports let in, as ADDR[/BITS] (default: any); any\n"
        "                       other connection is closed at once and logged\n"
        "  --osc [ADDR:]PORT    OSC over UDP for control surfaces and cue software (default off; ADDR defaults\n"
        "                       to 127.0.0.1; any other lets every host on that network change the amplifiers)\n"
        "  --osc-allow CIDR[,CIDR]\n"
        "                       sender addresses the OSC port takes, as ADDR[/BITS] (default: any); datagrams\n"
        "                       from others are dropped unanswered. Off loopback without it the hub warns that\n"
        "                       forged senders can make it send to others\n"
        "  --osc-allow-phantom  phantom power may be switched over OSC (refused otherwise: OSC has no\n"
        "                       confirmation step)\n"
        "  --state-dir DIR      where the hub keeps what it remembers across restarts and power cuts: each\n"
        "                       amplifier's last confirmed settings (default $XDG_STATE_HOME/ostrel-hub, i.e.\n"
        "                       ~/.local/state/ostrel-hub; the service uses /var/lib/ostrel-hub); a damaged file\n"
        "                       is logged, moved aside as NAME.bad-TIMESTAMP and not used\n"
        "  --no-state           keep nothing on disk\n"
        "  --restore-after-loss an amplifier that comes back (after a lost link or a restart of the hub) with\n"
        "                       settings other than the last known is set back to them, phantom power excepted\n"
        "                       (default: the hub only says so, in its log and to every client)\n"
        "  --no-announce        do not announce the page (_http._tcp) and the amplifiers (_ostrel._tcp) on the\n"
        "                       local network; they are announced through the Avahi daemon whenever a front\n"
        "                       listens off loopback\n");
    const QString generalOptions = QStringLiteral(
        "  --quiet              log errors only\n"
        "  -h, --help           this text\n"
        "  -v, --version        the version\n"
        "\n"
        "SIGHUP reads the configuration again: a broken one is refused with its reason; of a good one the hub\n"
        "adds, removes and readdresses amplifiers by name, each logged, and leaves the clients of the others be.\n"
        "Other options are read at start only.\n"
        "\n"
        "Exit status: 0 after SIGINT or SIGTERM, 1 when a front cannot listen, 2 for a usage or configuration "
        "error.\n");
    // The front options' help sits between the hub's own options and the general ones, in that
    // order.
    return hubOptions + webOptionsHelp() + mqttOptionsHelp() + generalOptions;
}
