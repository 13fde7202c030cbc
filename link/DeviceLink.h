#pragma once

#include "LinkTimings.h"
#include "MessageBox.h"
#include "Panel.h"
#include "SelectorArray.h"
#include "Socket.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QTimer>
#include <deque>

// The one link to the amplifier, as the operator drives it:
// - Connect opens the link to the host and port typed, waits the full connect time while the window goes on working,
//   then looks at the socket once; on success it enables the selectors and asks the amplifier for its settings.
// - A selector the operator changes sends one setting command and arms the reply timer (Timer1) for the "X" that
//   answers it; "Load Remote Settings" asks for the settings again and arms the timer for the reply.
// - Everything the amplifier sends goes through one receive path: an "X" stops the timer, a complete settings reply
//   stops it and is put into the selectors with SuppressSend set, so that their handlers send nothing back.
// - The timer running out drops the link and tells the operator.
// - Every command sent waits in a queue for its answer, and its selector is marked as awaiting it until the "X"
//   comes; after a timeout the marks stay until the next settings reply shows what the amplifier really holds.
// - Why the link is down (a refused or unanswered connect, a closed link, an unanswered command) goes to linkProblem,
//   which the window shows as Label3's tooltip; a successful connect clears it.
// RxBuffer, SuppressSend and the reply timer belong to this object alone; the protocol's bytes are in Protocol.h.
class DeviceLink : public QObject {
    Q_OBJECT
public:
    DeviceLink(Panel& panel, Socket& socket, MessageBox& messages, LinkTimings timings = {}, QObject* parent = nullptr);

    // What tests and benchmarks may read of the link's state; only the link changes it.
    struct State {
        const QByteArray& rxBuffer;
        const bool& suppressSend;
        const QTimer& replyTimer;
    };
    State state() const { return {m_rxBuffer, m_suppressSend, m_replyTimer}; }
    bool isConnectWaiting() const { return m_connectWait.isActive(); }

public slots:
    void connectClicked();            // cmdConnect
    void loadRemoteSettingsClicked(); // Command3

private:
    void refuseConnect(const QString& problem);
    void finishConnect();
    void noticeLinkLost();
    void selectorClicked(SelectorArray array, int member);
    void dataArrival();
    void applyRemoteSettings(QByteArrayView settings);
    void replyTimedOut();
    void sent(const QByteArray& command, Selector* selector);
    void answered();
    void setProblem(const QString& problem);

    Panel& m_panel;
    Socket& m_socket;
    MessageBox& m_messages;
    const LinkTimings m_timings;

    // Received text not yet consumed.
    QByteArray m_rxBuffer;
    // True only while the amplifier's own settings are put into the selectors.
    bool m_suppressSend = false;
    // Timer1: supervises the answer to a setting command or a settings request.
    QTimer m_replyTimer;
    // The connect sequence's wait; the rest of the sequence runs when it times out.
    QTimer m_connectWait;
    // Supervised commands not answered yet, oldest first, with the selector that sent each ("dump" has none).
    struct Unanswered {
        QByteArray command;
        Selector* selector;
    };
    std::deque<Unanswered> m_unanswered;
    // The host and port of the last connect, as the operator reads them.
    QString m_endpoint;
};
