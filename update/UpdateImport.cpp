#include "UpdateImport.h"

#include "Files.h"
#include "OperatorTexts.h"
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
        m_messages.show(message::noSuchFile);
        return;
    }

    m_state.updateFileName = *path;
    QFile file(*path);
    const ImportResult result = readUpdateFile(file, m_state);
    file.close();
    if (result.firstLine)
        m_panel.printed.printLine(QString::fromLatin1(*result.firstLine));

    if (result.outcome == ImportResult::Imported) {
        m_panel.label1.setText(caption::updateImported);
        return;
    }
    m_panel.label1.setText(caption::importFailed);
    switch (result.outcome) {
    case ImportResult::NotValid:
        m_messages.show(message::notAnUpdate);
        break;
    case ImportResult::NotGood:
        m_messages.show(message::fileNotGood);
        break;
    case ImportResult::ChecksumError:
        m_messages.show(QString(message::checksumError) + QString::number(result.checksumNumber));
        break;
    case ImportResult::Imported:
    case ImportResult::RunTimeError:
        break; // a run-time error ends the import without a message
    }
}
