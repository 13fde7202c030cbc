#pragma once

#include "HostAddress.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

// What a scan tries: every address of the RANGEs given, each on every port. A RANGE is one address, a block in CIDR
// form (192.168.1.0/24; at most a /16, and an IPv6 block at most a /112) or a first-last range (10.0.0.20-10.0.0.80,
// or 10.0.0.20-80 for the last number of an IPv4 address). An IPv4 block of four or more addresses leaves out its
// first and last address, which name the network and its broadcast and are never a host.
struct ScanTargets {
    // A block may hold no more addresses than a /16, and a whole scan no more than this.
    static constexpr qsizetype maxAddresses = 65536;

    std::vector<QHostAddress> addresses; // ascending (IPv4 before IPv6), each once
    QList<quint16> ports;                // in the order given, each once
    // When not empty, these addresses and ports instead of every address on every port (what the network announces).
    std::vector<std::pair<QHostAddress, quint16>> endpoints;

    qsizetype probeCount() const {
        return endpoints.empty() ? qsizetype(addresses.size()) * ports.size() : qsizetype(endpoints.size());
    }
    // Probe `index` of probeCount(): the addresses in order, each on every port in turn.
    QHostAddress address(qsizetype index) const {
        return endpoints.empty() ? addresses[size_t(index / ports.size())] : endpoints[size_t(index)].first;
    }
    quint16 port(qsizetype index) const {
        return endpoints.empty() ? ports[index % ports.size()] : endpoints[size_t(index)].second;
    }
};

// The addresses of one RANGE, ascending, or why the text is not one (in `error`).
std::optional<std::vector<QHostAddress>> parseScanRange(const QString& text, QString& error);

// "--port N[,M...]": the ports, each from 1 to 65535, or nothing with `error` set.
std::optional<QList<quint16>> parsePortList(const QString& text, QString& error);

// Every RANGE and port list of a command line, put together: the addresses sorted, each address and port once. No
// port list means the amplifier's port, 10001.
std::optional<ScanTargets> makeScanTargets(const QStringList& ranges, const QStringList& portLists, QString& error);

// Orders addresses as the scan lists them: IPv4 before IPv6, each by its number.
bool addressBefore(const QHostAddress& a, const QHostAddress& b);

// "10.0.0.9:10001", "[fe80::1]:10001": the form a HOST is written in.
QString hostText(const QHostAddress& address, quint16 port);
