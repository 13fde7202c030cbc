/*
 * Parses a whole scrape's bytes once, in the constructor, into three maps that tests then query:
 * the TYPE of each family, each sample's value under a key that ignores label order, and each
 * metric's label sets in the order they appeared. read walks the lines top to bottom. It keeps the
 * family whose samples are being read and the families already closed, so metadata after samples,
 * a split group or a repeated series stops it. An empty error means the whole text was accepted;
 * after a fault the maps hold only what came before the faulty line.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

// A strict reader of Prometheus' text exposition format (version 0.0.4), as a scraper reads it: every line a HELP,
// a TYPE, a comment or a sample; a family's TYPE before its samples and its samples in one group; each series once;
// label values with only the three escapes the format has; values as Go's float parser takes them. The first fault
// ends the reading with its line in `error`.
class PrometheusText {
public:
    using Labels = QList<std::pair<QString, QString>>;

    explicit PrometheusText(const QByteArray& text) { m_error = read(text); }

    const QString& error() const { return m_error; }
    // Looks the family up without a fallback, so call it only for a family that hasType has
    // confirmed.
    const QString& typeOf(const QString& family) const { return m_types.find(family).value(); }
    bool hasType(const QString& family) const { return m_types.contains(family); }
    // The sample of the series, in any order of its labels; none when there is no such series.
    std::optional<double> value(const QString& name, Labels labels = {}) const {
        // The labels arrive by value because key sorts its own copy, so callers may list them in
        // any order.
        const auto found = m_samples.constFind(key(name, std::move(labels)));
        return found == m_samples.cend() ? std::nullopt : std::optional(found.value());
    }
    // The label sets of a metric's samples.
    QList<Labels> seriesOf(const QString& name) const { return m_series.value(name); }

private:
    // Sorts the pairs, which orders them by label name since read refuses a name given twice, and
    // joins them with a NUL character between pairs. For example, x with b=2 and a=1 becomes
    // x{a=1, NUL, b=2}.
    static QString key(const QString& name, Labels labels) {
        std::sort(labels.begin(), labels.end());
        QStringList parts;
        for (const auto& [label, text] : labels)
            parts << label + QLatin1Char('=') + text;
        return name + QLatin1Char('{') + parts.join(QChar(0)) + QLatin1Char('}');
    }

    // Takes the four spellings of the special values exactly, then a plain decimal with optional
    // sign, point and exponent. 1e3, .5, 5. and -.5e-2 pass; 0x10, 1_000, +NaN and an empty token
    // give no value.
    static std::optional<double> number(const QString& text) {
        if (text == QLatin1String("NaN"))
            return std::numeric_limits<double>::quiet_NaN();
        if (text == QLatin1String("+Inf") || text == QLatin1String("Inf"))
            return std::numeric_limits<double>::infinity();
        if (text == QLatin1String("-Inf"))
            return -std::numeric_limits<double>::infinity();
        static const QRegularExpression decimal(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
        if (!decimal.match(text).hasMatch())
            return std::nullopt;
        return text.toDouble();
    }

    // The family a sample belongs to: its own name, or a histogram's or summary's name without the suffix.
    QString familyOf(const QString& name) const {
        // A name with a TYPE of its own is its own family even if it ends in a suffix, so a
        // counter typed as req_count is not folded into a histogram req.
        if (m_types.contains(name))
            return name;
        for (const char* suffix : {"_bucket", "_sum", "_count"}) {
            // The chop is capped at the name's length because chopped needs a count no larger than
            // the size. For a name such as _sum the base is empty and no TYPE matches it.
            const QString base = name.chopped(std::min<qsizetype>(name.size(), qstrlen(suffix)));
            if (name.endsWith(QLatin1String(suffix)) &&
                (m_types.value(base) == QLatin1String("histogram") || m_types.value(base) == QLatin1String("summary")))
                return base;
        }
        // An empty result tells read that no TYPE was declared before the sample.
        return {};
    }

    QString read(const QByteArray& bytes) {
        // An empty text is refused too, so a scrape with no lines at all is a fault rather than an
        // empty exposition.
        if (bytes.isEmpty() || !bytes.endsWith('\n'))
            return QStringLiteral("the text does not end with a line feed");
        const QString text = QString::fromUtf8(bytes);
        // fromUtf8 replaces invalid sequences, so a round trip that changes the bytes shows they
        // were not UTF-8.
        if (text.toUtf8() != bytes)
            return QStringLiteral("the text is not UTF-8");
        static const QRegularExpression metricName(QStringLiteral("^[a-zA-Z_:][a-zA-Z0-9_:]*$"));
        static const QRegularExpression labelName(QStringLiteral("^[a-zA-Z_][a-zA-Z0-9_]*$"));
        static const QSet<QString> types{"counter", "gauge", "histogram", "summary", "untyped"};
        QSet<QString> helped;
        QSet<QString> finished; // families whose group of samples has ended
        QString current;        // the family of the samples being read
        // Dropping the final line feed before splitting keeps a spurious empty last line out of
        // the list; counting from 1 gives the line numbers the faults report.
        const QStringList lines = text.chopped(1).split(QLatin1Char('\n'));
        for (int lineNumber = 1; lineNumber <= lines.size(); ++lineNumber) {
            const QString& line = lines.at(lineNumber - 1);
            const auto fault = [&](const QString& why) {
                return QStringLiteral("line %1 (%2): %3").arg(lineNumber).arg(line, why);
            };
            if (line.startsWith(QLatin1Char('#'))) {
                // Words are split on single spaces, so # HELP with no name, or any other second
                // word, falls through as a plain comment.
                const QStringList words = line.split(QLatin1Char(' '));
                if (words.size() < 3 || (words.at(1) != QLatin1String("HELP") && words.at(1) != QLatin1String("TYPE")))
                    continue; // a plain comment
                const QString& name = words.at(2);
                if (!metricName.match(name).hasMatch())
                    return fault(QStringLiteral("not a metric name"));
                // Once a family's first sample has been read, whether it is current or finished,
                // its HELP and TYPE can no longer come.
                if (finished.contains(name) || current == name)
                    return fault(QStringLiteral("HELP or TYPE after the family's samples"));
                if (words.at(1) == QLatin1String("HELP")) {
                    if (helped.contains(name))
                        return fault(QStringLiteral("a second HELP"));
                    helped << name;
                    // The HELP text is everything after the third space. Only a backslash or n may
                    // be escaped, and the index skips the escaped character so a doubled backslash
                    // is not read as two escapes.
                    const QString help = line.section(QLatin1Char(' '), 3);
                    for (qsizetype i = 0; i < help.size(); ++i) {
                        if (help.at(i) == QLatin1Char('\\') &&
                            (i + 1 == help.size() || (help.at(i + 1) != QLatin1Char('\\') && help.at(i + 1) != 'n')))
                            return fault(QStringLiteral("an escape HELP does not have"));
                        if (help.at(i) == QLatin1Char('\\'))
                            ++i;
                    }
                } else {
                    // A TYPE line has exactly four words and one of the five known types; a
                    // trailing space would add a fifth, empty word and fail.
                    if (words.size() != 4 || !types.contains(words.at(3)))
                        return fault(QStringLiteral("not a TYPE line"));
                    if (m_types.contains(name))
                        return fault(QStringLiteral("a second TYPE"));
                    m_types.insert(name, words.at(3));
                }
                continue;
            }
            if (line.isEmpty())
                continue;
            // name, then {labels} or not, then the value and maybe a timestamp.
            qsizetype at = 0;
            // The name ends at the first brace or space; a line with neither takes the whole line
            // as the name and then fails for having no space before a value.
            while (at < line.size() && line.at(at) != QLatin1Char('{') && line.at(at) != QLatin1Char(' '))
                ++at;
            const QString name = line.left(at);
            if (!metricName.match(name).hasMatch())
                return fault(QStringLiteral("not a metric name"));
            Labels labels;
            if (at < line.size() && line.at(at) == QLatin1Char('{')) {
                ++at;
                QSet<QString> seen;
                while (at < line.size() && line.at(at) != QLatin1Char('}')) {
                    const qsizetype equals = line.indexOf(QLatin1Char('='), at);
                    if (equals < 0)
                        return fault(QStringLiteral("a label without a value"));
                    const QString label = line.mid(at, equals - at);
                    // Label names beginning with a double underscore are refused along with names
                    // that break the pattern.
                    if (!labelName.match(label).hasMatch() || label.startsWith(QLatin1String("__")))
                        return fault(QStringLiteral("not a label name"));
                    if (seen.contains(label))
                        return fault(QStringLiteral("a label given twice"));
                    seen << label;
                    at = equals + 1;
                    if (at >= line.size() || line.at(at) != QLatin1Char('"'))
                        return fault(QStringLiteral("a label value without quotes"));
                    ++at;
                    QString value;
                    bool closed = false;
                    // Reads the quoted value one character at a time, unescaping backslash, quote
                    // and n; an unescaped quote ends it.
                    while (at < line.size()) {
                        const QChar c = line.at(at++);
                        if (c == QLatin1Char('"')) {
                            closed = true;
                            break;
                        }
                        if (c != QLatin1Char('\\')) {
                            value += c;
                            continue;
                        }
                        if (at >= line.size())
                            return fault(QStringLiteral("an escape at the end"));
                        const QChar escaped = line.at(at++);
                        if (escaped == QLatin1Char('\\') || escaped == QLatin1Char('"'))
                            value += escaped;
                        else if (escaped == QLatin1Char('n'))
                            value += QLatin1Char('\n');
                        else
                            return fault(QStringLiteral("an escape a label value does not have"));
                    }
                    if (!closed)
                        return fault(QStringLiteral("a label value not closed"));
                    labels.append({label, value});
                    // A comma after a value lets the loop go on, so a trailing comma before the
                    // closing brace is accepted, as is an empty pair of braces.
                    if (at < line.size() && line.at(at) == QLatin1Char(','))
                        ++at;
                    else if (at >= line.size() || line.at(at) != QLatin1Char('}'))
                        return fault(QStringLiteral("labels not separated by commas"));
                }
                if (at >= line.size())
                    return fault(QStringLiteral("labels not closed"));
                ++at;
            }
            // Exactly one space must follow the name or labels; a second space would yield an
            // empty value token that number refuses.
            if (at >= line.size() || line.at(at) != QLatin1Char(' '))
                return fault(QStringLiteral("no space before the value"));
            const QStringList rest = line.mid(at + 1).split(QLatin1Char(' '));
            if (rest.size() > 2)
                return fault(QStringLiteral("more than a value and a timestamp"));
            const std::optional<double> value = number(rest.at(0));
            if (!value)
                return fault(QStringLiteral("not a value"));
            // A timestamp is an integer, possibly negative, with no range check.
            static const QRegularExpression timestamp(QStringLiteral("^-?\\d+$"));
            if (rest.size() == 2 && !timestamp.match(rest.at(1)).hasMatch())
                return fault(QStringLiteral("not a timestamp"));
            const QString family = familyOf(name);
            if (family.isEmpty())
                return fault(QStringLiteral("a sample before its family's TYPE"));
            // Switching family closes the previous one, and coming back to a closed family means
            // its samples were split.
            if (family != current) {
                if (finished.contains(family))
                    return fault(QStringLiteral("the family's samples are not in one group"));
                if (!current.isEmpty())
                    finished << current;
                current = family;
            }
            // Written as not at least zero so that a NaN counter is refused along with negative
            // ones.
            if (m_types.value(family) == QLatin1String("counter") && !(*value >= 0))
                return fault(QStringLiteral("a counter below zero"));
            const QString series = key(name, labels);
            if (m_samples.contains(series))
                return fault(QStringLiteral("the series twice"));
            m_samples.insert(series, *value);
            // Keeps the label pairs as written, unsorted, in the order the samples came.
            m_series[name] << labels;
        }
        return {};
    }

    QString m_error;
    // Each family's declared type, filled only from TYPE lines.
    QMap<QString, QString> m_types;
    // Sample values under key(), one per series.
    QMap<QString, double> m_samples;
    QMap<QString, QList<Labels>> m_series;
};
