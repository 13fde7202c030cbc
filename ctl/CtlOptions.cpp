#include "CtlOptions.h"

#include <functional>
#include <optional>

namespace {

struct CommandForm {
    const char* name;
    CtlCommand command;
};

// clang-format off
const CommandForm commandForms[] = {
    {"get",     CtlCommand::Get},
    {"set",     CtlCommand::Set},
    {"save",    CtlCommand::Save},
    {"restore", CtlCommand::Restore},
    {"diff",    CtlCommand::Diff},
    {"check",   CtlCommand::Check},
    {"update",  CtlCommand::Update},
    {"watch",   CtlCommand::Watch},
};
// clang-format on

bool readNumber(const QString& flag, const QString& text, int minimum, int maximum, int& target, QString& error) {
    bool isNumber = false;
    const int value = text.toInt(&isNumber);
    if (!isNumber || value < minimum || value > maximum) {
        error = QStringLiteral("%1 wants a whole number from %2 to %3, not \"%4\"")
                    .arg(flag)
                    .arg(minimum)
                    .arg(maximum)
                    .arg(text);
        return false;
    }
    target = value;
    return true;
}

// The command's operands, after the options are taken out.
bool readOperands(const QStringList& operands, CtlOptions& options, QString& error) {
    auto addHosts = [&](const QStringList& texts) {
        for (const QString& text : texts) {
            const std::optional<HostAddress> host = parseHost(text, error);
            if (!host)
                return false;
            options.hosts << *host;
        }
        return true;
    };
    const QString name = operands.first();
    const QStringList rest = operands.mid(1);
    switch (options.command) {
    case CtlCommand::Get:
    case CtlCommand::Watch:
        return addHosts(rest);
    case CtlCommand::Set: {
        qsizetype first = 0;
        while (first < rest.size() && !rest[first].contains(QLatin1Char('=')))
            ++first;
        if (first == rest.size()) {
            error = QStringLiteral("set wants at least one SETTING, as in gain1=30");
            return false;
        }
        for (const QString& text : rest.mid(first)) {
            const SettingParse parse = parseSetting(text);
            if (!parse.error.isEmpty()) {
                error = parse.error;
                return false;
            }
            options.changes << parse.changes;
        }
        return addHosts(rest.first(first));
    }
    case CtlCommand::Save:
        if (rest.size() != 2) {
            error = QStringLiteral("save wants HOST FILE");
            return false;
        }
        options.file = rest[1];
        return addHosts({rest[0]});
    case CtlCommand::Restore:
    case CtlCommand::Diff:
    case CtlCommand::Update:
        if (rest.isEmpty()) {
            error = QStringLiteral("%1 wants %2 HOST...")
                        .arg(name, options.command == CtlCommand::Update ? QStringLiteral("UPDATEFILE")
                                                                         : QStringLiteral("FILE"));
            return false;
        }
        options.file = rest[0];
        return addHosts(rest.mid(1));
    case CtlCommand::Check:
        if (rest.size() != 1) {
            error = QStringLiteral("check wants one UPDATEFILE");
            return false;
        }
        options.file = rest[0];
        return true;
    }
    return false;
}

} // namespace

CtlParse parseCtlArguments(const QStringList& arguments) {
    CtlParse parse;
    CtlOptions& options = parse.options;
    QString& error = parse.error;
    QStringList operands;
    QStringList hostsFiles;
    int timeoutMs = 2000;
    double intervalSeconds = 2.0;

    using ValueReader = std::function<bool(const QString& flag, const QString& value)>;
    const QList<std::pair<QString, ValueReader>> valued{
        {QStringLiteral("--timeout"),
         [&](const QString& flag, const QString& value) {
             return readNumber(flag, value, 1, 3'600'000, timeoutMs, error);
         }},
        {QStringLiteral("--jobs"),
         [&](const QString& flag, const QString& value) {
             return readNumber(flag, value, 1, 4096, options.jobs, error);
         }},
        {QStringLiteral("--hosts"),
         [&](const QString&, const QString& value) {
             hostsFiles << value;
             return true;
         }},
        {QStringLiteral("--interval"),
         [&](const QString& flag, const QString& value) {
             bool isNumber = false;
             intervalSeconds = value.toDouble(&isNumber);
             if (!isNumber || !(intervalSeconds >= 0.01 && intervalSeconds <= 86400)) {
                 error = QStringLiteral("%1 wants seconds from 0.01 to 86400, not \"%2\"").arg(flag, value);
                 return false;
             }
             return true;
         }},
    };
    const QList<std::pair<QString, bool*>> switches{
        {QStringLiteral("--json"), &options.json},        {QStringLiteral("--allow-phantom"), &options.allowPhantom},
        {QStringLiteral("--verbose"), &options.verbose},  {QStringLiteral("--version"), &parse.versionRequested},
        {QStringLiteral("--help"), &parse.helpRequested},
    };

    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString flag = arguments[i];
        if (optionsEnded || !flag.startsWith(QLatin1String("--"))) {
            operands << flag;
            continue;
        }
        if (flag == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        std::optional<QString> joinedValue;
        if (const qsizetype equals = flag.indexOf(QLatin1Char('=')); equals > 0) {
            joinedValue = flag.sliced(equals + 1);
            flag = flag.first(equals);
        }
        bool known = false;
        for (const auto& [name, target] : switches) {
            if (flag != name)
                continue;
            known = true;
            if (joinedValue) {
                error = QStringLiteral("%1 takes no value").arg(flag);
                return parse;
            }
            *target = true;
        }
        for (const auto& [name, read] : valued) {
            if (flag != name)
                continue;
            known = true;
            if (!joinedValue && i + 1 >= arguments.size()) {
                error = QStringLiteral("%1 wants a value").arg(flag);
                return parse;
            }
            if (!read(flag, joinedValue ? *joinedValue : arguments[++i]))
                return parse;
        }
        if (!known) {
            error = QStringLiteral("unknown option %1").arg(flag);
            return parse;
        }
    }
    if (parse.helpRequested || parse.versionRequested)
        return parse;
    options.timeout = std::chrono::milliseconds(timeoutMs);
    options.interval = std::chrono::milliseconds(qRound(intervalSeconds * 1000));

    if (operands.isEmpty()) {
        error = QStringLiteral("no command given");
        return parse;
    }
    bool knownCommand = false;
    for (const CommandForm& form : commandForms) {
        if (operands.first() == QLatin1String(form.name)) {
            options.command = form.command;
            knownCommand = true;
        }
    }
    if (!knownCommand) {
        error = QStringLiteral("unknown command \"%1\"").arg(operands.first());
        return parse;
    }
    if (!readOperands(operands, options, error))
        return parse;

    const bool takesHostList = options.command != CtlCommand::Check && options.command != CtlCommand::Save;
    if (!hostsFiles.isEmpty() && !takesHostList) {
        error = QStringLiteral("--hosts goes with commands that take HOST...; %1 does not").arg(operands.first());
        return parse;
    }
    for (const QString& path : hostsFiles) {
        const std::optional<QList<HostAddress>> hosts = readHostsFile(path, error);
        if (!hosts)
            return parse;
        options.hosts << *hosts;
    }
    if (takesHostList && options.hosts.isEmpty())
        error = QStringLiteral("%1 wants at least one HOST (or --hosts FILE)").arg(operands.first());
    return parse;
}

QString ctlHelpText() {
    return QStringLiteral(
        "Usage: ostrel-ctl [OPTIONS] COMMAND ARGS...\n"
        "\n"
        "Reads and changes the settings of four-channel microphone amplifiers, keeps and restores snapshots of\n"
        "them, and sends updates to many at once. Results go to standard output, messages to standard error.\n"
        "\n"
        "  HOST is ADDRESS[:PORT], port 10001 when left out; IPv6 as [ADDRESS]:PORT. Wherever HOST... is taken,\n"
        "  --hosts FILE adds one HOST per line (blank lines and # comments skipped).\n"
        "\n"
        "Commands:\n"
        "  get HOST...                  print each amplifier's settings\n"
        "  set HOST... SETTING...       change settings; SETTING is ROW CHANNEL=VALUE: gain1=30, limit2=6,\n"
        "                               limiter3=on, phantom4=off, pad1=on, filter2=off; CHANNEL * means all four.\n"
        "                               Gain is 0 to 66, limit 0 to 18, the others on or off\n"
        "  save HOST FILE               write a snapshot of the amplifier's settings\n"
        "  restore FILE HOST...         make amplifiers match a snapshot: send only what differs, then read the\n"
        "                               settings back\n"
        "  diff FILE HOST...            list where amplifiers differ from a snapshot\n"
        "  check UPDATEFILE             check an update file without sending it\n"
        "  update UPDATEFILE HOST...    send an update to each amplifier and wait until it is delivered\n"
        "  watch HOST...                stay connected, print every change of settings, reconnect when the link\n"
        "                               drops (after 1, 2, 4 ... 30 s); ends on Ctrl+C or SIGTERM\n"
        "\n"
        "Options:\n"
        "  --json                       standard output is one JSON document: {\"results\": [{\"host\": ...,\n"
        "                               \"ok\": ..., \"error\": ..., ...}]}; watch prints one JSON object per line\n"
        "  --timeout MS                 how long an answer may take, and a connection (default 2000)\n"
        "  --jobs N                     amplifiers served at once (default 16)\n"
        "  --allow-phantom              let set and restore change phantom power\n"
        "  --interval SECONDS           watch: read the settings this often (default 2)\n"
        "  --hosts FILE                 add the hosts listed in FILE\n"
        "  --verbose                    every byte sent and received, on standard error\n"
        "  --version                    print the version\n"
        "  --help                       show this text\n"
        "\n"
        "Exit status: 0 all done; 1 at least one amplifier failed (refused, no answer, lost link, a mismatch after\n"
        "restore, a difference found by diff); 2 usage error, or phantom power that would change without\n"
        "--allow-phantom; 3 the update file or snapshot was rejected.\n");
}
