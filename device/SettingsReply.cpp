#include "SettingsReply.h"

#include <utility>

QByteArray buildSettingsReply(const AmplifierState& state, const ReplyPadding& padding) {
    return 'd' + padding.filler + encodeSettings(state, padding.leads);
}

ReplyFiller::ReplyFiller(QByteArray fixedFiller, GroupLeads fixedLeads)
    : m_fixedFiller(std::move(fixedFiller))
    , m_fixedLeads(fixedLeads) {}

ReplyPadding ReplyFiller::next() {
    if (!m_fixedFiller.isEmpty())
        return {m_fixedFiller, m_fixedLeads};
    ReplyPadding padding;
    for (int i = 0; i < 3; ++i)
        padding.filler += nextCharacter();
    for (char& lead : padding.leads)
        lead = nextCharacter();
    return padding;
}

// Any printable character: digits and letters among them, so that a misread filler looks like a plausible value.
char ReplyFiller::nextCharacter() {
    return char(m_random.bounded('!', '~' + 1));
}
