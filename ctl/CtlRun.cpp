/*
 * Carries out one command line: start() checks any snapshot or update file before a connection is
 * made, then hands the hosts to a Fleet of jobs, to one Watcher each, or to a Scanner. When the
 * Fleet or Scanner signals that it is done, printResults() or printScan() prints the results on
 * standard output, as text or as one JSON document, and notes on standard error, then gives the
 * worst status to finish(). stop() turns the first signal into a graceful stop and a second into
 * an abort, or ends a watch; m_signal then sets the exit status.
 */
#include "CtlRun.h"

#include "DescriptorLimit.h"
#include "DiscoveryNames.h"
#include "FrameBuilder.h"
#include "InputFile.h"
#include "QuotedText.h"
#include "ScanReport.h"
#include "SettingsJobs.h"
#include "UpdateCheck.h"
#include "UpdateJob.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>

namespace {

// Written raw, so a NUL byte does not cut the output short; the flush keeps standard output and
// standard error in the order they were written.
void printOut(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Ends every line with a newline, the last one included; an empty list prints nothing, not a blank
// line.
void printLines(const QStringList& lines) {
    if (!lines.isEmpty())
        printOut((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLocal8Bit());
}

// What an update file gives on the wire, or why it gives nothing: the window's import messages, with the line,
// then the transfer's check of every row.
struct CheckedUpdate {
    QByteArray frames;
    int records = 0;
    QByteArray header; // line 1 of the file
    bool headerStored = false;
    QString error; // empty when the file can be sent
    // The line the error points at; 0 for an error about the whole file, which is then reported
    // without a line.
    int line = 0;
};

// Runs the file through the import check and then through frame building, stopping at the first
// failure, so check() and prepareUpdate() report a bad file in the same words.
CheckedUpdate checkUpdate(const QString& path) {
    CheckedUpdate checked;
    const QString name = escaped(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        checked.error = QStringLiteral("cannot read %1: %2").arg(name, file.errorString());
        return checked;
    }
    auto state = std::make_unique<UpdateState>();
    const UpdateCheck check = checkUpdateFile(file, *state);
    checked.line = check.line;
    checked.header = check.firstLine.value_or(QByteArray());
    // The line is cleared because reading stopped before any line could be blamed.
    if (check.tooLarge) {
        checked.line = 0;
        checked.error = QStringLiteral("%1 is larger than %2, more than any update file holds; it was read no further")
                            .arg(name, byteSizeText(maxUpdateFileBytes));
        return checked;
    }
    if (check.verdict != ImportResult::Imported) {
        QString message = check.message;
        // Carriage returns become line breaks, so a message with several lines does not overwrite
        // itself on a terminal.
        message.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        if (message.isEmpty())
            message = check.line == 0 ? QStringLiteral("the file holds no header line")
                                      : QStringLiteral("the import stops here without a message: the line holds "
                                                       "more record bytes, or values, than an update can hold");
        checked.error = check.line > 0
                            ? QStringLiteral("%1, line %2: %3").arg(name, QString::number(check.line), message)
                            : QStringLiteral("%1: %2").arg(name, message);
        return checked;
    }
    const UpdateFrames frames = buildUpdateFrames(*state);
    // The import accepted every line, yet one may still not fit a frame; its number is reported
    // like an import error.
    if (frames.unsendableLine != 0) {
        checked.line = frames.unsendableLine;
        checked.error =
            QStringLiteral("%1, line %2: %3")
                .arg(name, QString::number(frames.unsendableLine), unsendableLineMessage(frames.unsendableLine));
        return checked;
    }
    checked.frames = frames.bytes;
    // The count leaves out the header line, so a header and 3 records give 4 - 1 = 3.
    checked.records = state->updateLineCount - 1;
    checked.headerStored = state->updateHeader == checked.header;
    return checked;
}

} // namespace

void printMessage(const QString& message) {
    // Written whole: a NUL byte in what a message quotes must not end it.
    const QByteArray bytes = (QStringLiteral("ostrel-ctl: ") + message + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// The results array is empty because no amplifier was reached.
void printJsonError(const QString& message) {
    printOut(QJsonDocument(QJsonObject{{QStringLiteral("error"), message}, {QStringLiteral("results"), QJsonArray()}})
                 .toJson(QJsonDocument::Indented));
}

CtlRun::CtlRun(CtlOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_transcript(m_options.verbose) {}

// The zero-delay timer delivers finished from the event loop, after start() or stop() has
// returned, even when finish() is called inside them; m_finished makes stop() ignore later signals
// for every command but watch.
void CtlRun::finish(int exitStatus) {
    m_finished = true;
    QTimer::singleShot(0, this, [this, exitStatus] { emit finished(exitStatus); });
}

// The same text goes to standard error and, with --json, into the document, so standard output
// still holds one.
void CtlRun::refuse(const QString& message, int exitStatus) {
    printMessage(message);
    if (m_options.json)
        printJsonError(message);
    finish(exitStatus);
}

// Each case either ends the run at once through finish() or refuse(), or hands the work to an
// object whose finished signal later leads to printResults() or printScan(); watch waits for
// stop().
void CtlRun::start() {
    const CtlOptions& options = m_options;
    switch (options.command) {
    case CtlCommand::Check:
        return check();
    case CtlCommand::Get:
        // The job makers run later, once for each host as the Fleet starts it, and reach options
        // and m_transcript through this run, which owns the Fleet.
        return runFleet([&](const HostAddress& host) { return std::make_unique<GetJob>(host, options, m_transcript); });
    case CtlCommand::Set: {
        // Refused before any connection is made, so a set command that touches phantom power
        // without --allow-phantom reaches no amplifier; "s" is added when more than one channel is
        // named.
        const QList<int> phantom = phantomChannels(options.changes);
        if (!phantom.isEmpty() && !options.allowPhantom) {
            return refuse(QStringLiteral("changing phantom power (channel%1 %2) needs --allow-phantom: phantom power "
                                         "switched by mistake can damage equipment; nothing was sent")
                              .arg(phantom.size() > 1 ? QStringLiteral("s") : QString(), channelList(phantom)),
                          ExitUsage);
        }
        return runFleet([&](const HostAddress& host) { return std::make_unique<SetJob>(host, options, m_transcript); });
    }
    case CtlCommand::Save:
        return runFleet(
            [&](const HostAddress& host) { return std::make_unique<SaveJob>(host, options, m_transcript); });
    case CtlCommand::Restore:
    case CtlCommand::Diff: {
        QString error;
        // The snapshot is read once and every Restore or Diff job is given the same one; an
        // unreadable file ends the run with status 3.
        m_snapshot = readSnapshot(options.file, error);
        if (!m_snapshot)
            return refuse(error, ExitFileRejected);
        if (options.command == CtlCommand::Restore)
            return runFleet([&](const HostAddress& host) {
                return std::make_unique<RestoreJob>(host, options, m_transcript, *m_snapshot);
            });
        return runFleet([&](const HostAddress& host) {
            return std::make_unique<DiffJob>(host, options, m_transcript, *m_snapshot);
        });
    }
    case CtlCommand::Update:
        if (!prepareUpdate())
            return;
        m_progress = std::make_unique<UpdateProgress>(stderr);
        return runFleet([&](const HostAddress& host) {
            return std::make_unique<UpdateJob>(host, options, m_transcript, m_frames, *m_progress);
        });
    case CtlCommand::Watch:
        // Every watcher starts at once, without a Fleet or the --jobs limit, and runs until stop()
        // clears m_watchers.
        for (const HostAddress& host : options.hosts) {
            m_watchers.push_back(std::make_unique<Watcher>(host, options, m_transcript));
            m_watchers.back()->start();
        }
        return;
    case CtlCommand::Scan:
        return scan();
    }
}

// Only the first signal's name is kept, so SIGINT followed by SIGTERM still exits with 130.
void CtlRun::stop(const QString& signalName) {
    if (m_options.command == CtlCommand::Watch) {
        m_watchers.clear();
        return finish(ExitDone);
    }
    if (m_finished)
        return;
    const bool first = m_signal.isEmpty();
    if (first)
        m_signal = signalName;
    // A try cut short leaves nothing half-done on an amplifier, so a scan ends at the first signal with what it
    // has found.
    if (m_scanner)
        return m_scanner->stop();
    // Nothing is running, as while scan --mdns still waits for announcements, so the run ends now
    // with the signal's status.
    if (!m_fleet)
        return finish(signalStatus());
    // A second signal of either kind aborts the running jobs; the first only keeps new ones from
    // starting.
    if (!first) {
        printMessage(QStringLiteral("%1: ending at once").arg(signalName));
        return m_fleet->abort();
    }
    printMessage(
        QStringLiteral("%1: starting no further amplifier; waiting for those under way (%2 again ends at once)")
            .arg(signalName, signalName));
    m_fleet->stop();
}

int CtlRun::signalStatus() const {
    return m_signal == QLatin1String("SIGINT") ? ExitInterrupted : ExitTerminated;
}

// Fills m_frames only when the file passed both checks; otherwise the run has already been refused
// with status 3 and the caller must return.
bool CtlRun::prepareUpdate() {
    const CheckedUpdate checked = checkUpdate(m_options.file);
    if (!checked.error.isEmpty()) {
        refuse(checked.error + QStringLiteral("\nnothing was sent"), ExitFileRejected);
        return false;
    }
    m_frames = checked.frames;
    return true;
}

// Reaches no amplifier. With --json the document is printed either way: its top-level error is
// null, and the result's ok and error tell whether the file passed. A failure also goes to
// standard error and exits with 3.
void CtlRun::check() {
    const CheckedUpdate checked = checkUpdate(m_options.file);
    const bool ok = checked.error.isEmpty();
    if (m_options.json) {
        QJsonObject result{
            {QStringLiteral("file"), m_options.file},
            {QStringLiteral("ok"), ok},
            {QStringLiteral("error"), ok ? QJsonValue(QJsonValue::Null) : QJsonValue(checked.error)},
        };
        if (!ok && checked.line > 0)
            result[QStringLiteral("line")] = checked.line;
        if (ok) {
            result[QStringLiteral("header")] = QString::fromLatin1(checked.header);
            result[QStringLiteral("header_sent")] = checked.headerStored;
            result[QStringLiteral("records")] = checked.records;
            result[QStringLiteral("bytes")] = checked.frames.size();
        }
        printOut(QJsonDocument(QJsonObject{{QStringLiteral("error"), QJsonValue::Null},
                                           {QStringLiteral("results"), QJsonArray{result}}})
                     .toJson(QJsonDocument::Indented));
    }
    if (!ok) {
        printMessage(checked.error);
        return finish(ExitFileRejected);
    }
    if (!m_options.json) {
        QStringList lines{QStringLiteral("header: %1").arg(QString::fromLatin1(checked.header))};
        if (!checked.headerStored)
            lines << QStringLiteral("  (not stored: the header frame is sent as it was before, 26 zero bytes)");
        lines << QStringLiteral("records: %1").arg(checked.records)
              << QStringLiteral("bytes an update sends: %1 (%2 frames of %3 bytes)")
                     .arg(checked.frames.size())
                     .arg(checked.frames.size() / frameLength)
                     .arg(frameLength);
        printLines(lines);
    }
    finish(ExitDone);
}

namespace {

// Descriptors kept free for what the run itself still opens (a snapshot or the hosts file written, Qt's own).
constexpr long descriptorReserve = 16;
// Tries at once at most: more would only flood the network's address resolution, not finish sooner.
constexpr long maxScanParallel = 2048;

// As many tries at once as there are descriptors to spare.
int scanParallel() {
    // Example: 5000 connections allowed gives 2048 tries at once and 300 gives 300; when the limit
    // cannot be learned (-1), 256 are used.
    const long allowed = connectionsWithinDescriptorLimit(descriptorReserve);
    if (allowed < 0)
        return 256;
    return int(std::min(allowed, maxScanParallel));
}

} // namespace

void CtlRun::scan() {
    if (m_options.mdns)
        scanAnnounced();
    else
        startScanner(m_options.scanTargets);
}

void CtlRun::scanAnnounced() {
    // Browses for both the amplifier and the page service types for as long as --timeout, in
    // milliseconds.
    m_browser = std::make_unique<ServiceBrowser>(
        QList<QByteArray>{DiscoveryNames::amplifierType, DiscoveryNames::pageType}, int(m_options.timeout.count()));
    // The announced hosts become the scan targets; m_announced is kept so that printScan() can
    // attach the announced names to the findings.
    connect(m_browser.get(), &ServiceBrowser::finished, this, [this] {
        m_announced = announcedScan(m_browser->found());
        startScanner(m_announced.targets);
    });
    QString error;
    // A browser that cannot start refuses the run with status 1, and no scan takes place.
    if (!m_browser->start(error))
        refuse(QStringLiteral("scan --mdns: %1").arg(error), ExitFailed);
}

void CtlRun::startScanner(const ScanTargets& targets) {
    m_scanner = std::make_unique<Scanner>(targets, m_options.timeout, scanParallel(), m_transcript);
    m_scanProgress = std::make_unique<ScanProgress>(stderr);
    // Each step redraws the progress line: tries done, tries in all, amplifiers found.
    connect(m_scanner.get(), &Scanner::progressed, this, [this] {
        m_scanProgress->update(m_scanner->tried(), m_scanner->targets().probeCount(), m_scanner->amplifiersFound());
    });
    connect(m_scanner.get(), &Scanner::finished, this, &CtlRun::printScan);
    m_scanner->start();
}

// The progress line is cleared first so that results do not mix with it. Status starts at 0 when
// any amplifier was found and at 1 otherwise; a signal then replaces it with 130 or 143, and a
// shortage reported by the scanner with 1, each adding how many of the addresses and ports were
// tried.
void CtlRun::printScan() {
    m_scanProgress->clear();
    const QList<ScanFinding> listed = listedFindings(m_announced.named(m_scanner->findings()), m_options.verbose);
    const qsizetype total = m_scanner->targets().probeCount();
    int status = m_scanner->amplifiersFound() > 0 ? ExitDone : ExitFailed;
    QJsonValue runError = QJsonValue::Null;
    if (!m_signal.isEmpty()) {
        status = signalStatus();
        runError = QStringLiteral("interrupted by %1 after trying %2 of %3 addresses and ports")
                       .arg(m_signal, QString::number(m_scanner->tried()), QString::number(total));
    } else if (!m_scanner->shortage().isEmpty()) {
        status = ExitFailed;
        runError = QStringLiteral("%1 after trying %2 of %3 addresses and ports")
                       .arg(m_scanner->shortage(), QString::number(m_scanner->tried()), QString::number(total));
    }
    if (m_options.json) {
        printOut(QJsonDocument(QJsonObject{{QStringLiteral("error"), runError},
                                           {QStringLiteral("results"), scanJson(listed)},
                                           {QStringLiteral("tried"), m_scanner->tried()},
                                           {QStringLiteral("total"), total}})
                     .toJson(QJsonDocument::Indented));
    } else {
        printLines(scanLines(listed));
    }
    // Only one note is printed: an incomplete list outranks an empty mDNS answer, which outranks
    // finding no amplifier.
    if (!runError.isNull())
        printMessage(runError.toString() + QStringLiteral("; the list is incomplete"));
    else if (m_options.mdns && total == 0)
        printMessage(QStringLiteral("no amplifier announced on the local network"));
    else if (m_scanner->amplifiersFound() == 0)
        printMessage(QStringLiteral("no amplifier found among %1 addresses and ports").arg(total));
    // QSaveFile replaces the target only after every byte was written and commit() succeeded, so a
    // failed write leaves any earlier file in place.
    if (!m_options.hostsOut.isEmpty()) {
        QSaveFile file(m_options.hostsOut);
        const QByteArray text = scanHostsFile(
            listed, QStringLiteral("amplifiers found by ostrel-ctl scan at %1")
                        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
            printMessage(QStringLiteral("cannot write %1: %2").arg(m_options.hostsOut, file.errorString()));
            // A failed write raises 0 to 1 but keeps 130 or 143 from a signal.
            status = std::max<int>(status, ExitFailed);
        }
    }
    finish(status);
}

// Example: --jobs 16 with 3 hosts wants 3, and if 3 or more connections are allowed, 16 is
// returned unchanged, since the Fleet never runs more jobs than hosts; with 40 hosts and 10
// allowed, 10 is returned with a note.
int CtlRun::jobsWithinDescriptorLimit() const {
    const long wanted = long(std::min<qsizetype>(m_options.jobs, m_options.hosts.size()));
    const long allowed = connectionsWithinDescriptorLimit(descriptorReserve);
    if (allowed < 0 || wanted <= allowed)
        return m_options.jobs;
    printMessage(QStringLiteral("--jobs lowered to %1: the limit of %2 open files allows no more at once")
                     .arg(QString::number(allowed), QString::number(raiseDescriptorLimit())));
    return int(allowed);
}

// The Fleet owns the jobs it makes; its finished signal leads to printResults(), which reads the
// results in host order.
void CtlRun::runFleet(Fleet::JobMaker makeJob) {
    m_fleet = std::make_unique<Fleet>(m_options.hosts, jobsWithinDescriptorLimit(), std::move(makeJob));
    connect(m_fleet.get(), &Fleet::finished, this, &CtlRun::printResults);
    m_fleet->start();
}

// The status is the highest that any result gives, a failed result giving at least 1: results with
// statuses 0 and 1 and a failed 0 give 1. A signal then overrides it.
void CtlRun::printResults() {
    int status = ExitDone;
    QJsonArray results;
    for (const HostResult& result : m_fleet->results()) {
        status = std::max(status, result.ok ? result.status : std::max<int>(result.status, ExitFailed));
        if (m_options.json) {
            QJsonObject object{
                {QStringLiteral("host"), result.host},
                {QStringLiteral("ok"), result.ok},
                {QStringLiteral("error"), result.ok ? QJsonValue(QJsonValue::Null) : QJsonValue(result.error)},
            };
            for (auto field = result.fields.begin(); field != result.fields.end(); ++field)
                object[field.key()] = field.value();
            results << object;
        } else {
            printLines(result.lines);
        }
        // A failed host is named on standard error in every output format, so standard output
        // under --json stays one document.
        if (!result.ok)
            printMessage(QStringLiteral("%1: %2").arg(result.host, result.error));
    }
    QJsonValue runError = QJsonValue::Null;
    if (!m_signal.isEmpty()) {
        status = signalStatus();
        runError = QStringLiteral("interrupted by %1").arg(m_signal);
        printMessage(
            QStringLiteral("interrupted by %1: %2 of %3 amplifiers not started")
                .arg(m_signal, QString::number(m_fleet->notStarted()), QString::number(m_fleet->results().size())));
    }
    if (m_options.json) {
        printOut(QJsonDocument(QJsonObject{{QStringLiteral("error"), runError}, {QStringLiteral("results"), results}})
                     .toJson(QJsonDocument::Indented));
    } else if (m_options.command == CtlCommand::Update) {
        // The HOST column is as wide as the longest host and never narrower than the word HOST;
        // the negative width in arg() pads on the right. Example: hosts of 8 and 12 characters
        // give a width of 12.
        qsizetype width = 4;
        for (const HostResult& result : m_fleet->results())
            width = std::max(width, result.host.size());
        QStringList table{
            QStringLiteral("%1  %2").arg(QStringLiteral("HOST"), -int(width)).arg(QStringLiteral("RESULT"))};
        for (const HostResult& result : m_fleet->results())
            table << QStringLiteral("%1  %2").arg(result.host, -int(width)).arg(updateOutcome(result));
        printLines(table);
    }
    finish(status);
}
