/*
 * Checks the import side of updates: calculate's two-character arithmetic, how UpdateLineReader
 * splits bytes into lines, and what readUpdateFile and checkUpdateFile report and leave in an
 * UpdateState. Most tests build a file with the fixtures and read it through a QBuffer. They then
 * compare the outcome, the checksum number and updateLineCount, which counts the header and each
 * accepted line but not the line that fails. Some tests reuse one state across imports to show
 * that the table and line count start over each time. A stored header, by contrast, survives
 * imports that store none.
 */
#include "HexPair.h"
#include "UpdateCheck.h"
#include "UpdateFile.h"
#include "UpdateFixtures.h"
#include "UpdateLineReader.h"

#include <QBuffer>
#include <QtTest>

using fixtures::header;
using fixtures::recordLine;
using fixtures::updateFile;

// Registers the enum so that QFETCH can carry it as a data column.
Q_DECLARE_METATYPE(ImportResult::Outcome)

namespace {

// The buffer is handed over unopened, so opening it is left to readUpdateFile.
ImportResult read(const QByteArray& bytes, UpdateState& state) {
    QBuffer buffer;
    buffer.setData(bytes);
    return readUpdateFile(buffer, state);
}

// Renders cells 1 to columns of one row as decimal text, so a mismatch shows every cell in the
// failure output.
QByteArrayList cells(const UpdateState& state, int row, int columns) {
    QByteArrayList list;
    for (int column = 1; column <= columns; ++column)
        list << QByteArray::number(state.updateTable.cell(column, row));
    return list;
}

} // namespace

// Reading update files: the digit arithmetic, the line ends, and the outcome and state of an import.
class TestUpdateFile : public QObject {
    Q_OBJECT

private slots:
    // Every row fits one rule: each character's code minus 48, minus 7 more when the result is
    // above 9, and the value is 16 times the first plus the last.
    void calculateFollowsTheDigitArithmetic_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("00") << QByteArray("00") << 0;
        QTest::newRow("0A") << QByteArray("0A") << 10;
        QTest::newRow("FF") << QByteArray("FF") << 255;
        // 'f' is 102, and 102 - 48 = 54 is above 9, so it becomes 47; then 47 × 16 + 47 = 799.
        QTest::newRow("ff lower case") << QByteArray("ff") << 799;
        QTest::newRow("1a") << QByteArray("1a") << 58;
        QTest::newRow("G0") << QByteArray("G0") << 256;
        // Space is 32, which gives -16, and -16 × 16 + 1 = -255.
        QTest::newRow("space and 1") << QByteArray(" 1") << -255;
        // ':' gives 58 - 48 = 10 and then 3; the lone character is both first and last, so 3 × 16
        // + 3 = 51.
        QTest::newRow("lone colon") << QByteArray(":") << 51;
        // The middle character is ignored: 1 × 16 + 2 = 18.
        QTest::newRow("first and last of three") << QByteArray("1x2") << 18;
        QTest::newRow("highest 8-bit codes") << QByteArray("\xFF\xFF") << 3400;
        // Code 0 gives -48, so -48 × 16 - 48 = -816.
        QTest::newRow("code 0") << QByteArray("\0\0", 2) << -816;
    }
    void calculateFollowsTheDigitArithmetic() {
        QFETCH(QByteArray, text);
        QFETCH(int, value);
        QCOMPARE(int(calculate(text)), value);
    }

    void linesEndAtCarriageReturns_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("keep");
        QTest::addColumn<QByteArrayList>("lines");
        // 1 << 20 is 1048576, longer than any line in these rows, so none of them cuts a line.
        const int all = 1 << 20;
        QTest::newRow("empty") << QByteArray() << all << QByteArrayList{};
        QTest::newRow("CR LF") << QByteArray("ab\r\ncd\r\n") << all << QByteArrayList{"ab", "cd"};
        QTest::newRow("CR alone") << QByteArray("ab\rcd\r") << all << QByteArrayList{"ab", "cd"};
        QTest::newRow("no end on the last line") << QByteArray("ab\r\ncd") << all << QByteArrayList{"ab", "cd"};
        // Only CR ends a line; an LF is skipped only when it directly follows a CR.
        QTest::newRow("lone LF stays in the line") << QByteArray("ab\ncd\r\n") << all << QByteArrayList{"ab\ncd"};
        QTest::newRow("LF before CR") << QByteArray("a\n\rb") << all << QByteArrayList{"a\n", "b"};
        // After CR LF, the second LF starts the next line.
        QTest::newRow("only one LF skipped") << QByteArray("a\r\n\nb") << all << QByteArrayList{"a", "\nb"};
        QTest::newRow("empty lines") << QByteArray("\r\n\r\rx") << all << QByteArrayList{"", "", "", "x"};
        QTest::newRow("every byte is one character")
            << QByteArray("\xE9\0\xFF\x1A", 4) << all << QByteArrayList{QByteArray("\xE9\0\xFF\x1A", 4)};
        // With keep 4 the first four characters are kept, and the rest of the long line up to its
        // CR is dropped rather than returned as more lines.
        QTest::newRow("long line cut, rest skipped")
            << QByteArray(100000, 'x') + "\r\nnext" << 4 << QByteArrayList{"xxxx", "next"};
        // The CR is the 65536th byte and the LF the 65537th, so the pair straddles a 64 KiB
        // boundary yet must still count as one line end.
        QTest::newRow("CR LF split between reads")
            << QByteArray(65535, 'y') + "\r\nz" << 2 << QByteArrayList{"yy", "z"};
    }
    void linesEndAtCarriageReturns() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, keep);
        QFETCH(QByteArrayList, lines);
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        UpdateLineReader reader(buffer, keep, maxUpdateFileBytes);
        QByteArrayList read;
        while (!reader.atEnd())
            read << reader.readLine().value();
        QCOMPARE(read, lines);
        // Once atEnd holds, readLine gives no value rather than an empty line, which keeps the end
        // apart from the empty lines returned as "".
        QVERIFY(!reader.readLine());
    }

    void importOutcome_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<ImportResult::Outcome>("outcome");
        QTest::addColumn<int>("checksumNumber");
        QTest::addColumn<int>("lineCount");

        const QByteArray abcd = ":02000000ABCD86";
        const QByteArray endOfFile = ":00000001FF";
        // number comes last so that rows without a checksum error can omit it and get 0, but it is
        // pushed before lineCount to match the column order.
        auto add = [](const char* name, const QByteArray& file, ImportResult::Outcome outcome, int lineCount,
                      int number = 0) {
            QTest::newRow(name) << file << outcome << number << lineCount;
        };

        add("header only", updateFile({}), ImportResult::Imported, 1);
        add("header without line end", header, ImportResult::Imported, 1);
        add("AB CD record", updateFile({abcd}), ImportResult::Imported, 2);
        // 134 is 0x86, the checksum with which the same line imports; the count stays at 1 because
        // the failing line is not counted.
        add("AB CD with checksum 87", updateFile({":02000000ABCD87"}), ImportResult::ChecksumError, 1, 134);
        add("sum 256 and checksum 00", updateFile({":01000000FF00"}), ImportResult::Imported, 2);
        add("lower-case digits", updateFile({":01000000ff00"}), ImportResult::ChecksumError, 1, -288);
        // The running sum ends at 544 here: a plain sum-to-zero-modulo-256 test would take E0.
        add("lower-case digits and checksum E0", updateFile({":01000000ffE0"}), ImportResult::ChecksumError, 1, -288);
        add("end-of-file record and lines after it", updateFile({abcd, endOfFile, abcd}), ImportResult::Imported, 4);
        add("end-of-file record and a space", updateFile({endOfFile + ' '}), ImportResult::ChecksumError, 1, 255);
        add("colon and checksum only", updateFile({":00"}), ImportResult::Imported, 2);
        add("lone colon", updateFile({":"}), ImportResult::ChecksumError, 1, 256);
        add("stray character before the checksum", updateFile({":02000000ABCDX86"}), ImportResult::Imported, 2);
        add("CR line ends", updateFile({abcd, abcd}, header, "\r"), ImportResult::Imported, 3);
        // With LF-only line ends the whole file is one line, so the first line is not a
        // 26-character header.
        add("LF line ends", updateFile({abcd}, header, "\n"), ImportResult::NotValid, 1);
        // An empty file counts as a run-time error, not as an invalid header.
        add("empty file", QByteArray(), ImportResult::RunTimeError, 1);
        add("header of 25", updateFile({abcd}, header.chopped(1)), ImportResult::NotValid, 1);
        add("header of 27", updateFile({abcd}, header + 'x'), ImportResult::NotValid, 1);
        add("vaq in lower case", updateFile({abcd}, "vaq" + header.mid(3)), ImportResult::NotValid, 1);
        add("other Vaq header", updateFile({abcd}, "Vaq Systems Other 0.00.001"), ImportResult::Imported, 2);
        add("empty last line", updateFile({abcd, abcd}) + "\r\n", ImportResult::NotGood, 3);
        add("record without colon", updateFile({abcd, abcd.mid(1)}), ImportResult::NotGood, 2);
        // 26 bytes fit a row, while 27 overflow its 26 columns and end the import as a
        // RunTimeError.
        add("26 record bytes", updateFile({recordLine(QByteArray(26, '\x01'))}), ImportResult::Imported, 2);
        add("27 record bytes", updateFile({abcd, recordLine(QByteArray(27, '\x01'))}), ImportResult::RunTimeError, 2);
        // Each 0xFF pair counts 3400, so eleven pairs reach 37400, more than the 32767 that signed
        // 16 bits hold.
        add("running sum beyond 16 bits", updateFile({':' + QByteArray(22, '\xFF') + "00"}), ImportResult::RunTimeError,
            1);
        add("8192 rows", updateFile(fixtures::dataRecords(8192)), ImportResult::Imported, 8193);
        // The 8193rd record fails, leaving 8193 counted lines: the header plus 8192 rows.
        add("8193 rows", updateFile(fixtures::dataRecords(8193)), ImportResult::RunTimeError, 8193);
        // A line with no record bytes writes no cell, so it still passes the row limit.
        add("bytes-free line past row 8192", updateFile(fixtures::dataRecords(8192) << ":00"), ImportResult::Imported,
            8194);
        add("32766 bytes-free lines", updateFile(QByteArrayList(32766, ":00")), ImportResult::Imported, 32767);
        add("32767 bytes-free lines", updateFile(QByteArrayList(32767, ":00")), ImportResult::RunTimeError, 32767);
    }
    void importOutcome() {
        QFETCH(QByteArray, file);
        QFETCH(ImportResult::Outcome, outcome);
        QFETCH(int, checksumNumber);
        QFETCH(int, lineCount);
        UpdateState state;
        const ImportResult result = read(file, state);
        QCOMPARE(result.outcome, outcome);
        QCOMPARE(result.checksumNumber, checksumNumber);
        QCOMPARE(int(state.updateLineCount), lineCount);
    }

    // The verdict as the window's import shows it and the command-line check prints it: the message and its line.
    void checkNamesTheMessageAndItsLine_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("line");

        const QByteArray abcd = ":02000000ABCD86";
        // The checksum message has a CR inside it and the expected checksum number appended
        // straight after its last word.
        const QString checksum134 = QStringLiteral("  File checksum error\rPlease download again134");
        // clang-format off
        QTest::newRow("imported")            << updateFile({abcd, abcd})                     << ""                         << 0;
        QTest::newRow("short header")        << updateFile({abcd}, header.chopped(1))        << "Not a valid Kavri update" << 1;
        QTest::newRow("empty fourth line")   << updateFile({abcd, abcd}) + "\r\n"            << "Oh dear, file not good"   << 4;
        QTest::newRow("checksum on line 3")  << updateFile({abcd, ":02000000ABCD87", abcd})  << checksum134                << 3;
        // A run-time error has an empty message but still names the line where reading stopped.
        QTest::newRow("27 bytes on line 3")  << updateFile({abcd, recordLine(QByteArray(27, '\x01'))}) << ""           << 3;
        // An empty file gives the same message and line as an accepted one, although importOutcome
        // shows it is a RunTimeError.
        QTest::newRow("empty file")          << QByteArray()                                 << ""                         << 0;
        // clang-format on
    }
    void checkNamesTheMessageAndItsLine() {
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        QFETCH(int, line);
        QBuffer buffer;
        buffer.setData(file);
        UpdateState state;
        const UpdateCheck check = checkUpdateFile(buffer, state);
        QCOMPARE(check.message, message);
        QCOMPARE(check.line, line);
    }

    void firstLineIsReturnedWhateverItHolds_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("firstLine");
        QTest::newRow("accepted") << updateFile({}) << header;
        // The lone LF stays inside the line, and the line is returned even though the header is
        // rejected.
        QTest::newRow("rejected, with a lone LF") << QByteArray("Vaq\nrest\r\n:00\r\n") << QByteArray("Vaq\nrest");
        QTest::newRow("8-bit characters") << QByteArray("\xE9t\xE9\r\n") << QByteArray("\xE9t\xE9");
        QTest::newRow("long line cut to the kept length") << QByteArray(5000, 'V') + "\r\n"
                                                          << QByteArray(maxKeptLineLength, 'V');
    }
    void firstLineIsReturnedWhateverItHolds() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, firstLine);
        UpdateState state;
        QCOMPARE(read(file, state).firstLine, std::optional<QByteArray>(firstLine));
    }

    // Opening is readUpdateFile's job, so a file that cannot be opened yields RunTimeError and no
    // first line.
    void fileThatCannotBeOpenedEndsTheImport() {
        UpdateState state;
        QFile missing(QDir(QDir::tempPath()).filePath(QStringLiteral("no-such-update-file.kvx")));
        const ImportResult result = readUpdateFile(missing, state);
        QCOMPARE(result.outcome, ImportResult::RunTimeError);
        QVERIFY(!result.firstLine);
    }

    // Reading ends at the cap, also on a device that never ends, so that neither the window nor ostrel-ctl hangs; the
    // window's verdict is the one reading on would give.
    void filesBeyondTheCapEndTheImport_data() {
        QTest::addColumn<QString>("path"); // empty: a buffer of `size` bytes
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("tooLarge");
        QTest::addColumn<ImportResult::Outcome>("outcome");

        // clang-format off
        QTest::newRow("endless device")          << "/dev/zero" << qint64(0)                  << true  << ImportResult::NotValid;
        QTest::newRow("one byte beyond the cap") << ""          << maxUpdateFileBytes + 1     << true  << ImportResult::NotValid;
        // A file of exactly the cap is not too large, yet a run of 'x' with no CR is no header, so
        // it is still NotValid.
        QTest::newRow("exactly the cap")         << ""          << maxUpdateFileBytes         << false << ImportResult::NotValid;
        // clang-format on
    }
    void filesBeyondTheCapEndTheImport() {
        QFETCH(QString, path);
        QFETCH(qint64, size);
        QFETCH(bool, tooLarge);
        QFETCH(ImportResult::Outcome, outcome);
        // For /dev/zero the size is 0 and the buffer goes unused.
        QByteArray bytes(size, 'x');
        QBuffer buffer(&bytes);
        QFile file(path);
        QIODevice& device = path.isEmpty() ? static_cast<QIODevice&>(buffer) : file;
        UpdateState state;
        const ImportResult result = readUpdateFile(device, state);
        QCOMPARE(result.outcome, outcome);
        QCOMPARE(result.tooLarge, tooLarge);
        // A first line is returned even when reading stopped at the cap.
        QVERIFY(result.firstLine.has_value());
    }

    void recordBytesAreStoredInFileOrder() {
        UpdateState state;
        const QByteArray file = updateFile({":02000000ABCD86", ":00000001FF", ":00", ":02000000ABCD87"});
        QCOMPARE(read(file, state).outcome, ImportResult::ChecksumError);
        // Row 1 holds the count, three bytes and two data bytes; column 7 was never written and
        // reads 0.
        QCOMPARE(cells(state, 1, 7), QByteArrayList({"2", "0", "0", "0", "171", "205", "0"}));
        QCOMPARE(cells(state, 2, 5), QByteArrayList({"0", "0", "0", "1", "0"}));
        QCOMPARE(cells(state, 3, 1), QByteArrayList({"0"}));
        // The failing line's bytes are in the row it would have filled, which is not counted.
        QCOMPARE(cells(state, 4, 6), QByteArrayList({"2", "0", "0", "0", "171", "205"}));
        QCOMPARE(int(state.updateLineCount), 4);
        // recordBytes holds the bytes each line carried: 6 for the AB CD line, 4 for the
        // end-of-file record and 0 for ":00".
        QCOMPARE(state.recordBytes[1], qint16(6));
        QCOMPARE(state.recordBytes[2], qint16(4));
        QCOMPARE(state.recordBytes[3], qint16(0));
    }

    void everyImportStartsFromAnEmptyTable() {
        UpdateState state;
        QCOMPARE(
            read(updateFile({recordLine(QByteArray(26, '\x05')), recordLine(QByteArray(26, '\x06'))}), state).outcome,
            ImportResult::Imported);
        QCOMPARE(state.updateTable.cell(26, 2), qint16(6));

        QCOMPARE(read(updateFile({":00000001FF"}), state).outcome, ImportResult::Imported);
        // The 26-byte row from the first import is gone; only the end-of-file record's cells
        // remain and the rest read 0.
        QCOMPARE(cells(state, 1, 26), QByteArrayList({"0", "0", "0", "1"}) + QByteArrayList(22, "0"));
        QCOMPARE(cells(state, 2, 26), QByteArrayList(26, "0"));
        QCOMPARE(state.recordBytes[2], qint16(0));

        // A file rejected at its header still starts over.
        QCOMPARE(read(updateFile({":00000001FF"}, "Vaq"), state).outcome, ImportResult::NotValid);
        QCOMPARE(cells(state, 1, 4), QByteArrayList(4, "0"));
        // A file rejected at its header still leaves the header line counted.
        QCOMPARE(int(state.updateLineCount), 1);
    }

    // The cells are allocated by the first write; before it, and around it, every cell reads 0.
    void cellsReadZeroUntilWritten() {
        UpdateTable table;
        QCOMPARE(table.cell(UpdateTable::lastColumn, UpdateTable::lastRow), qint16(0));
        // recordCells of an unwritten row still has lastColumn entries.
        QCOMPARE(table.recordCells(UpdateTable::lastRow).size(), std::size_t(UpdateTable::lastColumn));
        QVERIFY(std::ranges::all_of(table.recordCells(UpdateTable::lastRow), [](qint16 cell) { return cell == 0; }));
        // Clearing first makes the write below start from a fresh table.
        table.clear();

        table.setCell(UpdateTable::lastColumn, UpdateTable::lastRow, -7);
        QCOMPARE(table.cell(UpdateTable::lastColumn, UpdateTable::lastRow), qint16(-7));
        QCOMPARE(table.recordCells(UpdateTable::lastRow).back(), qint16(-7));
        // A write touches only its own cell, not its neighbours.
        QCOMPARE(table.cell(UpdateTable::lastColumn - 1, UpdateTable::lastRow), qint16(0));
        QCOMPARE(table.cell(1, 1), qint16(0));
    }

    void onlyAKavri2HeaderIsStored() {
        UpdateState state;
        const QByteArray zeros(26, '\0');
        QCOMPARE(state.updateHeader, zeros);

        // The stored prefix ends in a space: "Kavri2" followed by anything else is not it.
        QCOMPARE(read(updateFile({}, "Vaq Systems Kavri2_1.02.03"), state).outcome, ImportResult::Imported);
        // This header is 26 characters and imports, but its prefix lacks the space, so nothing is
        // stored.
        QCOMPARE(state.updateHeader, zeros);
        QCOMPARE(read(updateFile({}, "Vaq Systems Other 0.00.001"), state).outcome, ImportResult::Imported);
        QCOMPARE(state.updateHeader, zeros);
        QCOMPARE(read(updateFile({}), state).outcome, ImportResult::Imported);
        QCOMPARE(state.updateHeader, header);
        // An accepted header of another kind leaves the earlier stored header in place.
        QCOMPARE(read(updateFile({}, "Vaq Systems Kavri1 9.99.99"), state).outcome, ImportResult::Imported);
        QCOMPARE(state.updateHeader, header);
        // "...9.9.99" gives a header of 25 characters, one short, so the file is NotValid and the
        // stored header stays.
        QCOMPARE(read(updateFile({}, "Vaq Systems Kavri2 9.9.99"), state).outcome, ImportResult::NotValid);
        QCOMPARE(state.updateHeader, header);
    }
};

QTEST_GUILESS_MAIN(TestUpdateFile)
#include "tst_updatefile.moc"
