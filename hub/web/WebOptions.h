#pragma once

#include "WebAccessRules.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QString>

#include <optional>

// The web front's part of the hub's command line: --web ADDR:PORT (default 127.0.0.1:11080), --no-web,
// --web-token-file FILE, --web-observe-open, --web-cert FILE, --web-key FILE, --page-max-step DB,
// --metrics-token-file FILE.
struct WebOptions {
    static constexpr quint16 defaultPort = 11080;
    // A browser holds six connections to a site and a WebSocket per tab: 64 from one address is a dozen tabs.
    static constexpr int defaultMaxClients = 1024;
    static constexpr int defaultMaxClientsPerAddress = 64;
    static constexpr int defaultPageMaxStep = 6;
    static constexpr int largestPageMaxStep = 66; // the whole gain range: no confirmation at all

    bool enabled = true;
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = defaultPort; // 0: any free port (tests)
    QString tokenFile;
    QString metricsTokenFile; // a token that opens /metrics alone, for a monitoring server
    bool observeOpen = false;
    // The most one key or tap on the page moves a level; a larger move asks the operator first.
    int pageMaxStep = defaultPageMaxStep;
    QString certificateFile; // --web-cert: PEM, the server's certificate first, then any intermediate ones
    QString keyFile;         // --web-key: PEM, its private key (RSA or EC), not encrypted
    int maxClients = defaultMaxClients;
    int maxClientsPerAddress = defaultMaxClientsPerAddress;
};

// What one flag of the command line is to the web front.
enum class WebFlag { NotWeb, Switch, WithValue };
WebFlag webFlag(const QString& flag);

// Applies one web option (the value is empty for a switch); why the value is wrong, or empty.
QString applyWebOption(WebOptions& options, const QString& flag, const QString& value);

// The longest operator token a token file may hold; a longer one is refused at start, never cut.
constexpr qsizetype maxTokenBytes = 256;

// The front's access rules from the options: the operator token and the metrics token, each read from its file (the
// first line, without the spaces around it, at most maxTokenBytes; the same token for both is refused). Off a loopback
// address the front refuses to start without a token, since anyone on that network could otherwise switch phantom
// power; `error` says why.
struct WebSetup {
    WebAccessRules rules;
    QString error;
    // With --web-cert and --web-key: the page, the interface and the WebSocket over TLS with this certificate and key.
    std::optional<QSslConfiguration> tls;
};
WebSetup webSetup(const WebOptions& options);

// The options' lines of --help.
QString webOptionsHelp();
