#pragma once

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Keeps a loopback port taken, bound but not listening, while the emulator that served on it is gone and before it
// comes back on the same port. Connections to it are refused as to a port that nobody holds, but no other program
// on this machine can take the port meanwhile: the system's pick for a new listener or for an outgoing connection
// passes it over. Without the hold, a test running beside this one could be given the port and its emulator would
// answer in place of the one that restarts. Both ends ask for address reuse, so the emulator can listen on the port
// while the hold still has it; release the hold after that.
class PortHold {
public:
    explicit PortHold(quint16 port)
        : m_descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (m_descriptor < 0)
            return;
        const int on = 1;
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_held = ::bind(m_descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~PortHold() {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    PortHold(const PortHold&) = delete;
    PortHold& operator=(const PortHold&) = delete;

    bool held() const { return m_held; }

private:
    int m_descriptor = -1;
    bool m_held = false;
};
