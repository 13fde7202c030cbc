/*
 * Serves one icon from a list of per-size image files, sorted by area once at construction. Every
 * request goes through entryFor, which returns the first file whose width and height both cover
 * the asked size, or else the largest. pixmap decodes that file once, keeps it in the entry and
 * scales a copy when needed. paint asks for device pixels and centres the result in the target
 * rectangle.
 */
#include "SizedIconFiles.h"

#include <QPainter>
#include <algorithm>

namespace {

int area(const QSize& size) {
    return size.width() * size.height();
}

} // namespace

SizedIconFiles::SizedIconFiles(QList<File> files) {
    // Sorting by area puts the smallest square file first: files of 256, 16 and 48 become 16, 48,
    // 256, so the first covering entry is the smallest.
    std::ranges::sort(files, {}, [](const File& file) { return area(file.size); });
    for (File& file : files)
        m_entries.append({std::move(file), QPixmap()});
}

SizedIconFiles::Entry* SizedIconFiles::entryFor(const QSize& size) {
    if (m_entries.isEmpty())
        return nullptr;
    for (Entry& entry : m_entries) {
        if (entry.file.size.width() >= size.width() && entry.file.size.height() >= size.height())
            return &entry;
    }
    // When nothing covers the size, such as 512x512 with files up to 256, the largest entry is
    // returned.
    return &m_entries.last();
}

QSize SizedIconFiles::actualSize(const QSize& size, QIcon::Mode, QIcon::State) {
    const Entry* entry = entryFor(size);
    // Fits the file's size into the request while keeping its aspect, but never above the file's
    // own size. A 48x48 file asked for 40x40 gives 40x40, and a 256x256 file asked for 512x512
    // stays 256x256.
    return entry ? entry->file.size.scaled(size, Qt::KeepAspectRatio).boundedTo(entry->file.size) : QSize();
}

QPixmap SizedIconFiles::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    Entry* entry = entryFor(size);
    if (!entry)
        return QPixmap();
    // A file that fails to decode stays null, so it is tried again on every request and a null
    // pixmap is returned.
    if (entry->image.isNull())
        entry->image = QPixmap(entry->file.path);
    const QSize wanted = actualSize(size, mode, state);
    if (entry->image.isNull() || entry->image.size() == wanted)
        return entry->image;
    return entry->image.scaled(wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void SizedIconFiles::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) {
    // Asks for device pixels: a 32x32 rect at ratio 2 requests 64x64, and setting the ratio on the
    // pixmap brings its drawn size back to 32x32.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    QPixmap image = pixmap(rect.size() * ratio, mode, state);
    image.setDevicePixelRatio(ratio);
    const QSize shown = image.deviceIndependentSize().toSize();
    // A smaller image is centred: a 40-wide rect showing 32 pixels leaves 4 on each side.
    painter->drawPixmap(
        QRect(rect.topLeft() + QPoint((rect.width() - shown.width()) / 2, (rect.height() - shown.height()) / 2), shown),
        image);
}

QList<QSize> SizedIconFiles::availableSizes(QIcon::Mode, QIcon::State) {
    QList<QSize> sizes;
    for (const Entry& entry : std::as_const(m_entries))
        sizes.append(entry.file.size);
    return sizes;
}

QIconEngine* SizedIconFiles::clone() const {
    return new SizedIconFiles(*this);
}

QString SizedIconFiles::key() const {
    return QStringLiteral("SizedIconFiles");
}

bool SizedIconFiles::isNull() {
    return m_entries.isEmpty();
}
