/*
 * Checks the operator's message box two ways. makeBox builds a box that the test inspects directly
 * for its icon, title, text, buttons and shown width. show opens the box modally over a real
 * window, while a timer-driven poll finds it, records what it shows and dismisses it. The data
 * rows expect CR LF and a lone CR each to become one LF, with leading spaces kept. Only three
 * exact prompts get the Information icon, letter case included; every other text gets Warning.
 */
#include "QtMessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>
#include <functional>

// The message box the operator sees: opened for real and dismissed with its OK button as the operator would, its
// icon, and a width that leaves the title whole.
class TestQtMessageBox : public QObject {
    Q_OBJECT

private slots:
    void iconSaysWhetherSomethingFailed_data();
    void iconSaysWhetherSomethingFailed();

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
        // Starting at -1 marks that the box was never found, so a missed box fails the comparison
        // with 1 instead of looking like a box without buttons.
        qsizetype buttonCount = -1;
        int polls = 0;
        // Waits for the box to become the active modal widget, notes what it shows and presses OK.
        std::function<void()> answer = [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                // 500 tries 10 ms apart give the box about five seconds to appear. Each retry
                // hands the timer a copy of answer, whose captures still refer to this test's
                // locals.
                if (++polls < 500)
                    QTimer::singleShot(10, &window, answer);
                return;
            }
            title = box->windowTitle();
            boxText = box->text();
            standardButtons = box->standardButtons();
            buttonCount = box->buttons().size();
            // OK is clicked as the operator would. done(0) ends the modal loop only when there is
            // no OK button, so that case reaches the comparisons below and fails instead of
            // leaving show waiting.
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
        // No modal widget left means the box really closed before show returned.
        QVERIFY(!QApplication::activeModalWidget());
    }
};

void TestQtMessageBox::iconSaysWhetherSomethingFailed_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QString>("shown");
    // clang-format off
    QTest::newRow("lost link")        << "Lost connection to Remote\r\nPlease Re-connect"    << QMessageBox::Warning
                                      << "Lost connection to Remote\nPlease Re-connect";
    QTest::newRow("checksum")         << "  File checksum error\rPlease download again 123"  << QMessageBox::Warning
                                      << "  File checksum error\nPlease download again 123";
    QTest::newRow("bad port")         << "Port must be a whole number from 1 to 65535"       << QMessageBox::Warning
                                      << "Port must be a whole number from 1 to 65535";
    QTest::newRow("no such name")     << "No such Name"                                      << QMessageBox::Warning
                                      << "No such Name";
    QTest::newRow("please connect")   << "Please Connect"                                    << QMessageBox::Information
                                      << "Please Connect";
    QTest::newRow("connect first")    << "    Please Connect First"                          << QMessageBox::Information
                                      << "    Please Connect First";
    QTest::newRow("import first")     << "Please import file first"                          << QMessageBox::Information
                                      << "Please import file first";
    QTest::newRow("case counts")      << "please connect"                                    << QMessageBox::Warning
                                      << "please connect";
    // clang-format on
}

void TestQtMessageBox::iconSaysWhetherSomethingFailed() {
    QFETCH(QString, text);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QString, shown);
    // The caller owns the box from makeBox, so it can be examined and shown without the modal loop
    // that show runs.
    const std::unique_ptr<QMessageBox> box = QtMessageBox::makeBox(text);
    QCOMPARE(box->icon(), icon);
    QCOMPARE(box->windowTitle(), QStringLiteral("Ostrel"));
    QCOMPARE(box->text(), shown);
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);

    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    // The width is read only once the window is exposed, after showing it has given the box its
    // size.
    QVERIFY2(box->width() >= QtMessageBox::minimumWidth(box->font()), qPrintable(QString::number(box->width())));
    // Without the spacer a short message gives a box too narrow for the title.
    QMessageBox plain(icon, QStringLiteral("Ostrel"), QStringLiteral("No such Name"), QMessageBox::Ok);
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    // The same check must fail for a box built without makeBox, or passing it above would prove
    // nothing.
    QVERIFY(plain.width() < QtMessageBox::minimumWidth(plain.font()));
}

QTEST_MAIN(TestQtMessageBox)
#include "tst_qtmessagebox.moc"
