/*
 * Turns each batch of socket bytes into an action: receiveChunk sorts it against the shared
 * RxBuffer, and this class stops Timer1, updates Text2 and hands a finished settings string to
 * SettingsDump.
 */
#include "ReceivePath.h"

#include "ReceiveStep.h"

ReceivePath::ReceivePath(Panel& panel, Socket& socket, LinkState& state, SettingsDump& dump, QObject* parent)
    : QObject(parent)
    , m_panel(panel)
    , m_socket(socket)
    , m_state(state)
    , m_dump(dump) {
    connect(&m_socket, &Socket::dataArrival, this, &ReceivePath::dataArrival);
}

void ReceivePath::dataArrival() {
    // RxBuffer lives in LinkState across arrivals, so a settings reply split over several chunks
    // is assembled here.
    const ReceiveOutcome outcome = receiveChunk(m_state.rxBuffer, m_socket.getData());
    switch (outcome.arrival) {
    case Arrival::Acknowledged:
        m_state.timer1.stop();
        m_panel.text2.setText(QStringLiteral("X"));
        break;
    case Arrival::SettingsComplete:
        m_panel.text2.setText(QString::fromLatin1(outcome.settings));
        m_state.timer1.stop();
        m_dump.applyRemoteSettings(outcome.settings);
        break;
    case Arrival::Discarded:
    case Arrival::Waiting:
        break;
    }
}
