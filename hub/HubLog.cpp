#include "HubLog.h"

#include <cstdio>

HubLog::HubLog(QObject* parent)
    : QObject(parent) {}

void HubLog::write(Level level, const QString& text) {
    emit line(level, text);
    if (!m_writing || (m_quiet && level != Level::Error))
        return;
    QByteArray bytes;
    if (level == Level::Warning)
        bytes = "warning: ";
    else if (level == Level::Error)
        bytes = "error: ";
    bytes += text.toLocal8Bit();
    bytes += '\n';
    std::fputs(bytes.constData(), stderr);
    std::fflush(stderr);
}
