/*
 * Finds the program's folder and checks that a path names an existing file, not a folder.
 */
#include "Files.h"

#include <QCoreApplication>
#include <QFileInfo>

QString programFolder() {
    return QCoreApplication::applicationDirPath();
}

bool fileExists(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}
