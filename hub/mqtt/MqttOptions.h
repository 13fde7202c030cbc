#pragma once

#include <QString>

#include <optional>

// The MQTT front's part of the hub's command line: --mqtt URL, --mqtt-user NAME, --mqtt-password-file FILE,
// --mqtt-ca-file FILE, --mqtt-id ID, --mqtt-allow-phantom, --mqtt-discovery.
struct MqttOptions {
    static constexpr quint16 defaultPort = 1883;
    static constexpr quint16 defaultTlsPort = 8883;
    // The longest password a password file may hold; a longer one is refused at start, never cut.
    static constexpr qsizetype maxPasswordBytes = 256;

    bool enabled = false; // --mqtt was given
    QString host;
    quint16 port = defaultPort;
    bool tls = false; // mqtts://
    QString user;
    QString passwordFile;
    QString caFile;
    QString id; // the HUB of the topics and of the client id; empty: the host name
    bool allowPhantom = false;
    bool discovery = false;
};

// Applies one MQTT option (the value is empty for a switch); why the value is wrong, or empty.
QString applyMqttOption(MqttOptions& options, const QString& flag, const QString& value);

// What the front connects with, read from the options and the files they name: the password read strictly (one line,
// not empty, at most maxPasswordBytes), the id settled (the host name when none was given). `error` says why not.
struct MqttSetup {
    QString hubId;
    QByteArray password; // empty: none
    QString error;
};
MqttSetup mqttSetup(const MqttOptions& options, const QString& hostName);

// An id the topics can carry: letters, digits, '-', '_' and '.', at most 64 characters.
bool validMqttId(const QString& id);

// "mqtt://broker.example:1883", for the log.
QString mqttBrokerText(const MqttOptions& options);

// The options' lines of --help.
QString mqttOptionsHelp();
