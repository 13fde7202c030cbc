#pragma once

#include "LinkState.h"
#include "LinkTimings.h"
#include "MessageBox.h"
#include "Panel.h"
#include "Socket.h"

#include <QObject>
#include <QTimer>

// The Connect button: open the link to the host and port typed, wait the full connect time while the window goes on
// working, then look at the socket once. On success the selectors are enabled and the amplifier is asked for its
// settings. The wait is a single-shot timer that runs the rest of the sequence, so a second click during the wait
// simply starts over and the first wait never finishes.
class ConnectSequence : public QObject {
    Q_OBJECT
public:
    ConnectSequence(Panel& panel, Socket& socket, MessageBox& messages, LinkState& state, LinkTimings timings,
                    QObject* parent = nullptr);

    void start();
    bool isWaiting() const { return m_wait.isActive(); }

private:
    void finish();
    void refuse(const QString& problem);
    void noticeLinkLost();

    Panel& m_panel;
    Socket& m_socket;
    MessageBox& m_messages;
    LinkState& m_state;
    LinkTimings m_timings;
    QTimer m_wait;
};
