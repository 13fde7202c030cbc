#include "QtMessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>
#include <functional>

// The message box the operator sees, opened for real and dismissed with its OK button as the operator would.
class TestQtMessageBox : public QObject {
    Q_OBJECT

private slots:
    void showsTheTextWithOneOkButton_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // clang-format off
        QTest::newRow("CR LF")   << QStringLiteral("Lost\r\nPlease Re-do")   << QStringLiteral("Lost\nPlease Re-do");
        QTest::newRow("lone CR") << QStringLiteral("  File error\rAgain134") << QStringLiteral("  File error\nAgain134");
        // clang-format on
    }
    void showsTheTextWithOneOkButton() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QWidget window;
        window.show();

        QString title;
        QString boxText;
        QMessageBox::StandardButtons standardButtons;
        qsizetype buttonCount = -1;
        int polls = 0;
        // Waits for the box to become the active modal widget, notes what it shows and presses OK.
        std::function<void()> answer = [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                if (++polls < 500)
                    QTimer::singleShot(10, &window, answer);
                return;
            }
            title = box->windowTitle();
            boxText = box->text();
            standardButtons = box->standardButtons();
            buttonCount = box->buttons().size();
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->done(0);
        };
        QTimer::singleShot(0, &window, answer); // the window ends the polling when the test ends
        QtMessageBox(&window).show(text);       // returns once the box is dismissed

        QCOMPARE(title, QStringLiteral("Ostrel"));
        QCOMPARE(boxText, shown);
        QCOMPARE(standardButtons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(buttonCount, 1);
        QVERIFY(!QApplication::activeModalWidget());
    }
};

QTEST_MAIN(TestQtMessageBox)
#include "tst_qtmessagebox.moc"
