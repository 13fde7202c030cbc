/*
 * Reads one state file once and writes it again as its content changes. load() removes temporary
 * files left by cut-short writes, checks format and version through readStateFileBytes, then hands
 * the object to the caller's Take. A refused file is moved aside; one that can be neither read nor
 * moved sets m_blocked, which stops changed() and flush() from writing over it. changed() arms a
 * single-shot timer so that queued writes come at most once per write gap, and flush() writes what
 * is pending synchronously.
 */
#include "StateFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

// Wraps the content producer into a byte producer that adds the format's name and version at write
// time, so both constructors end with one kind of producer.
StateFile::StateFile(StateFolder& folder, QString fileName, StateFileFormat format, Produce produce, QObject* parent)
    : StateFile(
          folder, std::move(fileName), format,
          [format, produce = std::move(produce)] { return stateFileBytes(format, produce()); }, parent) {}

StateFile::StateFile(StateFolder& folder, QString fileName, StateFileFormat format, ProduceBytes produceBytes,
                     QObject* parent)
    : QObject(parent)
    , m_folder(folder)
    , m_fileName(std::move(fileName))
    , m_format(std::move(format))
    , m_produce(std::move(produceBytes)) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &StateFile::writeSoon);
    // The writer is shared by every file of the folder, so its signals count here only when they
    // name this file's path.
    connect(&m_folder.writer(), &StateWriter::written, this, [this](const QString& path) {
        if (path == this->path())
            emit written();
    });
    connect(&m_folder.writer(), &StateWriter::failed, this, [this](const QString& path, const QString& error) {
        if (path == this->path())
            m_folder.fail(QStringLiteral("cannot write the state file %1: %2").arg(path, error));
    });
}

bool StateFile::load(const Take& take) {
    removeLeftovers();
    QFile file(path());
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        // Neither read nor moved: it stays as it is, and this run writes nothing over it.
        m_blocked = true;
        m_folder.fail(QStringLiteral("cannot read the state file %1: %2; it is left alone and not written this run")
                          .arg(path(), file.errorString()));
        return false;
    }
    // A file larger than any this hub writes is refused before it is read into memory.
    if (file.size() > m_format.maxBytes) {
        moveAside(QStringLiteral("larger than %1 bytes").arg(m_format.maxBytes));
        return false;
    }
    // Reads one byte beyond the limit, so a file that grew after the size check still reaches
    // readStateFileBytes larger than the limit and is refused there.
    const QByteArray bytes = file.read(m_format.maxBytes + 1);
    file.close();
    int version = 0;
    QString error;
    const std::optional<QJsonObject> object = readStateFileBytes(bytes, m_format, version, error);
    if (object)
        error = take(*object, version);
    if (!error.isEmpty()) {
        moveAside(error);
        return false;
    }
    return true;
}

void StateFile::moveAside(const QString& reason) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = path() + QStringLiteral(".bad-") + stamp;
    // Two refusals within the same second would share a stamp: the second becomes
    // NAME.bad-STAMP-2, then -3, and so on.
    for (int n = 2; QFile::exists(aside); ++n)
        aside = path() + QStringLiteral(".bad-%1-%2").arg(stamp).arg(n);
    if (!QFile::rename(path(), aside)) {
        m_blocked = true;
        m_folder.fail(
            QStringLiteral("the state file %1 is refused (%2) and cannot be moved aside; it is not written this run")
                .arg(path(), reason));
        return;
    }
    m_folder.warn(QStringLiteral("the state file %1 is refused: %2; moved aside to %3").arg(path(), reason, aside));
}

// A write cut short by a kill or a power cut leaves QSaveFile's temporary file (NAME.XXXXXX) behind; the hub holds
// the folder's lock, so no other writer owns one.
void StateFile::removeLeftovers() {
    const QDir folder(m_folder.path());
    const QRegularExpression pattern(
        QStringLiteral("^%1\\.[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(m_fileName)));
    for (const QString& name : folder.entryList({m_fileName + QStringLiteral(".*")}, QDir::Files | QDir::Hidden)) {
        if (pattern.match(name).hasMatch())
            QFile::remove(folder.filePath(name));
    }
}

void StateFile::changed() {
    if (m_blocked)
        return;
    m_pending = true;
    if (m_timer.isActive())
        return;
    // With no write yet, the gap counts as already passed, so the first write starts at once. For
    // example, a gap of 2000 ms and a last write 500 ms ago give a 1500 ms wait, and changes while
    // the timer runs only keep m_pending set.
    const qint64 since = m_sinceWrite.isValid() ? m_sinceWrite.elapsed() : m_folder.writeGap();
    m_timer.start(int(std::max<qint64>(0, m_folder.writeGap() - since)));
}

void StateFile::writeSoon() {
    if (!m_pending)
        return;
    m_pending = false;
    m_sinceWrite.start();
    m_folder.writer().write(path(), m_produce());
}

void StateFile::flush() {
    m_timer.stop();
    if (!m_pending || m_blocked)
        return;
    m_pending = false;
    m_sinceWrite.start();
    // writeNow waits for the queued writes first, so an older queued write cannot land after this
    // one.
    const QString error = m_folder.writer().writeNow(path(), m_produce());
    if (!error.isEmpty())
        m_folder.fail(QStringLiteral("cannot write the state file %1: %2").arg(path(), error));
    else
        emit written();
}
