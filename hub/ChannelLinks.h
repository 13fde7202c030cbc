#pragma once

#include <QList>
#include <QString>

// Which channels of an amplifier move together, as groups of channel numbers: [[1, 2], [3, 4]]. The only groups are
// 1-2, 3-4 and all four, each in ascending order, and no channel is in two groups; no links is [].
using ChannelGroup = QList<int>;
using ChannelLinks = QList<ChannelGroup>;

// Why these links cannot be, in words for the client who asked; empty when they can.
QString channelLinksProblem(const ChannelLinks& links);

// The links in the order they are shown: groups by their first channel.
ChannelLinks sortedChannelLinks(ChannelLinks links);

// The channels named and every channel linked with one of them, ascending, each once.
QList<int> withLinkedChannels(const ChannelLinks& links, const QList<int>& channels);
