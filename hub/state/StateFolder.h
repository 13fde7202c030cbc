#pragma once

#include "StateWriter.h"

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

// The one folder where the hub keeps its state, held by one hub at a time (a lock file in it), with the writer that
// every state file of the folder shares. What goes wrong with a file is raised as a warning or an error in words,
// for the hub's log.
class StateFolder : public QObject {
    Q_OBJECT
public:
    // writeGapMs: the least time between two writes of one file.
    StateFolder(QString path, int writeGapMs, QObject* parent = nullptr);

    // Makes the folder (only its owner may read it) and takes its lock; false with why in `error`.
    bool open(QString& error);
    const QString& path() const { return m_path; }
    QString filePath(const QString& fileName) const;
    int writeGap() const { return m_writeGap; }
    StateWriter& writer() { return m_writer; }

    void warn(const QString& text) { emit warning(text); }
    void fail(const QString& text) { emit error(text); }

signals:
    void warning(const QString& text);
    void error(const QString& text);

private:
    QString m_path;
    int m_writeGap;
    StateWriter m_writer;
    std::unique_ptr<QLockFile> m_lock;
};

// $XDG_STATE_HOME/ostrel-hub, or ~/.local/state/ostrel-hub when that is not set (or not an absolute path).
QString defaultStateFolder();
