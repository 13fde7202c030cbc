#pragma once

#include "ConnectSequence.h"
#include "LinkState.h"
#include "LinkTimings.h"
#include "MessageBox.h"
#include "Panel.h"
#include "ReceivePath.h"
#include "ReplyTimeout.h"
#include "SelectorHandlers.h"
#include "SettingsDump.h"
#include "Socket.h"

#include <QObject>

// The one link to the amplifier. The pieces share RxBuffer, SuppressSend and Timer1 (LinkState):
// - ConnectSequence opens the link and asks for the settings;
// - ReceivePath takes in what the amplifier sends and hands a complete settings reply to SettingsDump;
// - SelectorHandlers send a setting command for every selector the operator changes;
// - ReplyTimeout drops the link when an answer does not come in time.
class DeviceLink : public QObject {
    Q_OBJECT
public:
    DeviceLink(Panel& panel, Socket& socket, MessageBox& messages, LinkTimings timings = {}, QObject* parent = nullptr);

    const LinkState& state() const { return m_state; }
    bool isConnectWaiting() const { return m_connect.isWaiting(); }

public slots:
    void connectClicked() { m_connect.start(); }                      // cmdConnect
    void loadRemoteSettingsClicked() { m_dump.loadRemoteSettings(); } // Command3

private:
    LinkState m_state;
    SettingsDump m_dump;
    ConnectSequence m_connect;
    ReceivePath m_receive;
    SelectorHandlers m_selectorHandlers;
    ReplyTimeout m_replyTimeout;
};
