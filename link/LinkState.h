#pragma once

#include <QByteArray>
#include <QTimer>

// What the link's handlers share. RxBuffer holds received text not yet consumed; SuppressSend keeps the setting
// handlers quiet while the amplifier's own settings are put into the selectors; Timer1 supervises answers.
struct LinkState {
    LinkState() {
        // Until the first successful connect the reply timer keeps its design settings: 1000 ms, disabled.
        timer1.setObjectName(QStringLiteral("Timer1"));
        timer1.setInterval(1000);
    }

    QByteArray rxBuffer;
    bool suppressSend = false;
    QTimer timer1;
};
