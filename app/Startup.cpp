#include "Startup.h"

#include <QApplication>
#include <QIcon>

void prepareApplication() {
    // The icon images are compiled into this library, which a static link would otherwise leave out.
    Q_INIT_RESOURCE(icons);
    QApplication::setApplicationName(QStringLiteral("ostrel"));
    QIcon icon;
    for (int size : {16, 32, 48, 256})
        icon.addFile(QStringLiteral(":/icons/ostrel-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);
}
