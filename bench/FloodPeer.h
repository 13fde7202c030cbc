#pragma once

#include <QObject>
#include <QProcess>

// A peer in a process of its own (socat) that listens on 127.0.0.1 at a free port, waits for the first 6 bytes from
// its one client (the settings request) and then sends `bytes` bytes of text as fast as the connection takes them, text
// that holds no "d" and no "X", before it closes the connection.
class FloodPeer : public QObject {
    Q_OBJECT
public:
    explicit FloodPeer(long long bytes, QObject* parent = nullptr);
    ~FloodPeer() override;

    // Starts socat and waits until it listens; the port, or 0 when it did not start.
    quint16 start();
    // The command line that starts the same peer, for the report.
    QString commandLine() const;

private:
    QStringList arguments() const;

    long long m_bytes;
    QProcess m_process;
};
