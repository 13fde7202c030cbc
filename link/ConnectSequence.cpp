#include "ConnectSequence.h"

#include "PortText.h"
#include "SettingsCodec.h"

ConnectSequence::ConnectSequence(Panel& panel, Socket& socket, MessageBox& messages, LinkState& state,
                                 LinkTimings timings, QObject* parent)
    : QObject(parent)
    , m_panel(panel)
    , m_socket(socket)
    , m_messages(messages)
    , m_state(state)
    , m_timings(timings) {
    m_wait.setSingleShot(true);
    // A coarse timer may fire a little early, and the wait must last its full time. Qt's timers run on the
    // monotonic clock, so a change of the time of day does not shorten or stretch it either.
    m_wait.setTimerType(Qt::PreciseTimer);
    connect(&m_wait, &QTimer::timeout, this, &ConnectSequence::finish);
    connect(&m_socket, &Socket::linkLost, this, &ConnectSequence::noticeLinkLost);
}

void ConnectSequence::start() {
    m_wait.stop(); // a click during the wait starts over; the earlier wait must not finish
    m_panel.label3.setText(QStringLiteral("Connecting"));
    m_socket.close();

    const QString host = m_panel.txtHost.text();
    if (host.isEmpty()) {
        refuse(QStringLiteral("Please enter the amplifier's IP address or host name"));
        return;
    }
    const std::optional<int> port = portFromText(m_panel.txtPort.text());
    if (!port) {
        refuse(QStringLiteral("Port must be a whole number from 1 to 65535"));
        return;
    }
    m_socket.setRemoteHost(host);
    m_socket.setRemotePort(*port);
    m_socket.connectToRemote();
    m_wait.start(m_timings.connectWait);
}

void ConnectSequence::finish() {
    if (m_socket.state() != Socket::Connected) {
        m_panel.label3.setText(QStringLiteral("Not connected"));
        // An attempt still under way would otherwise come up later on a link the operator was told is down.
        m_socket.close();
        return;
    }
    m_panel.label3.setText(QStringLiteral("Connected"));
    for (int member = 0; member < channelCount; ++member) {
        for (SelectorArray array : allSelectorArrays)
            m_panel.selectors.at(array, member).setEnabled(true);
    }
    m_state.rxBuffer.clear();
    m_socket.sendData(settingsRequest.toByteArray());
    m_state.timer1.setInterval(m_timings.replyTimeout);
    // The settings request sent on connect is not supervised.
    m_state.timer1.stop();
}

void ConnectSequence::refuse(const QString& problem) {
    m_panel.label3.setText(QStringLiteral("Not connected"));
    m_messages.show(problem);
}

void ConnectSequence::noticeLinkLost() {
    // During the wait the sequence itself decides what the caption says.
    if (isWaiting())
        return;
    m_panel.label3.setText(QStringLiteral("Not Connected"));
}
