/*
 * Reads the emulator's command line into SimOptions, checking each value's form and range and
 * reporting what is wrong as one error text, and derives each amplifier's own options when one
 * process serves several. parseSimOptions pairs every valued flag with a reader that writes
 * straight into the options and the shared error string, and lets OptionTable match the arguments
 * before those readers run. After that, numberedPath and amplifierOptions give the amplifiers of
 * one process distinct ports, files and log prefixes.
 */
#include "SimOptions.h"

#include "OptionTable.h"
#include "SettingsString.h"

namespace {

constexpr int maxMilliseconds = 3'600'000;

// "127.0.0.1:10001", "[::1]:10001": an IP address and a port, the port last.
bool parseListen(const QString& text, SimOptions& options, QString& error) {
    // The last colon splits host from port, so "[::1]:10001" keeps its colons in the host, whose
    // brackets are then stripped; "localhost" is the only name taken, as the IPv4 loopback
    // address.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) {
        error = QStringLiteral("--listen wants ADDR:PORT, as in 127.0.0.1:10001, not \"%1\"").arg(text);
        return false;
    }
    QString host = text.first(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.sliced(1, host.size() - 2);
    QHostAddress address;
    if (host == QLatin1String("localhost"))
        address = QHostAddress::LocalHost;
    else if (!address.setAddress(host)) {
        error = QStringLiteral("--listen: \"%1\" is not an IP address").arg(host);
        return false;
    }
    bool isNumber = false;
    // An empty or non-numeric port fails toUInt, and "65536" fails the bound; 0 is accepted and
    // asks for any free port.
    const uint port = text.sliced(colon + 1).toUInt(&isNumber);
    if (!isNumber || port > 65535) {
        error = QStringLiteral("--listen: \"%1\" is not a port 0 to 65535").arg(text.sliced(colon + 1));
        return false;
    }
    options.address = address;
    options.port = quint16(port);
    return true;
}

// Bounds are inclusive: with 0 to 65536, "65536" is taken and "70000" is refused with a text
// naming the flag, both bounds and the value as typed.
bool parseNumber(const QString& flag, const QString& text, int minimum, int maximum, int& target, QString& error) {
    bool isNumber = false;
    const int value = text.toInt(&isNumber);
    if (!isNumber || value < minimum || value > maximum) {
        error = QStringLiteral("%1 wants a whole number %2 to %3, not \"%4\"")
                    .arg(flag, QString::number(minimum), QString::number(maximum), text);
        return false;
    }
    target = value;
    return true;
}

// The path is stored even when it is refused; only an empty one fails, and whether the file exists
// is not looked at here.
bool parsePath(const QString& flag, const QString& text, QString& target, QString& error) {
    target = text;
    if (text.isEmpty())
        error = QStringLiteral("%1 wants a file path").arg(flag);
    return !text.isEmpty();
}

} // namespace

SimOptionsParse parseSimOptions(const QStringList& arguments) {
    SimOptionsParse parse;
    SimOptions& options = parse.options;
    QString& error = parse.error;

    using ValueReader = OptionTable::ValueReader;
    // Each reader captures options and error by reference, so a reader both fills the
    // SimOptionsParse being returned and writes its own error; the numeric bounds are captured by
    // value, one pair per flag.
    auto number = [&](int minimum, int maximum, int& target) -> ValueReader {
        return [&, minimum, maximum](const QString& flag, const QString& value) {
            return parseNumber(flag, value, minimum, maximum, target, error);
        };
    };
    auto path = [&](QString& target) -> ValueReader {
        return [&](const QString& flag, const QString& value) {
            return parsePath(flag, value, target, error);
        };
    };
    const QList<OptionTable::ValuedOption> valued{
        {QStringLiteral("listen"),
         [&](const QString&, const QString& value) {
             return parseListen(value, options, error);
         }},
        {QStringLiteral("settings"),
         [&](const QString&, const QString& value) {
             // Only a string that decodes is kept, as its Latin-1 bytes, so the server can start
             // from it without checking it again.
             const DecodedSettings decoded = decodeSettings(value.toLatin1());
             if (!decoded.ok()) {
                 error = QStringLiteral("--settings: %1").arg(decoded.error);
                 return false;
             }
             options.settings = value.toLatin1();
             return true;
         }},
        {QStringLiteral("state-file"), path(options.stateFile)},
        {QStringLiteral("update-out"), path(options.updateOut)},
        {QStringLiteral("filler"),
         [&](const QString&, const QString& value) {
             // The length is counted in UTF-16 units and each must fit in 8 bits, so toLatin1
             // keeps all three characters unchanged: "abé" passes, "ab€" is refused.
             bool latin1 = true;
             for (QChar character : value)
                 latin1 = latin1 && character.unicode() <= 0xFF;
             if (value.size() != 3 || !latin1) {
                 error = QStringLiteral("--filler wants exactly three 8-bit characters, not \"%1\"").arg(value);
                 return false;
             }
             options.filler = value.toLatin1();
             return true;
         }},
        {QStringLiteral("ack-delay"), number(0, maxMilliseconds, options.ackDelayMs)},
        {QStringLiteral("reply-delay"), number(0, maxMilliseconds, options.replyDelayMs)},
        {QStringLiteral("chunk"), number(0, 65536, options.chunk)},
        {QStringLiteral("drop-after"), number(0, 1'000'000'000, options.dropAfter)},
        {QStringLiteral("drop-update-after"), number(0, 1'000'000'000, options.dropUpdateAfter)},
        {QStringLiteral("receive-buffer"), number(1024, 16 * 1024 * 1024, options.receiveBuffer)},
        {QStringLiteral("count"), number(1, maxSimAmplifiers, options.count)},
        {QStringLiteral("only"), number(1, maxSimAmplifiers, options.only)},
        {QStringLiteral("noise-interval"), number(1, maxMilliseconds, options.noiseIntervalMs)},
        {QStringLiteral("update-idle"), number(1, maxMilliseconds, options.updateIdleMs)},
    };
    const QList<OptionTable::Switch> switches{
        {{QStringLiteral("no-ack")}, &options.noAck},
        {{QStringLiteral("keep-settings")}, &options.keepSettings},
        {{QStringLiteral("noise")}, &options.noise},
        {{QStringLiteral("quiet")}, &options.quiet},
        {{QStringLiteral("h"), QStringLiteral("help")}, &parse.helpRequested},
        {{QStringLiteral("version")}, &parse.versionRequested},
    };

    OptionTable table(valued, switches);
    error = table.parse(arguments);
    if (!error.isEmpty())
        return parse;
    if (!table.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument \"%1\"").arg(table.positionalArguments().first());
        return parse;
    }
    // Switches are set before the values are read, so with "--help --count 0" helpRequested is
    // already true when the count is refused, and main, which looks at help before error, still
    // prints the help.
    table.setSwitches();
    // A reader that refuses its value has already written error itself, so the parse is returned
    // as it stands.
    if (!table.readValues())
        return parse;
    // Two checks that span flags: "--count 3 --only 5" names no amplifier, and port 65534 with
    // --count 3 would need up to 65536; port 0 skips the second check because each amplifier then
    // takes a free port of its own.
    if (options.only > options.count)
        error = QStringLiteral("--only %1 names no amplifier: --count is %2").arg(options.only).arg(options.count);
    else if (options.port != 0 && options.port + options.count - 1 > 65535)
        error = QStringLiteral("--count %1 from port %2 goes beyond port 65535").arg(options.count).arg(options.port);
    return parse;
}

// The number goes before the last dot of the file name only: "a/b.c.hex" with 3 is "a/b.c-3.hex",
// "dir.v2/state" is "dir.v2/state-3" because that dot lies in the folder, and ".hidden" is
// ".hidden-3".
QString numberedPath(const QString& path, int number) {
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot <= nameStart) // no extension, or a name that only begins with a dot
        dot = path.size();
    return path.first(dot) + QLatin1Char('-') + QString::number(number) + path.sliced(dot);
}

// With one amplifier the options come back untouched, so a single server keeps its plain port,
// files and an empty log prefix.
SimOptions amplifierOptions(const SimOptions& options, int number) {
    SimOptions own = options;
    if (options.count <= 1)
        return own;
    // Port 10001 with number 3 gives 10003; port 0 stays 0 so that every amplifier binds its own
    // free port.
    if (options.port != 0)
        own.port = quint16(options.port + number - 1);
    if (!options.stateFile.isEmpty())
        own.stateFile = numberedPath(options.stateFile, number);
    if (!options.updateOut.isEmpty())
        own.updateOut = numberedPath(options.updateOut, number);
    own.logPrefix = QStringLiteral("amplifier %1: ").arg(number);
    // Amplifiers other than the one --only names get each fault option back at its
    // default-constructed value, so they behave as a plain amplifier does.
    if (options.only != 0 && options.only != number) {
        const SimOptions plain;
        own.noAck = plain.noAck;
        own.keepSettings = plain.keepSettings;
        own.ackDelayMs = plain.ackDelayMs;
        own.replyDelayMs = plain.replyDelayMs;
        own.chunk = plain.chunk;
        own.dropAfter = plain.dropAfter;
        own.dropUpdateAfter = plain.dropUpdateAfter;
        own.receiveBuffer = plain.receiveBuffer;
        own.noise = plain.noise;
    }
    return own;
}

QString simHelpText() {
    return QStringLiteral(
        "Usage: ostrel-sim [options]\n"
        "\n"
        "Emulates the four-channel microphone amplifier on a TCP port, for trying and testing the remote control\n"
        "without hardware. One client at a time; a second one is refused while one is connected. Every event is\n"
        "logged as one line on standard output; the first line names the address and port actually bound.\n"
        "\n"
        "Options:\n"
        "  --listen ADDR:PORT     listen on this IP address and port (default 127.0.0.1:10001; port 0 picks a\n"
        "                         free port; [::1]:PORT for IPv6)\n"
        "  --settings S           start from this 28-character settings string (default: everything 0 and off),\n"
        "                         e.g. 01100000110101000000<N0rB09A\n"
        "  --state-file PATH      load the settings from PATH at start if it exists (it wins over --settings) and\n"
        "                         save them there after every change\n"
        "  --update-out PATH      write every received update to PATH as an Intel HEX file (records only,\n"
        "                         checksums recomputed), replacing the file each time\n"
        "  --filler ABC           send these three characters after \"d\" in every settings reply, and \"0\" or the\n"
        "                         character given in --settings as the first character of each channel group\n"
        "                         (default: all of them vary from reply to reply)\n"
        "  --no-ack               apply setting commands but never answer \"X\"\n"
        "  --keep-settings        answer every setting command with \"X\" but keep the settings as they were, as\n"
        "                         an amplifier that ignores its remote control does\n"
        "  --ack-delay MS         answer \"X\" MS milliseconds late\n"
        "  --reply-delay MS       answer \"dump\" MS milliseconds late\n"
        "  --chunk N              send every answer in pieces of N bytes, each written separately with a short\n"
        "                         pause, so that the client receives them as separate reads\n"
        "  --drop-after N         close the link after the Nth command (setting or \"dump\"), once it is answered\n"
        "  --drop-update-after BYTES\n"
        "                         reset the link once BYTES bytes of an update's record frames have arrived\n"
        "                         (and keep a small receive buffer, as a device does)\n"
        "  --receive-buffer BYTES set each connection's receive buffer to BYTES (1024 to 16777216; the system\n"
        "                         doubles it), so that a client's bytes wait unacknowledged as on a slow device\n"
        "  --noise                send a few unsolicited bytes now and then\n"
        "  --noise-interval MS    with --noise, send them every MS milliseconds (default 200)\n"
        "  --update-idle MS       end an update that stops without its end-of-file record after MS milliseconds\n"
        "                         without data (default 1000)\n"
        "  --count N              serve N independent amplifiers on N consecutive ports from the --listen port\n"
        "                         (with port 0, N free ports), each logged with its number: \"amplifier 3: ...\".\n"
        "                         Each has its own settings, and its own --state-file and --update-out file with\n"
        "                         its number before the extension (out.hex: out-1.hex, out-2.hex, ...)\n"
        "  --only K               apply the fault options (--no-ack, --keep-settings, --ack-delay, --reply-delay,\n"
        "                         --chunk, --drop-after, --drop-update-after, --receive-buffer, --noise) to\n"
        "                         amplifier K alone\n"
        "  --quiet                log nothing but the line that names the port\n"
        "  -h, --help             show this text\n"
        "  --version              show the version\n"
        "\n"
        "Stops cleanly on SIGINT (Ctrl+C) and SIGTERM.\n");
}
