/*
 * Opens Qt's own file dialog, modal over the parent, limited to one existing file with the
 * request's filter, folder and default suffix; a cancel or an empty selection gives nothing.
 */
#include "QtFileChooser.h"

#include <QFileDialog>

std::optional<QString> QtFileChooser::chooseExistingFile(const OpenFileRequest& request) {
    QFileDialog dialog(m_parent, QString(), request.initialFolder, request.filter);
    dialog.setObjectName(QStringLiteral("dlgNames"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}
