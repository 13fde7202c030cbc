// ostrel-bench-startup-reference: the reference for ostrel-bench-startup. The least a window with text and a
// drop-down list does: one label, one text box and one drop-down list at the program's fonts, in a window of the main
// window's size, shown, and the same end at the first turn of the event loop.
#include "Fonts.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    window.setFixedSize(675, 364);
    window.setFont(windowFont(windowFontSize));

    QLabel label(QStringLiteral("IP address"), &window);
    label.setFont(windowFont(labelFontSize));
    label.setGeometry(28, 20, 81, 17);
    QLineEdit text(QStringLiteral("0.0.0.0"), &window);
    text.setGeometry(116, 20, 97, 19);
    QComboBox list(&window);
    list.setFont(windowFont(smallFontSize));
    list.addItems({QStringLiteral("Off"), QStringLiteral("On")});
    list.setGeometry(28, 80, 60, 21);

    window.show();
    QTimer::singleShot(0, &application, &QCoreApplication::quit);
    return QApplication::exec();
}
