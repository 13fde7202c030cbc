/*
 * Checks three stages of receiving an update. parseRecordFrame reads one 26-byte frame: a count
 * byte, a two-byte address (high byte first), a type byte, then data, padded to the frame length.
 * UpdateAssembler takes a stream cut into arbitrary pieces, collects the valid records, counts the
 * bad ones, and stops at the end-of-file record or at end(). writeIntelHex turns records back into
 * Intel HEX lines. UpdateRecord is written as {count, address, type, data}, and one helper pads
 * record bytes into frames the way the program sends them.
 */
#include "IntelHexWriter.h"
#include "RecordFrame.h"
#include "UpdateAssembler.h"

#include <QtTest>

namespace {

// A record frame as the program builds it: the record bytes, then spaces up to 26.
QByteArray frame(QByteArray recordBytes) {
    // For example, 6 record bytes get 20 spaces, making the frame updateFrameLength (26) bytes
    // long.
    return recordBytes + QByteArray(updateFrameLength - recordBytes.size(), ' ');
}

// Taking ints lets bytes above 127, such as 0xAB, be written plainly; char(value) keeps the low
// eight bits.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray result;
    for (int value : values)
        result += char(value);
    return result;
}

// The assembler receives this header at construction, and the tests only check that it comes back
// unchanged in the update.
const QByteArray header = "Vaq Systems Kavri2 0102abc";

} // namespace

// Record frames in, records out, and records back to Intel HEX text.
class TestUpdateFrames : public QObject {
    Q_OBJECT

private slots:
    void recordFrames_data() {
        QTest::addColumn<QByteArray>("frameBytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<UpdateRecord>("record");
        // padded is true when every byte after the record is a space. It is also true when no
        // padding is left, as in the 22-byte row.
        QTest::addColumn<bool>("padded");

        QTest::newRow("two data bytes") << frame(bytes({2, 0, 0, 0, 0xAB, 0xCD})) << true
                                        << UpdateRecord{2, 0x0000, 0, bytes({0xAB, 0xCD})} << true;
        QTest::newRow("end-of-file record") << frame(bytes({0, 0, 0, 1})) << true << UpdateRecord{0, 0, 1, {}} << true;
        // The bytes 0xAB and 0xCD give address 0xABCD, which shows the high byte comes first.
        QTest::newRow("address high byte first")
            << frame(bytes({1, 0xAB, 0xCD, 0, 0x20})) << true << UpdateRecord{1, 0xABCD, 0, " "} << true;
        QByteArray full = bytes({22, 0x12, 0x34, 0});
        for (int i = 0; i < 22; ++i)
            full += char(0xE0 + i);
        // 4 leading bytes plus 22 data bytes make exactly 26, so no padding is added and frame()
        // is not used.
        QTest::newRow("22 bytes fill the frame") << full << true << UpdateRecord{22, 0x1234, 0, full.sliced(4)} << true;
        QTest::newRow("extended address record")
            << frame(bytes({2, 0, 0, 4, 0x08, 0x00})) << true << UpdateRecord{2, 0, 4, bytes({0x08, 0x00})} << true;
        QTest::newRow("data bytes 0 and 255 are data") << frame(bytes({3, 0, 0x10, 0, 0, 255, 32})) << true
                                                       << UpdateRecord{3, 0x10, 0, bytes({0, 255, 32})} << true;
        // Zero bytes as padding still give a valid record, but they clear paddedWithSpaces: 5 + 21
        // = 26.
        QTest::newRow("padding that is not spaces")
            << bytes({1, 0, 0, 0, 7}) + QByteArray(21, '\0') << true << UpdateRecord{1, 0, 0, bytes({7})} << false;
        // A count of 23 needs 4 + 23 = 27 bytes, one more than a frame holds, so the frame is
        // invalid.
        QTest::newRow("count 23 cannot fit") << frame(bytes({23, 0, 0, 0})) << false << UpdateRecord{} << true;
        QTest::newRow("count 255 cannot fit") << frame(bytes({255, 0, 0, 0})) << false << UpdateRecord{} << true;
        // A frame one byte short is rejected whatever it contains.
        QTest::newRow("25 bytes are no frame")
            << frame(bytes({0, 0, 0, 1})).chopped(1) << false << UpdateRecord{} << true;
    }
    void recordFrames() {
        QFETCH(QByteArray, frameBytes);
        QFETCH(bool, valid);
        QFETCH(UpdateRecord, record);
        QFETCH(bool, padded);

        const RecordFrame parsed = parseRecordFrame(frameBytes);
        QCOMPARE(parsed.valid, valid);
        // An error text must be present exactly when the frame is invalid.
        QCOMPARE(parsed.error.isEmpty(), valid);
        // For an invalid frame, the record it returns is not examined.
        if (!valid)
            return;
        QCOMPARE(parsed.record, record);
        QCOMPARE(parsed.paddedWithSpaces, padded);
    }

    // However the stream is cut, the same records come out, and nothing after the end-of-file record is taken.
    void assemblingAcrossAnyCuts_data() {
        QTest::addColumn<int>("pieceSize");
        QTest::newRow("byte by byte") << 1;
        // 7 does not divide 26, so frame boundaries fall inside pieces; 27 makes every piece
        // straddle a boundary.
        QTest::newRow("7 bytes") << 7;
        QTest::newRow("frame by frame") << 26;
        QTest::newRow("27 bytes") << 27;
        QTest::newRow("all at once") << 10000;
    }
    void assemblingAcrossAnyCuts() {
        QFETCH(int, pieceSize);
        // The frame with count 23 is missing here: it is counted as invalid and its record is not
        // kept.
        const QList<UpdateRecord> expected{{2, 0, 4, bytes({0, 0})}, {3, 0x0100, 0, bytes({1, 2, 3})}, {0, 0, 1, {}}};
        // Four frames (4 × 26 = 104 bytes), then "dump\r\n", which must not be consumed.
        const QByteArray stream = frame(bytes({2, 0, 0, 4, 0, 0})) + frame(bytes({23, 0, 0, 0})) +
                                  frame(bytes({3, 1, 0, 0, 1, 2, 3})) + frame(bytes({0, 0, 0, 1})) + "dump\r\n";

        UpdateAssembler assembler(header);
        qsizetype taken = 0;
        // The loop stops offering pieces once the assembler is complete. take returns only the
        // bytes it used, so with pieces of 27 the fourth piece (bytes 81 to 107) gives back 23,
        // not 27.
        for (qsizetype at = 0; at < stream.size() && !assembler.isComplete(); at += pieceSize) {
            const QByteArrayView piece =
                QByteArrayView(stream).sliced(at, std::min<qsizetype>(pieceSize, stream.size() - at));
            taken += assembler.take(piece);
        }
        QVERIFY(assembler.isComplete());
        // 104 bytes: all four frames and nothing of the trailing command.
        QCOMPARE(taken, 4 * updateFrameLength);
        const ReceivedUpdate& update = assembler.update();
        QCOMPARE(update.header, header);
        QCOMPARE(update.records, expected);
        // frames is one more than the four record frames in the stream. The problem report numbers
        // the count-23 frame, second in the stream, as frame 3 on that same count.
        QCOMPARE(update.frames, 5);
        QCOMPARE(update.invalidFrames, 1);
        QCOMPARE(update.end, ReceivedUpdate::End::EndOfFileRecord);
        const QStringList problems = assembler.takeFrameProblems();
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems[0].contains("frame 3") && problems[0].contains("23"), qPrintable(problems[0]));
    }

    void anUpdateEndedEarlyKeepsWhatArrived() {
        UpdateAssembler assembler(header);
        // One whole frame, then only 3 bytes of the next one.
        assembler.take(frame(bytes({1, 0, 0, 0, 9})) + bytes({4, 0, 0}));
        QVERIFY(!assembler.isComplete());
        // end() completes the update without an end-of-file record. The 3 stray bytes are reported
        // as incompleteFrameBytes rather than parsed.
        assembler.end(ReceivedUpdate::End::Idle);
        QVERIFY(assembler.isComplete());
        QCOMPARE(assembler.update().records, (QList<UpdateRecord>{{1, 0, 0, bytes({9})}}));
        QCOMPARE(assembler.update().incompleteFrameBytes, 3);
        QCOMPARE(assembler.update().end, ReceivedUpdate::End::Idle);
        // Once complete, the assembler takes nothing more.
        QCOMPARE(assembler.take("more"), 0);
    }

    // A client that never sends the end-of-file record cannot make the amplifier keep records without bound.
    void recordsBeyondTheLimitAreCountedNotKept() {
        UpdateAssembler assembler(header);
        const QByteArray record = frame(bytes({1, 0, 0, 0, 1}));
        QByteArray stream;
        // No end-of-file record is sent, so every frame here is a data record.
        for (int i = 0; i < UpdateAssembler::maxRecords + 3; ++i)
            stream += record;
        assembler.take(stream);
        assembler.end(ReceivedUpdate::End::ClientLeft);
        QCOMPARE(assembler.update().records.size(), UpdateAssembler::maxRecords);
        // The three records past maxRecords are counted as dropped but not stored.
        QCOMPARE(assembler.update().droppedRecords, 3);
        // Again one more than the record frames sent: maxRecords + 3 frames give maxRecords + 4.
        QCOMPARE(assembler.update().frames, UpdateAssembler::maxRecords + 4);
    }

    void intelHexText_data() {
        QTest::addColumn<QList<UpdateRecord>>("records");
        QTest::addColumn<QByteArray>("text");

        // No records give empty text, not even a line ending.
        QTest::newRow("nothing") << QList<UpdateRecord>{} << QByteArray();
        // Each line is ':', then count, address, type and data as two hex digits per byte, then
        // the checksum and CRLF.
        QTest::newRow("end-of-file record") << QList<UpdateRecord>{{0, 0, 1, {}}} << QByteArray(":00000001FF\r\n");
        QTest::newRow("two data bytes") << QList<UpdateRecord>{{2, 0x0010, 0, bytes({0xAB, 0xCD})}}
                                        << QByteArray(":02001000ABCD76\r\n");
        QTest::newRow("16 bytes, the textbook line")
            << QList<UpdateRecord>{{16, 0x0100, 0, QByteArray::fromHex("214601360121470136007EFE09D21901")}}
            << QByteArray(":10010000214601360121470136007EFE09D2190140\r\n");
        QTest::newRow("extended address, then end")
            << QList<UpdateRecord>{{2, 0, 4, bytes({0x08, 0x00})}, {0, 0, 1, {}}}
            << QByteArray(":020000040800F2\r\n:00000001FF\r\n");
        QTest::newRow("address FFFF and a zero checksum")
            << QList<UpdateRecord>{{1, 0xFFFF, 0, bytes({0x01})}} << QByteArray(":01FFFF000100\r\n");
    }
    void intelHexText() {
        QFETCH(QList<UpdateRecord>, records);
        QFETCH(QByteArray, text);
        QCOMPARE(writeIntelHex(records), text);
    }
};

QTEST_GUILESS_MAIN(TestUpdateFrames)
#include "tst_updateframes.moc"
