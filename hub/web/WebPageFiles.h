#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The browser page's files, built into the hub (no CDN, nothing fetched from elsewhere: venues are often offline).
struct PageFile {
    QByteArray content;
    QByteArray contentType;
};

// The file a GET of this path asks for ("/" is the page itself), or none for any path that is not one of the page's
// files.
std::optional<PageFile> pageFile(const QString& path);
