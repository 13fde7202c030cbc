#pragma once

#include <QList>
#include <QString>
#include <optional>

// An amplifier as a script names it: ADDRESS[:PORT], port 10001 when left out, an IPv6 address in brackets when a
// port follows ([::1]:10001). `text` is kept exactly as written, for the output.
struct HostAddress {
    static constexpr int defaultPort = 10001;

    QString text;
    QString host;
    int port = defaultPort;

    bool operator==(const HostAddress&) const = default;
};

// The address, or why the text is not one (in `error`).
std::optional<HostAddress> parseHost(const QString& text, QString& error);

// The hosts of a --hosts file: one HOST per line; blank lines and everything from a "#" to the end of its line are
// skipped. Nothing, with `error` set, when the file cannot be read or a line is not a HOST (the error names it).
std::optional<QList<HostAddress>> readHostsFile(const QString& path, QString& error);
