#pragma once

#include <QByteArray>
#include <QList>

// One argument of an OSC message as the front reads it: its type tag and its value. Integers ('i', 'h') fill
// `integer`, floats ('f', 'd') fill `real`, strings ('s', 'S') fill `text`; 'T' and 'F' carry their value in the tag
// alone. Any other tag (a blob, nil, a MIDI message ...) is kept by its tag only, so that the front can name it.
struct OscArgument {
    char type = 'N';
    qint64 integer = 0;
    double real = 0.0;
    QByteArray text;

    static OscArgument fromInt(qint64 value) { return {'i', value, 0.0, {}}; }
    static OscArgument fromFloat(double value) { return {'f', 0, value, {}}; }
    static OscArgument fromBool(bool value) { return {value ? 'T' : 'F', 0, 0.0, {}}; }
    static OscArgument fromString(const QByteArray& value) { return {'s', 0, 0.0, value}; }

    bool operator==(const OscArgument&) const = default;
};

// One OSC message: its address and its arguments in order.
struct OscMessage {
    QByteArray address;
    QList<OscArgument> arguments;

    bool operator==(const OscMessage&) const = default;
};
