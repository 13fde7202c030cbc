/*
 * Builds a QCommandLineParser from the option table in the constructor, then serves its calls in
 * order: parse() first, then setSwitches() and readValues(), which read what that parse found.
 * When parsing fails, parserError() rescans the raw arguments to name the offending flag as it was
 * written, and falls back on the parser's own text when it cannot tell.
 */
#include "OptionTable.h"

OptionTable::OptionTable(QList<ValuedOption> valued, QList<Switch> switches)
    : m_valued(std::move(valued))
    , m_switches(std::move(switches)) {
    // Long-option mode makes "-h" or "-port" one option name rather than a bundle of single
    // letters.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const auto& [names, target] : m_switches) {
        m_parser.addOption(QCommandLineOption(names));
        m_switchNames << names;
    }
    // Giving each valued option a value name makes the parser demand a value for it.
    for (const auto& [name, read] : m_valued)
        m_parser.addOption(QCommandLineOption(name, QString(), QStringLiteral("VALUE")));
}

QString OptionTable::parse(const QStringList& arguments) {
    // The parser takes the program's name first and ignores it.
    if (!m_parser.parse(QStringList{QString()} + arguments))
        return parserError(arguments);
    return {};
}

void OptionTable::setSwitches() const {
    // A switch is looked up by its first name; the parser counts every name of one option as the
    // same option.
    for (const auto& [names, target] : m_switches)
        *target = m_parser.isSet(names.first());
}

bool OptionTable::readValues() const {
    for (const auto& [name, read] : m_valued) {
        // values() yields every occurrence in command-line order, so a reader sees a repeated
        // flag's values in the order given.
        for (const QString& value : m_parser.values(name)) {
            if (!read(QStringLiteral("--") + name, value))
                return false;
        }
    }
    return true;
}

// The parser's own texts name no flag as it was written; this says which option is unknown, lacks its value or has
// one it does not take.
QString OptionTable::parserError(const QStringList& arguments) const {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Skips positional arguments and a lone "-".
        if (!argument.startsWith(QLatin1Char('-')) || argument.size() < 2)
            continue;
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        // For "--port=5" the flag is "--port"; stripping the leading dashes gives "port", the name
        // the parser reports.
        const QString flag = equals < 0 ? argument : argument.first(equals);
        QString name = flag;
        while (name.startsWith(QLatin1Char('-')))
            name.remove(0, 1);
        if (m_parser.unknownOptionNames().contains(name))
            return QStringLiteral("unknown option %1").arg(flag);
        if (m_switchNames.contains(name) && equals >= 0)
            return QStringLiteral("%1 takes no value").arg(flag);
        // A valued option written without "=" lacks its value only when nothing follows it;
        // otherwise the next argument was taken as its value.
        if (!m_switchNames.contains(name) && equals < 0 && i + 1 == arguments.size())
            return QStringLiteral("%1 wants a value").arg(flag);
    }
    return m_parser.errorText();
}
