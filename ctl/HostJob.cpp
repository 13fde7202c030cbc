/*
 * Shared plumbing of a job on one amplifier. The result starts with the host text as written. A
 * failure is recorded in the result before the connection is closed, and finished() comes only
 * after that close. openAndReadSettings chains open and readSettings, so a subclass's start()
 * supplies only what follows them.
 */
#include "HostJob.h"

const QString interruptedText = QStringLiteral("interrupted");
const QString notStartedText = QStringLiteral("not started");

HostResult notStartedResult(const QString& host) {
    HostResult result;
    result.host = host;
    result.error = notStartedText;
    return result;
}

HostResult HostJob::interruptedResult() const {
    HostResult result = m_result;
    result.ok = false;
    result.error = interruptedText;
    // Lines are dropped so that an interrupted job prints none of a partial output; fields and
    // status stay as they stood.
    result.lines.clear();
    return result;
}

HostJob::HostJob(const HostAddress& host, const CtlOptions& options, const Transcript& transcript)
    : m_options(options)
    , m_client(host, options.timeout, transcript, this) {
    m_result.host = host.text;
}

void HostJob::failFromClient() {
    failWith(m_client.error());
}

void HostJob::openAndReadSettings(std::function<void()> then) {
    m_client.open([this, then = std::move(then)](bool ok) mutable {
        if (!ok)
            return failFromClient();
        m_client.readSettings([this, then = std::move(then)](bool ok) {
            if (!ok)
                return failFromClient();
            then();
        });
    });
}

void HostJob::failWith(const QString& error, int status) {
    m_result.ok = false;
    m_result.error = error;
    m_result.status = status;
    closeAndFinish();
}

void HostJob::closeAndFinish() {
    // finished() is emitted from close's callback, whether or not the close itself succeeded.
    m_client.close([this](bool) { emit finished(); });
}
