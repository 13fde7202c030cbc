#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThreadPool>

// Writes state files whole, one after another, on a thread of its own, so that a slow disk never holds up the
// event loop. Each write goes through QSaveFile: a file afterwards is the old one or the new one, never a mix, even
// when the hub is killed or the power fails halfway.
class StateWriter : public QObject {
    Q_OBJECT
public:
    explicit StateWriter(QObject* parent = nullptr);
    // Waits for the writes under way.
    ~StateWriter() override;

    // Queued behind the writes already asked for; written() or failed() follows on this object's thread.
    void write(const QString& path, const QByteArray& bytes);
    // Waits for every queued write, then writes these bytes in the calling thread; empty, or why it failed.
    QString writeNow(const QString& path, const QByteArray& bytes);

signals:
    void written(const QString& path);
    void failed(const QString& path, const QString& error);

private:
    static QString writeWhole(const QString& path, const QByteArray& bytes);

    QThreadPool m_pool;
};
