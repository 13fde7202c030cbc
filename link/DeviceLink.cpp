#include "DeviceLink.h"

DeviceLink::DeviceLink(Panel& panel, Socket& socket, MessageBox& messages, LinkTimings timings, QObject* parent)
    : QObject(parent)
    , m_dump(panel, socket, messages, m_state)
    , m_connect(panel, socket, messages, m_state, timings)
    , m_receive(panel, socket, m_state, m_dump)
    , m_selectorHandlers(panel, socket, messages, m_state)
    , m_replyTimeout(panel, socket, messages, m_state) {}
