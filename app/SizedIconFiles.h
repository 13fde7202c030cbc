#pragma once

#include <QIconEngine>
#include <QList>
#include <QPixmap>
#include <QSize>
#include <QString>

// An icon made of one image file per size, each file decoded only when a size it serves is asked for. The window
// system asks for the sizes it shows; one that shows no window icon has none decoded, and start-up pays for no image
// nobody looks at. Every mode and state shows the same image.
class SizedIconFiles : public QIconEngine {
public:
    struct File {
        QSize size;
        QString path;
    };
    // The files in any order, each with the size of its image.
    explicit SizedIconFiles(QList<File> files);

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QString key() const override;
    bool isNull() override;

private:
    struct Entry {
        File file;
        QPixmap image; // null until first asked for
    };
    // The entry that serves `size` best: the smallest image that covers it, or else the largest.
    Entry* entryFor(const QSize& size);

    QList<Entry> m_entries; // smallest first
};
