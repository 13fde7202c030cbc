/*
 * Turns a scan's findings into its outputs. listedFindings filters and orders them, and scanLines,
 * scanJson and scanHostsFile each render that list as aligned text, JSON objects or a hosts file.
 * The captions shared from the header make the text and JSON errors read alike.
 */
#include "ScanReport.h"

#include "Protocol.h"
#include "ScanTargets.h"
#include "SettingNames.h"

#include <QJsonObject>
#include <algorithm>

namespace {

// The JSON status word; Closed and NoDescriptor both fall through to "closed".
QString statusText(ScanVerdict verdict) {
    switch (verdict) {
    case ScanVerdict::Amplifier:
        return QStringLiteral("amplifier");
    case ScanVerdict::Busy:
        return busyCaption;
    case ScanVerdict::NotAmplifier:
        return notAmplifierCaption;
    case ScanVerdict::Hub:
        return hubCaption;
    case ScanVerdict::Closed:
    case ScanVerdict::NoDescriptor:
        break;
    }
    return QStringLiteral("closed");
}

QString busyText(const ScanFinding& finding) {
    return QStringLiteral("%1: %2; another client, such as a hub or a window, may hold it")
        .arg(busyCaption, finding.detail);
}

// One decimal place: 12.34 becomes "12.3 ms".
QString replyTime(double ms) {
    return QStringLiteral("%1 ms").arg(ms, 0, 'f', 1);
}

QString hubText(const ScanFinding& finding) {
    return QStringLiteral("%1: %2").arg(hubCaption, finding.detail);
}

// "  (stage-left on rack-3)" after a line of what was announced; nothing otherwise.
QString announcedSuffix(const ScanFinding& finding) {
    return finding.announced.isEmpty() ? QString() : QStringLiteral("  (%1)").arg(finding.announced);
}

} // namespace

QList<ScanFinding> listedFindings(QList<ScanFinding> findings, bool verbose) {
    // Closed and NoDescriptor findings are always dropped; an open port that is no amplifier is
    // dropped only without verbose.
    findings.removeIf([verbose](const ScanFinding& finding) {
        return finding.verdict == ScanVerdict::Closed || finding.verdict == ScanVerdict::NoDescriptor ||
               (finding.verdict == ScanVerdict::NotAmplifier && !verbose);
    });
    // Stable, so findings with equal address and port keep their incoming order; addresses compare
    // as numbers, every IPv4 one before every IPv6 one.
    std::stable_sort(findings.begin(), findings.end(), [](const ScanFinding& a, const ScanFinding& b) {
        if (a.address != b.address)
            return addressBefore(a.address, b.address);
        return a.port < b.port;
    });
    return findings;
}

QStringList scanLines(const QList<ScanFinding>& listed) {
    // A first pass finds the column widths. The time width comes from amplifiers only, so "9.5 ms"
    // and "120.3 ms" give 8 and the times align on the right.
    qsizetype hostWidth = 0;
    qsizetype timeWidth = 0;
    for (const ScanFinding& finding : listed) {
        hostWidth = std::max(hostWidth, hostText(finding.address, finding.port).size());
        if (finding.verdict == ScanVerdict::Amplifier)
            timeWidth = std::max(timeWidth, replyTime(finding.replyMs).size());
    }
    QStringList lines;
    for (const ScanFinding& finding : listed) {
        const QString host = hostText(finding.address, finding.port).leftJustified(hostWidth);
        switch (finding.verdict) {
        case ScanVerdict::Amplifier:
            lines << QStringLiteral("%1  %2  %3")
                             .arg(host, replyTime(finding.replyMs).rightJustified(timeWidth),
                                  settingsLine(decodeRemoteSettings(finding.settings))) +
                         announcedSuffix(finding);
            break;
        case ScanVerdict::Busy:
            lines << QStringLiteral("%1  %2").arg(host, busyText(finding)) + announcedSuffix(finding);
            break;
        case ScanVerdict::NotAmplifier:
            lines << QStringLiteral("%1  %2: %3").arg(host, notAmplifierCaption, finding.detail) +
                         announcedSuffix(finding);
            break;
        case ScanVerdict::Hub:
            lines << QStringLiteral("%1  %2").arg(host, hubText(finding)) + announcedSuffix(finding);
            break;
        // These verdicts produce no line, should a list that still holds them be passed in.
        case ScanVerdict::Closed:
        case ScanVerdict::NoDescriptor:
            break;
        }
    }
    return lines;
}

QJsonArray scanJson(const QList<ScanFinding>& listed) {
    QJsonArray results;
    for (const ScanFinding& finding : listed) {
        const bool amplifier = finding.verdict == ScanVerdict::Amplifier;
        // The error is null for an amplifier. Otherwise it carries the same text the line shows:
        // the busy or hub message, or else the not-an-amplifier caption with its detail.
        QJsonObject object{
            {QStringLiteral("host"), hostText(finding.address, finding.port)},
            {QStringLiteral("address"), finding.address.toString()},
            {QStringLiteral("port"), finding.port},
            {QStringLiteral("ok"), amplifier},
            {QStringLiteral("status"), statusText(finding.verdict)},
            {QStringLiteral("error"),
             amplifier ? QJsonValue(QJsonValue::Null)
             : finding.verdict == ScanVerdict::Busy
                 ? QJsonValue(busyText(finding))
                 : QJsonValue(finding.verdict == ScanVerdict::Hub
                                  ? hubText(finding)
                                  : notAmplifierCaption + QStringLiteral(": ") + finding.detail)},
        };
        if (!finding.announced.isEmpty())
            object[QStringLiteral("announced")] = finding.announced;
        if (amplifier) {
            // Rounded to three decimals: 12.34567 ms becomes 12.346.
            object[QStringLiteral("reply_ms")] = qRound(finding.replyMs * 1000) / 1000.0;
            object[QStringLiteral("settings")] = namedSettings(decodeRemoteSettings(finding.settings));
            // The settings bytes as received, one character per byte.
            object[QStringLiteral("raw")] = QString::fromLatin1(finding.settings);
        }
        results << object;
    }
    return results;
}

QByteArray scanHostsFile(const QList<ScanFinding>& listed, const QString& madeBy) {
    QString comment = madeBy;
    // Line breaks in madeBy become spaces so that the header stays a single comment line;
    // otherwise its rest would start a line that --hosts reads as a HOST.
    comment.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    QByteArray text = "# " + comment.toUtf8() + '\n';
    for (const ScanFinding& finding : listed) {
        // What the network announced a host as goes with it, as a comment that --hosts passes over.
        const QByteArray announced = finding.announced.isEmpty() ? QByteArray() : finding.announced.toUtf8();
        // Only amplifiers and busy hosts become HOST lines. A hub is written as a whole-line
        // comment, and announced names follow a "#", so --hosts skips both.
        if (finding.verdict == ScanVerdict::Amplifier)
            text += hostText(finding.address, finding.port).toLatin1() +
                    (announced.isEmpty() ? QByteArray() : "  # " + announced) + '\n';
        else if (finding.verdict == ScanVerdict::Busy)
            text += hostText(finding.address, finding.port).toLatin1() + "  # busy during the scan" +
                    (announced.isEmpty() ? QByteArray() : "; " + announced) + '\n';
        else if (finding.verdict == ScanVerdict::Hub)
            text +=
                "# " + hubText(finding).toUtf8() + (announced.isEmpty() ? QByteArray() : " (" + announced + ')') + '\n';
    }
    return text;
}
