/*
 * Drives the program's import and send buttons as an operator would, with the real file dialog. A
 * temporary folder holds an update file built from the fixtures. A timer-driven lambda waits for
 * the modal file dialog, records its name filters, default suffix and file mode, picks the file
 * and accepts it, while the import button's click waits in the dialog. The test then checks the
 * import caption and the printed header, and that sending with no link only reports it.
 */
#include "Program.h"
#include "UpdateFixtures.h"

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

// The update buttons of the program's window, with the real file dialog driven as an operator would: pick the file
// and accept.
class TestImportDialog : public QObject {
    Q_OBJECT

private slots:
    void importThroughTheDialogThenSendWithoutALink() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("update.kvx"));
        QVERIFY(fixtures::writeFile(path, fixtures::updateFile({":02000000ABCD86"})));

        Program program;
        program.window().show();
        auto* importButton = program.window().findChild<QPushButton*>(QStringLiteral("Command1"));
        auto* sendButton = program.window().findChild<QPushButton*>(QStringLiteral("Command2"));
        QVERIFY(importButton && sendButton);

        QString filters;
        QString suffix;
        bool existingOnly = false;
        // The dialog may not yet be the active modal widget when a shot fires, so the lambda
        // queues itself again every 10 ms until it is. It captures itself by reference, which
        // holds because every shot runs inside the click below, while `answer` is still alive.
        std::function<void()> answer = [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                QTimer::singleShot(10, answer);
                return;
            }
            filters = dialog->nameFilters().join(u'|');
            suffix = dialog->defaultSuffix();
            existingOnly = dialog->fileMode() == QFileDialog::ExistingFile;
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept(); // as the Open button does
        };
        // The shot is queued before the click because the click does not return until the dialog
        // has closed. The checks after it rely on the dialog having been answered by then.
        QTimer::singleShot(0, answer);
        importButton->click();

        QCOMPARE(filters, QStringLiteral("Kavri update files (*.kvx)"));
        QCOMPARE(suffix, QStringLiteral("kvx"));
        QVERIFY(existingOnly);
        QCOMPARE(program.panel().label1.text(), QStringLiteral("Update imported ok"));
        QCOMPARE(program.panel().printed.lines(), QStringList{QString::fromLatin1(fixtures::header)});

        // No connect was made in this test, so sending only sets Label3's caption.
        sendButton->click();
        QCOMPARE(program.panel().label3.text(), QStringLiteral("Not connected to host"));
    }
};

QTEST_MAIN(TestImportDialog)
#include "tst_importdialog.moc"
