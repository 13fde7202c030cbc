#pragma once

#include "LinkState.h"
#include "MessageBox.h"
#include "Panel.h"
#include "Socket.h"

#include <QObject>

// The Click handlers of the 24 selectors: each sends the selector's new list index to the amplifier as one setting
// command, shows it in Text1 and arms Timer1 for the "X" that answers it.
class SelectorHandlers : public QObject {
    Q_OBJECT
public:
    SelectorHandlers(Panel& panel, Socket& socket, MessageBox& messages, LinkState& state, QObject* parent = nullptr);

private:
    void click(SelectorArray array, int member);

    Panel& m_panel;
    Socket& m_socket;
    MessageBox& m_messages;
    LinkState& m_state;
};
