/*
 * Checks how an imported update becomes the bytes sent out: one 26-byte header frame, then one
 * 26-byte frame per record row. Each row frame holds the row's count byte, the three bytes after
 * it and count data bytes, padded with spaces. recordFrame fills the table directly so that rows
 * no file yields are tried too. updateFrames and fullTableGoesOutFrameByFrame go through
 * readUpdateFile first, so they also rest on what the importer stores. A row that cannot be framed
 * makes buildUpdateFrames return no bytes at all, together with that row's file line.
 */
#include "FrameBuilder.h"
#include "UpdateFile.h"
#include "UpdateFixtures.h"

#include <QBuffer>
#include <QtTest>

using fixtures::header;
using fixtures::updateFile;

namespace {

// The char cast keeps only the low 8 bits of each value, so values such as 255 - i and 0xF0 come
// out as the intended bytes.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray result;
    for (int value : values)
        result.append(char(value));
    return result;
}

} // namespace

// The 26-byte frames an update is sent as.
class TestFrameBuilder : public QObject {
    Q_OBJECT

private slots:
    // The frame of one record row, built from cells placed straight into the table so that rows no file can
    // produce reach the frame builder too.
    void recordFrame_data() {
        QTest::addColumn<QList<int>>("cells");
        QTest::addColumn<QByteArray>("frame"); // empty: the row has no frame

        // This is the largest legal row: count 22 with data 254 down to 233, so 4 + 22 = 26 bytes
        // fill the frame with no padding.
        QList<int> full{22, 0x12, 0x34, 0};
        QByteArray fullFrame = bytes({22, 0x12, 0x34, 0});
        for (int i = 1; i <= 22; ++i) {
            full << 255 - i;
            fullFrame.append(char(255 - i));
        }
        // Data 0, 16, ..., 240 give 4 + 16 = 20 bytes, which the 6 spaces added in the count 16
        // row pad to 26.
        QList<int> sixteen{16, 0xFF, 0xF0, 0};
        QByteArray sixteenFrame = bytes({16, 0xFF, 0xF0, 0});
        for (int i = 0; i < 16; ++i) {
            sixteen << i * 16;
            sixteenFrame.append(char(i * 16));
        }

        // Two data bytes make a 6-byte frame, so 20 spaces pad it to 26.
        QTest::newRow("AB CD") << QList<int>{2, 0, 0, 0, 171, 205}
                               << bytes({2, 0, 0, 0, 171, 205}) + QByteArray(20, ' ');
        QTest::newRow("end-of-file record") << QList<int>{0, 0, 0, 1} << bytes({0, 0, 0, 1}) + QByteArray(22, ' ');
        QTest::newRow("count 16") << sixteen << sixteenFrame + QByteArray(6, ' ');
        QTest::newRow("count 22 fills the frame") << full << fullFrame;
        // The 999 and -5 lie past the count of 1, so they are neither sent nor checked against the
        // 0 to 255 range.
        QTest::newRow("cells past the count are not sent")
            << QList<int>{1, 0, 0, 0, 7, 999, -5} << bytes({1, 0, 0, 0, 7}) + QByteArray(21, ' ');
        // A count of 23 would need 4 + 23 = 27 bytes, more than one frame holds, so the row is
        // refused.
        QTest::newRow("count 23") << (QList<int>{23, 0, 0, 0} + QList<int>(22, 1)) << QByteArray();
        QTest::newRow("negative count") << QList<int>{-1, 0, 0, 0} << QByteArray();
        QTest::newRow("cell above 255") << QList<int>{2, 0, 0, 0, 256, 1} << QByteArray();
        QTest::newRow("negative cell") << QList<int>{2, 0, -1, 0, 1, 1} << QByteArray();
    }
    void recordFrame() {
        QFETCH(QList<int>, cells);
        QFETCH(QByteArray, frame);
        UpdateState state;
        state.updateLineCount = 2;
        for (int column = 1; column <= cells.size(); ++column)
            state.updateTable.setCell(column, 1, static_cast<qint16>(cells.at(column - 1)));
        // Row 1 as a line of upper-case digits whose byte count matches its count byte leaves the frame to decide.
        state.upperHexDigits[1] = true;
        // Setting the count plus recordPrefixLength here keeps an out-of-range row failing on the
        // frame check rather than on a length mismatch.
        state.recordBytes[1] = static_cast<qint16>(cells.front() + recordPrefixLength);
        const UpdateFrames built = buildUpdateFrames(state);
        // A default UpdateState holds an all-zero header, so the expected stream begins with one
        // frame of zero bytes.
        const QByteArray headerBytes(frameLength, '\0');
        // A refused row leaves no bytes at all, not even the header frame.
        QCOMPARE(built.bytes, frame.isEmpty() ? QByteArray() : headerBytes + frame);
        QCOMPARE(built.unsendableLine, frame.isEmpty() ? 2 : 0);
    }

    void headerFrameIsTheStoredHeader() {
        // The header frame is the stored 26-byte header, unchanged and unpadded.
        QCOMPARE(headerFrame(header), header);
        QCOMPARE(headerFrame(UpdateState().updateHeader), QByteArray(26, '\0'));
    }

    // What a whole transfer sends after importing a file, or the line it refuses.
    void updateFrames_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("unsendableLine");

        const QByteArray abcdFrame = bytes({2, 0, 0, 0, 171, 205}) + QByteArray(20, ' ');
        const QByteArray endFrame = bytes({0, 0, 0, 1}) + QByteArray(22, ' ');
        // With no records, only the header frame goes out.
        QTest::newRow("header only") << updateFile({}) << header << 0;
        // Rows go out in file order with duplicates kept, and the end-of-file record does not stop
        // the rows after it.
        QTest::newRow("records in file order") << updateFile({":02000000ABCD86", ":00000001FF", ":02000000ABCD86"})
                                               << header + abcdFrame + endFrame + abcdFrame << 0;
        // When no header was stored, 26 zero bytes are sent in its place.
        QTest::newRow("header never stored")
            << updateFile({":00000001FF"}, "Vaq Systems Other 0.00.001") << QByteArray(26, '\0') + endFrame << 0;
        QTest::newRow("colon and checksum only") << updateFile({":00000001FF", ":00"}) << QByteArray() << 3;
        QTest::newRow("no line wrote a cell") << updateFile({":00"}) << QByteArray() << 2;
        QTest::newRow("count byte above the line's bytes")
            << updateFile({":00000001FF", ":03000000ABCD85", ":00"}) << QByteArray() << 3;
        QTest::newRow("count byte below the line's bytes") << updateFile({":01000000ABCD87"}) << QByteArray() << 2;
        QTest::newRow("value above 255") << updateFile({":01000000G0FF"}) << QByteArray() << 2;
        // The checksum comes out right with "1a" read as 58, yet the file means 0x1A.
        QTest::newRow("lower-case digits")
            << updateFile({":080000001a1a1a1a1a1a1a1a28", ":00000001FF"}) << QByteArray() << 2;
        QTest::newRow("lower-case checksum") << updateFile({":00000001FF", ":01000000D50a"}) << QByteArray() << 3;
        QTest::newRow("row past 8192") << updateFile(fixtures::dataRecords(8192) << ":00") << QByteArray() << 8194;
    }
    void updateFrames() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, sent);
        QFETCH(int, unsendableLine);
        UpdateState state;
        QBuffer buffer(&file);
        QCOMPARE(readUpdateFile(buffer, state).outcome, ImportResult::Imported);
        const UpdateFrames frames = buildUpdateFrames(state);
        QCOMPARE(frames.bytes, sent);
        QCOMPARE(frames.unsendableLine, unsendableLine);
    }

    void fullTableGoesOutFrameByFrame() {
        UpdateState state;
        QByteArray file = updateFile(fixtures::dataRecords(8192));
        QBuffer buffer(&file);
        QCOMPARE(readUpdateFile(buffer, state).outcome, ImportResult::Imported);
        const QByteArray sent = buildUpdateFrames(state).bytes;
        // One header frame plus 8192 record frames, 26 bytes each.
        QCOMPARE(sent.size(), 8193 * 26);
        QCOMPARE(sent.first(26), header);
        for (int row : {1, 2, 4096, 8192}) {
            // Strips the colon and the two checksum digits, then decodes the rest as hex to get
            // the row's bytes.
            const QByteArray record = QByteArray::fromHex(fixtures::dataRecord(row).mid(1).chopped(2));
            // Row r starts at offset r * 26 because offset 0 holds the header frame.
            QCOMPARE(sent.mid(row * 26, 26), record + QByteArray(26 - record.size(), ' '));
        }
    }
};

QTEST_GUILESS_MAIN(TestFrameBuilder)
#include "tst_framebuilder.moc"
