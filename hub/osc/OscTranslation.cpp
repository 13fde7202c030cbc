#include "OscTranslation.h"

#include "OscAddresses.h"

#include <cmath>

namespace {

// Floats beyond this are out of every range; checking first keeps rounding them well defined.
constexpr double largestSensibleValue = 1.0e6;

OscRequest refused(const QString& reason) {
    OscRequest request;
    request.reason = reason;
    return request;
}

QString text(QByteArrayView bytes) {
    return QString::fromUtf8(bytes.data(), bytes.size());
}

// The amplifier an address part names: its name first, then its number; -1 when neither.
int amplifierIndex(QByteArrayView part, const QStringList& names) {
    if (part.isEmpty())
        return -1;
    const int byName = int(names.indexOf(text(part)));
    if (byName >= 0)
        return byName;
    if (part.size() > 6 || part.front() == '0')
        return -1;
    int number = 0;
    for (char digit : part) {
        if (digit < '0' || digit > '9')
            return -1;
        number = number * 10 + (digit - '0');
    }
    return number <= names.size() && !names[number - 1].isEmpty() ? number - 1 : -1;
}

const OscAddresses::Row* rowNamed(QByteArrayView name) {
    for (const OscAddresses::Row& row : OscAddresses::rows)
        if (row.name == name)
            return &row;
    return nullptr;
}

struct Value {
    int value = 0;
    QString error;
};

Value valueError(const QString& error) {
    return {0, error};
}

QString argumentTypeName(char type) {
    switch (type) {
    case 'T':
    case 'F':
        return QStringLiteral("a boolean");
    case 's':
    case 'S':
        return QStringLiteral("a string");
    default:
        return QStringLiteral("an argument of type '%1'").arg(QChar::fromLatin1(type));
    }
}

bool isNumber(const OscArgument& argument) {
    return QByteArrayView("ihfd").contains(argument.type);
}

// The number an int or float argument carries, for a range check before rounding.
double numberOf(const OscArgument& argument) {
    return argument.type == 'i' || argument.type == 'h' ? double(argument.integer) : argument.real;
}

Value levelValue(const OscAddresses::Row& row, bool norm, const OscArgument& argument) {
    const QString name = text(row.name) + (norm ? QStringLiteral("/norm") : QString());
    if (!isNumber(argument))
        return valueError(QStringLiteral("%1 takes a number, not %2").arg(name, argumentTypeName(argument.type)));
    const double number = numberOf(argument);
    if (!std::isfinite(number))
        return valueError(QStringLiteral("%1 takes a number, not %2").arg(name).arg(number));
    if (norm) {
        if (number < 0.0 || number > 1.0)
            return valueError(QStringLiteral("%1 %2 is out of range 0.0 to 1.0").arg(name).arg(number));
        return {int(std::lround(number * row.maxLevel)), {}};
    }
    const long rounded = std::fabs(number) < largestSensibleValue ? std::lround(number) : -1;
    if (rounded < 0 || rounded > row.maxLevel)
        return valueError(QStringLiteral("%1 %2 is out of range 0 to %3").arg(name).arg(number).arg(row.maxLevel));
    return {int(rounded), {}};
}

Value switchValue(const OscAddresses::Row& row, const OscArgument& argument) {
    const QString name = text(row.name);
    switch (argument.type) {
    case 'T':
        return {1, {}};
    case 'F':
        return {0, {}};
    case 's':
    case 'S':
        if (argument.text.compare(OscAddresses::switchOn, Qt::CaseInsensitive) == 0)
            return {1, {}};
        if (argument.text.compare(OscAddresses::switchOff, Qt::CaseInsensitive) == 0)
            return {0, {}};
        return valueError(
            QStringLiteral("%1 takes \"on\" or \"off\", not \"%2\"").arg(name, QString::fromUtf8(argument.text)));
    default:
        break;
    }
    if (!isNumber(argument))
        return valueError(QStringLiteral("%1 takes 0 or 1, not %2").arg(name, argumentTypeName(argument.type)));
    const double number = numberOf(argument);
    const long rounded = std::isfinite(number) && std::fabs(number) < largestSensibleValue ? std::lround(number) : -1;
    if (rounded != 0 && rounded != 1)
        return valueError(QStringLiteral("%1 %2 is out of range: a switch takes 0 or 1").arg(name).arg(number));
    return {int(rounded), {}};
}

// A step of a level: a whole number (a float rounded) from -top to top, not 0.
Value stepValue(const OscAddresses::Row& row, const OscArgument& argument) {
    const QString name = text(row.name) + QStringLiteral("/step");
    if (!isNumber(argument))
        return valueError(QStringLiteral("%1 takes a number, not %2").arg(name, argumentTypeName(argument.type)));
    const double number = numberOf(argument);
    const long rounded =
        std::isfinite(number) && std::fabs(number) < largestSensibleValue ? std::lround(number) : row.maxLevel + 1;
    if (rounded == 0 || std::labs(rounded) > row.maxLevel)
        return valueError(QStringLiteral("%1 %2 is out of range: a step is -%3 to %3, not 0")
                              .arg(name)
                              .arg(number)
                              .arg(row.maxLevel));
    return {int(rounded), {}};
}

OscRequest changeRequest(int amplifier, QByteArrayView channelPart, QByteArrayView rowPart, QByteArrayView modifier,
                         const OscMessage& message, const OscRules& rules) {
    const bool norm = modifier == OscAddresses::norm;
    const bool step = modifier == OscAddresses::step;
    QList<int> channels;
    if (channelPart == OscAddresses::allChannels) {
        for (int channel = 1; channel <= AmplifierState::channelCount; ++channel)
            channels.append(channel);
    } else if (channelPart.size() == 1 && channelPart[0] >= '1' && channelPart[0] <= '4') {
        channels.append(channelPart[0] - '0');
    } else {
        return refused(QStringLiteral("there is no channel \"%1\": channels are 1 to 4, or * for all four")
                           .arg(text(channelPart)));
    }
    const OscAddresses::Row* row = rowNamed(rowPart);
    if (!row)
        return refused(QStringLiteral("there is no row \"%1\": rows are gain, limit, limiter, phantom, pad and filter")
                           .arg(text(rowPart)));
    if ((norm || step) && row->maxLevel == 0)
        return refused(
            QStringLiteral("%1 is a switch and has no %2; only gain and limit do").arg(text(rowPart), text(modifier)));
    if (message.arguments.size() != 1)
        return refused(QStringLiteral("%1 takes one value, not %2")
                           .arg(text(rowPart) + (modifier.isEmpty() ? QString() : QLatin1Char('/') + text(modifier)))
                           .arg(message.arguments.size()));
    const Value value = step                ? stepValue(*row, message.arguments.front())
                        : row->maxLevel > 0 ? levelValue(*row, norm, message.arguments.front())
                                            : switchValue(*row, message.arguments.front());
    if (!value.error.isEmpty())
        return refused(value.error);
    if (row->setting == ChannelSetting::Phantom && !rules.allowPhantom)
        return refused(QStringLiteral("phantom power is not switched over OSC unless the hub runs with "
                                      "--osc-allow-phantom"));

    OscRequest request;
    request.kind = OscRequest::Kind::Change;
    request.amplifier = amplifier;
    request.step = step;
    for (int channel : channels)
        request.changes.append({channel, row->setting, value.value});
    return request;
}

OscRequest linksRequest(int amplifier, const OscMessage& message) {
    const QString form = QStringLiteral("links takes one string: groups of channels as in \"1-2,3-4\", or \"all\" or "
                                        "\"none\"");
    if (message.arguments.size() != 1 ||
        (message.arguments.front().type != 's' && message.arguments.front().type != 'S'))
        return refused(form);
    const QByteArray words = message.arguments.front().text.trimmed().toLower();
    OscRequest request;
    request.kind = OscRequest::Kind::Links;
    request.amplifier = amplifier;
    if (words == OscAddresses::linksAll) {
        request.links = {{1, 2, 3, 4}};
        return request;
    }
    if (words == OscAddresses::linksNone)
        return request;
    for (const QByteArray& group : words.split(',')) {
        const QList<QByteArray> ends = group.trimmed().split('-');
        const auto channel = [](const QByteArray& digit) {
            return digit.size() == 1 && digit[0] >= '1' && digit[0] <= '4' ? digit[0] - '0' : 0;
        };
        if (ends.size() != 2 || channel(ends[0]) == 0 || channel(ends[1]) <= channel(ends[0]))
            return refused(form);
        QList<int> channels;
        for (int number = channel(ends[0]); number <= channel(ends[1]); ++number)
            channels << number;
        request.links << channels;
    }
    return request;
}

OscRequest nameRequest(int amplifier, QByteArrayView channelPart, const OscMessage& message) {
    if (channelPart.size() != 1 || channelPart[0] < '1' || channelPart[0] > '4')
        return refused(
            QStringLiteral("there is no channel \"%1\" to name: channels are 1 to 4").arg(text(channelPart)));
    if (message.arguments.size() != 1 ||
        (message.arguments.front().type != 's' && message.arguments.front().type != 'S'))
        return refused(QStringLiteral("name takes one string, the channel's name (\"\" clears it)"));
    OscRequest request;
    request.kind = OscRequest::Kind::Name;
    request.amplifier = amplifier;
    request.channel = channelPart[0] - '0';
    request.name = QString::fromUtf8(message.arguments.front().text);
    return request;
}

OscRequest sceneRequest(const OscMessage& message) {
    if (message.arguments.size() != 1 ||
        (message.arguments.front().type != 's' && message.arguments.front().type != 'S'))
        return refused(QStringLiteral("%1 takes one string, the scene's name").arg(QString::fromUtf8(message.address)));
    OscRequest request;
    request.kind =
        message.address == OscAddresses::sceneRecall ? OscRequest::Kind::SceneRecall : OscRequest::Kind::SceneSave;
    request.name = QString::fromUtf8(message.arguments.front().text);
    return request;
}

OscRequest replyRequest(const OscMessage& message) {
    if (message.arguments.size() != 1 || message.arguments.front().type != 'i' ||
        message.arguments.front().integer < 1 || message.arguments.front().integer > 65535)
        return refused(QStringLiteral("/ostrel/reply takes one int, the port 1 to 65535 where your answers go"));
    OscRequest request;
    request.kind = OscRequest::Kind::Reply;
    request.replyPort = quint16(message.arguments.front().integer);
    return request;
}

OscRequest subscribeRequest(const OscMessage& message) {
    OscRequest request;
    request.kind = OscRequest::Kind::Subscribe;
    for (const OscArgument& argument : message.arguments) {
        if (argument.type != 'i')
            continue;
        if (argument.integer < 1 || argument.integer > 65535)
            return refused(QStringLiteral("the reply port %1 is out of range 1 to 65535").arg(argument.integer));
        request.replyPort = quint16(argument.integer);
        break;
    }
    return request;
}

} // namespace

OscRequest translateOscMessage(const OscMessage& message, const OscRules& rules) {
    const QString unknown =
        QStringLiteral("unknown address %1: the hub takes /ostrel/AMP/CH/ROW, /ostrel/AMP/CH/gain/norm, "
                       "/ostrel/AMP/CH/gain/step, /ostrel/AMP/CH/name, "
                       "/ostrel/AMP/get, /ostrel/AMP/link, /ostrel/AMP/links, /ostrel/AMP/retry, /ostrel/subscribe, "
                       "/ostrel/reply, /ostrel/scene/recall and /ostrel/scene/save")
            .arg(QString::fromUtf8(message.address));
    if (!message.address.startsWith('/'))
        return refused(unknown);
    const QList<QByteArray> parts = message.address.sliced(1).split('/');
    if (parts.size() < 2 || parts[0] != OscAddresses::root)
        return refused(unknown);
    if (parts.size() == 2 && message.address == OscAddresses::subscribe)
        return subscribeRequest(message);
    if (parts.size() == 2 && message.address == OscAddresses::reply)
        return replyRequest(message);
    if (parts.size() == 2)
        return refused(unknown);
    if (message.address == OscAddresses::sceneRecall || message.address == OscAddresses::sceneSave)
        return sceneRequest(message);

    const int amplifier = amplifierIndex(parts[1], rules.amplifierNames);
    if (amplifier < 0)
        return refused(QStringLiteral("there is no amplifier \"%1\": give its name or its number, 1 to %2")
                           .arg(text(parts[1]))
                           .arg(rules.amplifierNames.size()));
    if (parts.size() == 3 &&
        (parts[2] == OscAddresses::get || parts[2] == OscAddresses::link || parts[2] == OscAddresses::retry)) {
        OscRequest request;
        request.kind = parts[2] == OscAddresses::get    ? OscRequest::Kind::Get
                       : parts[2] == OscAddresses::link ? OscRequest::Kind::Link
                                                        : OscRequest::Kind::Retry;
        request.amplifier = amplifier;
        return request;
    }
    if (parts.size() == 3 && parts[2] == OscAddresses::links)
        return linksRequest(amplifier, message);
    if (parts.size() == 4 && parts[3] == OscAddresses::name)
        return nameRequest(amplifier, parts[2], message);
    if (parts.size() == 4)
        return changeRequest(amplifier, parts[2], parts[3], {}, message, rules);
    if (parts.size() == 5 && (parts[4] == OscAddresses::norm || parts[4] == OscAddresses::step))
        return changeRequest(amplifier, parts[2], parts[3], parts[4], message, rules);
    return refused(unknown);
}

QString oscLinksText(const QList<QList<int>>& links) {
    if (links.isEmpty())
        return QString::fromLatin1(OscAddresses::linksNone);
    if (links == QList<QList<int>>{{1, 2, 3, 4}})
        return QString::fromLatin1(OscAddresses::linksAll);
    QStringList groups;
    for (const QList<int>& group : links)
        groups << QStringLiteral("%1-%2").arg(group.first()).arg(group.last());
    return groups.join(QLatin1Char(','));
}
