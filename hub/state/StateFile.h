#pragma once

#include "StateFileFormat.h"
#include "StateFolder.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// One file of the state folder. It is read once, strictly: a file that is damaged, of another kind or of a newer
// format is logged with its reason and moved aside as NAME.bad-TIMESTAMP, and none of it is taken. Changes are
// written coalesced: at most one write per write gap, the first at once, on the folder's writer thread; flush()
// writes what waits before the hub exits.
class StateFile : public QObject {
    Q_OBJECT
public:
    // The content to write (format and version are added).
    using Produce = std::function<QJsonObject()>;
    // The whole file to write, format and version included, for a content that makes its bytes more cheaply itself.
    using ProduceBytes = std::function<QByteArray()>;
    // Reads the content of a file of the given version strictly and takes it only when all of it is good; returns
    // why not, or nothing.
    using Take = std::function<QString(const QJsonObject& content, int version)>;

    StateFile(StateFolder& folder, QString fileName, StateFileFormat format, Produce produce,
              QObject* parent = nullptr);
    StateFile(StateFolder& folder, QString fileName, StateFileFormat format, ProduceBytes produceBytes,
              QObject* parent = nullptr);

    // Reads the file if there is one. False when it was refused (and moved aside).
    bool load(const Take& take);
    // The content changed: it is written within the write gap.
    void changed();
    // Writes now what waits, in the calling thread.
    void flush();

    QString path() const { return m_folder.filePath(m_fileName); }
    bool pending() const { return m_pending; }

signals:
    void written();

private:
    void writeSoon();
    void moveAside(const QString& reason);
    void removeLeftovers();

    StateFolder& m_folder;
    QString m_fileName;
    StateFileFormat m_format;
    ProduceBytes m_produce;
    QTimer m_timer;
    QElapsedTimer m_sinceWrite;
    bool m_pending = false;
    bool m_blocked = false; // a damaged file that could not be moved aside is never overwritten
};
