#include "StateWriter.h"

#include <QMetaObject>
#include <QSaveFile>

StateWriter::StateWriter(QObject* parent)
    : QObject(parent) {
    // One thread: writes to a file land in the order they were asked for.
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(-1);
}

StateWriter::~StateWriter() {
    m_pool.waitForDone();
}

QString StateWriter::writeWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return {};
}

void StateWriter::write(const QString& path, const QByteArray& bytes) {
    m_pool.start([this, path, bytes] {
        const QString error = writeWhole(path, bytes);
        // Posted to this object's thread; the destructor waits for this task, so the object is still there.
        QMetaObject::invokeMethod(
            this,
            [this, path, error] {
                if (error.isEmpty())
                    emit written(path);
                else
                    emit failed(path, error);
            },
            Qt::QueuedConnection);
    });
}

QString StateWriter::writeNow(const QString& path, const QByteArray& bytes) {
    m_pool.waitForDone();
    return writeWhole(path, bytes);
}
