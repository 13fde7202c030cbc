#pragma once

#include <QObject>
#include <QStringList>

// One drop-down list of a channel strip. Its value is the list index of the chosen entry, -1 while none is chosen.
// Both ways of choosing an entry, the operator's pick and a program's setIndex, raise clicked() before they return,
// also when the entry was already chosen: the setting handlers rely on that.
class Selector : public QObject {
    Q_OBJECT
public:
    explicit Selector(QStringList entries)
        : m_entries(std::move(entries)) {}

    const QStringList& entries() const { return m_entries; }
    int index() const { return m_index; }
    bool isEnabled() const { return m_enabled; }

    // Program code choosing an entry; -1 clears the choice. An index outside the list is ignored.
    void setIndex(int index);
    // The operator picking an entry in the widget.
    void pick(int index) { setIndex(index); }
    void setEnabled(bool enabled);

    // True from the sending of this selector's setting command until the amplifier confirms it.
    bool isAwaitingAnswer() const { return m_awaitingAnswer; }
    void setAwaitingAnswer(bool awaiting);

signals:
    void indexChanged(int index);
    void enabledChanged(bool enabled);
    void awaitingAnswerChanged(bool awaiting);
    void clicked();

private:
    QStringList m_entries;
    int m_index = -1;
    bool m_enabled = false;
    bool m_awaitingAnswer = false;
};
