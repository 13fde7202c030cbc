#pragma once

#include "RepeatBudget.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <map>

// A kind of log line that one source may repeat without end (a client that floods, an amplifier that babbles, a
// forged sender). heldBack says how many of them were held back: %1 is the count, %2 the source.
struct RepeatedLine {
    const char* heldBack;
};

// The hub's log: one line per event on standard error, where journald picks it up under systemd. With quiet only
// errors are written. Every line is also raised as line(), quiet or not, so tests can read what was logged.
// A line that one source may repeat goes through limited(): at most RepeatBudget::defaultPerWindow of one kind from
// one source a second; the rest are counted and the count is logged as one line once that second is over.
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
    // Writes the line unless `source` has had its budget of lines of this kind this second; true when written, so
    // that a caller may hold back an answer with its line.
    bool limited(Level level, const RepeatedLine& kind, const QString& source, const QString& text);

signals:
    void line(HubLog::Level level, const QString& text);

private:
    void write(Level level, const QString& text);
    void writeHeldBack();

    bool m_quiet = false;
    bool m_writing = true;
    RepeatBudget m_repeats;
    std::map<QString, Level> m_repeatLevels; // per kind, for its count
    QElapsedTimer m_clock;
    QTimer m_heldBackTimer; // writes the counts once their second is over
};
