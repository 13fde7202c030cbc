#include "SettingsDump.h"

#include "SettingsCodec.h"

SettingsDump::SettingsDump(Panel& panel, Socket& socket, MessageBox& messages, LinkState& state, QObject* parent)
    : QObject(parent)
    , m_panel(panel)
    , m_socket(socket)
    , m_messages(messages)
    , m_state(state) {}

void SettingsDump::loadRemoteSettings() {
    // The caption, not the socket, decides: after an update transfer it reads "Sending Data" and the request waits
    // for the next connect.
    if (m_panel.label3.text() != QLatin1String("Connected")) {
        m_messages.show(QStringLiteral("    Please Connect First"));
        return;
    }
    m_state.rxBuffer.clear();
    m_socket.sendData(settingsRequest.toByteArray());
    m_state.timer1.start();
}

void SettingsDump::applyRemoteSettings(QByteArrayView settings) {
    const RemoteSettings remote = decodeRemoteSettings(settings);
    m_state.suppressSend = true;
    for (SelectorArray array : allSelectorArrays) {
        for (int member = 0; member < channelCount; ++member) {
            if (const std::optional<int> index = remote.index(array, member))
                m_panel.selectors.at(array, member).setIndex(*index);
        }
    }
    m_state.suppressSend = false;
}
