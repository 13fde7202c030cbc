#pragma once

#include <QHostAddress>
#include <QString>

// Where the OSC front listens: --osc PORT, --osc ADDR:PORT or --osc [IPV6]:PORT. Without an address it is
// 127.0.0.1, so that a control surface on another host can reach the amplifiers only when the operator says so.
struct OscEndpoint {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 0;
};

// Reads the value of --osc; false with the error set when it is none. Port 0 lets the system pick one (the log names
// it).
bool parseOscEndpoint(const QString& text, OscEndpoint& endpoint, QString& error);
