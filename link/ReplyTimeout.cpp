#include "ReplyTimeout.h"

ReplyTimeout::ReplyTimeout(Panel& panel, Socket& socket, MessageBox& messages, LinkState& state, QObject* parent)
    : QObject(parent)
    , m_panel(panel)
    , m_socket(socket)
    , m_messages(messages)
    , m_state(state) {
    connect(&m_state.timer1, &QTimer::timeout, this, &ReplyTimeout::expire);
}

void ReplyTimeout::expire() {
    m_socket.close();
    m_panel.label3.setText(QStringLiteral("Not Connected"));
    // The message box runs its own event loop: a timer still running would stack a new box every period.
    m_state.timer1.stop();
    m_messages.show(QStringLiteral("Lost connection to Remote\r\nPlease Re-connect"));
}
