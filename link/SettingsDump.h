#pragma once

#include "LinkState.h"
#include "MessageBox.h"
#include "Panel.h"
#include "Socket.h"

#include <QByteArrayView>
#include <QObject>

// Asking the amplifier for its settings ("Load Remote Settings") and putting the settings it reports into the 24
// selectors without sending anything back.
class SettingsDump : public QObject {
    Q_OBJECT
public:
    SettingsDump(Panel& panel, Socket& socket, MessageBox& messages, LinkState& state, QObject* parent = nullptr);

    void loadRemoteSettings();
    // Sets every selector from the 28-character settings string. Each change raises the selector's Click handler,
    // which SuppressSend keeps from sending; a value outside a selector's list leaves that selector as it is.
    void applyRemoteSettings(QByteArrayView settings);

private:
    Panel& m_panel;
    Socket& m_socket;
    MessageBox& m_messages;
    LinkState& m_state;
};
