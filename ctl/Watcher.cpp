/*
 * Watches one amplifier through callbacks. connectNow opens a fresh client and reads the settings,
 * and poll rereads them on a single-shot timer. linkLost drops the client and arms a second
 * single-shot timer that calls connectNow again. m_last holds the previous reading that each poll
 * compares against. m_lost records whether a loss was already printed, and m_attempt how far the
 * backoff has gone. Each event goes to standard output as one flushed line, either JSON or plain
 * text.
 */
#include "Watcher.h"

#include "SettingNames.h"

#include <QDateTime>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>

Watcher::Watcher(const HostAddress& host, const CtlOptions& options, const Transcript& transcript, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_options(options)
    , m_transcript(transcript) {
    // Single-shot: the next poll is armed only after a reading completes, so two reads never
    // overlap.
    m_pollTimer.setSingleShot(true);
    m_retryTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, &Watcher::poll);
    connect(&m_retryTimer, &QTimer::timeout, this, &Watcher::connectNow);
}

std::chrono::seconds Watcher::retryPause(int attempt) {
    // Attempts 0 to 4 give 1, 2, 4, 8 and 16 s; from 5 on, the shift is skipped, so 1 << attempt
    // cannot overflow however many attempts fail.
    return std::chrono::seconds(attempt >= 5 ? longestPauseSeconds : std::min(1 << attempt, longestPauseSeconds));
}

void Watcher::start() {
    connectNow();
}

// In JSON mode only event and fields are written; in plain mode only text is written.
void Watcher::print(const QString& event, const QString& text, const QJsonObject& fields) {
    const QDateTime now = QDateTime::currentDateTime();
    QByteArray line;
    if (m_options.json) {
        // Any time, host or event keys in fields are overwritten.
        QJsonObject object = fields;
        // Converting to an offset-from-UTC time makes the ISO text carry the local offset; the
        // plain line below has local time without one.
        object[QStringLiteral("time")] = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate);
        object[QStringLiteral("host")] = m_host.text;
        object[QStringLiteral("event")] = event;
        line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    } else {
        line = (now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ') + m_host.text +
                QLatin1Char(' ') + text)
                   .toLocal8Bit();
    }
    line += '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

void Watcher::connectNow() {
    // Each attempt builds a new client; the previous one was handed to deleteLater in linkLost.
    m_client = std::make_unique<AmplifierClient>(m_host, m_options.timeout, m_transcript);
    m_client->open([this](bool ok) {
        if (!ok)
            return linkLost();
        m_client->readSettings([this](bool ok) {
            if (!ok)
                return linkLost();
            // Only a reconnect after a printed loss prints "back"; the first connection does not.
            if (std::exchange(m_lost, false))
                print(QStringLiteral("back"), QStringLiteral("back"));
            // A good reading resets the backoff, so the next loss starts again at 1 s.
            m_attempt = 0;
            const RemoteSettings settings = decodeRemoteSettings(m_client->settings());
            // m_last is set before the first poll is armed, so poll can dereference it.
            m_last = settings;
            print(QStringLiteral("settings"),
                  QStringLiteral("settings %1 (%2)")
                      .arg(settingsLine(settings), QString::fromLatin1(m_client->settings())),
                  {{QStringLiteral("settings"), namedSettings(settings)},
                   {QStringLiteral("raw"), QString::fromLatin1(m_client->settings())}});
            m_pollTimer.start(m_options.interval);
        });
    });
}

void Watcher::poll() {
    m_client->readSettings([this](bool ok) {
        if (!ok)
            return linkLost();
        const RemoteSettings now = decodeRemoteSettings(m_client->settings());
        // Each change carries the new index; the old value is looked up in m_last.
        for (const SettingChange& change : changesToMatch(now, *m_last)) {
            const std::optional<int> before = m_last->index(change.array, change.member);
            // A missing or negative old index prints as "-".
            print(QStringLiteral("change"),
                  QStringLiteral("%1 %2 -> %3")
                      .arg(settingName(change.array, change.member),
                           before && *before >= 0 ? valueText(change.array, *before) : QStringLiteral("-"),
                           valueText(change.array, change.index)),
                  {{QStringLiteral("setting"), settingName(change.array, change.member)},
                   {QStringLiteral("from"), jsonValue(change.array, before)},
                   {QStringLiteral("to"), jsonValue(change.array, change.index)}});
        }
        m_last = now;
        m_pollTimer.start(m_options.interval);
    });
}

void Watcher::linkLost() {
    // The reason is read before the client is released.
    const QString reason = m_client->error();
    // The client may be the one whose callback is running: it goes once that has returned.
    m_client.release()->deleteLater();
    // Only the first loss in a run prints; failed retries stay silent until a good reading clears
    // m_lost.
    if (!std::exchange(m_lost, true)) {
        print(QStringLiteral("lost"),
              QStringLiteral("lost the link: %1; reconnecting after 1, 2, 4 ... %2 s")
                  .arg(reason, QString::number(longestPauseSeconds)),
              {{QStringLiteral("error"), reason}});
    }
    // m_attempt grows with each failure, so the pauses run 1, 2, 4, 8, 16, 30, 30 s.
    m_retryTimer.start(retryPause(m_attempt++));
}
