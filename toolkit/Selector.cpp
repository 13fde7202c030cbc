/*
 * Setters that raise change signals: the enabled and awaiting states signal only on a real change,
 * while setIndex signals every accepted index, even an unchanged one.
 */
#include "Selector.h"

void Selector::setIndex(int index) {
    if (index < -1 || index >= m_entries.size())
        return;
    m_index = index;
    emit indexChanged(m_index);
    emit clicked();
}

void Selector::setEnabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    emit enabledChanged(m_enabled);
}

void Selector::setAwaitingAnswer(bool awaiting) {
    if (awaiting == m_awaitingAnswer)
        return;
    m_awaitingAnswer = awaiting;
    emit awaitingAnswerChanged(m_awaitingAnswer);
}
