#include "Startup.h"

#include <QApplication>
#include <QIcon>
#include <QtTest>

namespace {

QPixmap resource(int size) {
    return QPixmap(QStringLiteral(":/icons/ostrel-%1.png").arg(size));
}

} // namespace

// What start-up sets on the application: the desktop entry's name, and a window icon whose images are read when a
// size is asked for.
class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { prepareApplication(); }

    void applicationIsNamedAfterItsDesktopEntry() {
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("io.ostrel.Ostrel"));
        QCOMPARE(QApplication::applicationName(), QStringLiteral("ostrel"));
    }

    // Each size asked for is served by the smallest image that covers it, scaled down when it is larger, or by the
    // largest image when none covers it.
    void windowIconServesEachSizeFromTheNearestImage_data() {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("image");
        QTest::addColumn<int>("shown");

        // clang-format off
        QTest::newRow("16 exactly")    << 16  << 16  << 16;
        QTest::newRow("32 exactly")    << 32  << 32  << 32;
        QTest::newRow("48 exactly")    << 48  << 48  << 48;
        QTest::newRow("256 exactly")   << 256 << 256 << 256;
        QTest::newRow("below 16")      << 8   << 16  << 8;
        QTest::newRow("between 16-32") << 20  << 32  << 20;
        QTest::newRow("between 48-256")<< 64  << 256 << 64;
        QTest::newRow("above 256")     << 512 << 256 << 256;
        // clang-format on
    }
    void windowIconServesEachSizeFromTheNearestImage() {
        QFETCH(int, asked);
        QFETCH(int, image);
        QFETCH(int, shown);

        const QIcon icon = QApplication::windowIcon();
        QCOMPARE(icon.availableSizes(), QList<QSize>({{16, 16}, {32, 32}, {48, 48}, {256, 256}}));
        QCOMPARE(icon.actualSize(QSize(asked, asked)), QSize(shown, shown));
        QPixmap expected = resource(image);
        if (image != shown)
            expected = expected.scaled(shown, shown, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QCOMPARE(icon.pixmap(QSize(asked, asked), 1.0).toImage(), expected.toImage());
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
