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
};

QTEST_GUILESS_MAIN(TestByteText)
#include "tst_bytetext.moc"
