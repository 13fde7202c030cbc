/*
 * Creates the state folder, limits it to its owner and takes its lock file, which stays held in
 * m_lock for the folder's lifetime.
 */
#include "StateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

StateFolder::StateFolder(QString path, int writeGapMs, QObject* parent)
    : QObject(parent)
    , m_path(std::move(path))
    , m_writeGap(writeGapMs) {}

bool StateFolder::open(QString& error) {
    // The isDir check makes sure the path is a folder before the lock file goes into it.
    if (!QDir().mkpath(m_path) || !QFileInfo(m_path).isDir()) {
        error = QStringLiteral("cannot make the state folder %1").arg(m_path);
        return false;
    }
    // What the hub remembers is the operator's business only.
    QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto lock = std::make_unique<QLockFile>(filePath(QStringLiteral("lock")));
    // A hub killed without a chance to unlock leaves its lock behind: QLockFile takes it over once that process is
    // gone.
    if (!lock->tryLock(0)) {
        qint64 pid = 0;
        QString host;
        QString application;
        if (lock->error() == QLockFile::LockFailedError && lock->getLockInfo(&pid, &host, &application))
            error = QStringLiteral("the state folder %1 is in use by another hub (process %2)").arg(m_path).arg(pid);
        else
            error = QStringLiteral("cannot lock the state folder %1").arg(m_path);
        return false;
    }
    m_lock = std::move(lock);
    return true;
}

QString StateFolder::filePath(const QString& fileName) const {
    return QDir(m_path).filePath(fileName);
}

QString defaultStateFolder() {
    // A relative XDG_STATE_HOME is ignored. cleanPath drops a doubled slash, so "/s/" gives
    // "/s/ostrel-hub".
    const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
    const QString base =
        !xdg.isEmpty() && QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + QStringLiteral("/ostrel-hub"));
}
