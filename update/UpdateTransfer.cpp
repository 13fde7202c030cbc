#include "UpdateTransfer.h"

#include "FrameBuilder.h"
#include "OperatorTexts.h"
#include "UpdateCheck.h"

void UpdateTransfer::sendUpdate() {
    if (m_panel.label1.text() != caption::updateImported) {
        m_messages.show(message::importFirst);
        return;
    }
    if (m_socket.state() != Socket::Connected) {
        m_panel.label3.setText(caption::notConnectedToHost);
        return;
    }

    const UpdateFrames frames = buildUpdateFrames(m_state);
    if (frames.unsendableLine != 0) {
        m_messages.show(unsendableLineMessage(frames.unsendableLine));
        return;
    }

    m_panel.label3.setText(caption::sendingData);
    // One hand-over gives the same byte stream as one send per frame, and the socket transmits it while the window
    // goes on handling events.
    if (!m_socket.sendData(frames.bytes)) {
        m_panel.label3.setText(caption::linkDown);
        m_messages.show(message::lostConnection);
        return;
    }
    m_delivery.follow(frames.bytes.size());
}
