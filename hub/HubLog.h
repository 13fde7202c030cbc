#pragma once

#include <QObject>
#include <QString>

// The hub's log: one line per event on standard error, where journald picks it up under systemd. With quiet only
// errors are written. Every line is also raised as line(), quiet or not, so tests can read what was logged.
class HubLog : public QObject {
    Q_OBJECT
public:
    enum class Level { Event, Warning, Error };

    explicit HubLog(QObject* parent = nullptr);

    void setQuiet(bool quiet) { m_quiet = quiet; }
    // Tests turn standard error off; the lines are still raised.
    void setWriting(bool writing) { m_writing = writing; }

    void event(const QString& text) { write(Level::Event, text); }
    void warning(const QString& text) { write(Level::Warning, text); }
    void error(const QString& text) { write(Level::Error, text); }

signals:
    void line(HubLog::Level level, const QString& text);

private:
    void write(Level level, const QString& text);

    bool m_quiet = false;
    bool m_writing = true;
};
