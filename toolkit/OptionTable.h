#pragma once

#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

// A program's command line as one table: each option that takes a value with what reads it, each switch with the
// flag it sets. Both programs of the project that take many options (the hub and the emulator) read their command
// line through it, so that an unknown option, a missing value or a value given to a switch is told alike.
class OptionTable {
public:
    // Reads one value of `flag` ("--name"); on a wrong value it notes why where its program keeps the error and
    // returns false.
    using ValueReader = std::function<bool(const QString& flag, const QString& value)>;
    using ValuedOption = std::pair<QString, ValueReader>;
    using Switch = std::pair<QStringList, bool*>; // every name of the switch, and what it sets

    OptionTable(QList<ValuedOption> valued, QList<Switch> switches);

    // Parses `arguments` (without the program's name); why they cannot be read, in the program's words, or empty.
    // "-h" is one option, never a bundle of letters.
    QString parse(const QStringList& arguments);
    // Sets each switch to whether it was given; after a parse() without error.
    void setSwitches() const;
    // Hands every value to its reader, in the order of the table; of a flag given twice, the last value read wins.
    // False at the first value a reader refuses.
    bool readValues() const;
    QStringList positionalArguments() const { return m_parser.positionalArguments(); }

private:
    QString parserError(const QStringList& arguments) const;

    QList<ValuedOption> m_valued;
    QList<Switch> m_switches;
    QStringList m_switchNames;
    QCommandLineParser m_parser;
};
