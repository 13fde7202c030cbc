#pragma once

#include <avahi-common/watch.h>

#include <QObject>

// Avahi's client library on the Qt event loop: the AvahiPoll it asks for, made of QSocketNotifier (its watches) and
// QTimer (its timeouts), so that the client runs in the thread of this object with no thread or loop of its own.
// It outlives every Avahi object made with it.
class AvahiQtPoll : public QObject {
    Q_OBJECT
public:
    explicit AvahiQtPoll(QObject* parent = nullptr);
    ~AvahiQtPoll() override;

    const AvahiPoll* poll() const { return &m_poll; }

private:
    AvahiPoll m_poll{};
};
