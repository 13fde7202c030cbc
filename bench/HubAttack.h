#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

class QTcpSocket;
class QUdpSocket;

// What a hostile neighbour throws at a hub while its operators work: slow HTTP requests that hold connections open
// (each sends its head a byte a second and is opened again when the hub closes it) from many loopback addresses, and
// a flood of OSC datagrams the hub must read and turn away (unknown addresses, requests for the whole state, bytes
// that are no OSC). Made and run on a thread of its own, so that it keeps up whatever the measuring thread does.
class HubAttack : public QObject {
    Q_OBJECT
public:
    struct Plan {
        quint16 webPort = 0;
        int slowConnections = 1000;
        int connectionsPerAddress = 50; // below the hub's cap per address, so that every one is let in
        quint16 oscPort = 0;
        int datagramsPerSecond = 10'000;
    };

    explicit HubAttack(Plan plan, QObject* parent = nullptr);
    ~HubAttack() override;

    void start();
    void stop();
    // The slow connections open now, how many the hub has closed so far, and the datagrams sent.
    int openConnections() const { return m_open; }
    int closedByHub() const { return m_closedByHub; }
    long long datagramsSent() const { return m_sent; }

private:
    void openConnection(std::size_t slot);
    void trickle();
    void flood();

    Plan m_plan;
    std::vector<QTcpSocket*> m_connections; // children of this object, one per slot
    std::vector<std::unique_ptr<QUdpSocket>> m_senders;
    QList<QByteArray> m_payloads;
    QTimer m_trickleTimer;
    QTimer m_floodTimer;
    long long m_floodStartedNs = 0;
    long long m_sent = 0;
    int m_open = 0;
    int m_closedByHub = 0;
    bool m_running = false;
};
