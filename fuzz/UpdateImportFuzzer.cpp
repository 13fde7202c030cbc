// The update file import with any bytes as the file. The first input byte sets how many bytes each read hands over
// (0: as many as asked for); the rest is the file. A plain model of the file format, written apart from the import,
// says what the outcome, every table cell, the line count and the header must be, and the import must agree with it
// exactly: so it never writes outside the rows and columns its lines fill, UpdateLineCount grows only by accepted
// lines, and "imported" comes only when every line passed. After a complete import the transfer must send each
// line's bytes exactly as the file held them, or nothing at all; a line written in other characters than 0-9 and A-F
// may pass its checksum with other bytes than it means, so it is never sent.
#include "FrameBuilder.h"
#include "FuzzCheck.h"
#include "TricklingDevice.h"
#include "UpdateFile.h"

#include <QBuffer>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int tableColumns = 26; // record bytes a line may hold
constexpr int tableRows = 8192;  // record lines that may hold bytes
constexpr int maxLineCount = 32767;
const std::string storedHeaderStart = "Vaq Systems Kavri2 ";

int digitValue(unsigned char character) {
    const int value = character - '0';
    return value > 9 ? value - 7 : value;
}

bool isUpperHexDigit(unsigned char character) {
    return (character >= '0' && character <= '9') || (character >= 'A' && character <= 'F');
}

int hexByte(unsigned char first, unsigned char last) {
    return digitValue(first) * 16 + digitValue(last);
}

// The lines of a file: a CR ends a line and an LF right after it belongs to that line end; a lone LF is text.
std::vector<std::string> linesOf(const std::string& file) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (file[i] != '\r') {
            line += file[i];
            open = true;
            continue;
        }
        if (i + 1 < file.size() && file[i + 1] == '\n')
            ++i;
        lines.push_back(line);
        line.clear();
        open = false;
    }
    if (open)
        lines.push_back(line);
    return lines;
}

struct Expected {
    ImportResult::Outcome outcome = ImportResult::Imported;
    int lineCount = 1;
    int checksumNumber = 0;
    std::optional<std::string> firstLine;
    bool headerStored = false;
    std::map<int, std::vector<int>> rows; // the record bytes stored in each row, column 1 first
    std::map<int, bool> upperHex;         // whether the row's line wrote its pairs and checksum in 0-9 and A-F only
};

Expected importModel(const std::string& file) {
    Expected expected;
    const std::vector<std::string> lines = linesOf(file);
    if (lines.empty()) {
        expected.outcome = ImportResult::RunTimeError;
        return expected;
    }
    const std::string& header = lines[0];
    expected.firstLine = header;
    if (header.size() != 26 || header.compare(0, 3, "Vaq") != 0) {
        expected.outcome = ImportResult::NotValid;
        return expected;
    }
    expected.headerStored = header.compare(0, storedHeaderStart.size(), storedHeaderStart) == 0;

    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        if (line.empty() || line[0] != ':') {
            expected.outcome = ImportResult::NotGood;
            return expected;
        }
        const int length = static_cast<int>(line.size());
        int sum = 0;
        int column = 0;
        bool upperHex = true;
        // Pairs at 1-based positions 2, 4, ... up to length - 3, i.e. 0-based 1, 3, ... up to length - 4.
        for (int at = 1; at + 3 <= length - 1; at += 2) {
            if (column == tableColumns || expected.lineCount > tableRows) {
                expected.outcome = ImportResult::RunTimeError;
                return expected;
            }
            const int value = hexByte(line[at], line[at + 1]);
            upperHex = upperHex && isUpperHexDigit(line[at]) && isUpperHexDigit(line[at + 1]);
            expected.rows[expected.lineCount].push_back(value);
            ++column;
            sum += value;
            if (sum > 32767 || sum < -32768) {
                expected.outcome = ImportResult::RunTimeError;
                return expected;
            }
            if (sum > 255)
                sum -= 256;
        }
        int checksum = length >= 2 ? hexByte(line[length - 2], line[length - 1]) : hexByte(line[0], line[0]);
        upperHex = upperHex && (length >= 2 ? isUpperHexDigit(line[length - 2]) && isUpperHexDigit(line[length - 1])
                                            : isUpperHexDigit(line[0]));
        expected.upperHex[expected.lineCount] = upperHex;
        if (checksum == 0)
            checksum = 256;
        if (checksum != 256 - sum) {
            expected.outcome = ImportResult::ChecksumError;
            expected.checksumNumber = 256 - sum;
            return expected;
        }
        if (expected.lineCount == maxLineCount) {
            expected.outcome = ImportResult::RunTimeError;
            return expected;
        }
        ++expected.lineCount;
    }
    return expected;
}

void checkTable(const UpdateState& state, const Expected& expected) {
    for (int row = 0; row < UpdateTable::rows; ++row) {
        const auto found = expected.rows.find(row);
        const std::size_t stored = found == expected.rows.end() ? 0 : found->second.size();
        check(state.recordBytes[row] == static_cast<int>(stored), "recordBytes is the number of bytes stored");
        check(state.updateTable.cell(0, row) == 0, "column 0 is never written");
        const std::span<const qint16> cells = state.updateTable.recordCells(row);
        for (std::size_t i = 0; i < stored; ++i)
            check(cells[i] == found->second[i], "a row holds the bytes its line stored");
        check(std::all_of(cells.begin() + static_cast<std::ptrdiff_t>(stored), cells.end(),
                          [](qint16 cell) { return cell == 0; }),
              "no cell beyond the bytes a line stored is written");
    }
}

// After a complete import: the header frame, then one frame per accepted line, each its bytes padded with spaces;
// or, when any line's bytes cannot make a frame exactly as the line held them, nothing and that line's number.
void checkFrames(const UpdateState& state, const Expected& expected, const std::string& header) {
    const UpdateFrames frames = buildUpdateFrames(state);
    QByteArray want = expected.headerStored ? QByteArray::fromStdString(header) : QByteArray(26, '\0');
    int unsendableLine = 0;
    for (int row = 1; row < expected.lineCount && unsendableLine == 0; ++row) {
        const auto found = expected.rows.find(row);
        const std::vector<int> bytes = found == expected.rows.end() ? std::vector<int>() : found->second;
        bool framable = !bytes.empty() && static_cast<int>(bytes.size()) == bytes[0] + 4 && expected.upperHex.at(row);
        for (int value : bytes)
            framable = framable && value >= 0 && value <= 255;
        if (!framable) {
            unsendableLine = row + 1;
            break;
        }
        QByteArray frame(26, ' ');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            frame[static_cast<qsizetype>(i)] = static_cast<char>(bytes[i]);
        want += frame;
    }
    check(frames.unsendableLine == unsendableLine, "the transfer refuses exactly at the first unframable line");
    check(frames.bytes == (unsendableLine ? QByteArray() : want), "the frames carry the file's bytes exactly");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const qint64 step = data[0];
    const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
    const QByteArray bytes = QByteArray::fromStdString(file);

    std::unique_ptr<QIODevice> device;
    if (step == 0) {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(bytes);
        device = std::move(buffer);
    } else {
        device = std::make_unique<TricklingDevice>(bytes, step);
        device->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    // One table for every input, as in the program, where each import must start it afresh; the header starts
    // as at start-up, so that a header kept from an earlier input cannot hide one stored by mistake.
    static UpdateState state;
    state.updateHeader = QByteArray(26, '\0');
    const ImportResult result = readUpdateFile(*device, state);
    const Expected expected = importModel(file);

    check(result.outcome == expected.outcome, "the outcome follows the file format");
    check(state.updateLineCount == expected.lineCount, "UpdateLineCount counts exactly the accepted lines");
    if (expected.outcome == ImportResult::ChecksumError)
        check(result.checksumNumber == expected.checksumNumber, "the checksum message names the expected checksum");
    check(result.firstLine.has_value() == expected.firstLine.has_value(), "line 1 is reported whenever it was read");
    if (expected.firstLine) {
        const QByteArray full = QByteArray::fromStdString(*expected.firstLine);
        check(result.firstLine->size() <= 1024 && full.startsWith(*result.firstLine) &&
                  (result.firstLine->size() == full.size() || result.firstLine->size() == 1024),
              "line 1 is kept whole up to 1024 characters");
    }
    const bool headerStored = expected.outcome != ImportResult::NotValid && expected.headerStored;
    const std::string header = headerStored ? *expected.firstLine : std::string();
    check(state.updateHeader == (headerStored ? QByteArray::fromStdString(header) : QByteArray(26, '\0')),
          "only a \"Vaq Systems Kavri2 \" header is stored");
    checkTable(state, expected);
    if (expected.outcome == ImportResult::Imported)
        checkFrames(state, expected, header);
    return 0;
}
