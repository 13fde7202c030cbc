/*
 * Carries out the Import File command. The operator picks a file in the sample folder and it is
 * read into the shared update state. Its first line is printed, and Label1 and a message box
 * report the verdict.
 */
#include "UpdateImport.h"

#include "Files.h"
#include "OperatorTexts.h"
#include "UpdateCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString UpdateImport::updateFolder(const QString& programFolder) {
    const QString beside = programFolder + QStringLiteral("/Data");
    // cleanPath folds the "..", so "/opt/x/bin" leads to "/opt/x/share/ostrel/Data".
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

    // It is set before reading, so it names the chosen file even when the import then fails.
    m_state.updateFileName = *path;
    QFile file(*path);
    const UpdateCheck check = checkUpdateFile(file, m_state);
    file.close();
    if (check.firstLine)
        m_panel.printed.printLine(QString::fromLatin1(*check.firstLine));

    if (check.verdict == ImportResult::Imported) {
        m_panel.label1.setText(caption::updateImported);
        return;
    }
    m_panel.label1.setText(caption::importFailed);
    if (!check.message.isEmpty()) // a run-time error ends the import without a message
        m_messages.show(check.message);
}
