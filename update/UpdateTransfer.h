#pragma once

#include "DeliveryTimings.h"
#include "MessageBox.h"
#include "Panel.h"
#include "Socket.h"
#include "UpdateDelivery.h"
#include "UpdateState.h"

// "Send update to device": sends the imported update to the amplifier as the header frame and one frame per record
// row, all handed to the socket at once; the amplifier sends no answer to them. An update reaches the amplifier
// exactly as the file holds it or not at all, so every row is checked before the first byte goes out. Once handed
// over, the update is followed until the amplifier has it (UpdateDelivery).
class UpdateTransfer {
public:
    UpdateTransfer(Panel& panel, const UpdateState& state, Socket& socket, MessageBox& messages,
                   DeliveryTimings timings = {})
        : m_panel(panel)
        , m_state(state)
        , m_socket(socket)
        , m_messages(messages)
        , m_delivery(panel, socket, messages, timings) {}

    void sendUpdate();

    UpdateDelivery& delivery() { return m_delivery; }

private:
    Panel& m_panel;
    const UpdateState& m_state;
    Socket& m_socket;
    MessageBox& m_messages;
    UpdateDelivery m_delivery;
};
