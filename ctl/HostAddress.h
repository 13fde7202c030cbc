#pragma once

#include <QList>
#include <QString>
#include <QStringList>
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

// Each amplifier once, in the order first named: texts that name the same address (written alike or not: "::1" and
// "[0::1]") and the same port are one amplifier. Each text left out adds a line to `notes`.
QList<HostAddress> distinctHosts(const QList<HostAddress>& hosts, QStringList& notes);

// The hosts of a --hosts file ("-": standard input), read to the end of the stream: one HOST per line; blank lines
// and everything from a "#" to the end of its line are skipped. UTF-8, or UTF-16 or UTF-32 with a byte order mark.
// Nothing, with `error` set, when the file cannot be read, is larger than maxHostsFileBytes or a line is not a HOST
// (the error names it).
std::optional<QList<HostAddress>> readHostsFile(const QString& path, QString& error);
