#include "Startup.h"

#include "SizedIconFiles.h"

#include <QApplication>
#include <QIcon>

void prepareApplication() {
    // The icon images are compiled into this library, which a static link would otherwise leave out.
    Q_INIT_RESOURCE(icons);
    QApplication::setApplicationName(QStringLiteral("ostrel"));
    // Wayland compositors match the window to the menu entry and its icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.ostrel.Ostrel"));
    QList<SizedIconFiles::File> files;
    for (int size : {16, 32, 48, 256})
        files.append({QSize(size, size), QStringLiteral(":/icons/ostrel-%1.png").arg(size)});
    QApplication::setWindowIcon(QIcon(new SizedIconFiles(files))); // the icon owns its engine
}
