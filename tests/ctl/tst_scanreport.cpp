/*
 * Checks the report a scan produces from its findings. listedFindings sorts and filters a raw list
 * of ScanFinding values, and scanLines, scanJson and scanHostsFile each render that filtered list.
 * Every test therefore passes the same seven unsorted findings through listedFindings first, with
 * or without verbose. The hosts-file test reads its output back through readHostsFile, which ties
 * the scan's output to the HOST reader. The progress test captures ScanProgress output in a memory
 * stream and compares the exact bytes for a terminal and for a plain stream.
 */
#include "ExampleSettings.h"
#include "HostAddress.h"
#include "ScanProgress.h"
#include "ScanReport.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

// Builds one finding. Only an amplifier gets settings and a reply time, so the other verdicts have
// no settings for the renderers to show.
ScanFinding finding(const char* address, quint16 port, ScanVerdict verdict, QString detail = {}) {
    ScanFinding found;
    found.address = QHostAddress(QString::fromLatin1(address));
    found.port = port;
    found.verdict = verdict;
    found.detail = std::move(detail);
    if (verdict == ScanVerdict::Amplifier) {
        found.settings = exampleSettings;
        // A reply time of 1.26 ms comes out as "1.3 ms" in the lines but stays 1.26 in the JSON.
        found.replyMs = 1.26;
    }
    return found;
}

// A scan's findings in the order they came in, as the probes end: not sorted, closed ones among them.
QList<ScanFinding> unsortedFindings() {
    return {
        finding("10.9.0.20", 10001, ScanVerdict::Amplifier),
        finding("::1", 10001, ScanVerdict::Amplifier),
        finding("10.9.0.3", 10002, ScanVerdict::Busy, "it closed the connection at once"),
        finding("10.9.0.9", 10001, ScanVerdict::NotAmplifier, "no answer to \"dump\" within 2000 ms"),
        finding("10.9.0.3", 10001, ScanVerdict::Amplifier),
        finding("10.9.0.4", 10001, ScanVerdict::Closed, "Connection refused"),
        finding("9.0.0.1", 10001, ScanVerdict::NoDescriptor, "Out of resources"),
    };
}

// This is how scanLines renders exampleSettings. Whole lines are compared, so a change to the
// settings line format must change this text too.
const QString exampleLine = "gain 12 30 0 66, limit 18 0 9 17, limiter on off on off, phantom on off off off, pad off "
                            "on on off, filter off on off off";

} // namespace

// How a scan's findings are listed: lines, JSON, the hosts file, and the progress line.
class TestScanReport : public QObject {
    Q_OBJECT

    QTemporaryDir folder;

private slots:
    // Sorted by address as numbers (10.9.0.3 before 10.9.0.20, IPv4 before IPv6), then port; closed ones never
    // listed, open ports that are no amplifier only with --verbose.
    void lines() {
        // clang-format off
        QCOMPARE(scanLines(listedFindings(unsortedFindings(), false)), (QStringList{
            "10.9.0.3:10001   1.3 ms  " + exampleLine,
            "10.9.0.3:10002   busy: it closed the connection at once; another client, such as a hub or a window, may hold it",
            "10.9.0.20:10001  1.3 ms  " + exampleLine,
            "[::1]:10001      1.3 ms  " + exampleLine,
        }));
        QCOMPARE(scanLines(listedFindings(unsortedFindings(), true)), (QStringList{
            "10.9.0.3:10001   1.3 ms  " + exampleLine,
            "10.9.0.3:10002   busy: it closed the connection at once; another client, such as a hub or a window, may hold it",
            "10.9.0.9:10001   port open, not an amplifier: no answer to \"dump\" within 2000 ms",
            "10.9.0.20:10001  1.3 ms  " + exampleLine,
            "[::1]:10001      1.3 ms  " + exampleLine,
        }));
        // clang-format on
        QVERIFY(scanLines(listedFindings({finding("10.0.0.1", 1, ScanVerdict::Closed)}, true)).isEmpty());
    }

    void json() {
        const QJsonArray results = scanJson(listedFindings(unsortedFindings(), true));
        QCOMPARE(results.size(), 5);
        const QJsonObject amplifier = results[0].toObject();
        QCOMPARE(amplifier["host"].toString(), "10.9.0.3:10001");
        QCOMPARE(amplifier["address"].toString(), "10.9.0.3");
        QCOMPARE(amplifier["port"].toInt(), 10001);
        QCOMPARE(amplifier["ok"].toBool(), true);
        // An amplifier carries "error" as an explicit JSON null rather than leaving the key out.
        QVERIFY(amplifier["error"].isNull());
        QCOMPARE(amplifier["status"].toString(), "amplifier");
        QCOMPARE(amplifier["reply_ms"].toDouble(), 1.26);
        QCOMPARE(amplifier["raw"].toString(), QString::fromLatin1(exampleSettings));
        const QJsonObject settings = amplifier["settings"].toObject();
        QCOMPARE(settings["gain"].toArray(), (QJsonArray{12, 30, 0, 66}));
        QCOMPARE(settings["phantom"].toArray(), (QJsonArray{true, false, false, false}));

        const QJsonObject busy = results[1].toObject();
        QCOMPARE(busy["status"].toString(), "busy");
        // The default of true makes this fail if "ok" is missing, not only if it is true.
        QCOMPARE(busy["ok"].toBool(true), false);
        QVERIFY(busy["error"].toString().startsWith("busy: it closed the connection at once"));
        QVERIFY(!busy.contains("settings"));
        const QJsonObject open = results[2].toObject();
        QCOMPARE(open["status"].toString(), "port open, not an amplifier");
        QCOMPARE(results[4].toObject()["host"].toString(), "[::1]:10001");
    }

    // The hosts file holds the amplifiers and the busy ones, and --hosts reads it back as those hosts in order.
    void hostsFileReadsBack() {
        const QString path = folder.filePath("found.txt");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The comment given spans two lines, yet the read-back below yields only the four hosts,
        // so both lines are written in a form readHostsFile skips.
        file.write(scanHostsFile(listedFindings(unsortedFindings(), true), "found by a scan\nat noon"));
        file.close();

        QString error;
        const std::optional<QList<HostAddress>> hosts = readHostsFile(path, error);
        QVERIFY2(hosts, qPrintable(error));
        QStringList texts;
        for (const HostAddress& host : *hosts)
            texts << host.text;
        QCOMPARE(texts, (QStringList{"10.9.0.3:10001", "10.9.0.3:10002", "10.9.0.20:10001", "[::1]:10001"}));
    }

    // On a terminal, one line redrawn in place and erased at the end; elsewhere nothing at all.
    void progress_data() {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<QByteArray>("written");

        // clang-format off
        QTest::newRow("terminal")     << true  << QByteArray("\r\x1b[Kscanning: 1 of 254 tried, 0 found"
                                                             "\r\x1b[Kscanning: 254 of 254 tried, 3 found\r\x1b[K");
        QTest::newRow("not terminal") << false << QByteArray();
        // clang-format on
    }
    void progress() {
        QFETCH(bool, terminal);
        QFETCH(QByteArray, written);
        char* buffer = nullptr;
        size_t size = 0;
        // open_memstream gives a FILE backed by a growing buffer. The buffer and size are only
        // settled once the stream is flushed or closed, so the bytes are read after fclose and the
        // buffer is released with free.
        std::FILE* stream = ::open_memstream(&buffer, &size);
        QVERIFY(stream);
        {
            ScanProgress progress(stream, terminal);
            progress.update(1, 254, 0);
            progress.update(254, 254, 3); // the last is drawn however soon it comes
            progress.clear();
        }
        std::fclose(stream);
        const QByteArray got(buffer, qsizetype(size));
        std::free(buffer);
        QCOMPARE(got, written);
    }
};

QTEST_GUILESS_MAIN(TestScanReport)
#include "tst_scanreport.moc"
