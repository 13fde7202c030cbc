#pragma once

#include <QtGlobal>

#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Connections to a loopback port opened until the process has no descriptor left, as a storm of clients would take
// them; each is only begun (non-blocking), so that the server's backlog fills. close() ends them all.
class ConnectionStorm {
public:
    explicit ConnectionStorm(quint16 port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (;;) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (fd < 0)
                break;
            m_sockets.push_back(fd);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
    }
    ~ConnectionStorm() { close(); }
    ConnectionStorm(const ConnectionStorm&) = delete;
    ConnectionStorm& operator=(const ConnectionStorm&) = delete;

    qsizetype size() const { return qsizetype(m_sockets.size()); }
    void close() {
        for (const int fd : m_sockets)
            ::close(fd);
        m_sockets.clear();
    }

private:
    std::vector<int> m_sockets;
};
