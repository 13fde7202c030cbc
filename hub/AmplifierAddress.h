#pragma once

#include <QString>
#include <QtGlobal>

// One amplifier as configured: the name clients know it by and where it listens.
struct AmplifierAddress {
    static constexpr quint16 defaultPort = 10001;

    QString name; // letters, digits, '-' and '_'; unique in one hub
    QString host;
    quint16 port = defaultPort;

    bool operator==(const AmplifierAddress&) const = default;
};

// "127.0.0.1:10001", "[::1]:10001": the address as the log shows it.
QString endpointOf(const AmplifierAddress& address);
