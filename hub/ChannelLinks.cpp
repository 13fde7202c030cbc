/*
 * Checks, orders and expands groups of linked channels. A group passes only when it equals one of
 * the three in allowedGroups element for element, so [2, 1] is refused where [1, 2] is not.
 */
#include "ChannelLinks.h"

#include <algorithm>

namespace {

const QList<ChannelGroup> allowedGroups{{1, 2}, {3, 4}, {1, 2, 3, 4}};

} // namespace

QString channelLinksProblem(const ChannelLinks& links) {
    QList<int> used;
    // Groups are checked in the order given, and the first problem found is the one returned. An
    // empty list has no problem.
    for (const ChannelGroup& group : links) {
        if (!allowedGroups.contains(group))
            return QStringLiteral("channels link as [1, 2], [3, 4] or [1, 2, 3, 4]");
        for (int channel : group) {
            if (used.contains(channel))
                return QStringLiteral("channel %1 is in two groups").arg(channel);
            used << channel;
        }
    }
    return {};
}

ChannelLinks sortedChannelLinks(ChannelLinks links) {
    // QList compares element by element, so groups sort by their first channel. [1, 2, 3, 4] sorts
    // before [3, 4].
    std::sort(links.begin(), links.end());
    return links;
}

QList<int> withLinkedChannels(const ChannelLinks& links, const QList<int>& channels) {
    QList<int> all = channels;
    for (const ChannelGroup& group : links) {
        // A group is added whole when it shares any channel with the channels asked for.
        if (std::any_of(group.begin(), group.end(), [&channels](int channel) { return channels.contains(channel); }))
            all << group;
    }
    // Example: links [[1, 2]] and channels [2, 4] give 2, 4, 1, 2, which sorting and unique turn
    // into 1, 2, 4.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}
