/*
 * Prepares the application before building the program, then shows the window and runs the event
 * loop.
 */
#include "Program.h"
#include "Startup.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    prepareApplication();

    Program program;
    program.window().show();
    return QApplication::exec();
}
