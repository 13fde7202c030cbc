#pragma once

#include "LinkState.h"
#include "MessageBox.h"
#include "Panel.h"
#include "Socket.h"

#include <QObject>

// Timer1 running out: the amplifier did not answer in time, so the link is dropped and the operator told.
class ReplyTimeout : public QObject {
    Q_OBJECT
public:
    ReplyTimeout(Panel& panel, Socket& socket, MessageBox& messages, LinkState& state, QObject* parent = nullptr);

private:
    void expire();

    Panel& m_panel;
    Socket& m_socket;
    MessageBox& m_messages;
    LinkState& m_state;
};
