#include "UpdateTransfer.h"

#include "FrameBuilder.h"

void UpdateTransfer::sendUpdate() {
    if (m_panel.label1.text() != QLatin1String("Update imported ok")) {
        m_messages.show(QStringLiteral("Please import file first"));
        return;
    }
    if (m_socket.state() != Socket::Connected) {
        m_panel.label3.setText(QStringLiteral("Not connected to host"));
        return;
    }

    const UpdateFrames frames = buildUpdateFrames(m_state);
    if (frames.unsendableLine != 0) {
        m_messages.show(QStringLiteral("Line %1 of the update file cannot be sent").arg(frames.unsendableLine));
        return;
    }

    m_panel.label3.setText(QStringLiteral("Sending Data"));
    // One hand-over gives the same byte stream as one send per frame, and the socket transmits it while the window
    // goes on handling events.
    if (!m_socket.sendData(frames.bytes)) {
        m_panel.label3.setText(QStringLiteral("Not Connected"));
        m_messages.show(QStringLiteral("Lost connection to Remote") + QStringLiteral("\r\n") +
                        QStringLiteral("Please Re-connect"));
    }
}
