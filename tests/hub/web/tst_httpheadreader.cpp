/*
 * Drives HttpHeadReader over a table of request heads, feeding each once whole and once a byte at
 * a time. Both runs must end at the row's expectation: Complete with the expected content length,
 * or Refused with the expected status and a non-empty reason. A second test checks that feed stops
 * at the end of the head and reports how much it took. It also checks that field lookup ignores
 * name case and trims the value, and that reset makes the reader take a new head.
 */
#include "HttpHeadReader.h"

#include <QtTest>

// The web front's reader of request heads, by table: what it takes, what it refuses and with which status, and that
// the bytes may arrive in any pieces.
class TestHttpHeadReader : public QObject {
    Q_OBJECT

private slots:
    void readsOrRefusesAHead_data();
    void readsOrRefusesAHead();
    void takesTheHeadOnlyAndKeepsItsFields();
};

void TestHttpHeadReader::readsOrRefusesAHead_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status"); // 0: complete
    QTest::addColumn<qint64>("contentLength");

    const QByteArray post = "POST /api/amplifiers/a HTTP/1.1\r\nHost: h\r\n";
    // clang-format off
    QTest::newRow("get")                    << QByteArray("GET / HTTP/1.1\r\nHost: h\r\n\r\n")                                  << 0   << qint64(0);
    QTest::newRow("no fields")              << QByteArray("GET / HTTP/1.0\r\n\r\n")                                              << 0   << qint64(0);
    // A blank line before the request line is skipped rather than refused.
    QTest::newRow("after a blank line")     << QByteArray("\r\nGET / HTTP/1.1\r\n\r\n")                                          << 0   << qint64(0);
    QTest::newRow("body within the limit")  << post + "Content-Length: 4096\r\n\r\n"                                           << 0   << qint64(4096);
    // The body limit lies between 4096 and 600000000 bytes. A length over it gives 413, while a
    // length no 64-bit integer can hold gives 400.
    QTest::newRow("body over the limit")    << post + "Content-Length: 600000000\r\n\r\n"                                      << 413 << qint64(0);
    QTest::newRow("length beyond any")      << post + "Content-Length: 99999999999999999999999\r\n\r\n"                        << 400 << qint64(0);
    // Two Content-Length fields are refused even when they agree, and the field name is matched
    // without regard to case.
    QTest::newRow("two lengths")            << post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\n"                         << 400 << qint64(0);
    QTest::newRow("two lengths, any case")  << post + "content-length: 5\r\nCONTENT-LENGTH: 50\r\n\r\n"                        << 400 << qint64(0);
    QTest::newRow("length as a list")       << post + "Content-Length: 5, 5\r\n\r\n"                                           << 400 << qint64(0);
    QTest::newRow("signed length")          << post + "Content-Length: +5\r\n\r\n"                                             << 400 << qint64(0);
    // Chunked bodies are not taken: with a length the head is ambiguous and gets 400, and alone it
    // gets 411, which asks for a length.
    QTest::newRow("length and chunked")     << post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"                << 400 << qint64(0);
    QTest::newRow("chunked alone")          << post + "Transfer-Encoding: chunked\r\n\r\n"                                     << 411 << qint64(0);
    // Lines must end in CR LF; a bare LF, or a lone CR inside a line, refuses the head.
    QTest::newRow("bare LF")                << QByteArray("GET / HTTP/1.1\nHost: h\n\n")                                         << 400 << qint64(0);
    QTest::newRow("bare CR")                << QByteArray("GET / HTTP/1.1\r\nHost: h\rContent-Length: 5\r\n\r\n")                << 400 << qint64(0);
    // A continuation line starting with a space is refused rather than folded into the previous
    // field.
    QTest::newRow("folded field")           << post + "X-A: b\r\n Content-Length: 5\r\n\r\n"                                   << 400 << qint64(0);
    QTest::newRow("space before the colon") << post + "Content-Length : 5\r\n\r\n"                                             << 400 << qint64(0);
    QTest::newRow("no colon")               << post + "Content-Length 5\r\n\r\n"                                               << 400 << qint64(0);
    QTest::newRow("not HTTP/1")             << QByteArray("GET / HTTP/2.0\r\n\r\n")                                              << 400 << qint64(0);
    QTest::newRow("two spaces")             << QByteArray("GET  / HTTP/1.1\r\n\r\n")                                             << 400 << qint64(0);
    // A single 9000-byte field value takes the head past its size limit.
    QTest::newRow("head over the limit")    << "GET / HTTP/1.1\r\nX-A: " + QByteArray(9000, 'a') + "\r\n\r\n"                    << 431 << qint64(0);
    // clang-format on
}

void TestHttpHeadReader::readsOrRefusesAHead() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(qint64, contentLength);

    // Whole, and a byte at a time: the same.
    for (const qsizetype piece : {bytes.size(), qsizetype(1)}) {
        HttpHeadReader reader;
        for (qsizetype at = 0; at < bytes.size() && reader.state() == HttpHeadReader::State::Reading; at += piece)
            reader.feed(QByteArrayView(bytes).sliced(at, qMin(piece, bytes.size() - at)));
        if (status == 0) {
            QCOMPARE(reader.state(), HttpHeadReader::State::Complete);
            QCOMPARE(reader.head().contentLength, contentLength);
        } else {
            QCOMPARE(reader.state(), HttpHeadReader::State::Refused);
            QCOMPARE(reader.refusalStatus(), status);
            QVERIFY(!reader.refusal().isEmpty());
        }
    }
}

void TestHttpHeadReader::takesTheHeadOnlyAndKeepsItsFields() {
    HttpHeadReader reader;
    const QByteArray head = "POST /api/amplifiers/a HTTP/1.1\r\nHost: h:1\r\nauthorization:  Bearer x \r\n"
                            "Content-Length: 4\r\n\r\n";
    // feed returns how many bytes it consumed, here exactly the head, which leaves the four body
    // bytes and the next request to the caller.
    QCOMPARE(reader.feed(head + "{}{}GET / HTTP/1.1\r\n"), head.size());
    QCOMPARE(reader.state(), HttpHeadReader::State::Complete);
    QCOMPARE(reader.head().method, QByteArray("POST"));
    QCOMPARE(reader.head().target, QByteArray("/api/amplifiers/a"));
    // Field names match without regard to case, and the value comes back without the spaces around
    // it.
    QCOMPARE(reader.head().field("Authorization"), QByteArray("Bearer x"));
    QCOMPARE(reader.head().field("host"), QByteArray("h:1"));
    // A complete reader takes nothing more until reset.
    QCOMPARE(reader.feed("more"), qsizetype(0));

    reader.reset();
    QCOMPARE(reader.state(), HttpHeadReader::State::Reading);
    // All 16 bytes of a bare request line are consumed while the reader still waits for the end of
    // the head.
    QCOMPARE(reader.feed("GET / HTTP/1.1\r\n"), qsizetype(16));
    QCOMPARE(reader.state(), HttpHeadReader::State::Reading);
}

QTEST_APPLESS_MAIN(TestHttpHeadReader)
#include "tst_httpheadreader.moc"
