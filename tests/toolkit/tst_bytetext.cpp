#include "ByteText.h"

#include <QtTest>

// Bytes as one line of text, as the tool's transcript and the emulator's and hub's logs write them.
class TestByteText : public QObject {
    Q_OBJECT

private slots:
    void escapes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("escaped");

        // clang-format off
        QTest::newRow("printable")        << QByteArray("g1=30 ~")               << "g1=30 ~";
        QTest::newRow("line ends")        << QByteArray("dump\r\n")              << "dump\\r\\n";
        QTest::newRow("backslash, quote") << QByteArray("a\\\"b")                << "a\\\\\\\"b";
        QTest::newRow("control and NUL")  << QByteArray("\x00\x01\t\x1f", 4)     << "\\x00\\x01\\x09\\x1f";
        QTest::newRow("DEL and above")    << QByteArray("\x7f\x80\xff")          << "\\x7f\\x80\\xff";
        QTest::newRow("nothing")          << QByteArray()                        << "";
        // clang-format on
    }
    void escapes() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, escaped);
        QCOMPARE(escapedBytes(bytes), escaped);
        QCOMPARE(printableBytes(bytes), '"' + escaped + '"');
    }

    // A log line quotes at most 120 characters of what was received, never half an escape, and then says how much
    // there was.
    void excerpts_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("excerpt");

        const QString a119(119, u'a');
        // clang-format off
        QTest::newRow("short")          << QByteArray("dump\r\n")                     << "\"dump\\r\\n\"";
        QTest::newRow("120 fit")        << QByteArray(120, 'a')                        << '"' + QString(120, u'a') + '"';
        QTest::newRow("121 cut")        << QByteArray(121, 'a')                        << '"' + QString(120, u'a') + "...\" (121 bytes)";
        QTest::newRow("escape kept")    << QByteArray(119, 'a') + "\x01"               << '"' + a119 + "...\" (120 bytes)";
        QTest::newRow("line feeds")     << QByteArray(10'000'000, '\n')                << '"' + QString("\\n").repeated(60) + "...\" (10000000 bytes)";
        QTest::newRow("escapes fit")    << QByteArray(30, '\xff')                      << '"' + QString("\\xff").repeated(30) + '"';
        QTest::newRow("escapes cut")    << QByteArray(31, '\xff')                      << '"' + QString("\\xff").repeated(30) + "...\" (31 bytes)";
        // clang-format on
    }
    void excerpts() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, excerpt);
        QCOMPARE(printableExcerpt(bytes), excerpt);
    }
};

QTEST_GUILESS_MAIN(TestByteText)
#include "tst_bytetext.moc"
