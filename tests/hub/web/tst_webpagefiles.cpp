/*
 * Tests pageFile, which maps a URL path to one of the page's built-in files and returns its
 * content type and bytes, or nothing. The rows show that "/" serves the same page as
 * "/index.html", and that a known name is the only way to reach a file. The last test follows the
 * page's imports from index.html and checks that each module it names is served.
 */
#include "WebPageFiles.h"

#include <QRegularExpression>
#include <QtTest>

class TestWebPageFiles : public QObject {
    Q_OBJECT

private slots:
    void servesThePageFiles_data();
    void servesThePageFiles();
    void servesNothingElse_data();
    void servesNothingElse();
    void everyModuleThePageImportsIsServed();
};

void TestWebPageFiles::servesThePageFiles_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("beginning");

    // clang-format off
    QTest::newRow("root")   << "/"             << QByteArray("text/html; charset=utf-8")       << QByteArray("<!DOCTYPE html>");
    QTest::newRow("html")   << "/index.html"   << QByteArray("text/html; charset=utf-8")       << QByteArray("<!DOCTYPE html>");
    QTest::newRow("style")  << "/style.css"    << QByteArray("text/css; charset=utf-8")        << QByteArray("/*");
    // Modules are served as JavaScript because browsers load module scripts only with a JavaScript
    // content type.
    QTest::newRow("module") << "/rack.js"      << QByteArray("text/javascript; charset=utf-8") << QByteArray("import");
    QTest::newRow("icon")   << "/icon.svg"     << QByteArray("image/svg+xml")                  << QByteArray("<svg");
    // clang-format on
}

void TestWebPageFiles::servesThePageFiles() {
    QFETCH(QString, path);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, beginning);

    const std::optional<PageFile> file = pageFile(path);
    QVERIFY(file);
    QCOMPARE(file->contentType, contentType);
    QVERIFY(file->content.startsWith(beginning));
}

void TestWebPageFiles::servesNothingElse_data() {
    QTest::addColumn<QString>("path");

    QTest::newRow("unknown") << "/nothing.js";
    // Neither a "../" step nor the resources' own folder path reaches a file; only names at the
    // page's root are served.
    QTest::newRow("up a folder") << "/../page/index.html";
    QTest::newRow("resource path") << "/page/index.html";
    // The leading slash is required, which is why the import walk below adds one before each name.
    QTest::newRow("no slash") << "index.html";
    QTest::newRow("empty") << "";
    QTest::newRow("other type") << "/index.txt";
}

void TestWebPageFiles::servesNothingElse() {
    QFETCH(QString, path);
    QVERIFY(!pageFile(path));
}

void TestWebPageFiles::everyModuleThePageImportsIsServed() {
    // A module missing from the built-in files breaks the page only in a browser; catch it here.
    static const QRegularExpression reference(
        QStringLiteral("(?:from |src=|href=)['\"]\\.?/?([a-z-]+\\.(?:js|css|svg))['\"]"));
    // The pattern takes a lowercase, hyphenated name ending in .js, .css or .svg after "from ",
    // "src=" or "href=", with an optional "./" or "/" before it; "from './rack.js'" yields
    // rack.js. Names with digits or folders would not be found.
    QStringList pending{QStringLiteral("index.html")};
    QStringList seen;
    // Names are visited in the order found; the seen list skips a module imported by several
    // files, so the walk also ends on import cycles.
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (seen.contains(name))
            continue;
        seen << name;
        const std::optional<PageFile> file = pageFile(QLatin1Char('/') + name);
        QVERIFY2(file, qPrintable(name));
        for (const QRegularExpressionMatch& match : reference.globalMatch(QString::fromUtf8(file->content)))
            pending << match.captured(1);
    }
    // The walk reached the deepest import, so the pattern above reads the page's references.
    QVERIFY2(seen.contains(QStringLiteral("channel-strip.js")), qPrintable(seen.join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(TestWebPageFiles)
#include "tst_webpagefiles.moc"
