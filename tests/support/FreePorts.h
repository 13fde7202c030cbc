#pragma once

#include <QHostAddress>
#include <QTcpServer>

#include <memory>
#include <vector>

// A base port from which `count` consecutive ports of 127.0.0.1 are free now, for programs that serve on a base port
// and the ones after it (the hub's --front-base). The system picks the base (a listen on port 0), in the range it
// also hands to outgoing connections, so the ports after it are tried too: programs running beside this one connect
// all the time. 0 when no such range turned up.
inline quint16 freePortRange(int count) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 0;
        const quint16 base = probe.serverPort();
        probe.close();
        if (int(base) + count > 65536)
            continue;
        std::vector<std::unique_ptr<QTcpServer>> held;
        bool free = true;
        for (int offset = 0; offset < count && free; ++offset) {
            held.push_back(std::make_unique<QTcpServer>());
            free = held.back()->listen(QHostAddress::LocalHost, quint16(base + offset));
        }
        if (free)
            return base;
    }
    return 0;
}
