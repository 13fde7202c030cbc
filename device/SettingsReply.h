#pragma once

#include "AmplifierState.h"
#include "SettingsString.h"

#include <QByteArray>
#include <QRandomGenerator>

constexpr int settingsReplyLength = 32;

// The characters of a settings reply that the program must not read: three after "d", and the first of each channel
// group.
struct ReplyPadding {
    QByteArray filler; // 3 characters
    GroupLeads leads = zeroGroupLeads;
};

// The 32-character answer to "dump": "d", the filler, then the settings string.
QByteArray buildSettingsReply(const AmplifierState& state, const ReplyPadding& padding);

// Hands out the padding of each reply: the fixed one when a filler is given, otherwise a new one per reply drawn
// from a seeded generator, so that runs repeat and a program that reads these characters trips over them.
class ReplyFiller {
public:
    ReplyFiller(QByteArray fixedFiller, GroupLeads fixedLeads);

    ReplyPadding next();

private:
    char nextCharacter();

    QByteArray m_fixedFiller;
    GroupLeads m_fixedLeads;
    QRandomGenerator m_random{0x05731u};
};
