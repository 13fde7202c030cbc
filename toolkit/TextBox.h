#pragma once

#include <QObject>
#include <QString>

// A text box's text. Both program code and the operator change it; the window mirrors it in a widget.
class TextBox : public QObject {
    Q_OBJECT
public:
    explicit TextBox(QString initial)
        : m_text(std::move(initial)) {}

    const QString& text() const { return m_text; }
    void setText(const QString& text) {
        if (text == m_text)
            return;
        m_text = text;
        emit changed(m_text);
    }

signals:
    void changed(const QString& text);

private:
    QString m_text;
};
