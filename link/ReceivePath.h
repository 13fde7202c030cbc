#pragma once

#include "LinkState.h"
#include "Panel.h"
#include "SettingsDump.h"
#include "Socket.h"

#include <QObject>

// Everything the amplifier sends: an "X" acknowledges the last setting command, a complete settings reply is shown
// in Text2 and applied, anything else is thrown away. Either answer stops Timer1.
class ReceivePath : public QObject {
    Q_OBJECT
public:
    ReceivePath(Panel& panel, Socket& socket, LinkState& state, SettingsDump& dump, QObject* parent = nullptr);

private:
    void dataArrival();

    Panel& m_panel;
    Socket& m_socket;
    LinkState& m_state;
    SettingsDump& m_dump;
};
