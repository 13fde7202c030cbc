#pragma once

#include "OscMessage.h"

#include <lo/lo_lowlevel.h>

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <functional>

// A control surface for the tests: a UDP socket on 127.0.0.1 whose messages and bundles are made, and whose replies
// are read, by the OSC library itself, so that the hub's own codec is set against a second reading of OSC.
class OscTestPeer : public QObject {
    Q_OBJECT
public:
    OscTestPeer() {
        m_socket.bind(QHostAddress::LocalHost, 0);
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams())
                received.append(readByLibrary(m_socket.receiveDatagram().data()));
        });
    }

    quint16 port() const { return m_socket.localPort(); }

    // A message made by the library: "i" int, "f" float, "T"/"F", "s" string, one type letter per argument.
    static QByteArray message(const char* address, const char* types, const QList<QVariant>& values = {}) {
        lo_message built = build(types, values);
        return serialised(built, address);
    }
    // A bundle of messages made by the library, in this order.
    static QByteArray bundle(const QList<std::tuple<const char*, const char*, QList<QVariant>>>& messages) {
        lo_bundle built = lo_bundle_new(LO_TT_IMMEDIATE);
        for (const auto& [address, types, values] : messages)
            lo_bundle_add_message(built, address, build(types, values));
        size_t size = 0;
        void* bytes = lo_bundle_serialise(built, nullptr, &size);
        QByteArray datagram(static_cast<const char*>(bytes), qsizetype(size));
        std::free(bytes);
        lo_bundle_free_recursive(built);
        return datagram;
    }

    void send(const QByteArray& datagram, quint16 hubPort) {
        m_socket.writeDatagram(datagram, QHostAddress::LocalHost, hubPort);
    }

    // Waits until a received message satisfies the test; its index from `from` on, or -1.
    qsizetype waitFor(const std::function<bool(const OscMessage&)>& test, qsizetype from = 0, int timeout = 10000) {
        qsizetype found = -1;
        const bool met = QTest::qWaitFor(
            [&] {
                for (qsizetype i = from; i < received.size(); ++i)
                    if (test(received[i]))
                        return (found = i) >= 0;
                return false;
            },
            timeout);
        return met ? found : -1;
    }
    qsizetype waitFor(const OscMessage& expected, qsizetype from = 0, int timeout = 10000) {
        return waitFor([&](const OscMessage& message) { return message == expected; }, from, timeout);
    }
    // The next /ostrel/error after `from`, its reason; empty when none came.
    QString waitForError(qsizetype from = 0, int timeout = 10000) {
        const qsizetype index =
            waitFor([](const OscMessage& message) { return message.address == "/ostrel/error"; }, from, timeout);
        if (index < 0 || received[index].arguments.size() != 2)
            return {};
        return QString::fromUtf8(received[index].arguments[1].text);
    }

    QList<OscMessage> received;

private:
    static lo_message build(const char* types, const QList<QVariant>& values) {
        lo_message built = lo_message_new();
        for (qsizetype i = 0; types[i]; ++i) {
            switch (types[i]) {
            case 'i':
                lo_message_add_int32(built, values.at(i).toInt());
                break;
            case 'f':
                lo_message_add_float(built, values.at(i).toFloat());
                break;
            case 's':
                lo_message_add_string(built, values.at(i).toByteArray().constData());
                break;
            case 'T':
                lo_message_add_true(built);
                break;
            case 'F':
                lo_message_add_false(built);
                break;
            }
        }
        return built;
    }

    static QByteArray serialised(lo_message built, const char* address) {
        size_t size = 0;
        void* bytes = lo_message_serialise(built, address, nullptr, &size);
        QByteArray datagram(static_cast<const char*>(bytes), qsizetype(size));
        std::free(bytes);
        lo_message_free(built);
        return datagram;
    }

    // The hub sends single messages; the library reads each, arguments copied out since it aligns them to 4 only.
    static OscMessage readByLibrary(QByteArray datagram) {
        int result = 0;
        lo_message decoded = lo_message_deserialise(datagram.data(), size_t(datagram.size()), &result);
        if (!decoded)
            return {"(unreadable)", {}};
        OscMessage message{QByteArray(lo_get_path(datagram.data(), datagram.size())), {}};
        const char* types = lo_message_get_types(decoded);
        lo_arg** values = lo_message_get_argv(decoded);
        for (int i = 0; i < lo_message_get_argc(decoded); ++i) {
            OscArgument argument;
            argument.type = types[i];
            if (types[i] == 'i') {
                qint32 value = 0;
                std::memcpy(&value, values[i], sizeof value);
                argument.integer = value;
            } else if (types[i] == 'f') {
                float value = 0;
                std::memcpy(&value, values[i], sizeof value);
                argument.real = value;
            } else if (types[i] == 's') {
                argument.text = QByteArray(reinterpret_cast<const char*>(values[i]));
            }
            message.arguments.append(argument);
        }
        lo_message_free(decoded);
        return message;
    }

    QUdpSocket m_socket;
};
