// ostrel-bench-startup: the program's start as its main does it, the window built and shown, then an end at the first
// turn of the event loop. Timed as a whole process against ostrel-bench-startup-bare.
#include "Program.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ostrel"));
    QIcon icon;
    for (int size : {16, 32, 48, 256})
        icon.addFile(QStringLiteral(":/icons/ostrel-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);

    Program program;
    program.window().show();
    QTimer::singleShot(0, &application, &QCoreApplication::quit);
    return QApplication::exec();
}
