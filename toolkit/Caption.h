#pragma once

#include <QObject>
#include <QString>

// A label's caption. Program code reads captions back and compares them with fixed texts, so the caption
// returns exactly the text last given to it.
class Caption : public QObject {
    Q_OBJECT
public:
    explicit Caption(QString initial)
        : m_text(std::move(initial)) {}

    const QString& text() const { return m_text; }
    void setText(const QString& text) {
        m_text = text;
        emit changed(m_text);
    }

signals:
    void changed(const QString& text);

private:
    QString m_text;
};
