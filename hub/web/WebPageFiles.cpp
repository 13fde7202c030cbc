#include "WebPageFiles.h"

#include <QFile>
#include <QRegularExpression>

namespace {

// The page's resource folder, from web-page.qrc.
const QString pageFolder = QStringLiteral(":/web/page/");

QByteArray contentTypeOf(const QString& name) {
    if (name.endsWith(QLatin1String(".html")))
        return "text/html; charset=utf-8";
    if (name.endsWith(QLatin1String(".css")))
        return "text/css; charset=utf-8";
    if (name.endsWith(QLatin1String(".js")))
        return "text/javascript; charset=utf-8";
    if (name.endsWith(QLatin1String(".svg")))
        return "image/svg+xml";
    return {};
}

} // namespace

std::optional<PageFile> pageFile(const QString& path) {
    // Only plain file names of the page's folder: no "..", no subfolders, nothing else of the resources.
    static const QRegularExpression plainName(QStringLiteral("^/([a-z][a-z-]*\\.(html|css|js|svg))$"));
    const QString name = path == QLatin1String("/") ? QStringLiteral("index.html") : plainName.match(path).captured(1);
    if (name.isEmpty())
        return std::nullopt;
    QFile file(pageFolder + name);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return PageFile{file.readAll(), contentTypeOf(name)};
}
