// ostrel-bench-startup: the program's start as its main does it, the window built and shown, then an end at the first
// turn of the event loop. Timed as a whole process against ostrel-bench-startup-bare.
#include "Program.h"
#include "Startup.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    prepareApplication();

    Program program;
    program.window().show();
    QTimer::singleShot(0, &application, &QCoreApplication::quit);
    return QApplication::exec();
}
