#include "UpdateImport.h"

#include "Files.h"
#include "UpdateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString UpdateImport::updateFolder(const QString& programFolder) {
    const QString beside = programFolder + QStringLiteral("/Data");
    const QString installed = QDir::cleanPath(programFolder + QStringLiteral("/../share/ostrel/Data"));
    if (!QFileInfo(beside).isDir() && QFileInfo(installed).isDir())
        return installed;
    return beside;
}

OpenFileRequest UpdateImport::fileRequest() {
    return {QStringLiteral("Kavri update files (*.kvx)"), QStringLiteral("kvx"), updateFolder(programFolder())};
}

void UpdateImport::importFile() {
    const std::optional<QString> path = m_chooser.chooseExistingFile(fileRequest());
    if (!path)
        return;
    if (!fileExists(*path)) {
        m_messages.show(QStringLiteral("No such Name"));
        return;
    }

    m_state.updateFileName = *path;
    QFile file(*path);
    const ImportResult result = readUpdateFile(file, m_state);
    file.close();
    if (result.firstLine)
        m_panel.printed.printLine(QString::fromLatin1(*result.firstLine));

    if (result.outcome == ImportResult::Imported) {
        m_panel.label1.setText(QStringLiteral("Update imported ok"));
        return;
    }
    m_panel.label1.setText(QStringLiteral("Import failed"));
    switch (result.outcome) {
    case ImportResult::NotValid:
        m_messages.show(QStringLiteral("Not a valid Kavri update"));
        break;
    case ImportResult::NotGood:
        m_messages.show(QStringLiteral("Oh dear, file not good"));
        break;
    case ImportResult::ChecksumError:
        m_messages.show(QStringLiteral("  File checksum error") + QLatin1Char('\r') +
                        QStringLiteral("Please download again") + QString::number(result.checksumNumber));
        break;
    case ImportResult::Imported:
    case ImportResult::RunTimeError:
        break; // a run-time error ends the import without a message
    }
}
