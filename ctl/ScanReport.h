#pragma once

#include "ScanFinding.h"

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

// How a scan's findings are written: the amplifiers and the busy ones, sorted by address then port; with `verbose`
// the open ports that are no amplifier as well.

// The findings to list, in that order.
QList<ScanFinding> listedFindings(QList<ScanFinding> findings, bool verbose);

// The caption of an open port that did not answer like an amplifier.
inline const QString notAmplifierCaption = QStringLiteral("port open, not an amplifier");
inline const QString busyCaption = QStringLiteral("busy");
inline const QString hubCaption = QStringLiteral("hub");

// One line each: "HOST  TIME  SETTINGS" for an amplifier (the settings in get's short form), "HOST  busy: ...",
// "HOST  port open, not an amplifier: ..." and "HOST  hub: PAGE", each followed by "  (NAME)" when it was announced
// under NAME. The host column is as wide as its longest entry.
QStringList scanLines(const QList<ScanFinding>& listed);

// The same as JSON objects: host, address, port, ok, error, status; an amplifier's reply_ms, settings and raw.
QJsonArray scanJson(const QList<ScanFinding>& listed);

// A hosts file that --hosts reads: the amplifiers found and the busy ones (with a comment saying so), one a line,
// below a comment that says what made it; what a host was announced as, and the hubs' pages, as comments.
QByteArray scanHostsFile(const QList<ScanFinding>& listed, const QString& madeBy);
