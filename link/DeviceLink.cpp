#include "DeviceLink.h"

#include "OperatorTexts.h"
#include "Protocol.h"

#include <algorithm>

namespace {

// Seconds as the operator reads them: "2", or "0.3" for a shorter wait.
QString seconds(std::chrono::milliseconds interval) {
    return QString::number(interval.count() / 1000.0);
}

} // namespace

DeviceLink::DeviceLink(Panel& panel, Socket& socket, MessageBox& messages, LinkTimings timings, QObject* parent)
    : QObject(parent)
    , m_panel(panel)
    , m_socket(socket)
    , m_messages(messages)
    , m_timings(timings) {
    // Until the first successful connect the reply timer keeps its design settings: 1000 ms, disabled.
    m_replyTimer.setObjectName(QStringLiteral("Timer1"));
    m_replyTimer.setInterval(1000);
    // A coarse timer may fire up to 5 % early and drop a link whose answer came in time; a precise one never fires
    // before its interval has passed on the monotonic clock.
    m_replyTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_replyTimer, &QTimer::timeout, this, &DeviceLink::replyTimedOut);

    m_connectWait.setSingleShot(true);
    // A coarse timer may fire a little early, and the wait must last its full time. Qt's timers run on the
    // monotonic clock, so a change of the time of day does not shorten or stretch it either.
    m_connectWait.setTimerType(Qt::PreciseTimer);
    connect(&m_connectWait, &QTimer::timeout, this, &DeviceLink::finishConnect);

    connect(&m_socket, &Socket::linkLost, this, &DeviceLink::noticeLinkLost);
    connect(&m_socket, &Socket::dataArrival, this, &DeviceLink::dataArrival);
    connect(&m_panel.selectors, &SelectorBank::clicked, this, &DeviceLink::selectorClicked);
}

// ---- Connecting ---------------------------------------------------------------------------------------------------
// The wait is a single-shot timer that runs the rest of the sequence, so a second click during the wait simply
// starts over and the first wait never finishes.

void DeviceLink::connectClicked() {
    m_connectWait.stop();
    m_panel.label3.setText(caption::connecting);
    m_socket.close();
    // Answers to what was sent on an earlier link never come; the selectors stay marked until settings arrive.
    m_unanswered.clear();
    setProblem(QString());

    const QString host = m_panel.txtHost.text();
    if (host.isEmpty()) {
        refuseConnect(message::noHost);
        return;
    }
    const std::optional<int> port = portFromText(m_panel.txtPort.text());
    if (!port) {
        refuseConnect(message::badPort);
        return;
    }
    m_endpoint = endpointText(host, *port);
    m_socket.setRemoteHost(host);
    m_socket.setRemotePort(*port);
    m_socket.connectToRemote();
    m_connectWait.start(m_timings.connectWait);
}

void DeviceLink::refuseConnect(const QString& problem) {
    m_panel.label3.setText(caption::connectFailed);
    m_messages.show(problem);
}

void DeviceLink::finishConnect() {
    if (m_socket.state() != Socket::Connected) {
        m_panel.label3.setText(caption::connectFailed);
        // A socket that reports no failure is still trying: nothing answered within the wait.
        const QString problem = m_socket.problem();
        setProblem(problem.isEmpty() ? QString(reason::noAnswerFrom).arg(m_endpoint, seconds(m_timings.connectWait))
                                     : problem);
        // An attempt still under way would otherwise come up later on a link the operator was told is down.
        m_socket.close();
        return;
    }
    m_panel.label3.setText(caption::connected);
    for (int member = 0; member < channelCount; ++member) {
        for (SelectorArray array : allSelectorArrays)
            m_panel.selectors.at(array, member).setEnabled(true);
    }
    m_rxBuffer.clear();
    m_socket.sendData(settingsRequest.toByteArray());
    m_socket.flush(); // the request leaves now, not after the window has drawn the enabled selectors
    m_replyTimer.setInterval(m_timings.replyTimeout);
    // The settings request sent on connect is not supervised.
    m_replyTimer.stop();
}

void DeviceLink::noticeLinkLost() {
    // During the wait the connect sequence itself decides what the caption says.
    if (isConnectWaiting())
        return;
    m_panel.label3.setText(caption::linkDown);
    const QString problem = m_socket.problem();
    setProblem(problem.isEmpty() ? QString(reason::amplifierClosed) : problem);
}

// ---- Setting commands ---------------------------------------------------------------------------------------------

void DeviceLink::selectorClicked(SelectorArray array, int member) {
    if (m_socket.state() != Socket::Connected) {
        // While the amplifier's settings are being applied, a dropped link would otherwise raise up to 24 boxes.
        if (!m_suppressSend)
            m_messages.show(message::pleaseConnect);
        return;
    }
    if (m_suppressSend)
        return;
    m_panel.text2.setText(QString());
    const QByteArray command = settingCommand(array, member, m_panel.selectors.at(array, member).index());
    m_panel.text1.setText(QString::fromLatin1(command));
    // Armed before the send, so the answer always finds the timer running; arming again restarts the period.
    m_replyTimer.start();
    // A send that fails is reported by the reply timeout that follows. The command leaves now, not after the window
    // has repainted the selector.
    m_socket.sendData(command);
    m_socket.flush();
    sent(command, &m_panel.selectors.at(array, member));
}

// ---- Settings request ---------------------------------------------------------------------------------------------

void DeviceLink::loadRemoteSettingsClicked() {
    // The caption, not the socket, decides: after an update transfer it reads "Sending Data" and the request waits
    // for the next connect.
    if (m_panel.label3.text() != caption::connected) {
        m_messages.show(message::pleaseConnectFirst);
        return;
    }
    m_rxBuffer.clear();
    m_socket.sendData(settingsRequest.toByteArray());
    m_socket.flush(); // the request leaves now, not after the window's own work
    m_replyTimer.start();
    sent(settingsRequest.toByteArray(), nullptr);
}

// ---- Receiving ----------------------------------------------------------------------------------------------------

void DeviceLink::dataArrival() {
    const ReceiveOutcome outcome = receiveChunk(m_rxBuffer, m_socket.getData());
    switch (outcome.arrival) {
    case Arrival::Acknowledged:
        m_replyTimer.stop();
        m_panel.text2.setText(QString::fromLatin1(acknowledgement));
        answered();
        break;
    case Arrival::SettingsComplete:
        m_panel.text2.setText(QString::fromLatin1(outcome.settings));
        m_replyTimer.stop();
        applyRemoteSettings(outcome.settings);
        break;
    case Arrival::Discarded:
    case Arrival::Waiting:
        break;
    }
}

// Sets every selector from the 28-character settings string. Each change raises the selector's Click handler, which
// SuppressSend keeps from sending; a value outside a selector's list leaves that selector as it is.
void DeviceLink::applyRemoteSettings(QByteArrayView settings) {
    const RemoteSettings remote = decodeRemoteSettings(settings);
    m_suppressSend = true;
    for (SelectorArray array : allSelectorArrays) {
        for (int member = 0; member < channelCount; ++member) {
            if (const std::optional<int> index = remote.index(array, member))
                m_panel.selectors.at(array, member).setIndex(*index);
        }
    }
    m_suppressSend = false;
    // The selectors now show what the amplifier holds, confirmed or not.
    m_unanswered.clear();
    for (SelectorArray array : allSelectorArrays) {
        for (int member = 0; member < channelCount; ++member)
            m_panel.selectors.at(array, member).setAwaitingAnswer(false);
    }
}

// ---- Reply timeout ------------------------------------------------------------------------------------------------

void DeviceLink::replyTimedOut() {
    m_socket.close();
    m_panel.label3.setText(caption::linkDown);
    // The message box runs its own event loop: a timer still running would stack a new box every period.
    m_replyTimer.stop();
    // The oldest command still waiting is the one the amplifier left unanswered.
    const QByteArray command = m_unanswered.empty() ? QByteArray() : m_unanswered.front().command.trimmed();
    setProblem(QString(reason::unanswered).arg(QString::fromLatin1(command), seconds(m_timings.replyTimeout)));
    m_messages.show(message::lostConnection);
}

// ---- What is waiting for an answer, and why the link is down ------------------------------------------------------

void DeviceLink::sent(const QByteArray& command, Selector* selector) {
    m_unanswered.push_back({command, selector});
    if (selector)
        selector->setAwaitingAnswer(true);
}

// An "X" answers the oldest setting command; a settings request is answered by the settings reply.
void DeviceLink::answered() {
    const auto isSetting = [](const Unanswered& waiting) {
        return waiting.selector != nullptr;
    };
    const auto oldest = std::find_if(m_unanswered.begin(), m_unanswered.end(), isSetting);
    if (oldest == m_unanswered.end())
        return;
    Selector* selector = oldest->selector;
    m_unanswered.erase(oldest);
    const auto sameSelector = [selector](const Unanswered& waiting) {
        return waiting.selector == selector;
    };
    if (std::none_of(m_unanswered.begin(), m_unanswered.end(), sameSelector))
        selector->setAwaitingAnswer(false);
}

void DeviceLink::setProblem(const QString& problem) {
    m_panel.linkProblem.setText(problem);
}
