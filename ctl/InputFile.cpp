#include "InputFile.h"

#include "QuotedText.h"

#include <QFile>

#include <cstdio>

QString byteSizeText(qint64 bytes) {
    if (bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
    if (bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

std::optional<QByteArray> readInputFile(const QString& path, qint64 maxBytes, const QString& what, QString& error) {
    QFile file;
    const bool standardInput = path == QLatin1String("-");
    const bool opened = standardInput ? file.open(stdin, QIODevice::ReadOnly)
                                      : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    const QString name = standardInput ? QStringLiteral("standard input") : escaped(path);
    if (!opened) {
        error = QStringLiteral("cannot read %1 %2: %3").arg(what, name, file.errorString());
        return std::nullopt;
    }
    // A pipe gives what it holds in pieces, and atEnd() of a sequential device says nothing about what is still to
    // come: read until a read gives nothing, one byte beyond the cap to tell a file of exactly the cap from a larger
    // one.
    QByteArray bytes;
    while (bytes.size() <= maxBytes) {
        const QByteArray piece = file.read(maxBytes + 1 - bytes.size());
        if (piece.isEmpty())
            break;
        bytes += piece;
    }
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("cannot read %1 %2: %3").arg(what, name, file.errorString());
        return std::nullopt;
    }
    if (bytes.size() > maxBytes) {
        error = QStringLiteral("%1 %2 is larger than %3, the most ostrel-ctl reads of it")
                    .arg(what, name, byteSizeText(maxBytes));
        return std::nullopt;
    }
    return bytes;
}
