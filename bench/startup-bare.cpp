// ostrel-bench-startup-bare: the reference for ostrel-bench-startup, a bare QWidget of the main window's size shown and
// the same end at the first turn of the event loop.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    window.setFixedSize(675, 364);
    window.show();
    QTimer::singleShot(0, &application, &QCoreApplication::quit);
    return QApplication::exec();
}
