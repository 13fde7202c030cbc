#pragma once

#include "AmplifierAddress.h"
#include "ConnectionGate.h"
#include "MqttOptions.h"
#include "OscEndpoint.h"
#include "WebOptions.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// How the hub is started.
struct HubOptions {
    static constexpr quint16 defaultFrontBase = 11001;

    QList<AmplifierAddress> amplifiers; // those of --config first, then those of the command line
    QString configFile;
    QHostAddress listen = QHostAddress::LocalHost; // every front's address
    quint16 frontBase = defaultFrontBase;          // amplifier k (1, 2, ...) is served on frontBase + k - 1
    int pollMs = 5000;
    int queueLimit = 64;
    // The connections the amplifier-protocol front holds at once (--max-clients, --max-clients-per-address) and the
    // client addresses it lets in (--allow).
    ConnectionLimits protocolClients;
    bool quiet = false;
    std::optional<OscEndpoint> osc; // the OSC front's UDP port; none: no OSC front
    bool oscAllowPhantom = false;   // phantom power may be switched over OSC
    // The sender addresses the OSC front takes (--osc-allow), as (network, prefix length); empty takes any.
    QList<QPair<QHostAddress, int>> oscAllowed;
    bool restoreAfterLoss = false; // an amplifier back with other settings is set back to the last known
    WebOptions web;                // the browser page and its JSON interface
    MqttOptions mqtt;              // the broker the hub publishes to and takes changes from; off unless --mqtt
    QString stateDir;              // where the hub keeps its state; empty: nothing is kept (--no-state)
    // The page and the amplifiers announced on the local network (mDNS, through Avahi) when a front listens off
    // loopback; --no-announce turns it off.
    bool announce = true;
};

// The command line read: the options, or a request for help or the version, or what is wrong (exit status 2).
struct HubOptionsParse {
    HubOptions options;
    bool helpRequested = false;
    bool versionRequested = false;
    QString error;
};

// Reads the arguments after the program name, and the file --config names. A value may follow its flag or be
// joined to it with "=".
HubOptionsParse parseHubOptions(const QStringList& arguments);

// One amplifier as NAME=HOST[:PORT] or HOST[:PORT] ("[::1]:10001" for an IPv6 address with a port); number is its
// place in the hub (1, 2, ...), its name when none is given. False with the error set when the text is not one.
bool parseAmplifier(const QString& text, int number, AmplifierAddress& amplifier, QString& error);

// The amplifiers of a configuration file: one a line in the form above; blank lines and lines starting with '#'
// are ignored. Numbers continue from firstNumber. False with the error (file and line) set on the first bad line.
bool readAmplifierFile(const QString& path, int firstNumber, QList<AmplifierAddress>& amplifiers, QString& error);

// The text of --help.
QString hubHelpText();
