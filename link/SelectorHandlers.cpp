#include "SelectorHandlers.h"

#include "SettingCommand.h"

SelectorHandlers::SelectorHandlers(Panel& panel, Socket& socket, MessageBox& messages, LinkState& state,
                                   QObject* parent)
    : QObject(parent)
    , m_panel(panel)
    , m_socket(socket)
    , m_messages(messages)
    , m_state(state) {
    connect(&m_panel.selectors, &SelectorBank::clicked, this, &SelectorHandlers::click);
}

void SelectorHandlers::click(SelectorArray array, int member) {
    if (m_socket.state() != Socket::Connected) {
        // While the amplifier's settings are being applied, a dropped link would otherwise raise up to 24 boxes.
        if (!m_state.suppressSend)
            m_messages.show(QStringLiteral("Please Connect"));
        return;
    }
    if (m_state.suppressSend)
        return;
    m_panel.text2.setText(QString());
    const QByteArray command = settingCommand(array, member, m_panel.selectors.at(array, member).index());
    m_panel.text1.setText(QString::fromLatin1(command));
    // Armed before the send, so the answer always finds the timer running; arming again restarts the period.
    m_state.timer1.start();
    // A send that fails is reported by the reply timeout that follows.
    m_socket.sendData(command);
}
