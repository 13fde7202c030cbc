/*
 * Runs one amplifier's update as a chain of callbacks: open, read the settings, send the frames,
 * then end. Every path through start finishes in end. end writes the outcome and the delivered and
 * total byte counts into the result, tells the progress display, and then closes or fails. The
 * settings read before sending are kept in the result in named and raw form. An interrupted job
 * builds its own result from the bytes delivered so far.
 */
#include "UpdateJob.h"

#include "SettingNames.h"

namespace {

const QString outcomeField = QStringLiteral("result");

} // namespace

QString updateOutcome(const HostResult& result) {
    // A result that has an outcome field reports that field; otherwise the result's error text
    // stands in for it.
    return result.fields.contains(outcomeField) ? result.fields.value(outcomeField).toString() : result.error;
}

HostResult UpdateJob::interruptedResult() const {
    HostResult result = HostJob::interruptedResult();
    // A cut update leaves the amplifier with part of it: the count says how much arrived.
    const QString outcome =
        QStringLiteral("%1 after %2 of %3 bytes")
            .arg(interruptedText, QString::number(m_client.deliveredBytes()), QString::number(m_frames.size()));
    // The outcome goes into both the field and the error, so updateOutcome shows it whichever of
    // the two it finds.
    result.fields[outcomeField] = outcome;
    result.fields[QStringLiteral("delivered_bytes")] = m_client.deliveredBytes();
    result.fields[QStringLiteral("total_bytes")] = m_frames.size();
    result.error = outcome;
    return result;
}

void UpdateJob::end(const QString& outcome, bool ok) {
    m_result.fields[outcomeField] = outcome;
    m_result.fields[QStringLiteral("delivered_bytes")] = m_client.deliveredBytes();
    m_result.fields[QStringLiteral("total_bytes")] = m_frames.size();
    m_progress.ended(m_result.host, outcome);
    if (ok) {
        m_result.ok = true;
        closeAndFinish();
    } else {
        // The client's error is appended only when it adds something, giving "OUTCOME: CLIENT
        // ERROR"; if it is empty or equal to the outcome, the outcome stands alone.
        failWith(m_client.error().isEmpty() || m_client.error() == outcome
                     ? outcome
                     : QStringLiteral("%1: %2").arg(outcome, m_client.error()));
    }
}

void UpdateJob::start() {
    // Maps the client's failure to an outcome: NoDescriptor gives the out-of-descriptors text,
    // Refused and LostLink give "refused", and any other failure gives "not answering".
    auto notReached = [this] {
        if (m_client.failure() == AmplifierClient::Failure::NoDescriptor)
            return end(AmplifierClient::outOfDescriptors, false);
        const bool refused = m_client.failure() == AmplifierClient::Failure::Refused ||
                             m_client.failure() == AmplifierClient::Failure::LostLink;
        end(refused ? QStringLiteral("refused") : QStringLiteral("not answering"), false);
    };
    m_client.open([this, notReached](bool ok) {
        if (!ok)
            return notReached();
        m_client.readSettings([this, notReached](bool ok) {
            if (!ok)
                return notReached();
            const QByteArray raw = m_client.settings();
            m_result.fields[QStringLiteral("settings")] = namedSettings(decodeRemoteSettings(raw));
            m_result.fields[QStringLiteral("raw")] = QString::fromLatin1(raw);
            // Progress starts only after a successful settings read, so a host that never answered
            // gets only the line from ended.
            m_progress.started(m_result.host, m_frames.size());
            m_client.sendUpdate(
                m_frames, [this](qint64 delivered) { m_progress.delivered(m_result.host, delivered); },
                [this](bool ok) {
                    if (ok)
                        return end(QStringLiteral("delivered"), true);
                    // m_frames.size() is the total, so a cut send reads like "lost link after 1040
                    // of 2600 bytes".
                    end(QStringLiteral("lost link after %1 of %2 bytes")
                            .arg(m_client.deliveredBytes())
                            .arg(m_frames.size()),
                        false);
                });
        });
    });
}
