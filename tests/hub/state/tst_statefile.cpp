/*
 * Exercises the JSON state files the hub keeps on disk. readStateFileBytes checks the framing
 * around each file's content: the format name, the highest version this build reads, and a byte
 * cap. StateFile writes what its content callback returns, spacing changes by the gap its
 * StateFolder was built with; flush() writes what waits at once, and load() moves a refused file
 * aside. StateFolder::open() holds its folder against a second hub. Each test works in its own
 * QTemporaryDir, so no file or lock carries into the next.
 */
#include "KnownSettings.h"
#include "StateFile.h"
#include "StateFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Format name, highest readable version (2) and byte cap (1024); the framing rows below take their
// expected errors from these three values.
const StateFileFormat counterFormat{QStringLiteral("test-counter"), 2, 1024};

QByteArray contentOf(const QString& path) {
    QFile file(path);
    // A missing or unreadable file gives empty bytes, which the reader refuses as not JSON (see
    // the empty row), so counterIn returns -1 instead of failing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The counter a file holds, read strictly; -1 when it is refused.
int counterIn(const QString& path) {
    int version = 0;
    QString error;
    const auto object = readStateFileBytes(contentOf(path), counterFormat, version, error);
    // A counter that is absent or not a number also gives -1 through toInt's default, so it cannot
    // be mistaken for a stored 0.
    return object ? object->value("counter").toInt(-1) : -1;
}

} // namespace

// One state file on its own: the strict reading of what surrounds every file's content, the coalesced writes on the
// writer's thread, flush, the leftovers of a write cut short, and the folder's lock.
class TestStateFile : public QObject {
    Q_OBJECT

private slots:
    void framingIsReadStrictly_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error"); // empty: taken
        // clang-format off
        QTest::newRow("current")        << QByteArray(R"({"format": "test-counter", "version": 2, "counter": 1})") << "";
        QTest::newRow("older version")  << QByteArray(R"({"format": "test-counter", "version": 1, "counter": 1})") << "";
        // Version 3 is one past counterFormat's 2, so the file is refused and the error names both
        // numbers.
        QTest::newRow("newer version")  << QByteArray(R"({"format": "test-counter", "version": 3, "counter": 1})") << "written by a newer hub (format version 3; this hub reads up to 2)";
        QTest::newRow("version text")   << QByteArray(R"({"format": "test-counter", "version": "2"})")             << "\"version\" is not a whole number";
        // 1e30 is far beyond int range; the expected text shows the version kept as the full
        // double, not wrapped into an int, and still counted as newer. Only the part up to the
        // semicolon is compared.
        QTest::newRow("version 1e30")   << QByteArray(R"({"format": "test-counter", "version": 1e30})")            << "written by a newer hub (format version 1000000000000000019884624838656;";
        QTest::newRow("version 1.5")    << QByteArray(R"({"format": "test-counter", "version": 1.5})")             << "\"version\" is not a whole number";
        // A missing version is refused like a non-numeric one, so the reader assumes no default
        // version.
        QTest::newRow("no version")     << QByteArray(R"({"format": "test-counter"})")                             << "\"version\" is not a whole number";
        QTest::newRow("other format")   << QByteArray(R"({"format": "ostrel-snapshot", "version": 1})")            << "\"format\" is not \"test-counter\"";
        QTest::newRow("array")          << QByteArray(R"([1, 2])")                                                 << "not a JSON object";
        QTest::newRow("truncated")      << QByteArray("{\"format\": \"test-counter\", \"vers")                 << "not JSON";
        QTest::newRow("empty")          << QByteArray()                                                            << "not JSON";
        // The document is otherwise valid, so only the 1024-byte cap can refuse it.
        QTest::newRow("too large")      << QByteArray(R"({"format": "test-counter", "version": 2, "pad": ")") + QByteArray(1024, 'x') + "\"}" << "larger than 1024 bytes";
        // clang-format on
    }
    void framingIsReadStrictly() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        int version = 0;
        QString got;
        const auto object = readStateFileBytes(bytes, counterFormat, version, got);
        // A file is accepted exactly when the row expects no error, and a refusal returns no
        // object at all.
        QCOMPARE(object.has_value(), error.isEmpty());
        // Errors are compared by prefix, so a row may leave out the detail that follows, as the
        // 1e30 row does.
        QVERIFY2(error.isEmpty() ? got.isEmpty() : got.startsWith(error), qPrintable(got));
    }

    // Many changes in a row make few writes, at least the production gap apart, and the last change is on disk.
    void writesAreCoalescedToOneASecond() {
        QTemporaryDir dir;
        // With a 1000 ms gap and one change every 10 ms for about 2.5 s, roughly 250 changes must
        // collapse into 3 to 5 writes.
        StateFolder folder(dir.path(), 1000);
        QString error;
        QVERIFY2(folder.open(error), qPrintable(error));
        int counter = 0;
        StateFile file(folder, "counter.json", counterFormat, [&] { return QJsonObject{{"counter", counter}}; });
        QList<qint64> writes;
        QElapsedTimer clock;
        clock.start();
        connect(&file, &StateFile::written, this, [&] { writes << clock.elapsed(); });
        QTimer changes;
        connect(&changes, &QTimer::timeout, this, [&] {
            ++counter;
            file.changed();
        });
        changes.start(10);
        // Keeps the event loop turning for about 2.5 s, so the timer's changes and the file's
        // written signals are both processed.
        QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() > 2500, 10000);
        changes.stop();
        // Waits for the trailing write: nothing pending and the counter on disk equal to the last
        // value, so coalescing drops no change.
        QTRY_VERIFY_WITH_TIMEOUT(!file.pending() && counterIn(file.path()) == counter, 5000);
        QVERIFY2(writes.size() >= 3 && writes.size() <= 5, qPrintable(QString::number(writes.size())));
        for (int i = 1; i < writes.size(); ++i)
            QVERIFY2(writes[i] - writes[i - 1] >= 900, qPrintable(QString::number(writes[i] - writes[i - 1])));
    }

    // What waits for the gap is written by flush(), in the calling thread.
    void flushWritesWhatWaits() {
        QTemporaryDir dir;
        // A 60 s gap leaves flush() as the only way the second change can reach disk within the
        // test.
        StateFolder folder(dir.path(), 60000);
        QString error;
        QVERIFY(folder.open(error));
        int counter = 1;
        StateFile file(folder, "counter.json", counterFormat, [&] { return QJsonObject{{"counter", counter}}; });
        file.changed();
        // The first change is on disk well before the 60 s gap, so only the second change is left
        // waiting.
        QTRY_COMPARE(counterIn(file.path()), 1);
        counter = 2;
        file.changed();
        QVERIFY(file.pending());
        // flush() runs synchronously: the very next line reads the new value with no event-loop
        // turn in between.
        file.flush();
        QCOMPARE(counterIn(file.path()), 2);
        QVERIFY(!file.pending());
    }

    // A refused file is moved aside with its bytes, none of it is taken, and the next write makes a new file.
    void refusedFileIsMovedAside() {
        QTemporaryDir dir;
        StateFolder folder(dir.path(), 0);
        QString error;
        QVERIFY(folder.open(error));
        QSignalSpy warnings(&folder, &StateFolder::warning);
        // The framing is valid, so only the content callback given to load() can refuse this file.
        const QByteArray damaged = R"({"format": "test-counter", "version": 2, "counter": "seven"})";
        const QString path = dir.filePath("counter.json");
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(damaged) == damaged.size());
        out.close();
        int counter = 0;
        StateFile file(folder, "counter.json", counterFormat, [&] { return QJsonObject{{"counter", counter}}; });
        // load() returns false when the callback returns a non-empty reason. The callback sets
        // counter only on success, so a refusal leaves it at 0.
        QVERIFY(!file.load([&](const QJsonObject& content, int) {
            if (!content.value("counter").isDouble())
                return QStringLiteral("\"counter\" is not a number");
            counter = content.value("counter").toInt();
            return QString();
        }));
        QCOMPARE(counter, 0);
        QCOMPARE(warnings.size(), 1);
        const QString warning = warnings.first().first().toString();
        QVERIFY2(warning.contains("\"counter\" is not a number") && warning.contains("moved aside"),
                 qPrintable(warning));
        // The refused file keeps its name with a .bad- suffix added, and exactly one such copy
        // must exist.
        const QStringList aside = QDir(dir.path()).entryList({"counter.json.bad-*"});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(contentOf(dir.filePath(aside.first())), damaged);
        QVERIFY(!QFile::exists(path));
        counter = 5;
        file.changed();
        QTRY_COMPARE(counterIn(path), 5);
        // The new write goes to counter.json and leaves the moved-aside copy exactly as it was.
        QCOMPARE(contentOf(dir.filePath(aside.first())), damaged);
    }

    // A write cut short leaves QSaveFile's temporary file; the next run removes it and nothing else.
    void leftoversOfACutWriteAreRemoved() {
        QTemporaryDir dir;
        // Two temporaries named the way QSaveFile names them, one for this file and one for
        // another, plus a moved-aside copy. Only this file's temporary may be removed.
        for (const char* name : {"counter.json.aB3xYz", "counter.json.bad-20261214T050000Z", "other.json.aB3xYz"}) {
            QFile leftover(dir.filePath(name));
            QVERIFY(leftover.open(QIODevice::WriteOnly));
        }
        StateFolder folder(dir.path(), 0);
        QString error;
        QVERIFY(folder.open(error));
        StateFile file(folder, "counter.json", counterFormat, [] { return QJsonObject(); });
        // The cleanup happens in load() even though there is no file to read; the callback accepts
        // anything.
        QVERIFY(file.load([](const QJsonObject&, int) { return QString(); }));
        QVERIFY(!QFile::exists(dir.filePath("counter.json.aB3xYz")));
        QVERIFY(QFile::exists(dir.filePath("counter.json.bad-20261214T050000Z")));
        QVERIFY(QFile::exists(dir.filePath("other.json.aB3xYz")));
    }

    void oneHubPerFolder() {
        QTemporaryDir dir;
        StateFolder first(dir.filePath("state"), 0);
        // Two folders on one path: the second open must fail while the first holds the lock.
        StateFolder second(dir.filePath("state"), 0);
        QString error;
        QVERIFY2(first.open(error), qPrintable(error));
        QVERIFY(!second.open(error));
        QVERIFY2(error.contains("in use by another hub"), qPrintable(error));
        // The created folder gives others no read permission.
        QCOMPARE(QFile::permissions(dir.filePath("state")) & QFileDevice::ReadOther, QFileDevice::Permissions());
    }

    // The last known settings' own content: a rack written and read back, and what is refused in it.
    void knownSettingsContent_data() {
        QTest::addColumn<QByteArray>("amplifiers");
        QTest::addColumn<QString>("error");
        // clang-format off
        QTest::newRow("good")           << QByteArray(R"({"stage": {"settings": "01100000110101000000<N0rB09A", "time": "2026-12-14T05:00:00Z"}})") << "";
        QTest::newRow("not an object")  << QByteArray(R"([])")                                                                                 << "\"amplifiers\" is not an object";
        // This row and the next change only the last character of the good settings string, and
        // each must be refused as not a settings string.
        QTest::newRow("level too high") << QByteArray(R"({"stage": {"settings": "01100000110101000000<N0rB09~", "time": "2026-12-14T05:00:00Z"}})") << "not a settings string";
        QTest::newRow("not Latin-1")    << QByteArray(R"({"stage": {"settings": "01100000110101000000<N0rB09\u20ac", "time": "2026-12-14T05:00:00Z"}})") << "not a settings string";
        QTest::newRow("settings number")<< QByteArray(R"({"stage": {"settings": 7, "time": "2026-12-14T05:00:00Z"}})")                             << "not a settings string";
        QTest::newRow("no time")        << QByteArray(R"({"stage": {"settings": "01100000110101000000<N0rB09A"}})")                                 << "not an ISO 8601 time";
        // A control character in an amplifier's name key is refused even though its settings are
        // valid.
        QTest::newRow("control name")   << QByteArray(R"({"st\u0007ge": {"settings": "01100000110101000000<N0rB09A", "time": "2026-12-14T05:00:00Z"}})") << "holds control characters";
        // clang-format on
    }
    void knownSettingsContent() {
        QFETCH(QByteArray, amplifiers);
        QFETCH(QString, error);
        // Wrapping the row in brackets and taking first() parses any row's value, arrays included,
        // as the amplifiers member.
        const QJsonObject content{{"amplifiers", QJsonDocument::fromJson("[" + amplifiers + "]").array().first()}};
        QString got;
        const std::optional<KnownRack> rack = knownRackFrom(content, got);
        // A good row must give a rack; a bad one must have its error text somewhere in got, not
        // necessarily at the start.
        QVERIFY2(error.isEmpty() ? rack.has_value() : got.contains(error), qPrintable(got));
        if (rack) {
            QCOMPARE(rack->at("stage").state.channels[1].gain, 30);
            // Round trip: the rack written back to JSON and read again must equal the original.
            QCOMPARE(knownRackFrom(knownRackJson(*rack), got), rack);
        }
    }
};

QTEST_GUILESS_MAIN(TestStateFile)
#include "tst_statefile.moc"
